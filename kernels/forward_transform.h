// Forward transforms of a residual (source minus prediction, 8-bit samples)
// and the dead-zone quantisers, through the process's forward-transform
// table. Stateless and re-entrant.
//
// Layouts: the first-stage block of size N holds in row k the horizontal
// outputs of frequency k for source rows 0..N-1; the coefficient block holds
// in row v, column u the coefficient of vertical frequency v and horizontal
// frequency u. Both have row stride N and are 16-byte aligned.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

using ForwardTransformFn = void (*)(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t src_stride,
                                    int32_t pred_stride);
using ForwardStage2Fn = void (*)(const int16_t* stage1, int16_t* coef);
using QuantFn = int32_t (*)(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits,
                            int32_t offset);

// fdst_4x4, fdct_4x4: residual to coefficients.
// fdct_stage1[i] (N = 8, 16, 32): residual to the first-stage block.
// fdct_stage2[i] (N = 8, 16, 32): second stage as exact 32-bit sums of
// products.
// fdct_stage2_butterfly[i] (N = 16, 32): second stage on even/odd folds of
// the first-stage rows, kept in 32 bits, so the coefficients equal those of
// the direct second stage for every input.
// quant[i] (N = 4, 8, 16, 32): level = min((|c| * Q + offset) >> qbits,
// 32767) with the sign of c, written in place and into `out` (row stride
// out_stride, rows of 8 and more 16-byte aligned), zero levels included.
// Returns the sum of the unclipped magnitudes, 0 exactly when every level is
// 0.
struct ForwardTransformKernels {
  ForwardTransformFn fdst_4x4;
  ForwardTransformFn fdct_4x4;
  ForwardTransformFn fdct_stage1[3];
  ForwardStage2Fn fdct_stage2[3];
  ForwardStage2Fn fdct_stage2_butterfly[2];
  QuantFn quant[4];
};

// The table of a level (portable entries upgraded up to `level`).
ForwardTransformKernels make_forward_transform_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_forward_transform_kernels_sse2(ForwardTransformKernels* table);
void upgrade_forward_transform_kernels_ssse3(ForwardTransformKernels* table);
void upgrade_forward_transform_kernels_avx2(ForwardTransformKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const ForwardTransformKernels& forward_transform_kernels() {
  static const ForwardTransformKernels table = make_forward_transform_kernels(process_cpu_level());
  return table;
}

inline void fdst_4x4(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t src_stride, int32_t pred_stride) {
  forward_transform_kernels().fdst_4x4(src, pred, coef, src_stride, pred_stride);
}
inline void fdct_4x4(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t src_stride, int32_t pred_stride) {
  forward_transform_kernels().fdct_4x4(src, pred, coef, src_stride, pred_stride);
}
inline void fdct_8x8_stage1(const uint8_t* src, const uint8_t* pred, int16_t* stage1, int32_t src_stride,
                            int32_t pred_stride) {
  forward_transform_kernels().fdct_stage1[0](src, pred, stage1, src_stride, pred_stride);
}
inline void fdct_16x16_stage1(const uint8_t* src, const uint8_t* pred, int16_t* stage1, int32_t src_stride,
                              int32_t pred_stride) {
  forward_transform_kernels().fdct_stage1[1](src, pred, stage1, src_stride, pred_stride);
}
inline void fdct_32x32_stage1(const uint8_t* src, const uint8_t* pred, int16_t* stage1, int32_t src_stride,
                              int32_t pred_stride) {
  forward_transform_kernels().fdct_stage1[2](src, pred, stage1, src_stride, pred_stride);
}
inline void fdct_8x8_stage2(const int16_t* stage1, int16_t* coef) {
  forward_transform_kernels().fdct_stage2[0](stage1, coef);
}
inline void fdct_16x16_stage2(const int16_t* stage1, int16_t* coef) {
  forward_transform_kernels().fdct_stage2[1](stage1, coef);
}
inline void fdct_32x32_stage2(const int16_t* stage1, int16_t* coef) {
  forward_transform_kernels().fdct_stage2[2](stage1, coef);
}
inline void fdct_16x16_stage2_butterfly(const int16_t* stage1, int16_t* coef) {
  forward_transform_kernels().fdct_stage2_butterfly[0](stage1, coef);
}
inline void fdct_32x32_stage2_butterfly(const int16_t* stage1, int16_t* coef) {
  forward_transform_kernels().fdct_stage2_butterfly[1](stage1, coef);
}

inline int32_t quant_4x4(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits,
                         int32_t offset) {
  return forward_transform_kernels().quant[0](coef, out, qm, out_stride, qbits, offset);
}
inline int32_t quant_8x8(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits,
                         int32_t offset) {
  return forward_transform_kernels().quant[1](coef, out, qm, out_stride, qbits, offset);
}
inline int32_t quant_16x16(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits,
                           int32_t offset) {
  return forward_transform_kernels().quant[2](coef, out, qm, out_stride, qbits, offset);
}
inline int32_t quant_32x32(int16_t* coef, int16_t* out, const int16_t* qm, int32_t out_stride, uint32_t qbits,
                           int32_t offset) {
  return forward_transform_kernels().quant[3](coef, out, qm, out_stride, qbits, offset);
}

}  // namespace zbhevc
