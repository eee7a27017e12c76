/*
 * Checks luma and chroma interpolation from the smallest step up: rounding, averaging and single
 * filter passes against sums worked out by hand, then the tap tables, the fifteen fractional
 * planes and the block drivers against a separate model. The hand-worked tests build their kernels
 * for each runnable CPU level. Intermediates carry a bias, so the tests subtract kInterpBias when
 * they make one and add it back before comparing. In the plane checks picture sample (0, 0) sits
 * 80 rows down and 80 columns in, which is why 80 is added to both coordinates. The tests that
 * take a logged seed draw all contents and positions from one generator, so a failure can be
 * repeated only if the order of draws stays the same.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/interpolation.h"
#include "support/interpolation_model.h"
#include "support/kernel_check.h"
#include "support/reference_picture.h"

using namespace zbhevc;
using zbhevc::test::GuardedBlock;
using zbhevc::test::Pattern;

namespace {

TEST(InterpolationStages, RoundingAndAveragingThresholds) {
  // Unbiased values up to 31 round to 0, from 16288 on to 255.
  const int values[] = {-16830, -1, 0, 31, 32, 95, 96, 16287, 16288, 33150};
  // Each result is (value + 32) >> 6, clipped to 0..255. For example 95 gives 127 >> 6 = 1 while
  // 96 gives 128 >> 6 = 2, and 16287 gives 16319 >> 6 = 254. The first and last values lie far
  // outside the sample range and test the clip at both ends.
  const int expect[] = {0, 0, 0, 0, 1, 1, 2, 254, 255, 255};
  // Two full-sample blocks of 3 and 4: 4 by either average.
  uint8_t a[16], b[16];
  int16_t a16[16], b16[16];
  std::memset(a, 3, 16);
  std::memset(b, 4, 16);
  // A sample becomes an intermediate by scaling with 64 and removing the bias, so 3 and 4 stand
  // for 192 and 256.
  for (int i = 0; i < 16; ++i) {
    a16[i] = int16_t((3 << 6) - kInterpBias);
    b16[i] = int16_t((4 << 6) - kInterpBias);
  }
  for (CpuLevel level : test::runnable_cpu_levels()) {
    const InterpolationKernels k = make_interpolation_kernels(level);
    SCOPED_TRACE(cpu_level_name(level));
    for (size_t i = 0; i < std::size(values); ++i) {
      // Intermediate buffers carry slack for the vector loads.
      alignas(16) int16_t v[16] = {int16_t(values[i] - kInterpBias)};
      // 77 is not among the expected results, so a kernel that writes nothing fails.
      uint8_t out = 77;
      k.round_s16_to_u8(&out, v, 1, 1, 1, 1);
      EXPECT_EQ(out, expect[i]) << "value " << values[i];
    }
    uint8_t o8[16];
    // The bytes average to (3 + 4 + 1) >> 1 = 4 and the intermediates to (192 + 256 + 64) >> 7 =
    // 4. Dropping the rounding term would give 3 in both cases.
    k.average_u8_blocks(o8, a, b, 16, 16, 16, 1);
    for (uint8_t v : o8) EXPECT_EQ(v, 4);
    k.average_s16_to_u8(o8, a16, b16, 16, 16, 16, 16, 1);
    for (uint8_t v : o8) EXPECT_EQ(v, 4);
  }
}

TEST(InterpolationStages, KnownSums) {
  // 0 0 0 0 255 255 255 255 at 2/4 between the last 0 and the first 255:
  // sum 8160, sample 128. 255 x 4, 0 x 4 at 1/4: sum 13005, sample 203.
  alignas(16) uint8_t rise[32] = {}, fall[32] = {};
  // The step lies between indices 7 and 8. An eight-tap filter placed at index 7 reads indices 4
  // to 11, which is four samples from each side of the step.
  for (int i = 0; i < 32; ++i) {
    rise[i] = i >= 8 ? 255 : 0;
    fall[i] = i >= 8 ? 0 : 255;
  }
  for (CpuLevel level : test::runnable_cpu_levels()) {
    const InterpolationKernels k = make_interpolation_kernels(level);
    SCOPED_TRACE(cpu_level_name(level));
    alignas(16) int16_t out[16];
    uint8_t u8[8];
    // The last argument is the fraction minus one, so 1 selects the half-sample filter. Its last
    // four taps add up to 32, and 32 * 255 = 8160; rounding then gives 8192 >> 6 = 128.
    k.luma_hor_u8_to_s16(out, rise + 7, 8, 32, 1, 1, 1);
    EXPECT_EQ(out[0] + kInterpBias, 8160);
    k.round_s16_to_u8(u8, out, 8, 8, 1, 1);
    EXPECT_EQ(u8[0], 128);
    // At a quarter sample the first four taps, -1, 4, -10 and 58, meet the 255s. They add up to
    // 51, and 51 * 255 = 13005, which rounds to 13037 >> 6 = 203.
    k.luma_hor_u8_to_s16(out, fall + 7, 8, 32, 1, 1, 0);
    EXPECT_EQ(out[0] + kInterpBias, 13005);
    k.round_s16_to_u8(u8, out, 8, 8, 1, 1);
    EXPECT_EQ(u8[0], 203);
  }
}

// ---------------------------------------------------------------------------
// Against the model of the standard
// ---------------------------------------------------------------------------

struct Size {
  int w, h;
};
// Coded sizes that are and are not multiples of the 64-sample CTU.
constexpr Size kPictureSizes[] = {{.w = 200, .h = 136}, {.w = 192, .h = 128}};

// The library's filter taps are the standard's, and each filter keeps the
// DC gain of 64.
TEST(InterpolationFilters, TapsAreTheStandards) {
  // The luma table has no row for fraction 0, hence the index frac - 1. The chroma table does have
  // one, so its loop starts at 0.
  for (int frac = 1; frac < 4; ++frac) {
    int sum = 0;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(luma_filter_taps[frac - 1][i], model::luma_filter_tap(frac, i)) << frac << "/4 tap " << i;
      sum += luma_filter_taps[frac - 1][i];
    }
    EXPECT_EQ(sum, 64) << frac << "/4";
  }
  for (int frac = 0; frac < 8; ++frac) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(chroma_filter_taps[frac][i], model::chroma_filter_tap(frac, i)) << frac << "/8 tap " << i;
      sum += chroma_filter_taps[frac][i];
    }
    EXPECT_EQ(sum, 64) << frac << "/8";
  }
}

TEST(InterpolationModel, QuarterSamplePlanesIncludingBorder) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  for (Size sz : kPictureSizes)
    for (int content = 0; content < 2; ++content) {
      test::ReferencePicture ref;
      auto gen = [&](int x, int y, int) -> uint8_t {
        // The second content is a pattern of cells 2 wide and 3 high holding 0 or 255. Its hard
        // edges push the filters past both ends of the sample range, so clipping is tested as
        // well.
        return content == 0 ? uint8_t(rng()) : (((x / 2) ^ (y / 3)) & 1 ? 255 : 0);
      };
      test::make_reference_picture(&ref, sz.w, sz.h, gen, rng);
      const model::Picture pic = ref.model_picture();
      // The area motion compensation may read: 76 samples left/above, and
      // right/below up to the rows the completion builds.
      for (int plane = 1; plane < 16; ++plane) {
        // The plane number holds the horizontal quarter in its low two bits and the vertical
        // quarter above them: plane 6 is fx 2, fy 1. Plane 0 holds the full samples and is not
        // compared here.
        const int fx = plane & 3, fy = plane >> 2;
        // With the offset of 80 these are rows 4 to h + 154. A vertical filter reads three rows
        // above and four below, so the outermost results draw on rows 1 to h + 158.
        for (int y = -76; y <= sz.h + 74; ++y)
          for (int x = -76; x <= sz.w + 75; ++x) {
            const uint8_t got = ref.planes.luma[plane][size_t(y + 80) * ref.luma_stride + x + 80];
            const uint8_t want = model::weighted_uni(model::luma_pred_sample(pic.luma, x, y, fx, fy));
            ASSERT_EQ(got, want) << test::where(seed, "plane " + std::to_string(plane)) << " at (" << x << ", " << y
                                 << ") picture " << sz.w << "x" << sz.h << " content " << content;
          }
      }
    }
}

// Since the taps of every filter sum to 64, a flat picture must give v * 64 in the intermediates
// and v again in the planes, whatever the fraction. The values 0 and 255 show that rounding does
// not drift at the ends of the range.
TEST(InterpolationModel, ConstantAreaStaysConstant) {
  std::mt19937 rng(3);
  for (int v : {0, 1, 128, 254, 255}) {
    test::ReferencePicture ref;
    test::make_reference_picture(
        &ref, 64, 64, [v](int, int, int) { return uint8_t(v); }, rng);
    // The steps of 7 and 5 only take spot checks, border included; the model test above compares
    // each position.
    for (int plane = 0; plane < 16; ++plane)
      for (int y = -76; y < 64 + 74; y += 7)
        for (int x = -76; x < 64 + 75; x += 5)
          ASSERT_EQ(ref.planes.luma[plane][size_t(y + 80) * ref.luma_stride + x + 80], v) << "plane " << plane;
    alignas(16) int16_t blk[64 * 64];
    for (int fy = 0; fy < 4; ++fy)
      for (int fx = 0; fx < 4; ++fx) {
        interp_luma_block_s16(blk, ref.planes.luma[0], 64, ref.luma_stride, 8, 8, fx, fy, 16, 16);
        // Walking the diagonal touches each row and each column of the block once.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(blk[i * 64 + i] + kInterpBias, v << 6);
      }
    for (int fy = 0; fy < 8; ++fy)
      for (int fx = 0; fx < 8; ++fx) {
        interp_chroma_block_s16(blk, ref.planes.chroma[0], 64, ref.chroma_stride, 4, 4, fx, fy, 8, 8);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(blk[i * 64 + i] + kInterpBias, v << 6);
      }
  }
}

// The block drivers give the standard's 14-bit intermediate (biased) at every
// fraction and every prediction shape.
TEST(InterpolationModel, BlockDrivers) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  test::ReferencePicture ref;
  test::make_reference_picture(
      &ref, 200, 136, [&](int, int, int) { return uint8_t(rng()); }, rng);
  const model::Picture pic = ref.model_picture();
  const Size luma_shapes[] = {
      {.w = 64, .h = 64}, {.w = 64, .h = 48}, {.w = 48, .h = 64}, {.w = 32, .h = 24}, {.w = 24, .h = 32},
      {.w = 16, .h = 12}, {.w = 12, .h = 16}, {.w = 16, .h = 4},  {.w = 4, .h = 16},  {.w = 8, .h = 4},
      {.w = 4, .h = 8},   {.w = 8, .h = 8},   {.w = 64, .h = 16}, {.w = 16, .h = 64},
  };
  for (Size s : luma_shapes)
    for (int fy = 0; fy < 4; ++fy)
      for (int fx = 0; fx < 4; ++fx) {
        // x is drawn from -90 to 209 and y from -90 to 129, so draws below -76 collect at the
        // limit and the far border is hit often.
        const int x = int(rng() % 300) - 90, y = int(rng() % 220) - 90;  // clipped by hand below
        // At -76 the filter's three leading taps reach -79, still inside the border of 80. A block
        // 64 wide at the upper limit of 211 would read up to 211 + 63 + 4 = 278, and the last
        // stored column is 279.
        const int px = std::clamp(x, -76, 200 + 11), py = std::clamp(y, -76, 136 + 11);
        GuardedBlock<int16_t> out(s.w, s.h, 64);
        interp_luma_block_s16(out.data(), ref.planes.luma[0], out.stride(), ref.luma_stride, px, py, fx, fy, s.w, s.h);
        // The guards are checked before the samples, so a write outside the w x h shape is
        // reported even when each sample inside it is right.
        ASSERT_TRUE(out.guards_intact());
        for (int j = 0; j < s.h; ++j)
          for (int i = 0; i < s.w; ++i)
            ASSERT_EQ(out.at(i, j) + kInterpBias, model::luma_pred_sample(pic.luma, px + i, py + j, fx, fy))
                << test::where(seed, "luma block") << " " << s.w << "x" << s.h << " frac " << fx << "," << fy << " at "
                << px << "," << py << " sample " << i << "," << j;
      }
  const Size chroma_shapes[] = {
      {.w = 32, .h = 32}, {.w = 32, .h = 24}, {.w = 24, .h = 32}, {.w = 16, .h = 12}, {.w = 12, .h = 16},
      {.w = 8, .h = 2},   {.w = 2, .h = 8},   {.w = 4, .h = 2},   {.w = 2, .h = 4},   {.w = 6, .h = 8},
      {.w = 8, .h = 6},   {.w = 4, .h = 4},   {.w = 32, .h = 8},  {.w = 8, .h = 32},
  };
  for (Size s : chroma_shapes)
    for (int fy = 0; fy < 8; ++fy)
      for (int fx = 0; fx < 8; ++fx) {
        const int x = int(rng() % 150) - 45, y = int(rng() % 110) - 45;
        // A chroma filter has four taps, one before the sample and two after it, so a block at -38
        // starts reading at -39.
        const int px = std::clamp(x, -38, 100 + 5), py = std::clamp(y, -38, 68 + 5);
        GuardedBlock<int16_t> out(s.w, s.h, 64);
        // Plane 1 is compared with the model's cr, while the constant-area test reads plane 0, so
        // both chroma planes pass through the driver.
        interp_chroma_block_s16(out.data(), ref.planes.chroma[1], out.stride(), ref.chroma_stride, px, py, fx, fy, s.w,
                                s.h);
        ASSERT_TRUE(out.guards_intact());
        for (int j = 0; j < s.h; ++j)
          for (int i = 0; i < s.w; ++i)
            ASSERT_EQ(out.at(i, j) + kInterpBias, model::chroma_pred_sample(pic.cr, px + i, py + j, fx, fy))
                << test::where(seed, "chroma block") << " " << s.w << "x" << s.h << " frac " << fx << "," << fy
                << " at " << px << "," << py << " sample " << i << "," << j;
      }
}

}  // namespace
