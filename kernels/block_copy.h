// Block copy, rectangular fills of maps and 4x4 transposes. Stateless; any
// thread may call them at any time.
#pragma once

#include <cstdint>

namespace zbhevc {

// Copies width x height samples for widths 2, 4, 6, 8, 12, 16, 24, 32, 48 and
// 64; any other width, and a height of 0 or less, copies nothing. For widths
// 16, 32, 48 and 64 every destination row is 16-byte aligned. Source and
// destination never overlap.
void copy_block_u8(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                   int32_t width, int32_t height);
void copy_block_u8_scalar(uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                          int32_t src_stride, int32_t width, int32_t height);

// Fills of byte maps (stride in bytes) and 32-bit maps (stride in entries);
// the stride is at least the width.
void fill_square_u8(uint8_t* map, uint8_t value, uint32_t stride, uint32_t size);
void fill_rect_u8(uint8_t* map, uint8_t value, uint32_t stride, uint32_t width, uint32_t height);
void fill_rect_u32(uint32_t* map, uint32_t value, uint32_t stride, uint32_t width, uint32_t height);
void fill_rect_u8_scalar(uint8_t* map, uint8_t value, uint32_t stride, uint32_t width,
                         uint32_t height);
void fill_rect_u32_scalar(uint32_t* map, uint32_t value, uint32_t stride, uint32_t width,
                          uint32_t height);

// dst row k, column i = src row i, column k.
void transpose_4x4_u8(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride);
// Transposes 16 contiguous, 16-byte aligned bytes (a 4x4 block of stride 4).
void transpose_4x4_u8_inplace(uint8_t* block);

}  // namespace zbhevc
