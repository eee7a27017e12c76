/*
 * Supplies the portable copy, fill and transpose loops and collects them into the table that the
 * header's inline wrappers call. The table starts out portable, so it is complete at every level.
 */
#include "kernels/block_copy.h"

#include <cstring>

namespace zbhevc {

namespace {

template <int W>
void copy_c(uint8_t* dst, const uint8_t* src, int32_t ds, int32_t ss, int32_t h) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < W; ++x) dst[y * ds + x] = src[y * ss + x];
}

template <typename T>
void fill_c(T* map, T value, uint32_t stride, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) map[y * stride + x] = value;
}

// Goes through a temporary: writing output row 0 straight into the block would destroy bytes 1 to
// 3, which start output rows 1 to 3.
void transpose_4x4_inplace_c(uint8_t* block) {
  uint8_t t[16];
  transpose_4x4_u8(t, block, 4, 4);
  std::memcpy(block, t, 16);
}

}  // namespace

void transpose_4x4_u8(uint8_t* dst, const uint8_t* src, int32_t ds, int32_t ss) {
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) dst[k * ds + i] = src[i * ss + k];
}

BlockCopyKernels make_block_copy_kernels(CpuLevel level) {
  // The copy entries must keep the order of copy_width_index; width 12, for example, is looked up
  // at index 4.
  BlockCopyKernels t{
      .copy = {copy_c<2>, copy_c<4>, copy_c<6>, copy_c<8>, copy_c<12>, copy_c<16>, copy_c<24>, copy_c<32>, copy_c<48>,
               copy_c<64>},
      .fill_u8 = fill_c<uint8_t>,
      .fill_u32 = fill_c<uint32_t>,
      .transpose_4x4_inplace = transpose_4x4_inplace_c,
  };
  if (level >= CpuLevel::Sse2) upgrade_block_copy_kernels_sse2(&t);
  if (level >= CpuLevel::Ssse3) upgrade_block_copy_kernels_ssse3(&t);
  return t;
}

}  // namespace zbhevc
