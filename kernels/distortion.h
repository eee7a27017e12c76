// Block distortion: SAD, SATD (4x4 Hadamard tiles), SSE and variance of
// 8-bit blocks. Stateless; any thread may call any routine at any time.
//
// Every vector kernel has a plain scalar twin of the same name with the
// suffix _scalar; the twins define the results and the tests compare them.
#pragma once

#include <cstdint>

namespace zbhevc {

using BlockDistortionFn = uint32_t (*)(const uint8_t* first, const uint8_t* second,
                                       int32_t first_stride, int32_t second_stride,
                                       uint8_t width, uint8_t height);
using FixedWidthDistortionFn = uint32_t (*)(const uint8_t* first, const uint8_t* second,
                                            int32_t first_stride, int32_t second_stride,
                                            uint8_t height);

// Width dispatchers. Widths 4, 8, 12, 16, 24, 32, 48 and 64 are measured;
// any other width gives 0 without reading either block. Every height is
// honoured; SATD rounds a height up to a multiple of 4 (of 8 for width 32).
uint32_t sad_dispatch_by_width(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                               int32_t second_stride, uint8_t width, uint8_t height);
uint32_t satd_dispatch_by_width(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                                int32_t second_stride, uint8_t width, uint8_t height);
uint32_t sse_dispatch_by_width(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                               int32_t second_stride, uint8_t width, uint8_t height);

uint32_t sad_dispatch_by_width_scalar(const uint8_t* first, const uint8_t* second,
                                      int32_t first_stride, int32_t second_stride, uint8_t width,
                                      uint8_t height);
uint32_t satd_dispatch_by_width_scalar(const uint8_t* first, const uint8_t* second,
                                       int32_t first_stride, int32_t second_stride, uint8_t width,
                                       uint8_t height);
uint32_t sse_dispatch_by_width_scalar(const uint8_t* first, const uint8_t* second,
                                      int32_t first_stride, int32_t second_stride, uint8_t width,
                                      uint8_t height);

// Fixed-width SAD kernels. For widths 16, 32, 48 and 64 the rows of the first
// block are 16-byte aligned.
uint32_t sad_64xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_48xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_32xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_24xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_16xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_12xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_8xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_4xh(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t height);
uint32_t sad_wxh_scalar(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                        int32_t second_stride, int width, int height);

// Indexed 0..7 for the widths 64, 48, 32, 24, 16, 12, 8, 4.
extern const FixedWidthDistortionFn sad_kernel_table[8];
// Index of a width in sad_kernel_table, -1 for a width it does not hold.
int sad_kernel_index(int width);

// Square SATD of the intra blocks.
uint32_t satd_4x4(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                  int32_t second_stride);
uint32_t satd_8x8(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                  int32_t second_stride);
uint32_t satd_16x16(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                    int32_t second_stride);
uint32_t satd_32x32(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                    int32_t second_stride);
// SATD of a width x height area as the sum of its 4x4 tiles (width and height
// multiples of 4).
uint32_t satd_wxh_scalar(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                         int32_t second_stride, int width, int height);

uint32_t sse_wxh_scalar(const uint8_t* first, const uint8_t* second, int32_t first_stride,
                        int32_t second_stride, int width, int height);

// Variance of the block's samples; variance_16x16 needs 16-byte aligned rows.
float variance_8x8(const uint8_t* block, int32_t stride);
float variance_16x16(const uint8_t* block, int32_t stride);
float variance_8x8_scalar(const uint8_t* block, int32_t stride);
float variance_16x16_scalar(const uint8_t* block, int32_t stride);

}  // namespace zbhevc
