/*
 * Checks the block copy, fill and transpose kernels on small buffers, comparing bytes inside the
 * target shape and around it, so a write outside the shape fails as well as a wrong value. The
 * transposes run on seeded random bytes and are also checked against each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/block_copy.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

TEST(BlockCopy, UnsupportedShapesCopyNothing) {
  std::vector<uint8_t> src(64 * 64, 9), dst(64 * 64, 0);
  // The source is 9 everywhere and the destination 0, so one stray byte from a refused width or
  // height shows up in the check below.
  for (int w : {1, 3, 5, 7, 10, 40, 65}) copy_block_u8(dst.data(), src.data(), 64, 64, w, 8);
  copy_block_u8(dst.data(), src.data(), 64, 64, 16, 0);
  copy_block_u8(dst.data(), src.data(), 64, 64, 16, -1);
  for (uint8_t v : dst) ASSERT_EQ(v, 0);
  // Odd heights copy the last row too.
  copy_block_u8(dst.data(), src.data(), 64, 64, 12, 7);
  // Row 7 and column 12 lie just outside the 12x7 block and must still be 0.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(dst[y * 64 + x], (y < 7 && x < 12) ? 9 : 0) << x << "," << y;
}

TEST(BlockCopy, FillShapes) {
  std::vector<uint8_t> m(32 * 24, 0);
  // Starting one byte in, the 20x20 square covers columns 1 to 20 at an odd offset; columns 0 and
  // 21 must stay 0.
  fill_square_u8(m.data() + 1, 5, 32, 20);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(m[y * 32 + x], (y < 20 && x >= 1 && x < 21) ? 5 : 0);
  // The stride of the 32-bit fill counts entries.
  std::vector<uint32_t> u(32 * 4, 0);
  fill_rect_u32(u.data(), 3, 32, 8, 4);
  for (int i = 0; i < 32 * 4; ++i) ASSERT_EQ(u[i], (i % 32) < 8 ? 3u : 0u) << i;
}

TEST(BlockCopy, Transposes) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  for (int rep = 0; rep < 20; ++rep) {
    uint8_t src[7 * 4];
    for (auto& v : src) v = uint8_t(rng());
    alignas(16) uint8_t t[16], back[16];
    transpose_4x4_u8(t, src, 4, 7);
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) ASSERT_EQ(t[k * 4 + i], src[i * 7 + k]);
    // Transposing twice restores the source block, now packed at stride 4, so `back` is what the
    // in-place version must make of `t`.
    transpose_4x4_u8(back, t, 4, 4);
    alignas(16) uint8_t inplace[16];
    std::memcpy(inplace, t, 16);
    transpose_4x4_u8_inplace(inplace);
    EXPECT_EQ(std::memcmp(inplace, back, 16), 0) << "seed " << seed;
    transpose_4x4_u8_inplace(inplace);
    EXPECT_EQ(std::memcmp(inplace, t, 16), 0);
  }
}

}  // namespace
