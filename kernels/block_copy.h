// Block copy, rectangular fills of maps and 4x4 transposes, through the
// process's block-copy table. Stateless; any thread may call them at any
// time.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

using BlockCopyFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride, int32_t height);
using FillU8Fn = void (*)(uint8_t* map, uint8_t value, uint32_t stride, uint32_t width, uint32_t height);
using FillU32Fn = void (*)(uint32_t* map, uint32_t value, uint32_t stride, uint32_t width, uint32_t height);
using Transpose4x4Fn = void (*)(uint8_t* block);

// The copied widths, in the order of the table's copy entries.
inline constexpr int kCopyWidths[10] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64};
inline constexpr int kCopyWidthCount = 10;

// Index of a width in the copy entries, -1 for a width they do not hold.
inline constexpr int copy_width_index(int32_t width) {
  switch (width) {
    case 2:
      return 0;
    case 4:
      return 1;
    case 6:
      return 2;
    case 8:
      return 3;
    case 12:
      return 4;
    case 16:
      return 5;
    case 24:
      return 6;
    case 32:
      return 7;
    case 48:
      return 8;
    case 64:
      return 9;
    default:
      return -1;
  }
}

// copy: height rows of the entry's width (a height of 0 or less copies
// nothing); for widths 16, 32, 48 and 64 every destination row is 16-byte
// aligned; source and destination never overlap.
// fill_u8, fill_u32: width x height entries of a byte map (stride in bytes)
// or a 32-bit map (stride in entries); the stride is at least the width.
// transpose_4x4_inplace: 16 contiguous, 16-byte aligned bytes (a 4x4 block of
// stride 4).
struct BlockCopyKernels {
  BlockCopyFn copy[kCopyWidthCount];
  FillU8Fn fill_u8;
  FillU32Fn fill_u32;
  Transpose4x4Fn transpose_4x4_inplace;
};

// The table of a level (portable entries upgraded up to `level`).
BlockCopyKernels make_block_copy_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_block_copy_kernels_sse2(BlockCopyKernels* table);
void upgrade_block_copy_kernels_ssse3(BlockCopyKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const BlockCopyKernels& block_copy_kernels() {
  static const BlockCopyKernels table = make_block_copy_kernels(process_cpu_level());
  return table;
}

// Copies width x height samples for the widths of the table; any other
// width, and a height of 0 or less, copies nothing.
inline void copy_block_u8(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride, int32_t width,
                          int32_t height) {
  const int i = copy_width_index(width);
  if (i >= 0 && height > 0) block_copy_kernels().copy[i](dst, src, dst_stride, src_stride, height);
}

inline void fill_rect_u8(uint8_t* map, uint8_t value, uint32_t stride, uint32_t width, uint32_t height) {
  block_copy_kernels().fill_u8(map, value, stride, width, height);
}
inline void fill_square_u8(uint8_t* map, uint8_t value, uint32_t stride, uint32_t size) {
  block_copy_kernels().fill_u8(map, value, stride, size, size);
}
inline void fill_rect_u32(uint32_t* map, uint32_t value, uint32_t stride, uint32_t width, uint32_t height) {
  block_copy_kernels().fill_u32(map, value, stride, width, height);
}

// Transposes 16 contiguous, 16-byte aligned bytes (a 4x4 block of stride 4).
inline void transpose_4x4_u8_inplace(uint8_t* block) { block_copy_kernels().transpose_4x4_inplace(block); }
// dst row k, column i = src row i, column k.
void transpose_4x4_u8(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride);

}  // namespace zbhevc
