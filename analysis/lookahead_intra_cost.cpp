/*
 * Adds up the lowest intra SATD of each 8x8 sub-block, building, smoothing and scanning one set of
 * reference arrays in the shared context per sub-block.
 */
#include "analysis/lookahead_intra_cost.h"

#include "analysis/intra_luma_decision.h"
#include "analysis/intra_search_context.h"
#include "kernels/intra_reference.h"

namespace zbhevc {

void set_intra_search_stride(IntraSearchContext* ctx, int32_t luma_stride) { ctx->luma_stride = luma_stride; }

uint32_t search_intra_8x8_satd(IntraSearchContext* ctx, const uint8_t* block, int32_t stride, uint8_t* out_mode) {
  // Must precede the scan, which predicts some modes from the filtered arrays.
  intra_ref_smooth(&ctx->refs, 8);
  int mode = 0;
  const uint32_t best = scan_intra_8x8_satd(ctx, block, stride, &mode);
  *out_mode = uint8_t(mode);
  return best;
}

uint32_t compute_lookahead_intra_cost(IntraSearchContext* ctx, const uint8_t* block, int32_t size) {
  const int32_t stride = ctx->luma_stride;
  uint32_t cost = 0;
  // A size of 16 sums four minima, at (0,0), (8,0), (0,8) and (8,8).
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
