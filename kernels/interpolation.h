// Fractional-sample interpolation of 8-bit luma (8-tap, quarter samples) and
// 4:2:0 chroma (4-tap, eighth samples).
//
// Intermediate representation: every 16-bit intermediate written or read by
// these kernels holds the standard's 14-bit prediction value minus
// kInterpBias. The standard's two-dimensional luma value reaches 33150 (the
// half/half position over a 0/255 pattern) and does not fit a signed 16-bit
// lane; biased, every luma and chroma intermediate lies in -25022..24958.
// A full sample x is therefore (x << 6) - 8192, and a one-dimensional filter
// output is its tap sum minus 8192. The vertical stages take biased input and
// keep the bias, the rounding stages remove it, so chains built from these
// kernels give the standard's samples exactly.
//
// Padded planes: picture sample (x, y) of a luma plane of stride s lies at
// (y + 80) * s + x + 80 from the plane pointer, of a chroma plane at
// (y + 40) * s + x + 40. The kernels check no bounds; they may read up to 16
// bytes past the last sample they use (planes and buffers carry slack), and
// write exactly width x height samples.
//
// The stage kernels run through the process's interpolation table.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

inline constexpr int kInterpBias = 8192;

// Luma taps of the fractions 1/4, 2/4, 3/4; tap k applies to sample k - 3.
alignas(16) inline constexpr int8_t luma_filter_taps[3][8] = {
    {-1, 4, -10, 58, 17, -5, 1, 0},
    {-1, 4, -11, 40, 40, -11, 4, -1},
    {0, 1, -5, 17, 58, -10, 4, -1},
};

// Chroma taps indexed by the eighth-sample fraction (row 0 is the identity);
// tap k applies to sample k - 1.
alignas(16) inline constexpr int8_t chroma_filter_taps[8][4] = {
    {0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
    {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2},
};

// ---- Stage kernels (destination first; strides in elements) ----

// Bit w set for each chroma prediction width w (2, 4, 6, 8, 12, 16, 24, 32).
inline constexpr uint64_t kChromaWidthBits =
    (1ull << 2) | (1ull << 4) | (1ull << 6) | (1ull << 8) | (1ull << 12) | (1ull << 16) | (1ull << 24) | (1ull << 32);

using InterpU8ToS16Fn = void (*)(int16_t* dst, const uint8_t* src, int dst_stride, int src_stride, int width,
                                 int height, int frac);
using InterpS16ToS16Fn = void (*)(int16_t* dst, const int16_t* src, int dst_stride, int src_stride, int width,
                                  int height, int frac);
using InterpS16ToU8Fn = void (*)(uint8_t* dst, const int16_t* src, int dst_stride, int src_stride, int width,
                                 int height, int frac);
using FullpelToS16Fn = void (*)(int16_t* dst, const uint8_t* src, int dst_stride, int src_stride, int width,
                                int height);
using RoundS16ToU8Fn = void (*)(uint8_t* dst, const int16_t* src, int dst_stride, int src_stride, int width,
                                int height);
using AverageS16ToU8Fn = void (*)(uint8_t* dst, const int16_t* a, const int16_t* b, int dst_stride, int a_stride,
                                  int b_stride, int width, int height);
using AverageU8Fn = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride, int src_stride,
                             int width, int height);

// luma_fullpel_to_s16: (x << 6) - bias.
// luma_hor_u8_to_s16: horizontal 8-tap sum minus bias; frac 0..2 selects
// 1/4, 2/4, 3/4.
// luma_ver_s16_to_s16: vertical 8-tap over biased intermediates: (sum) >> 6,
// still biased.
// luma_ver_s16_to_u8: vertical 8-tap over biased intermediates rounded to 8
// bits: the standard's ((sum >> 6) + 32) >> 6, clipped, computed as one
// division by 4096.
// chroma_hor_u8_to_s16: horizontal 4-tap sum minus bias, frac 1..7. Widths
// other than the chroma prediction widths 2, 4, 6, 8, 12, 16, 24, 32 write
// nothing.
// chroma_ver_u8_to_s16: vertical 4-tap sum over 8-bit rows minus bias, frac
// 1..7.
// chroma_ver_s16_to_s16: vertical 4-tap over biased intermediates: (sum) >> 6,
// still biased. A frac outside 1..7 writes nothing.
// round_s16_to_u8: uni-prediction rounding of one intermediate: (v + 32) >> 6
// clipped.
// average_s16_to_u8: default bi-prediction of two intermediates:
// (va + vb + 64) >> 7 clipped.
// average_u8_blocks: (a + b + 1) >> 1, bi-prediction of two full-sample
// blocks.
struct InterpolationKernels {
  FullpelToS16Fn luma_fullpel_to_s16;
  InterpU8ToS16Fn luma_hor_u8_to_s16;
  InterpS16ToS16Fn luma_ver_s16_to_s16;
  InterpS16ToU8Fn luma_ver_s16_to_u8;
  InterpU8ToS16Fn chroma_hor_u8_to_s16;
  InterpU8ToS16Fn chroma_ver_u8_to_s16;
  InterpS16ToS16Fn chroma_ver_s16_to_s16;
  RoundS16ToU8Fn round_s16_to_u8;
  AverageS16ToU8Fn average_s16_to_u8;
  AverageU8Fn average_u8_blocks;
};

// The table of a level (portable entries upgraded up to `level`).
InterpolationKernels make_interpolation_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_interpolation_kernels_sse2(InterpolationKernels* table);
void upgrade_interpolation_kernels_ssse3(InterpolationKernels* table);
void upgrade_interpolation_kernels_avx2(InterpolationKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const InterpolationKernels& interpolation_kernels() {
  static const InterpolationKernels table = make_interpolation_kernels(process_cpu_level());
  return table;
}

inline void luma_fullpel_to_s16(int16_t* dst, const uint8_t* src, int dst_stride, int src_stride, int width,
                                int height) {
  interpolation_kernels().luma_fullpel_to_s16(dst, src, dst_stride, src_stride, width, height);
}
inline void interp_luma_hor_u8_to_s16(int16_t* dst, const uint8_t* src, int dst_stride, int src_stride, int width,
                                      int height, int frac_index) {
  interpolation_kernels().luma_hor_u8_to_s16(dst, src, dst_stride, src_stride, width, height, frac_index);
}
inline void interp_luma_ver_s16_to_s16(int16_t* dst, const int16_t* src, int dst_stride, int src_stride, int width,
                                       int height, int frac_index) {
  interpolation_kernels().luma_ver_s16_to_s16(dst, src, dst_stride, src_stride, width, height, frac_index);
}
inline void interp_luma_ver_s16_to_u8(uint8_t* dst, const int16_t* src, int dst_stride, int src_stride, int width,
                                      int height, int frac_index) {
  interpolation_kernels().luma_ver_s16_to_u8(dst, src, dst_stride, src_stride, width, height, frac_index);
}
inline void interp_chroma_hor_u8_to_s16(int16_t* dst, const uint8_t* src, int dst_stride, int src_stride, int width,
                                        int height, int frac) {
  interpolation_kernels().chroma_hor_u8_to_s16(dst, src, dst_stride, src_stride, width, height, frac);
}
inline void interp_chroma_ver_u8_to_s16(int16_t* dst, const uint8_t* src, int dst_stride, int src_stride, int width,
                                        int height, int frac) {
  interpolation_kernels().chroma_ver_u8_to_s16(dst, src, dst_stride, src_stride, width, height, frac);
}
inline void interp_chroma_ver_s16_to_s16(int16_t* dst, const int16_t* src, int dst_stride, int src_stride, int width,
                                         int height, int frac) {
  interpolation_kernels().chroma_ver_s16_to_s16(dst, src, dst_stride, src_stride, width, height, frac);
}
inline void round_s16_to_u8(uint8_t* dst, const int16_t* src, int dst_stride, int src_stride, int width, int height) {
  interpolation_kernels().round_s16_to_u8(dst, src, dst_stride, src_stride, width, height);
}
inline void average_s16_to_u8(uint8_t* dst, const int16_t* a, const int16_t* b, int dst_stride, int a_stride,
                              int b_stride, int width, int height) {
  interpolation_kernels().average_s16_to_u8(dst, a, b, dst_stride, a_stride, b_stride, width, height);
}
inline void average_u8_blocks(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride, int src_stride,
                              int width, int height) {
  interpolation_kernels().average_u8_blocks(dst, a, b, dst_stride, src_stride, width, height);
}

// ---- Block drivers ----

// Biased 16-bit luma prediction of the width x height block at
// (x + fx/4, y + fy/4) of a padded luma plane; fx, fy in 0..3, width and
// height up to 64. Reads plane rows y - 3 .. y + height + 3 and columns
// x - 3 .. x + width + 3 (plus the vector over-read).
void interp_luma_block_s16(int16_t* dst, const uint8_t* plane, int dst_stride, int plane_stride, int x, int y, int fx,
                           int fy, int width, int height);
// Biased 16-bit chroma prediction at (x + fx/8, y + fy/8) of a padded chroma
// plane; fx, fy in 0..7, width and height up to 32. Reads rows y - 1 ..
// y + height + 1 and columns x - 1 .. x + width + 1.
void interp_chroma_block_s16(int16_t* dst, const uint8_t* plane, int dst_stride, int plane_stride, int x, int y, int fx,
                             int fy, int width, int height);

// ---- Quarter-sample planes of a reference picture ----
//
// planes[4 * fy + fx] is the 8-bit plane of phase (fx/4, fy/4); planes[0] is
// the padded reconstruction. tmp[0..3] are 16-bit planes of the same stride
// and row count that carry the full-sample and horizontal intermediates from
// the horizontal pass to the vertical one. Rows are padded rows (row 0 is the
// first row of the allocation) and every pass covers whole rows of `stride`
// samples, so first_row must be at least 1 (the horizontal filter reads three
// samples before each row).

// Full-sample and horizontal intermediates of rows [first_row, end_row) into
// tmp[0..3], and planes 1, 2, 3 of those rows.
void build_quarter_planes_horizontal(uint8_t* const planes[16], int16_t* const tmp[4], int stride, int first_row,
                                     int end_row);
// Planes 4..15 of rows [first_row, end_row); reads tmp rows first_row - 3 ..
// end_row + 3, which a horizontal pass must have produced (first_row >= 3).
void build_quarter_planes_vertical(uint8_t* const planes[16], const int16_t* const tmp[4], int stride, int first_row,
                                   int end_row);

}  // namespace zbhevc
