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

// Every width and height the encoder passes: prediction-unit and chroma
// shapes, and a plane row (the quarter-sample planes run whole padded rows).
constexpr int kWidths[] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64, 336};
constexpr int kHeights[] = {1, 2, 4, 6, 8, 12, 16, 24, 32, 48, 64};

// Source of 8-bit samples with margins on every side for the filter taps.
struct Source8 {
  static constexpr int kMargin = 8;
  int stride;
  std::vector<uint8_t> store;
  Source8(int w, int h, Pattern pat, std::mt19937& rng) : stride(w + 2 * kMargin + 16) {
    store.resize(size_t(stride) * (h + 2 * kMargin) + 64);
    test::fill_pattern(store.data(), stride, stride, h + 2 * kMargin, pat, rng);
  }
  const uint8_t* at0() const { return store.data() + size_t(kMargin) * stride + kMargin; }
};

struct Source16 {
  static constexpr int kMargin = 8;
  int stride;
  std::vector<int16_t> store;
  Source16(int w, int h, Pattern pat, std::mt19937& rng) : stride(w + 2 * kMargin + 16) {
    store.resize(size_t(stride) * (h + 2 * kMargin) + 64);
    test::fill_s16(store.data(), stride, stride, h + 2 * kMargin, pat, rng);
  }
  const int16_t* at0() const { return store.data() + size_t(kMargin) * stride + kMargin; }
};

template <typename T>
void expect_same(GuardedBlock<T>& vec, GuardedBlock<T>& ref, int w, int h, const std::string& what) {
  ASSERT_TRUE(vec.guards_intact()) << what << ": vector kernel wrote outside the block";
  ASSERT_TRUE(ref.guards_intact()) << what << ": scalar kernel wrote outside the block";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(int(vec.at(x, y)), int(ref.at(x, y))) << what << " at (" << x << ", " << y << ")";
}

// Runs `run(kernel_is_vector, dst, dst_stride, w, h)` for both forms over every
// shape and pattern and compares the destinations.
template <typename T, typename Run>
void compare_twins(const char* name, Run run) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  for (Pattern pat : test::kPlanePatterns)
    for (int w : kWidths)
      for (int h : kHeights) {
        const uint32_t case_seed = uint32_t(rng());
        GuardedBlock<T> vec(w, h), ref(w, h);
        std::mt19937 r1(case_seed), r2(case_seed);
        run(true, vec.data(), vec.stride(), w, h, pat, r1);
        run(false, ref.data(), ref.stride(), w, h, pat, r2);
        expect_same(vec, ref, w, h,
                    test::where(seed, std::string(name) + " " + test::pattern_name(pat) + " " + std::to_string(w) +
                                          "x" + std::to_string(h)));
      }
}

TEST(InterpolationTwins, EightBitSourceStages) {
  compare_twins<int16_t>("luma_fullpel_to_s16", [](bool v, int16_t* d, int ds, int w, int h, Pattern p,
                                                   std::mt19937& rng) {
    Source8 s(w, h, p, rng);
    (v ? luma_fullpel_to_s16 : luma_fullpel_to_s16_c)(d, s.at0(), ds, s.stride, w, h);
  });
  for (int f = 0; f < 3; ++f)
    compare_twins<int16_t>(("interp_luma_hor_u8_to_s16 frac " + std::to_string(f)).c_str(),
                           [f](bool v, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                             Source8 s(w, h, p, rng);
                             (v ? interp_luma_hor_u8_to_s16 : interp_luma_hor_u8_to_s16_c)(d, s.at0(), ds, s.stride,
                                                                                           w, h, f);
                           });
  for (int f = 1; f < 8; ++f) {
    compare_twins<int16_t>(("interp_chroma_hor_u8_to_s16 frac " + std::to_string(f)).c_str(),
                           [f](bool v, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                             Source8 s(w, h, p, rng);
                             (v ? interp_chroma_hor_u8_to_s16 : interp_chroma_hor_u8_to_s16_c)(d, s.at0(), ds,
                                                                                               s.stride, w, h, f);
                           });
    compare_twins<int16_t>(("interp_chroma_ver_u8_to_s16 frac " + std::to_string(f)).c_str(),
                           [f](bool v, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                             Source8 s(w, h, p, rng);
                             (v ? interp_chroma_ver_u8_to_s16 : interp_chroma_ver_u8_to_s16_c)(d, s.at0(), ds,
                                                                                               s.stride, w, h, f);
                           });
  }
  compare_twins<uint8_t>("average_u8_blocks", [](bool v, uint8_t* d, int ds, int w, int h, Pattern p,
                                                 std::mt19937& rng) {
    Source8 a(w, h, p, rng), b(w, h, Pattern::Random, rng);
    (v ? average_u8_blocks : average_u8_blocks_c)(d, a.at0(), b.at0(), ds, a.stride, w, h);
  });
}

TEST(InterpolationTwins, SixteenBitSourceStages) {
  for (int f = 0; f < 3; ++f) {
    compare_twins<int16_t>(("interp_luma_ver_s16_to_s16 frac " + std::to_string(f)).c_str(),
                           [f](bool v, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                             Source16 s(w, h, p, rng);
                             (v ? interp_luma_ver_s16_to_s16 : interp_luma_ver_s16_to_s16_c)(d, s.at0(), ds,
                                                                                             s.stride, w, h, f);
                           });
    compare_twins<uint8_t>(("interp_luma_ver_s16_to_u8 frac " + std::to_string(f)).c_str(),
                           [f](bool v, uint8_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                             Source16 s(w, h, p, rng);
                             (v ? interp_luma_ver_s16_to_u8 : interp_luma_ver_s16_to_u8_c)(d, s.at0(), ds,
                                                                                           s.stride, w, h, f);
                           });
  }
  for (int f = 1; f < 8; ++f)
    compare_twins<int16_t>(("interp_chroma_ver_s16_to_s16 frac " + std::to_string(f)).c_str(),
                           [f](bool v, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                             Source16 s(w, h, p, rng);
                             (v ? interp_chroma_ver_s16_to_s16 : interp_chroma_ver_s16_to_s16_c)(d, s.at0(), ds,
                                                                                                 s.stride, w, h, f);
                           });
  compare_twins<uint8_t>("round_s16_to_u8", [](bool v, uint8_t* d, int ds, int w, int h, Pattern p,
                                               std::mt19937& rng) {
    Source16 s(w, h, p, rng);
    (v ? round_s16_to_u8 : round_s16_to_u8_c)(d, s.at0(), ds, s.stride, w, h);
  });
  compare_twins<uint8_t>("average_s16_to_u8", [](bool v, uint8_t* d, int ds, int w, int h, Pattern p,
                                                 std::mt19937& rng) {
    Source16 a(w, h, p, rng), b(w, h, Pattern::Random, rng);
    (v ? average_s16_to_u8 : average_s16_to_u8_c)(d, a.at0(), b.at0(), ds, a.stride, b.stride, w, h);
  });
}

TEST(InterpolationStages, RoundingAndAveragingThresholds) {
  // Unbiased values up to 31 round to 0, from 16288 on to 255.
  const int values[] = {-16830, -1, 0, 31, 32, 95, 96, 16287, 16288, 33150};
  const int expect[] = {0, 0, 0, 0, 1, 1, 2, 254, 255, 255};
  for (size_t i = 0; i < std::size(values); ++i) {
    // Intermediate buffers carry slack for the vector loads.
    alignas(16) int16_t v[16] = {int16_t(values[i] - kInterpBias)};
    uint8_t out = 77, out_c = 77;
    round_s16_to_u8(&out, v, 1, 1, 1, 1);
    round_s16_to_u8_c(&out_c, v, 1, 1, 1, 1);
    EXPECT_EQ(out, expect[i]) << "value " << values[i];
    EXPECT_EQ(out_c, expect[i]) << "value " << values[i];
  }
  // Two full-sample blocks of 3 and 4: 4 by either average.
  uint8_t a[16], b[16], o8[16];
  int16_t a16[16], b16[16];
  std::memset(a, 3, 16);
  std::memset(b, 4, 16);
  for (int i = 0; i < 16; ++i) {
    a16[i] = int16_t((3 << 6) - kInterpBias);
    b16[i] = int16_t((4 << 6) - kInterpBias);
  }
  average_u8_blocks(o8, a, b, 16, 16, 16, 1);
  for (uint8_t v : o8) EXPECT_EQ(v, 4);
  average_s16_to_u8(o8, a16, b16, 16, 16, 16, 16, 1);
  for (uint8_t v : o8) EXPECT_EQ(v, 4);
}

TEST(InterpolationStages, KnownSums) {
  // 0 0 0 0 255 255 255 255 at 2/4 between the last 0 and the first 255:
  // sum 8160, sample 128. 255 x 4, 0 x 4 at 1/4: sum 13005, sample 203.
  alignas(16) uint8_t rise[32] = {}, fall[32] = {};
  for (int i = 0; i < 32; ++i) {
    rise[i] = i >= 8 ? 255 : 0;
    fall[i] = i >= 8 ? 0 : 255;
  }
  int16_t out[8];
  uint8_t u8[8];
  for (auto fn : {interp_luma_hor_u8_to_s16, interp_luma_hor_u8_to_s16_c}) {
    fn(out, rise + 7, 8, 32, 1, 1, 1);
    EXPECT_EQ(out[0] + kInterpBias, 8160);
    round_s16_to_u8(u8, out, 8, 8, 1, 1);
    EXPECT_EQ(u8[0], 128);
    fn(out, fall + 7, 8, 32, 1, 1, 0);
    EXPECT_EQ(out[0] + kInterpBias, 13005);
    round_s16_to_u8(u8, out, 8, 8, 1, 1);
    EXPECT_EQ(u8[0], 203);
  }
}

TEST(InterpolationStages, UnsupportedShapesWriteNothing) {
  std::mt19937 rng(1);
  Source8 s8(16, 8, Pattern::Random, rng);
  Source16 s16(16, 8, Pattern::Random, rng);
  for (int w : {1, 3, 5, 10, 14, 20, 64}) {
    GuardedBlock<int16_t> d(0, 0), dc(0, 0);
    interp_chroma_hor_u8_to_s16(d.data(), s8.at0(), d.stride(), s8.stride, w, 4, 3);
    interp_chroma_hor_u8_to_s16_c(dc.data(), s8.at0(), dc.stride(), s8.stride, w, 4, 3);
    EXPECT_TRUE(d.guards_intact()) << "width " << w;
    EXPECT_TRUE(dc.guards_intact()) << "width " << w;
  }
  for (int f : {0, 8, -1}) {
    GuardedBlock<int16_t> d(0, 0), dc(0, 0);
    interp_chroma_ver_s16_to_s16(d.data(), s16.at0(), d.stride(), s16.stride, 8, 4, f);
    interp_chroma_ver_s16_to_s16_c(dc.data(), s16.at0(), dc.stride(), s16.stride, 8, 4, f);
    EXPECT_TRUE(d.guards_intact()) << "fraction " << f;
    EXPECT_TRUE(dc.guards_intact()) << "fraction " << f;
  }
}

// ---------------------------------------------------------------------------
// Against the model of the standard
// ---------------------------------------------------------------------------

struct Size {
  int w, h;
};
// Coded sizes that are and are not multiples of the 64-sample CTU.
constexpr Size kPictureSizes[] = {{200, 136}, {192, 128}};

// The library's filter taps are the standard's, and each filter keeps the
// DC gain of 64.
TEST(InterpolationFilters, TapsAreTheStandards) {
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
        return content == 0 ? uint8_t(rng()) : (((x / 2) ^ (y / 3)) & 1 ? 255 : 0);
      };
      test::make_reference_picture(&ref, sz.w, sz.h, gen, rng);
      const model::Picture pic = ref.model_picture();
      // The area motion compensation may read: 76 samples left/above, and
      // right/below up to the rows the completion builds.
      for (int plane = 1; plane < 16; ++plane) {
        const int fx = plane & 3, fy = plane >> 2;
        for (int y = -76; y <= sz.h + 74; ++y)
          for (int x = -76; x <= sz.w + 75; ++x) {
            const uint8_t got = ref.planes.luma[plane][size_t(y + 80) * ref.luma_stride + x + 80];
            const uint8_t want = model::weighted_uni(model::luma_pred_sample(pic.luma, x, y, fx, fy));
            ASSERT_EQ(got, want) << test::where(seed, "plane " + std::to_string(plane)) << " at (" << x << ", "
                                 << y << ") picture " << sz.w << "x" << sz.h << " content " << content;
          }
      }
    }
}

TEST(InterpolationModel, ConstantAreaStaysConstant) {
  std::mt19937 rng(3);
  for (int v : {0, 1, 128, 254, 255}) {
    test::ReferencePicture ref;
    test::make_reference_picture(&ref, 64, 64, [v](int, int, int) { return uint8_t(v); }, rng);
    for (int plane = 0; plane < 16; ++plane)
      for (int y = -76; y < 64 + 74; y += 7)
        for (int x = -76; x < 64 + 75; x += 5)
          ASSERT_EQ(ref.planes.luma[plane][size_t(y + 80) * ref.luma_stride + x + 80], v) << "plane " << plane;
    alignas(16) int16_t blk[64 * 64];
    for (int fy = 0; fy < 4; ++fy)
      for (int fx = 0; fx < 4; ++fx) {
        interp_luma_block_s16(blk, ref.planes.luma[0], 64, ref.luma_stride, 8, 8, fx, fy, 16, 16);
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
  test::make_reference_picture(&ref, 200, 136, [&](int, int, int) { return uint8_t(rng()); }, rng);
  const model::Picture pic = ref.model_picture();
  const Size luma_shapes[] = {{64, 64}, {64, 48}, {48, 64}, {32, 24}, {24, 32}, {16, 12}, {12, 16},
                              {16, 4},  {4, 16},  {8, 4},   {4, 8},   {8, 8},   {64, 16}, {16, 64}};
  for (Size s : luma_shapes)
    for (int fy = 0; fy < 4; ++fy)
      for (int fx = 0; fx < 4; ++fx) {
        const int x = int(rng() % 300) - 90, y = int(rng() % 220) - 90;  // clipped by hand below
        const int px = std::clamp(x, -76, 200 + 11), py = std::clamp(y, -76, 136 + 11);
        GuardedBlock<int16_t> out(s.w, s.h, 64);
        interp_luma_block_s16(out.data(), ref.planes.luma[0], out.stride(), ref.luma_stride, px, py, fx, fy, s.w,
                              s.h);
        ASSERT_TRUE(out.guards_intact());
        for (int j = 0; j < s.h; ++j)
          for (int i = 0; i < s.w; ++i)
            ASSERT_EQ(out.at(i, j) + kInterpBias, model::luma_pred_sample(pic.luma, px + i, py + j, fx, fy))
                << test::where(seed, "luma block") << " " << s.w << "x" << s.h << " frac " << fx << "," << fy
                << " at " << px << "," << py << " sample " << i << "," << j;
      }
  const Size chroma_shapes[] = {{32, 32}, {32, 24}, {24, 32}, {16, 12}, {12, 16}, {8, 2}, {2, 8},
                                {4, 2},   {2, 4},   {6, 8},   {8, 6},   {4, 4},   {32, 8}, {8, 32}};
  for (Size s : chroma_shapes)
    for (int fy = 0; fy < 8; ++fy)
      for (int fx = 0; fx < 8; ++fx) {
        const int x = int(rng() % 150) - 45, y = int(rng() % 110) - 45;
        const int px = std::clamp(x, -38, 100 + 5), py = std::clamp(y, -38, 68 + 5);
        GuardedBlock<int16_t> out(s.w, s.h, 64);
        interp_chroma_block_s16(out.data(), ref.planes.chroma[1], out.stride(), ref.chroma_stride, px, py, fx, fy,
                                s.w, s.h);
        ASSERT_TRUE(out.guards_intact());
        for (int j = 0; j < s.h; ++j)
          for (int i = 0; i < s.w; ++i)
            ASSERT_EQ(out.at(i, j) + kInterpBias, model::chroma_pred_sample(pic.cr, px + i, py + j, fx, fy))
                << test::where(seed, "chroma block") << " " << s.w << "x" << s.h << " frac " << fx << "," << fy
                << " at " << px << "," << py << " sample " << i << "," << j;
      }
}

}  // namespace
