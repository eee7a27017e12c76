/*
 * Checks how the reference samples around an intra block are gathered, substituted and smoothed,
 * against a model of the standard and a few hand-worked cases. A test fills a plane, builds the
 * unfiltered top and left arrays from it for one availability pattern and, where smoothing is
 * tested, runs the filter on those arrays before reading the filtered ones. The arrays live in one
 * IntraRefArrays, which is initialised before its first build. Index -1 of a top or left array is
 * the corner, so both sides hold their own copy of it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "kernels/intra_reference.h"
#include "support/intra_fixture.h"
#include "support/intra_model.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using zbhevc::test::IntraAvailability;
using zbhevc::test::IntraPlane;
using zbhevc::test::Pattern;

namespace {

std::string describe(int n, const IntraAvailability& a) {
  return "n " + std::to_string(n) + " corner " + std::to_string(a.corner) + " left " + std::to_string(a.left) + "/" +
         std::to_string(a.left_count) + " top " + std::to_string(a.top) + "/" + std::to_string(a.top_count);
}

// An ASSERT in a helper returns from the helper alone, so a caller that wants to stop at the first
// mismatch tests HasFatalFailure() afterwards. The loop covers 2 * n samples a side, since the
// arrays reach past the block to the above-right and below-left neighbours.
void expect_arrays(const uint8_t* top, const uint8_t* left, const model::IntraSamples& want, int n,
                   const std::string& what) {
  ASSERT_EQ(top[-1], want.corner) << what << " top corner";
  ASSERT_EQ(left[-1], want.corner) << what << " left corner";
  for (int i = 0; i < 2 * n; ++i) {
    ASSERT_EQ(top[i], want.top[i]) << what << " top " << i;
    ASSERT_EQ(left[i], want.left[i]) << what << " left " << i;
  }
}

void build(IntraRefArrays* r, const IntraPlane& p, int n, const IntraAvailability& a) {
  intra_ref_build(r, p.block(), IntraPlane::kStride, n, a.corner, a.left, a.left_count, a.top, a.top_count);
}

TEST(IntraReference, BuildSubstitutesLikeTheStandard) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  IntraPlane plane;
  IntraRefArrays r;
  intra_ref_init(&r, 0);
  for (int n : {4, 8, 16, 32})
    for (const IntraAvailability& a : test::availability_patterns(n)) {
      plane.fill(Pattern::Random, rng);
      build(&r, plane, n, a);
      expect_arrays(intra_unfiltered_top(&r), intra_unfiltered_left(&r),
                    model::intra_substitute(plane.neighbours(n, a)), n, test::where(seed, describe(n, a)));
      if (HasFatalFailure()) return;
    }
}

TEST(IntraReference, BuildEdgeCases) {
  std::mt19937 rng(5);
  IntraPlane plane;
  plane.fill(Pattern::Random, rng);
  IntraRefArrays r;
  intra_ref_init(&r, 0);
  // Both pointers are fetched once and read after each build below, so the builds must rewrite the
  // arrays in place. The braces list corner, left, left_count, top and top_count: {0, 0, 16, 1,
  // 12} means no corner, no left column and 12 samples above.
  const uint8_t* top = intra_unfiltered_top(&r);
  const uint8_t* left = intra_unfiltered_left(&r);
  // Nothing available: 128 everywhere, corner included.
  build(&r, plane, 8, {0, 0, 16, 0, 16});
  for (int i = -1; i < 16; ++i) ASSERT_TRUE(top[i] == 128 && left[i] == 128) << i;
  // Top only: the left column and the corners take the first sample above.
  build(&r, plane, 8, {0, 0, 16, 1, 16});
  for (int i = -1; i < 16; ++i) ASSERT_EQ(left[i], plane.at(0, -1)) << i;
  ASSERT_EQ(top[-1], plane.at(0, -1));
  // Left only: the row above and the corners take the first left sample.
  build(&r, plane, 8, {0, 1, 16, 0, 16});
  for (int i = -1; i < 16; ++i) ASSERT_EQ(top[i], plane.at(-1, 0)) << i;
  // A row above that ends early repeats its last available sample.
  build(&r, plane, 8, {1, 1, 16, 1, 8});
  for (int i = 8; i < 16; ++i) ASSERT_EQ(top[i], plane.at(7, -1)) << i;
  build(&r, plane, 8, {0, 0, 16, 1, 12});
  for (int i = 12; i < 16; ++i) ASSERT_EQ(top[i], plane.at(11, -1)) << i;
  // The corner alone: every sample takes its value.
  build(&r, plane, 16, {1, 0, 32, 0, 32});
  for (int i = -1; i < 32; ++i) ASSERT_TRUE(top[i] == plane.at(-1, -1) && left[i] == plane.at(-1, -1)) << i;
}

// Both filters against the model's filtering for a filtered mode (planar),
// with strong smoothing allowed and not.
TEST(IntraReference, SmoothingMatchesStandard) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  IntraPlane plane;
  IntraRefArrays r;
  int strong_seen = 0;
  for (int strong = 0; strong < 2; ++strong)
    for (int n : {8, 16, 32})
      for (Pattern pat : test::kPlanePatterns)
        for (const IntraAvailability& a : test::availability_patterns(n)) {
          plane.fill(pat, rng);
          intra_ref_init(&r, uint8_t(strong));
          build(&r, plane, n, a);
          // The filter returns 1 when it chose strong smoothing and 0 otherwise, so the sum counts
          // the cases that reached it. Without the check after the loops, a change of patterns
          // could leave that path unexercised and the test would still pass.
          strong_seen += intra_ref_filter_luma(&r, n);
          // The model starts from the plane and does its own substitution, so the expected values
          // do not depend on the arrays that build() produced.
          const model::IntraSamples want =
              model::intra_filter(model::intra_substitute(plane.neighbours(n, a)), 0, true, strong != 0);
          expect_arrays(
              intra_filtered_top(&r), intra_filtered_left(&r), want, n,
              test::where(seed, describe(n, a) + " " + test::pattern_name(pat) + " strong " + std::to_string(strong)));
          // The last sample of each side stays unfiltered.
          ASSERT_EQ(intra_filtered_top(&r)[2 * n - 1], intra_unfiltered_top(&r)[2 * n - 1]);
          ASSERT_EQ(intra_filtered_left(&r)[2 * n - 1], intra_unfiltered_left(&r)[2 * n - 1]);
          if (HasFatalFailure()) return;
        }
  EXPECT_GT(strong_seen, 0) << "no case exercised strong smoothing";
}

TEST(IntraReference, StrongSmoothingThreshold) {
  IntraRefArrays r;
  intra_ref_init(&r, 1);
  uint8_t* top = intra_unfiltered_top(&r);
  uint8_t* left = intra_unfiltered_left(&r);
  // Sides with second difference d: corner 100, middle 100, last 100 + d.
  for (int d_top : {-8, -7, 0, 7, 8})
    for (int d_left : {-8, -7, 0, 7, 8}) {
      // The second difference of a side is corner + last - 2 * middle. With the corner and index
      // 31 at 100 and index 63 at 100 + d, that is 100 + 100 + d - 200 = d.
      top[-1] = left[-1] = 100;
      for (int i = 0; i < 64; ++i) {
        top[i] = uint8_t(i == 63 ? 100 + d_top : 100);
        left[i] = uint8_t(i == 63 ? 100 + d_left : 100);
      }
      // Both sides must stay below 8 in magnitude: 7 and -7 pass, while 8 or -8 on one side is
      // enough to fall back to the ordinary filter.
      const bool want = std::abs(d_top) < 8 && std::abs(d_left) < 8;
      EXPECT_EQ(intra_ref_strong_applies(&r, 32), want) << d_top << " " << d_left;
      EXPECT_EQ(intra_ref_filter_luma(&r, 32), want ? 1 : 0);
      model::IntraSamples p;
      p.n = 32;
      p.corner = 100;
      for (int i = 0; i < 64; ++i) {
        p.top[i] = top[i];
        p.left[i] = left[i];
      }
      const model::IntraSamples f = model::intra_filter(p, 0, true, true);
      expect_arrays(intra_filtered_top(&r), intra_filtered_left(&r), f, 32, "thresholds");
    }
  // Strong smoothing is never chosen when the context does not allow it, or
  // below 32x32.
  r.strong_smoothing = 0;
  EXPECT_FALSE(intra_ref_strong_applies(&r, 32));
  r.strong_smoothing = 1;
  EXPECT_FALSE(intra_ref_strong_applies(&r, 16));
}

// The expected modes follow the distance to horizontal mode 10 or vertical mode 26, whichever is
// nearer. At 8x8 it must exceed 7, which leaves 2, 18 and 34 at distance 8; at 16x16 it must
// exceed 1, which drops 9 to 11 and 25 to 27; at 32x32 it must exceed 0. Planar is filtered from
// 8x8 up, DC at no size.
TEST(IntraReference, FilterRule) {
  const struct {
    int n;
    std::initializer_list<int> filtered;
  } table[] = {
      {.n = 4, .filtered = {}},
      {.n = 8, .filtered = {0, 2, 18, 34}},
      {.n = 16, .filtered = {0,  2,  3,  4,  5,  6,  7,  8,  12, 13, 14, 15, 16, 17,
                             18, 19, 20, 21, 22, 23, 24, 28, 29, 30, 31, 32, 33, 34}},
  };
  for (auto& row : table)
    for (int mode = 0; mode < 35; ++mode) {
      bool want = std::find(row.filtered.begin(), row.filtered.end(), mode) != row.filtered.end();
      EXPECT_EQ(intra_luma_reads_filtered(row.n, mode), want) << row.n << " mode " << mode;
    }
  for (int mode = 0; mode < 35; ++mode)
    EXPECT_EQ(intra_luma_reads_filtered(32, mode), mode != 1 && mode != 10 && mode != 26) << "mode " << mode;
}

}  // namespace
