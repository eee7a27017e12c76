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

TEST(BlockCopy, MatchesScalarWithGuards) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  constexpr int kStride = 96;
  std::vector<uint8_t> src(kStride * 70 + 64);
  for (auto& v : src) v = uint8_t(rng());
  for (int w = 0; w <= 66; ++w)
    for (int h : {-3, 0, 1, 2, 3, 4, 7, 8, 9, 16, 33, 64}) {
      // Destination rows stay 16-byte aligned; the source is off by 5.
      GuardedBlock<uint8_t> got(kStride, 66, kStride), want(kStride, 66, kStride);
      copy_block_u8(got.data(), src.data() + 5, kStride, kStride, w, h);
      copy_block_u8_scalar(want.data(), src.data() + 5, kStride, kStride, w, h);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), size_t(kStride) * 66), 0)
          << "seed " << seed << " " << w << "x" << h;
      ASSERT_TRUE(got.guards_intact()) << w << "x" << h;
    }
}

TEST(BlockCopy, UnsupportedShapesCopyNothing) {
  std::vector<uint8_t> src(64 * 64, 9), dst(64 * 64, 0);
  for (int w : {1, 3, 5, 7, 10, 40, 65}) copy_block_u8(dst.data(), src.data(), 64, 64, w, 8);
  copy_block_u8(dst.data(), src.data(), 64, 64, 16, 0);
  copy_block_u8(dst.data(), src.data(), 64, 64, 16, -1);
  for (uint8_t v : dst) ASSERT_EQ(v, 0);
  // Odd heights copy the last row too.
  copy_block_u8(dst.data(), src.data(), 64, 64, 12, 7);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(dst[y * 64 + x], (y < 7 && x < 12) ? 9 : 0) << x << "," << y;
}

TEST(BlockCopy, FillsMatchScalar) {
  for (uint32_t w = 0; w <= 40; ++w)
    for (uint32_t h : {0u, 1u, 2u, 5u, 16u, 20u})
      for (int misalign : {0, 1, 7}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " offset " << misalign);
        std::vector<uint8_t> a(48 * 24 + 64, 0x11), b = a;
        fill_rect_u8(a.data() + misalign, 0xC3, 48, w, h);
        fill_rect_u8_scalar(b.data() + misalign, 0xC3, 48, w, h);
        ASSERT_EQ(a, b);
        if (w == h) {
          std::vector<uint8_t> c(48 * 24 + 64, 0x11);
          fill_square_u8(c.data() + misalign, 0xC3, 48, w);
          ASSERT_EQ(c, b);
        }
        std::vector<uint32_t> p(48 * 24 + 16, 7), q = p;
        fill_rect_u32(p.data() + misalign, 0xDEADBEEF, 48, w, h);
        fill_rect_u32_scalar(q.data() + misalign, 0xDEADBEEF, 48, w, h);
        ASSERT_EQ(p, q);
      }
}

TEST(BlockCopy, FillShapes) {
  std::vector<uint8_t> m(32 * 24, 0);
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
