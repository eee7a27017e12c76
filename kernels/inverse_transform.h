// Dequantisation and inverse transforms, bit-exact with the standard's 8-bit
// decoding process. Stateless and re-entrant.
//
// Coefficient blocks: N x N 16-bit values, row stride N, 16-byte aligned; row
// v, column u holds vertical frequency v, horizontal frequency u. Every kernel
// has a scalar twin with the suffix _scalar.
#pragma once

#include <cstdint>

namespace zbhevc {

// coef = sat16(sat16(level * w) << shift), shift 0..3; the product is clamped
// before the shift so that no intermediate leaves 32 bits.
void dequant_4x4_shl(int16_t* coef, const int16_t* inv, uint32_t shift);
void dequant_8x8_shl(int16_t* coef, const int16_t* inv, uint32_t shift);
void dequant_16x16_shl(int16_t* coef, const int16_t* inv, uint32_t shift);
void dequant_32x32_shl(int16_t* coef, const int16_t* inv, uint32_t shift);
// coef = sat16((level * w + 2^(shift-1)) >> shift), shift 1..8.
void dequant_4x4_shr(int16_t* coef, const int16_t* inv, uint32_t shift);
void dequant_8x8_shr(int16_t* coef, const int16_t* inv, uint32_t shift);
void dequant_16x16_shr(int16_t* coef, const int16_t* inv, uint32_t shift);
void dequant_32x32_shr(int16_t* coef, const int16_t* inv, uint32_t shift);

// Inverse transform plus prediction, clipped to 0..255, into the
// reconstruction. For N = 16 and 32 every reconstruction row is 16-byte
// aligned.
void idst_4x4_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride, int32_t rec_stride);
void idct_4x4_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride, int32_t rec_stride);
void idct_8x8_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride, int32_t rec_stride);
void idct_16x16_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride, int32_t rec_stride);
void idct_32x32_add(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride, int32_t rec_stride);

// N = 4, 8, 16 or 32.
void dequant_shl_scalar(int n, int16_t* coef, const int16_t* inv, uint32_t shift);
void dequant_shr_scalar(int n, int16_t* coef, const int16_t* inv, uint32_t shift);
void idst_4x4_add_scalar(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride, int32_t rec_stride);
void idct_add_scalar(int n, const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t pred_stride, int32_t rec_stride);

}  // namespace zbhevc
