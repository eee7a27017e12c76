// Block distortion: SAD, SATD (4x4 Hadamard tiles), SSE and variance of
// 8-bit blocks, through the process's distortion table. Stateless; any thread
// may call any routine at any time.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

using BlockDistortionFn = uint32_t (*)(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                                       int32_t second_stride, uint8_t width, uint8_t height);
using FixedWidthDistortionFn = uint32_t (*)(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                                            int32_t second_stride, uint8_t height);
using VarianceFn = float (*)(const uint8_t* block, int32_t stride);

// The measured widths, in the order of the tables' width entries.
inline constexpr int kDistortionWidths[8] = {4, 8, 12, 16, 24, 32, 48, 64};
inline constexpr int kDistortionWidthCount = 8;

// Index of a width in the tables' width entries, -1 for a width they do not
// hold.
inline constexpr int distortion_width_index(int width) {
  switch (width) {
    case 4:
      return 0;
    case 8:
      return 1;
    case 12:
      return 2;
    case 16:
      return 3;
    case 24:
      return 4;
    case 32:
      return 5;
    case 48:
      return 6;
    case 64:
      return 7;
    default:
      return -1;
  }
}

// Every entry honours every height from 0 to 64. SAD and SSE measure height
// rows; SATD measures the height rounded up to a multiple of 4 (of 8 for
// width 32). For widths 16, 32, 48 and 64 the rows of the first block are
// 16-byte aligned, and for SSE those of the second block too. Variance of
// 16x16 needs 16-byte aligned rows.
struct DistortionKernels {
  FixedWidthDistortionFn sad[kDistortionWidthCount];
  FixedWidthDistortionFn satd[kDistortionWidthCount];
  FixedWidthDistortionFn sse[kDistortionWidthCount];
  VarianceFn variance_8x8;
  VarianceFn variance_16x16;
};

// (Q - floor(S * S / N)) / N of a block of N = 2^log2n samples (log2n 6 or
// 8) with sum S and sum of squares Q: the one rounding of every level.
float variance_from_sums(uint32_t sum, uint32_t sum_of_squares, int log2n);

// The table of a level (portable entries upgraded up to `level`).
DistortionKernels make_distortion_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_distortion_kernels_sse2(DistortionKernels* table);
void upgrade_distortion_kernels_ssse3(DistortionKernels* table);
void upgrade_distortion_kernels_avx2(DistortionKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const DistortionKernels& distortion_kernels() {
  static const DistortionKernels table = make_distortion_kernels(process_cpu_level());
  return table;
}

// Width dispatchers: any width the tables do not hold gives 0 without
// reading either block.
inline uint32_t sad_dispatch_by_width(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                                      int32_t second_stride, uint8_t width, uint8_t height) {
  const int i = distortion_width_index(width);
  return i < 0 ? 0 : distortion_kernels().sad[i](first, second, first_stride, second_stride, height);
}
inline uint32_t satd_dispatch_by_width(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                                       int32_t second_stride, uint8_t width, uint8_t height) {
  const int i = distortion_width_index(width);
  return i < 0 ? 0 : distortion_kernels().satd[i](first, second, first_stride, second_stride, height);
}
inline uint32_t sse_dispatch_by_width(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                                      int32_t second_stride, uint8_t width, uint8_t height) {
  const int i = distortion_width_index(width);
  return i < 0 ? 0 : distortion_kernels().sse[i](first, second, first_stride, second_stride, height);
}

// Square SATD of the intra blocks.
inline uint32_t satd_4x4(const uint8_t* first, const uint8_t* second, int32_t first_stride, int32_t second_stride) {
  return distortion_kernels().satd[distortion_width_index(4)](first, second, first_stride, second_stride, 4);
}
inline uint32_t satd_8x8(const uint8_t* first, const uint8_t* second, int32_t first_stride, int32_t second_stride) {
  return distortion_kernels().satd[distortion_width_index(8)](first, second, first_stride, second_stride, 8);
}
inline uint32_t satd_16x16(const uint8_t* first, const uint8_t* second, int32_t first_stride, int32_t second_stride) {
  return distortion_kernels().satd[distortion_width_index(16)](first, second, first_stride, second_stride, 16);
}
inline uint32_t satd_32x32(const uint8_t* first, const uint8_t* second, int32_t first_stride, int32_t second_stride) {
  return distortion_kernels().satd[distortion_width_index(32)](first, second, first_stride, second_stride, 32);
}

inline float variance_8x8(const uint8_t* block, int32_t stride) {
  return distortion_kernels().variance_8x8(block, stride);
}
inline float variance_16x16(const uint8_t* block, int32_t stride) {
  return distortion_kernels().variance_16x16(block, stride);
}

}  // namespace zbhevc
