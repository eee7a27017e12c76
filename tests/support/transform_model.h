// Scalar model of the standard's scaling process for transform coefficients
// and of its inverse transforms, for 8-bit 4:2:0 video, written from the
// equations of the standard with its own tables. The oracle of the
// dequantisation, inverse-transform and TU-coding tests.
#pragma once

#include <cstdint>

namespace zbhevc::model {

// Entry (k = frequency, j = sample) of the n-point core transform, built
// from the standard's defining cosine values rather than a copy of a matrix.
int core_transform_coefficient(int n, int k, int j);
// Entry (k, j) of the 4x4 DST-VII: round(256 / 3 * sin(pi (2k + 1)(j + 1) / 9)).
int dst_coefficient(int k, int j);

// ScalingFactor m of position (x = column, y = row) of an n x n block: 16 for
// flat lists, else the default list (intra or inter) of the standard.
int scaling_factor(int n, bool intra, bool scaling_lists, int x, int y);

// Scaled coefficients d of the n x n levels (row y, column x), QP qp:
// Clip3(-32768, 32767, ((level * m * levelScale[qp % 6] << (qp / 6)) +
// (1 << (bdShift - 1))) >> bdShift), bdShift = log2(n) + 3, exact.
void scale_coefficients(int n, const int16_t* levels, int qp, bool intra, bool scaling_lists, int32_t* d);

// Residual of the scaled coefficients d (row y = vertical frequency): the
// two-stage inverse transform with the clip after the first stage. DST-VII
// when `dst` (4x4 only), else the core transform.
void inverse_transform(int n, const int32_t* d, bool dst, int32_t* residual);

// rec = Clip1(pred + residual).
void reconstruct(int n, const int32_t* residual, const uint8_t* pred, int pred_stride, uint8_t* rec, int rec_stride);

// Levels -> reconstruction as a decoder performs it.
void decode_block(int n, const int16_t* levels, int level_stride, int qp, bool intra, bool scaling_lists, bool dst,
                  const uint8_t* pred, int pred_stride, uint8_t* rec, int rec_stride);

}  // namespace zbhevc::model
