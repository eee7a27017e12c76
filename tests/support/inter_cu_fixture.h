// One 64x64 CTU of a P or B slice ready for the inter decision, without an
// encoder around it: a textured source, a reference (one plane for every
// quarter-sample phase) whose sample at (x, y) is the source's at (x + 3,
// y + 1), so the motion is (-12, -4) in quarter samples, the CTU's syntax
// record, motion maps and collocated maps (unused unless set), and one worker's
// workspace and search contexts bound to it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/cu_decision_records.h"
#include "analysis/inter_search_context.h"
#include "analysis/intra_search_context.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"

namespace zbhevc {

inline uint8_t inter_fixture_texture(double u, double v) {
  const double t = 120.0 + 60.0 * std::sin(u * 0.13 + v * 0.05) + 40.0 * std::sin(v * 0.21 - u * 0.07) +
                   ((int(u) ^ int(v)) & 8 ? 12.0 : 0.0);
  return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, t))));
}

struct InterCuFixture {
  static constexpr int kSize = 64;
  static constexpr int kPadded = kSize + 160;
  CtuDecisionSettings settings{};
  InterSliceReferences refs{};
  std::unique_ptr<MvCostTables> costs = std::make_unique<MvCostTables>();
  std::unique_ptr<CuDecisionWorkspace> w = std::make_unique<CuDecisionWorkspace>();
  std::unique_ptr<IntraSearchContext> intra = std::make_unique<IntraSearchContext>();
  std::unique_ptr<InterSearchContext> inter = std::make_unique<InterSearchContext>();
  CtuSyntaxRecord record{};
  CtuWriteParams params{};
  CabacWriter row{};
  std::vector<int16_t> coeff[3];
  std::vector<uint8_t> src[3], rec[3];
  std::vector<uint8_t> luma_plane, chroma_planes[2];
  std::vector<uint8_t> ref_idx[2], col_ref_idx[2];
  std::vector<int16_t> mv[2], col_mv[2];
  int32_t col_distance[32] = {};
  CtuDecisionTask task{};
  SliceType type;

  InterCuFixture(SliceType slice_type, int qp, uint8_t fast) : type(slice_type) {
    for (int c = 0; c < 3; ++c) {
      const int n = c ? kSize / 2 : kSize;
      coeff[c].assign(size_t(n * n), 0);
      src[c].assign(size_t(n * n) + 64, 0);
      rec[c].assign(size_t(n * n) + 64, 0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          src[c][size_t(y * n + x)] = c ? uint8_t(128 + (x - y) / 4) : inter_fixture_texture(x, y);
    }
    // One plane for every phase: the texture three samples to the right and
    // one down, borders included.
    luma_plane.assign(size_t(kPadded * kPadded) + 64, 0);
    for (int y = 0; y < kPadded; ++y)
      for (int x = 0; x < kPadded; ++x)
        luma_plane[size_t(y * kPadded + x)] = inter_fixture_texture(x - 80 + 3, y - 80 + 1);
    for (auto& p : chroma_planes) p.assign(size_t((kPadded / 2) * (kPadded / 2)) + 64, 128);
    build_mv_cost_tables(costs.get());
    for (int l = 0; l < 2; ++l) {
      for (auto& p : refs.planes[l].luma) p = luma_plane.data();
      refs.planes[l].chroma[0] = chroma_planes[0].data();
      refs.planes[l].chroma[1] = chroma_planes[1].data();
      ref_idx[l].assign(256, kRefIdxUnused);
      mv[l].assign(512, 0);
      col_ref_idx[l].assign(256, kRefIdxUnused);
      col_mv[l].assign(512, 0);
      refs.col_ref_idx[l] = col_ref_idx[l].data();
      refs.col_mv[l] = col_mv[l].data();
    }
    refs.current_poc = 2;
    refs.l0_count = refs.active_l0 = 1;
    refs.l0_poc[0] = 0;
    refs.l1_count = refs.active_l1 = slice_type == SliceType::kB ? 1 : 0;
    refs.l1_poc[0] = 4;
    refs.padded_luma_stride = kPadded;
    refs.padded_chroma_stride = kPadded / 2;
    refs.temporal_mvp = 1;
    refs.col_poc_distance = col_distance;
    refs.motion_map_stride = 16;
    refs.log2_min_cu_size = 3;
    refs.mv_cost_tables = costs.get();

    settings.slice_type = slice_type;
    settings.picture_width = kSize;
    settings.picture_height = kSize;
    settings.luma_stride = kSize;
    settings.chroma_stride = kSize / 2;
    settings.motion_map_stride = 16;
    settings.fast_decision = fast;
    settings.inter_references = &refs;
    params.slice_type = slice_type;
    params.slice_qp = qp;
    params.log2_ctu_size = 6;
    params.log2_min_cb_size = 3;
    params.log2_min_tb_size = 2;
    params.log2_max_tb_size = 5;
    params.max_transform_hierarchy_depth_intra = 1;
    params.max_transform_hierarchy_depth_inter = 1;
    params.max_num_merge_cand = 5;
    params.amp_enabled_flag = 1;
    params.pic_width = kSize;
    params.pic_height = kSize;
    params.motion_map_stride = 16;
    cabac_writer_start(&params, &row, nullptr, 0);
    init_cabac_contexts(&params, &row, 0);
    alloc_ctu_syntax_record(&record, 6);
    record.ref_idx_l0 = ref_idx[0].data();
    record.ref_idx_l1 = ref_idx[1].data();
    record.mv_l0 = mv[0].data();
    record.mv_l1 = mv[1].data();
    init_cu_decision_workspace(w.get(), 0);
    bind_cu_decision_workspace(w.get(), &settings);
    init_intra_search_context(intra.get());
    bind_intra_search_context(intra.get(), &settings, w.get());
    init_inter_search_context(inter.get());
    bind_inter_search_context(inter.get(), &refs, w.get());
    task.settings = &settings;
    task.qp_y_prev = qp;
    task.qp = qp;
    for (int c = 0; c < 3; ++c) {
      task.source[c] = src[c].data();
      task.recon[c] = rec[c].data();
      task.coeff[c] = coeff[c].data();
    }
    task.record = &record;
    task.estimator = &row;
    prepare();
  }
  ~InterCuFixture() { free_ctu_syntax_record(&record); }

  // What the row pass does before each decision.
  void prepare() {
    CtuNeighbours nb{};
    std::fill(coeff[0].begin(), coeff[0].end(), int16_t(0));
    std::fill(coeff[1].begin(), coeff[1].end(), int16_t(0));
    init_ctu_syntax_record(&record, &nb, type, task.qp, &row, coeff[0].data(), coeff[1].data(), coeff[2].data());
    row.estimated_bits &= 0x7FFF;
    setup_ctu_decision(w.get(), &task);
  }

  // Every unit of the collocated picture moved by (x, y) over a reference
  // `distance` pictures away.
  void set_collocated_motion(int16_t x, int16_t y, int32_t distance) {
    std::fill(col_ref_idx[0].begin(), col_ref_idx[0].end(), uint8_t(0));
    for (size_t i = 0; i < col_mv[0].size(); i += 2) col_mv[0][i] = x, col_mv[0][i + 1] = y;
    col_distance[0] = distance;
  }

  // The depth-1 CU at the CTU's top-left, its neighbours made inter.
  CuCandidate* first_32x32() {
    CuCandidate* cu = &w->candidates[1];
    *cu = w->candidates[0];
    cu->size = 32;
    cu->depth = 1;
    return cu;
  }
};

}  // namespace zbhevc
