#include "encoder/pre_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/intra_search_context.h"
#include "analysis/lookahead_intra_cost.h"
#include "analysis/motion_search.h"
#include "analysis/mv_cost_tables.h"
#include "common/memory.h"
#include "encoder/encoder_config.h"
#include "encoder/picture_store.h"

namespace zbhevc {

namespace {

constexpr int32_t kBlockCostBias = 5;
// The 8x8 search of the pre-analysis: ranges in half-resolution samples.
constexpr int32_t kSearchRange = 64;
constexpr int32_t kHexagonRange = 16;

uint8_t* half_origin(const StorablePicture* p) {
  return p->p_low_y_buf + size_t(kHalfLumaBorder) * size_t(p->half_stride) + kHalfLumaBorder;
}

}  // namespace

PreAnalysis::PreAnalysis(int32_t w, int32_t w_again, int32_t h, int32_t frame_threads, const MvCostTables* cost_tables,
                         const EncoderConfig* k)
    : config(k),
      width(w),
      width_again(w_again),
      height(h),
      half_width(w / 2),
      half_stride(half_luma_stride(w)),
      half_height(h / 2),
      padded_half_height(h / 2 + 2 * kHalfLumaBorder),
      context_count(frame_threads) {
  motion_contexts = new MotionSearchContext[size_t(frame_threads)];
  const size_t bytes = (sizeof(IntraSearchContext) * size_t(frame_threads) + 15) & ~size_t{15};
  intra_contexts = static_cast<IntraSearchContext*>(std::aligned_alloc(16, bytes));
  if (!intra_contexts) {
    delete[] motion_contexts;
    throw_out_of_memory("PreAnalysis : intra contexts");
  }
  for (int32_t t = 0; t < frame_threads; ++t) {
    init_motion_search_context(&motion_contexts[t]);
    bind_motion_search_picture(&motion_contexts[t], half_stride, half_stride, cost_tables, k->fast_decision);
    init_intra_search_context(&intra_contexts[t]);
    set_intra_search_stride(&intra_contexts[t], half_stride);
  }
}

PreAnalysis::~PreAnalysis() {
  delete[] motion_contexts;
  std::free(intra_contexts);
}

void downscale_luma_2to1(uint8_t* dst, const uint8_t* src, int32_t src_stride, int32_t dst_stride, int32_t width,
                         int32_t height) {
  const int32_t groups = (width + 7) / 8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s0 = src + size_t(2 * y) * size_t(src_stride);
    const uint8_t* s1 = s0 + src_stride;
    uint8_t* d = dst + size_t(y) * size_t(dst_stride);
    for (int32_t x = 0; x < 8 * groups; ++x) {
      const int e = (s0[2 * x] + s1[2 * x] + 1) >> 1;
      const int f = (s0[2 * x + 1] + s1[2 * x + 1] + 1) >> 1;
      d[x] = uint8_t((e + f + 1) >> 1);
    }
  }
}

void pad_half_res_plane(PictureSlot*, uint8_t* origin, int32_t stride, int32_t width, int32_t height,
                        int32_t horizontal_border, int32_t vertical_border) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = origin + size_t(y) * size_t(stride);
    std::memset(row - horizontal_border, row[0], size_t(horizontal_border));
    std::memset(row + width, row[width - 1], size_t(horizontal_border));
  }
  const size_t bytes = size_t(width) + 2 * size_t(horizontal_border);
  uint8_t* first = origin - horizontal_border;
  uint8_t* last = first + size_t(height - 1) * size_t(stride);
  for (int32_t y = 1; y <= vertical_border; ++y) {
    std::memcpy(first - size_t(y) * size_t(stride), first, bytes);
    std::memcpy(last + size_t(y) * size_t(stride), last, bytes);
  }
}

void build_half_res_luma(PictureSlot* slot) {
  StorablePicture* p = slot->picture;
  uint8_t* origin = half_origin(p);
  downscale_luma_2to1(origin, p->input, p->width, p->half_stride, p->half_width, p->half_height);
  pad_half_res_plane(slot, origin, p->half_stride, p->half_width, p->half_height, kHalfLumaBorder, kHalfLumaBorder);
}

void preanalysis_build_subpel_planes(uint8_t* const planes[16], InterpolationStrip* strip, int32_t stride,
                                     int32_t rows) {
  // As reference completion builds the full-resolution planes: the
  // horizontal phases over every row their vertical taps read, the vertical
  // phases four rows in from either end, each band's vertical rows as far as
  // its horizontal rows reach.
  const int32_t band = interpolation_strip_capacity(strip, stride) - kStripCarriedRows;
  int32_t vertical = 4;
  for (int32_t first = 1; first < rows - 1; first += band) {
    const int32_t end = std::min(first + band, rows - 1);
    strip_quarter_planes_horizontal(planes, strip, stride, first, end);
    const int32_t vertical_end = std::min(end - 4, rows - 5);
    strip_quarter_planes_vertical(planes, strip, stride, vertical, vertical_end);
    vertical = std::max(vertical, vertical_end);
  }
}

int32_t preanalysis_block_cost(PreAnalysis* pa, StorablePicture* picture, const uint8_t* block,
                               const uint8_t* reference, int32_t stride, int32_t column, int32_t row,
                               int32_t frame_thread, int32_t motion_qp) {
  const int32_t g = pa->config->ctu_size / 2;
  const int32_t x0 = column * g, y0 = row * g;
  if (reference) {
    MotionSearchContext* m = &pa->motion_contexts[frame_thread];
    set_motion_search_params(m, kSearchRange, kSearchRange, kSearchRange, kHexagonRange, kPreAnalysisHalfIterations,
                             kPreAnalysisQuarterIterations);
    set_motion_search_lambda(m, motion_lambda_for_qp(motion_qp));
    set_motion_search_window(m, pa->half_width + 2 * kHalfLumaBorder, pa->padded_half_height, x0, y0, g);
    const size_t map_stride = size_t(pa->width / 4);
    for (int32_t v = 0; v < g; v += 8) {
      for (int32_t u = 0; u < g; u += 8) {
        set_motion_search_block(m, block + v * stride + u, x0 + u, y0 + v);
        int32_t rate = 0;
        MotionVector mv{};
        uint8_t mvp = 0;
        search_motion_vector(m, &rate, &mv, &mvp, nullptr, 0, 8, 8);
        // The seed of the 16x16 full-resolution area the sub-block covers,
        // at its first 4x4 unit.
        const size_t unit = size_t(2 * (y0 + v) / 4) * map_stride + size_t(2 * (x0 + u) / 4);
        picture->mv_map[0][2 * unit] = int16_t(2 * mv.x);
        picture->mv_map[0][2 * unit + 1] = int16_t(2 * mv.y);
      }
    }
  }
  return int32_t(compute_lookahead_intra_cost(&pa->intra_contexts[frame_thread], block, g)) + kBlockCostBias;
}

int32_t preanalysis_frame_cost(PreAnalysis* pa, StorablePicture* picture, const StorablePicture* l0_reference,
                               bool per_row, int32_t frame_thread, int32_t motion_qp) {
  const EncoderConfig* k = pa->config;
  const int32_t columns = k->ctu_columns, rows = k->ctu_rows;
  const int32_t g = k->ctu_size / 2, stride = pa->half_stride;
  const uint8_t* reference = nullptr;
  bool planes_lent = true;
  for (int i = 1; i < kLumaPlaneCount; ++i) planes_lent = planes_lent && picture->luma_planes[i];
  if (picture->slice_type == SliceType::kP && l0_reference && planes_lent) {
    // The reference's phases go into this picture's own fractional planes,
    // unused until its reconstruction is completed (and larger than needed).
    uint8_t* planes[kLumaPlaneCount];
    planes[0] = l0_reference->p_low_y_buf;
    for (int i = 1; i < kLumaPlaneCount; ++i) planes[i] = picture->luma_planes[i];
    // The strip is frame thread `frame_thread`'s own working state, which
    // the configuration only carries; nothing else uses it during the set-up.
    auto* strip = const_cast<InterpolationStrip*>(&k->frame_contexts[frame_thread].interpolation_planes);
    preanalysis_build_subpel_planes(planes, strip, stride, pa->padded_half_height);
    const uint8_t* const* read_planes = planes;
    set_motion_search_ref_planes(&pa->motion_contexts[frame_thread], read_planes);
    reference = half_origin(l0_reference);
  }
  const uint8_t* origin = half_origin(picture);
  int64_t cost = 0;
  for (int32_t i = 0; i < rows; ++i) {
    const bool interior_row = i > 0 && i < rows - 1;
    if (!per_row && !interior_row) continue;
    int64_t row_cost = 0;
    for (int32_t j = 0; j < columns; ++j) {
      const bool interior = interior_row && j > 0 && j < columns - 1;
      if (!per_row && !interior) continue;
      const size_t offset = size_t(i * g) * size_t(stride) + size_t(j * g);
      const int32_t c = preanalysis_block_cost(pa, picture, origin + offset, reference ? reference + offset : nullptr,
                                               stride, j, i, frame_thread, motion_qp);
      row_cost += c;
      if (interior) cost += c;
    }
    if (per_row && i < picture->rate_rows) picture->row_cost[i].store(int32_t(row_cost), std::memory_order_relaxed);
  }
  return int32_t(cost);
}

}  // namespace zbhevc
