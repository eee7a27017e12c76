// Luma intra mode decision of one prediction block (a 2Nx2N CU of 8x8 to
// 32x32, or a 4x4 block of an 8x8 CU split NxN): the most probable modes and
// the choice of IntraPredModeY by a cheap pass (SAD with the fast decision,
// else SATD) followed by a rate-distortion pass over a short list, each
// candidate coded through the TU pipeline and priced by the rate estimator.
#pragma once

#include <cstdint>

#include "analysis/intra_search_context.h"

namespace zbhevc {

// candModeList of the PU whose first unit is `mode_entry` in the padded
// intra luma mode map. Units that are unavailable, inter or above the CTU
// already hold DC there.
void derive_intra_mpm(const uint8_t* mode_entry, uint8_t out[3]);

// Before the call: the unfiltered reference arrays of the block, ctx->mpm,
// ctx->cu, ctx->raster_index, ctx->coeff (the block in the CTU's luma plane)
// and the block's prediction-mode map entry (intra).
// Leaves the chosen mode in *out_mode, the winner's prediction in dst (n x n),
// its cbf in ctx->luma_cbf, and returns its rate-distortion cost. The maps'
// entries at the block's first unit and the work buffers hold the last
// candidate coded. At 4x4 the coefficients are the winner's and
// ctx->winner_rec points at its reconstruction; at the larger sizes the
// coefficients are the last candidate's, and ctx->winner_rec points at the
// winner's reconstruction when that was the last (else it is null). n other
// than 4, 8, 16, 32 returns kCostNotAvailable and does nothing else.
using IntraLumaDecisionFn = double (*)(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                       int32_t src_stride, int32_t n, uint8_t* out_mode);

double decide_intra_luma_pu(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                            int32_t src_stride, int32_t n, uint8_t* out_mode);

double decide_intra_luma_4x4_sad(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
double decide_intra_luma_8x8_sad(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
double decide_intra_luma_16x16_sad(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
// Gives up (kCostNotAvailable, nothing copied, mode unchanged) when the best
// SAD exceeds the CU's best inter 2Nx2N cost.
double decide_intra_luma_32x32_sad(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
double decide_intra_luma_4x4_satd(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
double decide_intra_luma_8x8_satd(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
double decide_intra_luma_16x16_satd(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
double decide_intra_luma_32x32_satd(IntraSearchContext*, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);

// The cheap pass of an 8x8 luma block: the SATD of all 35 modes against the
// source, each predicted from the arrays the filter rule names (the filtered
// arrays must be valid), with the boundary filters. Returns the lowest SATD
// and leaves its mode in *out_mode; among equal costs the first in the order
// DC, 3..17, 19..33, planar, 2, 18, 34 wins. The predictions stay in the
// context's 8x8 batch.
uint32_t scan_intra_8x8_satd(IntraSearchContext* ctx, const uint8_t* src, int32_t src_stride, int* out_mode);

// Predicts luma mode `mode` of an n x n block from the context's arrays, the
// filtered pair where the standard's filter rule asks for it (the filtered
// arrays must be valid then), with the boundary filters below 32x32.
void predict_intra_luma(IntraSearchContext* ctx, uint8_t* dst, int32_t dst_stride, int32_t n, int mode);

}  // namespace zbhevc
