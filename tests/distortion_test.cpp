/*
 * Checks the SAD, SSE, SATD and variance kernels against values worked out by hand, and the
 * width-dispatched SATD against the scalar table. Separate tests cover unsupported widths, heights
 * shorter than the buffer, and the 8x8 SATD as a sum of 4x4 ones. Sums are compared exactly, so an
 * approximate kernel fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/distortion.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

constexpr int kWidths[] = {4, 8, 12, 16, 24, 32, 48, 64};

// SATD of a width x height area by the scalar table (height a multiple of 4,
// of 8 for width 32).
uint32_t scalar_satd(const uint8_t* a, const uint8_t* b, int stride, int w, int h) {
  // Built once and pinned to the scalar level, so the reference stays the same whatever CPU runs
  // the test.
  static const DistortionKernels scalar = make_distortion_kernels(CpuLevel::Scalar);
  // The width must be a supported one, since the index is -1 otherwise, and the height has to fit
  // in 8 bits.
  return scalar.satd[distortion_width_index(w)](a, b, stride, stride, uint8_t(h));
}

TEST(Distortion, KnownValues) {
  std::vector<uint8_t> zero(64 * 64, 0), full(64 * 64, 255);
  EXPECT_EQ(sad_dispatch_by_width(zero.data(), full.data(), 64, 64, 64, 64), 1044480u);
  EXPECT_EQ(sse_dispatch_by_width(zero.data(), full.data(), 64, 64, 64, 64), 266342400u);
  EXPECT_EQ(satd_dispatch_by_width(zero.data(), zero.data(), 64, 64, 64, 64), 0u);
  // A tile of +255 differences: one coefficient of 4080, halved.
  EXPECT_EQ(satd_4x4(full.data(), zero.data(), 64, 64), 2040u);
  EXPECT_EQ(satd_4x4(zero.data(), full.data(), 64, 64), 2040u);
  // A single difference of 1: sixteen coefficients of magnitude 1.
  std::vector<uint8_t> one = zero;
  one[64 + 2] = 1;
  EXPECT_EQ(satd_4x4(one.data(), zero.data(), 64, 64), 8u);
  // Full-range 64x64 SATD of a checkerboard difference does not overflow.
  std::vector<uint8_t> checker(64 * 64);
  // Each 4x4 tile has eight differences of 255, which give two coefficients of magnitude 2040,
  // halved to 2040 per tile. Over 256 tiles that is 522240, more than 16 bits hold.
  for (int i = 0; i < 64 * 64; ++i) checker[i] = ((i / 64 + i % 64) & 1) ? 255 : 0;
  EXPECT_EQ(satd_dispatch_by_width(checker.data(), zero.data(), 64, 64, 64, 64),
            scalar_satd(checker.data(), zero.data(), 64, 64, 64));
  EXPECT_EQ(satd_dispatch_by_width(checker.data(), zero.data(), 64, 64, 48, 64),
            scalar_satd(checker.data(), zero.data(), 64, 48, 64));
}

// The null pointers make a stray read crash instead of passing unnoticed; the zero result must
// come from the width alone, even with usable heights such as 16.
TEST(Distortion, UnsupportedWidthsReadNothing) {
  for (int w : {0, 1, 2, 3, 6, 10, 20, 40, 63, 65, 200})
    for (int h : {0, 4, 16}) {
      EXPECT_EQ(sad_dispatch_by_width(nullptr, nullptr, 16, 16, w, h), 0u) << w;
      EXPECT_EQ(satd_dispatch_by_width(nullptr, nullptr, 16, 16, w, h), 0u) << w;
      EXPECT_EQ(sse_dispatch_by_width(nullptr, nullptr, 16, 16, w, h), 0u) << w;
    }
  EXPECT_EQ(distortion_width_index(40), -1);
}

TEST(Distortion, SatdHonoursHeightForEveryWidth) {
  // Rows below the requested height differ; a routine that reads a fixed
  // height would count them.
  std::vector<uint8_t> a(64 * 72, 100), b(64 * 72, 100);
  for (int y = 8; y < 72; ++y)
    for (int x = 0; x < 64; ++x) b[y * 64 + x] = uint8_t(x * 7 + y * 3);
  for (int w : kWidths) {
    EXPECT_EQ(satd_dispatch_by_width(a.data(), b.data(), 64, 64, w, 8), 0u) << w;
    EXPECT_EQ(satd_dispatch_by_width(a.data(), b.data(), 64, 64, w, 0), 0u) << w;
  }
  // Rows 8 to 31 now count, which shows that the zeros above came from the height and not from a
  // kernel that returns nothing.
  EXPECT_GT(satd_dispatch_by_width(a.data(), b.data(), 64, 64, 24, 32), 0u);
  EXPECT_EQ(satd_dispatch_by_width(a.data(), b.data(), 64, 64, 48, 64), scalar_satd(a.data(), b.data(), 64, 48, 64));
  // 32 wide with height 24: three 32x8 strips.
  EXPECT_EQ(satd_dispatch_by_width(a.data(), b.data(), 64, 64, 32, 24), scalar_satd(a.data(), b.data(), 64, 32, 24));
}

TEST(Distortion, Satd8x8IsSumOfQuadrants) {
  // The seed goes into the failure message so that a failing block can be generated again.
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  std::vector<uint8_t> a(8 * 8), b(8 * 8);
  for (int rep = 0; rep < 50; ++rep) {
    for (auto& v : a) v = uint8_t(rng());
    for (auto& v : b) v = uint8_t(rng());
    uint32_t q = 0;
    for (int y = 0; y < 8; y += 4)
      for (int x = 0; x < 8; x += 4) q += satd_4x4(a.data() + y * 8 + x, b.data() + y * 8 + x, 8, 8);
    EXPECT_EQ(satd_8x8(a.data(), b.data(), 8, 8), q) << "seed " << seed << " rep " << rep;
  }
}

TEST(Distortion, VarianceKnownValues) {
  alignas(16) uint8_t blk[16 * 16] = {};
  EXPECT_EQ(variance_8x8(blk, 16), 0.0f);
  EXPECT_EQ(variance_16x16(blk, 16), 0.0f);
  blk[5] = 1;
  // Sum and sum of squares are both 1. The expected 1/64 has the squared-sum term, 1 * 1 / 64,
  // rounded down to 0; without rounding the variance would be about 0.01538.
  EXPECT_EQ(variance_8x8(blk, 16), 0.015625f);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) blk[y * 16 + x] = y < 4 ? 0 : 255;
  // The squares sum to 32 * 65025 = 2080800 and the samples to 8160; 8160 * 8160 / 64 = 1040400,
  // and (2080800 - 1040400) / 64 = 16256.25.
  EXPECT_EQ(variance_8x8(blk, 16), 16256.25f);
  for (auto& v : blk) v = 77;
  EXPECT_EQ(variance_16x16(blk, 16), 0.0f);
}

}  // namespace
