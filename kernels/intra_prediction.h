// Intra sample prediction of N x N blocks (N = 4, 8, 16, 32) for the 35
// modes: planar 0, DC 1, angular 2..34, bit-exact with the standard,
// including the boundary filters of DC, mode 10 and mode 26, which callers
// switch on with `boundary` for luma blocks smaller than 32x32.
//
// Reference arrays are passed as pointers to sample 0 (the corner is at
// index -1). Negative-angle modes write projected samples into the spare
// samples in front of the main array (indices -2 .. -32), so those arrays
// must be laid out like IntraRefArrays.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"
#include "kernels/intra_reference.h"

namespace zbhevc {

using IntraAngularFn = void (*)(uint8_t* dst, const uint8_t* main, int dst_stride, int angle);
using IntraPlanarFn = void (*)(uint8_t* dst, int dst_stride, const uint8_t* top, const uint8_t* left);
using IntraAllAngular4x4Fn = void (*)(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left);
using IntraSatd4x4BatchFn = void (*)(uint32_t* costs, const uint8_t (*blocks)[16], int32_t count, const uint8_t* ref,
                                     int32_t ref_stride);
using IntraSatd8x8BatchFn = void (*)(uint32_t* costs, const uint8_t (*blocks)[64], int32_t count, const uint8_t* ref,
                                     int32_t ref_stride);
using IntraAngular8x8BatchFn = void (*)(uint8_t (*out)[64], uint8_t* const top[2], uint8_t* const left[2]);

// Entries by N = 4, 8, 16, 32:
// angular_ver[i]: row k from main[i .. i + N] with pos = (k + 1) * angle,
// i = pos >> 5, f = pos & 31; angular_hor[i] runs the same computation along
// the left array and writes it transposed. main points at sample 0; samples
// main[-N .. 2N] may be read (plus 16 bytes of vector over-read).
// planar[i]: planar prediction from the current arrays' top and left.
// all_angular_4x4: all 33 angular predictions of a 4x4 luma block; out[m - 2]
// receives mode m as 16 bytes (4 rows of 4), the blocks of modes 2..17
// transposed. Reads the unfiltered arrays (top and left at sample 0) without
// writing them; modes 10 and 26 carry their boundary filters.
// satd_4x4_batch: costs[i] for i < count (any count >= 0) is the 4x4 SATD of
// blocks[i] (4 rows of 4 bytes) against the 4x4 block at ref, exactly the
// distortion table's satd_4x4; the cheap pass of a 4x4 block measures the
// all-angular output with it. Reads no block past blocks[count - 1].
// satd_8x8_batch: the same for 8x8 blocks of 8 rows of 8 bytes against the
// distortion table's satd_8x8, for the cheap pass of an 8x8 block.
// angular_8x8_batch: slots 2..34 of the 8x8 luma batch (see
// intra_pred_luma_8x8_batch) from the pairs (top[f], left[f]) at sample 0,
// f = 1 where the filter rule names the filtered pair. The spare samples in
// front of the arrays' corners may be overwritten; the rest is only read.
struct IntraKernels {
  IntraAngularFn angular_ver[4];
  IntraAngularFn angular_hor[4];
  IntraPlanarFn planar[4];
  IntraAllAngular4x4Fn all_angular_4x4;
  IntraSatd4x4BatchFn satd_4x4_batch;
  IntraSatd8x8BatchFn satd_8x8_batch;
  IntraAngular8x8BatchFn angular_8x8_batch;
};

// The table of a level (portable entries upgraded up to `level`).
IntraKernels make_intra_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_intra_kernels_ssse3(IntraKernels* table);
void upgrade_intra_kernels_avx2(IntraKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const IntraKernels& intra_kernels() {
  static const IntraKernels table = make_intra_kernels(process_cpu_level());
  return table;
}

// Index of a block size 4, 8, 16, 32 in the table's size entries.
inline constexpr int intra_size_index(int n) { return n == 4 ? 0 : n == 8 ? 1 : n == 16 ? 2 : n == 32 ? 3 : -1; }

// ---- Dispatchers on the block size ----

// DC from the unfiltered arrays. The boundary filter applies for n < 32 only.
void intra_pred_dc(const IntraRefArrays* r, uint8_t* dst, int dst_stride, int n, int boundary);
// Planar from the current arrays.
void intra_pred_planar(const IntraRefArrays* r, uint8_t* dst, int dst_stride, int n);
// Any angular mode 2..34 from the current arrays; the boundary flag affects
// modes 10 and 26 only.
void intra_pred_angular(IntraRefArrays* r, uint8_t* dst, int dst_stride, int n, int boundary, int mode);

void intra_pred_dc_4x4(uint8_t* dst, int dst_stride, const uint8_t* top, const uint8_t* left, int boundary);
void intra_pred_dc_8x8(uint8_t* dst, int dst_stride, const uint8_t* top, const uint8_t* left, int boundary);
void intra_pred_dc_16x16(uint8_t* dst, int dst_stride, const uint8_t* top, const uint8_t* left, int boundary);
void intra_pred_dc_32x32(uint8_t* dst, int dst_stride, const uint8_t* top, const uint8_t* left);

// Every luma mode of an 8x8 block for a cheap pass: out[slot] (stride 8)
// receives mode kIntraBatch8x8Modes[slot] from the arrays the filter rule
// names (the filtered arrays must be valid), with the boundary filters; the
// slots from kIntraBatch8x8Direct on hold the horizontal angular modes in
// their vertical form, i.e. transposed. The current pointers stay as they are.
inline constexpr int kIntraBatch8x8Direct = 21;
inline constexpr uint8_t kIntraBatch8x8Modes[35] = {0,  1,  2,  10, 18, 19, 20, 21, 22, 23, 24, 25,
                                                    26, 27, 28, 29, 30, 31, 32, 33, 34, 3,  4,  5,
                                                    6,  7,  8,  9,  11, 12, 13, 14, 15, 16, 17};
void intra_pred_luma_8x8_batch(IntraRefArrays* r, uint8_t (*out)[64]);

// ---- Special modes ----

// Mode 26; with the flag and n < 32 column 0 follows the left column's slope.
void intra_pred_vertical(uint8_t* dst, int dst_stride, const uint8_t* top, const uint8_t* left, int n, int boundary);
// Mode 10; with the flag and n < 32 row 0 follows the top row's slope.
void intra_pred_horizontal(uint8_t* dst, int dst_stride, const uint8_t* top, const uint8_t* left, int n, int boundary);
// Mode 18; writes the reversed left column into top[-2 .. -n].
void intra_pred_diag_down_right(uint8_t* dst, int dst_stride, uint8_t* top, const uint8_t* left, int n);
// Modes 2 (main = left; the prediction is symmetric) and 34 (main = top).
void intra_pred_diag_copy(uint8_t* dst, int dst_stride, const uint8_t* main, int n);

// ---- Per-mode wrappers of the luma decisions (current arrays) ----
// ver_pos: 27..33, ver_neg: 19..25, hor_neg: 11..17, hor_pos: 3..9.
void intra_pred_angular_4_ver_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_8_ver_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_16_ver_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_32_ver_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_4_ver_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_8_ver_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_16_ver_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_32_ver_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_4_hor_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_8_hor_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_16_hor_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_32_hor_neg(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_4_hor_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_8_hor_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_16_hor_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);
void intra_pred_angular_32_hor_pos(IntraRefArrays* r, uint8_t* dst, int dst_stride, int mode);

// ---- All 33 angular predictions of a 4x4 luma block ----
inline void intra_pred_all_angular_4x4(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left) {
  intra_kernels().all_angular_4x4(out, top, left);
}

// intraPredAngle of a mode 2..34.
int intra_pred_angle(int mode);
// |invAngle| of a mode 11..25 (0 for the others).
int intra_inv_angle(int mode);

}  // namespace zbhevc
