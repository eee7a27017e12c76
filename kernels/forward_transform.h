// Forward transforms of a residual (source minus prediction, 8-bit samples)
// and the dead-zone quantisers. Stateless and re-entrant.
//
// Layouts: the first-stage block of size N holds in row k the horizontal
// outputs of frequency k for source rows 0..N-1; the coefficient block holds
// in row v, column u the coefficient of vertical frequency v and horizontal
// frequency u. Both have row stride N and are 16-byte aligned.
//
// Every kernel has a scalar twin with the suffix _scalar.
#pragma once

#include <cstdint>

namespace zbhevc {

void fdst_4x4(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t src_stride, int32_t pred_stride);
void fdct_4x4(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t src_stride, int32_t pred_stride);
void fdct_8x8_stage1(const uint8_t* src, const uint8_t* pred, int16_t* stage1, int32_t src_stride, int32_t pred_stride);
void fdct_16x16_stage1(const uint8_t* src, const uint8_t* pred, int16_t* stage1, int32_t src_stride, int32_t pred_stride);
void fdct_32x32_stage1(const uint8_t* src, const uint8_t* pred, int16_t* stage1, int32_t src_stride, int32_t pred_stride);
// Second stage as exact 32-bit sums of products.
void fdct_8x8_stage2(const int16_t* stage1, int16_t* coef);
void fdct_16x16_stage2(const int16_t* stage1, int16_t* coef);
void fdct_32x32_stage2(const int16_t* stage1, int16_t* coef);
// Second stage on even/odd folds of the first-stage rows. The folds are kept
// in 32 bits, so the coefficients equal those of the direct second stage for
// every input.
void fdct_16x16_stage2_butterfly(const int16_t* stage1, int16_t* coef);
void fdct_32x32_stage2_butterfly(const int16_t* stage1, int16_t* coef);

// Dead-zone quantiser: level = min((|c| * Q + offset) >> qbits, 32767) with the
// sign of c, written in place and into `out` (row stride out_stride, rows of
// 8 and more 16-byte aligned), zero levels included. Returns the sum of the
// unclipped magnitudes, 0 exactly when every level is 0.
int32_t quant_4x4(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits, int32_t offset);
int32_t quant_8x8(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits, int32_t offset);
int32_t quant_16x16(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits, int32_t offset);
int32_t quant_32x32(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits, int32_t offset);

void fdst_4x4_scalar(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t src_stride, int32_t pred_stride);
void fdct_4x4_scalar(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t src_stride, int32_t pred_stride);
// N = 8, 16 or 32.
void fdct_stage1_scalar(int n, const uint8_t* src, const uint8_t* pred, int16_t* stage1, int32_t src_stride, int32_t pred_stride);
void fdct_stage2_scalar(int n, const int16_t* stage1, int16_t* coef);
// N = 16 or 32.
void fdct_stage2_butterfly_scalar(int n, const int16_t* stage1, int16_t* coef);
// N = 4, 8, 16 or 32.
int32_t quant_scalar(int n, int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits, int32_t offset);

}  // namespace zbhevc
