// Time of the whole CU decision of one intra CTU (quadtree, luma and chroma
// modes, residual coding and rate estimates) on noise and on smooth content,
// with the full and the fast decision.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/cu_decision_records.h"
#include "analysis/cu_quadtree.h"
#include "analysis/intra_search_context.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"

using namespace zbhevc;

namespace {

// Builds one 64x64 intra CTU with its source, reconstruction and coefficient planes, then runs the
// whole coding decision on it as often as the benchmark asks. The constructor does the untimed
// work: it fills the planes, prepares the bit estimator, the syntax record, the workspace and the
// intra context, and links them through the task. decide() resets the per-CTU state before it runs
// the decision, so that reset is part of the measured time. The task points into the object
// itself, so the object must stay where it was built.
struct CtuBench {
  static constexpr int kSize = 64, kStride = 64;
  CtuDecisionSettings settings{};
  std::unique_ptr<CuDecisionWorkspace> w = std::make_unique<CuDecisionWorkspace>();
  std::unique_ptr<IntraSearchContext> intra = std::make_unique<IntraSearchContext>();
  CtuSyntaxRecord record{};
  CtuWriteParams params{};
  CabacWriter row{};
  std::vector<int16_t> coeff[3];
  std::vector<uint8_t> src[3], rec[3];
  CtuDecisionTask task{};

  CtuBench(int qp, uint8_t fast, bool noise) {
    // The fixed seed gives the same noise on every run, so timings stay comparable between builds.
    std::mt19937 rng(7);
    for (int c = 0; c < 3; ++c) {
      const int n = c ? kSize / 2 : kSize;
      coeff[c].assign(size_t(n * n), 0);
      src[c].assign(size_t(n * n) + 64, 0);
      rec[c].assign(size_t(n * n) + 64, 0);
      // The gradient peaks at (63 * 3 + 63 * 2) / 2 = 157 in luma and at 77 + 80 = 157 in the last
      // chroma plane, so it never wraps at 8 bits and stays smooth.
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          src[c][size_t(y * n + x)] = noise ? uint8_t(rng() & 255) : uint8_t((x * 3 + y * 2) / 2 + 40 * c);
    }
    settings.slice_type = SliceType::kI;
    settings.picture_width = kSize;
    settings.picture_height = kSize;
    settings.luma_stride = kStride;
    settings.chroma_stride = kStride / 2;
    settings.motion_map_stride = 16;
    settings.fast_decision = fast;
    params.slice_type = SliceType::kI;
    params.slice_qp = qp;
    // Sizes are base-2 logarithms: 6 has to agree with kSize = 64, and transform blocks run from
    // 4x4 to 32x32.
    params.log2_ctu_size = 6;
    params.log2_min_cb_size = 3;
    params.log2_min_tb_size = 2;
    params.log2_max_tb_size = 5;
    params.max_transform_hierarchy_depth_intra = 1;
    params.pic_width = kSize;
    params.pic_height = kSize;
    params.motion_map_stride = 16;
    cabac_writer_start(&params, &row, nullptr, 0);
    init_cabac_contexts(&params, &row, 0);
    alloc_ctu_syntax_record(&record, 6);
    // The workspace comes first because binding the intra context takes it as an argument.
    init_cu_decision_workspace(w.get(), 0);
    bind_cu_decision_workspace(w.get(), &settings);
    init_intra_search_context(intra.get());
    bind_intra_search_context(intra.get(), &settings, w.get());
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
  }
  ~CtuBench() { free_ctu_syntax_record(&record); }

  double decide() {
    CtuNeighbours nb{};
    // What the row pass does before each decision.
    std::fill(coeff[0].begin(), coeff[0].end(), int16_t(0));
    std::fill(coeff[1].begin(), coeff[1].end(), int16_t(0));
    init_ctu_syntax_record(&record, &nb, SliceType::kI, task.qp, &row, coeff[0].data(), coeff[1].data(),
                           coeff[2].data());
    // Keeps the low 15 bits of the bit count, so 0x12345 becomes 0x2345 and the total does not
    // build up from one iteration to the next.
    row.estimated_bits &= 0x7FFF;
    setup_ctu_decision(w.get(), &task);
    // The inter context is null because the slice type is I.
    return decide_coding_quadtree(w.get(), intra.get(), nullptr, 0);
  }
};

void BM_IntraCtuDecision(benchmark::State& state) {
  CtuBench b(int(state.range(0)), uint8_t(state.range(1)), state.range(2) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(b.decide());
  state.SetLabel(std::string(state.range(2) ? "noise" : "gradient") + (state.range(1) ? " fast" : " full"));
}

}  // namespace

BENCHMARK(BM_IntraCtuDecision)
    ->ArgNames({"qp", "fast", "noise"})
    ->ArgsProduct({{22, 37}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
