#include "analysis/lookahead_intra_cost.h"

#include "analysis/intra_search_context.h"
#include "kernels/distortion.h"
#include "kernels/intra_prediction.h"
#include "kernels/intra_reference.h"

namespace zbhevc {

namespace {

constexpr int kPredStride = 32;
constexpr int kDcMode = 1;
constexpr int kPlanarMode = 0;
// After DC: the modes read from the unfiltered arrays, then those that an
// 8x8 block predicts from the smoothed arrays.
constexpr uint8_t kUnfilteredOrder[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                        19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};
constexpr uint8_t kFilteredOrder[] = {kPlanarMode, 2, 18, 34};

}  // namespace

void set_intra_search_stride(IntraSearchContext* ctx, int32_t luma_stride) { ctx->luma_stride = luma_stride; }

uint32_t search_intra_8x8_satd(IntraSearchContext* ctx, const uint8_t* block, int32_t stride, uint8_t* out_mode) {
  IntraRefArrays* r = &ctx->refs;
  uint8_t* pred = ctx->pred[0];
  intra_pred_dc(r, pred, kPredStride, 8, 1);
  uint32_t best = satd_8x8(pred, block, kPredStride, stride);
  uint8_t best_mode = kDcMode;
  const auto consider = [&](uint8_t mode) {
    const uint32_t c = satd_8x8(pred, block, kPredStride, stride);
    if (c < best) {
      best = c;
      best_mode = mode;
    }
  };
  intra_ref_select(r, 0);
  for (const uint8_t m : kUnfilteredOrder) {
    intra_pred_angular(r, pred, kPredStride, 8, 1, m);
    consider(m);
  }
  intra_ref_smooth(r, 8);
  intra_ref_select(r, 1);
  for (const uint8_t m : kFilteredOrder) {
    if (m == kPlanarMode)
      intra_pred_planar(r, pred, kPredStride, 8);
    else
      intra_pred_angular(r, pred, kPredStride, 8, 1, m);
    consider(m);
  }
  *out_mode = best_mode;
  return best;
}

uint32_t compute_lookahead_intra_cost(IntraSearchContext* ctx, const uint8_t* block, int32_t size) {
  const int32_t stride = ctx->luma_stride;
  uint32_t cost = 0;
  for (int32_t y = 0; y < size; y += 8) {
    for (int32_t x = 0; x < size; x += 8) {
      const uint8_t* b = block + y * stride + x;
      intra_ref_build(&ctx->refs, b, stride, 8, 1, 1, 16, 1, 16);
      uint8_t mode = 0;
      cost += search_intra_8x8_satd(ctx, b, stride, &mode);
    }
  }
  return cost;
}

}  // namespace zbhevc
