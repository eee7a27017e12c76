// Transform-unit coding: residual, forward transform, dead-zone
// quantisation, levels into the coefficient plane, and the decoder's
// reconstruction (dequantisation, inverse transform, prediction added and
// clipped).
#pragma once

#include <cstdint>

#include "kernels/qp_lambda.h"
#include "kernels/quant_tables.h"

namespace zbhevc {

// What a TU coder needs besides its sample and coefficient buffers. Owned by
// the caller (one per worker); the coders only read it and write the scratch.
struct TuCodingContext {
  const QpLambdaState* qp;    // QP/6, QP%6 and the chroma QP of the CTU
  const QuantTables* tables;  // the encoder's quantiser tables
  uint8_t i_slice_rounding;   // 1: the dead-zone offset of I slices (171/512), 0: 85/512
  int16_t* coef_block;        // scratch of 1024 values, 16-byte aligned
  int16_t* stage1_block;      // scratch of 1024 values, 16-byte aligned
};

// Codes one N x N transform block (strides in elements). Writes the N x N
// levels to coef_out (zeros included), the reconstruction to rec, and the sum
// of the level magnitudes to *level_sum when it is not null. Returns 1 when a
// level is nonzero, else 0 (rec then equals pred). Luma coders take sizes 4,
// 8, 16 and 32 (any other as 32), chroma coders 4, 8 and 16 (any other as 16).
using TuCoderFn = int (*)(const TuCodingContext* ctx, const uint8_t* src, const uint8_t* pred, uint8_t* rec,
                          int16_t* coef_out, int32_t src_stride, int32_t pred_stride, int32_t rec_stride,
                          int32_t coef_stride, int32_t size, int32_t* level_sum);

// Direct second stage of the 16x16 and 32x32 forward transforms.
int code_tu_luma_inter(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t, int32_t,
                       int32_t, int32_t, int32_t, int32_t*);
int code_tu_luma_intra(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t, int32_t,
                       int32_t, int32_t, int32_t, int32_t*);
int code_tu_chroma_intra(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t*);
int code_tu_chroma_inter(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t*);
// Butterfly second stage (same coefficients, other arithmetic).
int code_tu_luma_inter_butterfly(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t*);
int code_tu_luma_intra_butterfly(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t*);
int code_tu_chroma_intra_butterfly(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t,
                                   int32_t, int32_t, int32_t, int32_t, int32_t*);
int code_tu_chroma_inter_butterfly(const TuCodingContext*, const uint8_t*, const uint8_t*, uint8_t*, int16_t*, int32_t,
                                   int32_t, int32_t, int32_t, int32_t, int32_t*);

}  // namespace zbhevc
