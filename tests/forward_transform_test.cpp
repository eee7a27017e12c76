/*
 * Checks the forward transforms and quantisers against each other and against results worked out
 * by hand. Random first-stage blocks go to both the direct and the butterfly second stage at each
 * runnable CPU level, and the outputs must match. Flat residuals then pass through stage one into
 * a shared buffer that stage two reads. The quantiser cases cover rounding, sign, overwritten
 * output and clipping.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/forward_transform.h"
#include "kernels/quant_tables.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

using Stage1 = void (*)(const uint8_t*, const uint8_t*, int16_t*, int32_t, int32_t);
using Stage2 = void (*)(const int16_t*, int16_t*);

TEST(ForwardTransform, ButterflyEqualsDirectSecondStage) {
  // First-stage blocks of any 16-bit content, folds that leave 16 bits
  // included: both second stages give one result at every level.
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  for (CpuLevel level : runnable_cpu_levels()) {
    const ForwardTransformKernels k = make_forward_transform_kernels(level);
    // Sizes 16 and 32 only: the butterfly table has no entry for 8, so its index is one behind
    // that of the direct table.
    for (int i = 1; i < 3; ++i) {
      const int n = 8 << i;
      for (int rep = 0; rep < 30; ++rep) {
        std::vector<int16_t> t(size_t(n) * n);
        for (auto& v : t) {
          uint32_t r = rng();
          // Three kinds of content by turns: the two extremes at random, values from 32000 to
          // 32767 whose sums leave 16 bits, and the full 16-bit range.
          v = (rep % 3 == 0)   ? int16_t((r & 1) ? 32767 : -32768)
              : (rep % 3 == 1) ? int16_t(32000 + r % 768)
                               : int16_t(r);
        }
        std::vector<int16_t> direct(t.size()), fly(t.size());
        k.fdct_stage2[i](t.data(), direct.data());
        k.fdct_stage2_butterfly[i - 1](t.data(), fly.data());
        ASSERT_EQ(fly, direct) << "seed " << seed << " level " << cpu_level_name(level) << " n " << n << " rep " << rep;
      }
    }
  }
}

TEST(ForwardTransform, ConstantResiduals) {
  std::vector<uint8_t> zero(32 * 32, 0), one(32 * 32, 1), full(32 * 32, 255);
  alignas(16) int16_t c[1024], t[1024];
  fdct_4x4(one.data(), zero.data(), c, 32, 32);  // first stage 128 per row, DC 128
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], i == 0 ? 128 : 0) << i;
  fdst_4x4(zero.data(), zero.data(), c, 32, 32);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0);
  // +255 throughout: DC 32640 from every second stage, zeros elsewhere.
  struct {
    int n;
    Stage1 s1;
    Stage2 s2;
  } cases[] = {
      {.n = 8, .s1 = fdct_8x8_stage1, .s2 = fdct_8x8_stage2},
      {.n = 16, .s1 = fdct_16x16_stage1, .s2 = fdct_16x16_stage2},
      {.n = 16, .s1 = fdct_16x16_stage1, .s2 = fdct_16x16_stage2_butterfly},
      {.n = 32, .s1 = fdct_32x32_stage1, .s2 = fdct_32x32_stage2},
      {.n = 32, .s1 = fdct_32x32_stage1, .s2 = fdct_32x32_stage2_butterfly},
  };
  for (auto k : cases) {
    k.s1(full.data(), zero.data(), t, 32, 32);
    // The first n entries hold the DC terms of the n lines. For n = 8, (130560 + 2) >> 2 is 32640,
    // the same value as for 16 and 32.
    for (int y = 0; y < k.n; ++y) ASSERT_EQ(t[y], k.n >= 16 ? 32640 : (255 * 8 * 64 + 2) >> 2) << k.n;
    k.s2(t, c);
    for (int i = 0; i < k.n * k.n; ++i) ASSERT_EQ(c[i], i == 0 ? 32640 : 0) << k.n << " " << i;
  }
}

TEST(Quantiser, KnownLevelsAndClip) {
  // QP 27, 8x8 intra, flat: Q = 18396, qbits 22.
  const int16_t* qm = select_quant_tables(0)->quant_matrices.m8_intra[3];
  // The offset decides the rounding: 1100 * 18396 = 20235600; adding 171 << 13 gives 21636432, and
  // >> 22 yields 5, while adding 85 << 13 gives 20931920, just under 5 << 22, and yields 4. Signs
  // are restored afterwards.
  struct {
    int16_t c;
    int32_t off;
    int16_t level;
  } cases[] = {
      {.c = 1100, .off = 171 << 13, .level = 5},   {.c = 1100, .off = 85 << 13, .level = 4},
      {.c = -1100, .off = 171 << 13, .level = -5}, {.c = -1100, .off = 85 << 13, .level = -4},
      {.c = 1000, .off = 171 << 13, .level = 4},   {.c = 1000, .off = 85 << 13, .level = 4},
      {.c = 0, .off = 171 << 13, .level = 0},
  };
  for (auto k : cases) {
    alignas(16) int16_t c[64] = {}, out[64];
    for (auto& v : out) v = 99;  // stale levels of an earlier block
    c[9] = k.c;
    EXPECT_EQ(quant_8x8(c, out, qm, 8, 22, k.off), std::abs(k.level));
    EXPECT_EQ(c[9], k.level);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], i == 9 ? k.level : 0) << i;
  }
  // A magnitude above 32767 is clipped in the level, not in the sum.
  alignas(16) int16_t c[16] = {-32768, 32767}, out[16];
  alignas(16) int16_t big[16];
  for (auto& v : big) v = 32767;
  // The sum keeps the unclipped magnitudes, 1048544 + 1048512 = 2097056, although both stored
  // levels stop at 32767.
  const int32_t expect = int32_t((32768u * 32767u) >> 10) + int32_t((32767u * 32767u) >> 10);
  EXPECT_EQ(quant_4x4(c, out, big, 4, 10, 0), expect);
  EXPECT_EQ(out[0], -32767);
  EXPECT_EQ(out[1], 32767);
}

}  // namespace
