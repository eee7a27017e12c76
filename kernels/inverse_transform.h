// Dequantisation and inverse transforms, bit-exact with the standard's 8-bit
// decoding process, through the process's inverse-transform table. Stateless
// and re-entrant.
//
// Coefficient blocks: N x N 16-bit values, row stride N, 16-byte aligned; row
// v, column u holds vertical frequency v, horizontal frequency u.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

using DequantFn = void (*)(int16_t* coef, const int16_t* inv, uint32_t shift);
using InverseTransformFn = void (*)(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride,
                                    int32_t rec_stride);

// Entries by N = 4, 8, 16, 32:
// dequant_shl[i]: coef = sat16(sat16(level * w) << shift), shift 0..3; the
// product is clamped before the shift so that no intermediate leaves 32 bits.
// dequant_shr[i]: coef = sat16((level * w + 2^(shift-1)) >> shift), shift
// 1..8.
// idct_add[i], idst_4x4_add: inverse transform plus prediction, clipped to
// 0..255, into the reconstruction. For N = 16 and 32 every reconstruction row
// is 16-byte aligned.
struct InverseTransformKernels {
  DequantFn dequant_shl[4];
  DequantFn dequant_shr[4];
  InverseTransformFn idst_4x4_add;
  InverseTransformFn idct_add[4];
};

// The table of a level (portable entries upgraded up to `level`).
InverseTransformKernels make_inverse_transform_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_inverse_transform_kernels_sse2(InverseTransformKernels* table);
void upgrade_inverse_transform_kernels_avx2(InverseTransformKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const InverseTransformKernels& inverse_transform_kernels() {
  static const InverseTransformKernels table = make_inverse_transform_kernels(process_cpu_level());
  return table;
}

inline void dequant_4x4_shl(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shl[0](coef, inv, shift);
}
inline void dequant_8x8_shl(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shl[1](coef, inv, shift);
}
inline void dequant_16x16_shl(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shl[2](coef, inv, shift);
}
inline void dequant_32x32_shl(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shl[3](coef, inv, shift);
}
inline void dequant_4x4_shr(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shr[0](coef, inv, shift);
}
inline void dequant_8x8_shr(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shr[1](coef, inv, shift);
}
inline void dequant_16x16_shr(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shr[2](coef, inv, shift);
}
inline void dequant_32x32_shr(int16_t* coef, const int16_t* inv, uint32_t shift) {
  inverse_transform_kernels().dequant_shr[3](coef, inv, shift);
}

inline void idst_4x4_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride,
                         int32_t rec_stride) {
  inverse_transform_kernels().idst_4x4_add(coef, pred, rec, pred_stride, rec_stride);
}
inline void idct_4x4_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride,
                         int32_t rec_stride) {
  inverse_transform_kernels().idct_add[0](coef, pred, rec, pred_stride, rec_stride);
}
inline void idct_8x8_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride,
                         int32_t rec_stride) {
  inverse_transform_kernels().idct_add[1](coef, pred, rec, pred_stride, rec_stride);
}
inline void idct_16x16_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride,
                           int32_t rec_stride) {
  inverse_transform_kernels().idct_add[2](coef, pred, rec, pred_stride, rec_stride);
}
inline void idct_32x32_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride,
                           int32_t rec_stride) {
  inverse_transform_kernels().idct_add[3](coef, pred, rec, pred_stride, rec_stride);
}

}  // namespace zbhevc
