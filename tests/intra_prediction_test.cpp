/*
 * Checks intra prediction of 4x4 to 32x32 blocks against a separate model, then uses the checked
 * single-mode path as the reference for the batch routines. The helper predict() runs the steps in
 * the order they depend on each other: build the reference arrays, filter them if the mode needs
 * it, select the pair to read, predict. The batch routines store part of their modes transposed,
 * so those comparisons swap x and y. The last two tests look at what block comparisons would not
 * point to directly: how far the reference is extended before the corner, and how the boundary
 * filter clips.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "kernels/intra_prediction.h"
#include "kernels/intra_reference.h"
#include "support/intra_fixture.h"
#include "support/intra_model.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using zbhevc::test::GuardedBlock;
using zbhevc::test::IntraAvailability;
using zbhevc::test::IntraPlane;
using zbhevc::test::Pattern;

namespace {

using WrapperFn = void (*)(IntraRefArrays*, uint8_t*, int, int);

// Picks the row by block size and the column by direction: n 8 with mode 22 gives table[1][1], the
// 8x8 ver_neg routine. Modes 0, 1, 2, 10, 18, 26 and 34 have no wrapper and return null, which
// predict() relies on to reach its special routines. Any n other than 4, 8 or 16 falls into the 32
// row.
WrapperFn wrapper_for(int n, int mode) {
  const int size = n == 4 ? 0 : n == 8 ? 1 : n == 16 ? 2 : 3;
  static const WrapperFn table[4][4] = {
      {intra_pred_angular_4_ver_pos, intra_pred_angular_4_ver_neg, intra_pred_angular_4_hor_neg,
       intra_pred_angular_4_hor_pos},
      {intra_pred_angular_8_ver_pos, intra_pred_angular_8_ver_neg, intra_pred_angular_8_hor_neg,
       intra_pred_angular_8_hor_pos},
      {intra_pred_angular_16_ver_pos, intra_pred_angular_16_ver_neg, intra_pred_angular_16_hor_neg,
       intra_pred_angular_16_hor_pos},
      {intra_pred_angular_32_ver_pos, intra_pred_angular_32_ver_neg, intra_pred_angular_32_hor_neg,
       intra_pred_angular_32_hor_pos},
  };
  if (mode >= 27 && mode <= 33) return table[size][0];
  if (mode >= 19 && mode <= 25) return table[size][1];
  if (mode >= 11 && mode <= 17) return table[size][2];
  if (mode >= 3 && mode <= 9) return table[size][3];
  return nullptr;
}

// How a decision predicts one mode: build, filter when the rule says so,
// select the pair, predict. `route` 0 uses the dispatchers, 1 the per-mode
// wrappers and special routines of the luma decisions.
void predict(IntraRefArrays* r, const IntraPlane& p, int n, const IntraAvailability& a, int mode, bool luma, int route,
             uint8_t* dst, int ds) {
  intra_ref_build(r, p.block(), IntraPlane::kStride, n, a.corner, a.left, a.left_count, a.top, a.top_count);
  const bool filtered = luma && intra_luma_reads_filtered(n, mode);
  // The filter works from the arrays just built, and the selection below decides which pair
  // cur_top and cur_left refer to, so neither step can move.
  if (filtered) intra_ref_filter_luma(r, n);
  intra_ref_select(r, filtered);
  // Only luma asks for boundary smoothing. The flag is passed at 32x32 too, where the vertical
  // routine still makes a plain copy.
  const int boundary = luma ? 1 : 0;
  // Planar and DC are the same on both routes; the route matters from mode 2 on.
  if (mode == 0) {
    intra_pred_planar(r, dst, ds, n);
  } else if (mode == 1) {
    intra_pred_dc(r, dst, ds, n, boundary);
  } else if (route == 0) {
    intra_pred_angular(r, dst, ds, n, boundary, mode);
  } else if (WrapperFn fn = wrapper_for(n, mode)) {
    fn(r, dst, ds, mode);
  } else if (mode == 26) {
    intra_pred_vertical(dst, ds, r->cur_top, r->cur_left, n, boundary);
  } else if (mode == 10) {
    intra_pred_horizontal(dst, ds, r->cur_top, r->cur_left, n, boundary);
  } else if (mode == 18) {
    intra_pred_diag_down_right(dst, ds, r->cur_top, r->cur_left, n);
  } else {
    // Only modes 2 and 34 get this far. Mode 2 copies along the diagonal from the left column and
    // mode 34 from the top row.
    intra_pred_diag_copy(dst, ds, mode == 2 ? r->cur_left : r->cur_top, n);
  }
}

TEST(IntraPrediction, EveryModeEverySizeAgainstModel) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  IntraPlane plane;
  IntraRefArrays r;
  for (int strong = 0; strong < 2; ++strong)
    for (int n : {4, 8, 16, 32})
      for (Pattern pat : test::kPlanePatterns) {
        auto patterns = test::availability_patterns(n);
        for (int trial = 0; trial < 6; ++trial) {
          // The first trial has all neighbours present, so that case is covered with each size and
          // content; the other five draw an availability pattern at random.
          const IntraAvailability a =
              trial == 0 ? IntraAvailability{.corner = 1, .left = 1, .left_count = 2 * n, .top = 1, .top_count = 2 * n}
                         : patterns[rng() % patterns.size()];
          plane.fill(pat, rng);
          for (int mode = 0; mode < 35; ++mode)
            for (int luma = 0; luma < 2; ++luma) {
              uint8_t want[32 * 32];
              // The model runs once and both routes are held to its result, which also shows that
              // the routes agree with each other. Its output has a stride of 32 at all sizes,
              // unlike the guarded block.
              model::intra_predict(plane.neighbours(n, a), mode, luma != 0, strong != 0, want, 32);
              for (int route = 0; route < 2; ++route) {
                // The arrays are set up again for each route, so one route cannot pass on
                // references the other left behind.
                intra_ref_init(&r, uint8_t(strong));
                GuardedBlock<uint8_t> got(n, n);
                predict(&r, plane, n, a, mode, luma != 0, route, got.data(), got.stride());
                const std::string what =
                    test::where(seed, "n " + std::to_string(n) + " mode " + std::to_string(mode) + " luma " +
                                          std::to_string(luma) + " route " + std::to_string(route) + " strong " +
                                          std::to_string(strong) + " " + test::pattern_name(pat));
                ASSERT_TRUE(got.guards_intact()) << what;
                for (int y = 0; y < n; ++y)
                  for (int x = 0; x < n; ++x)
                    ASSERT_EQ(got.at(x, y), want[y * 32 + x]) << what << " at (" << x << ", " << y << ")";
              }
            }
        }
      }
}

// The all-modes 4x4 routine equals the single-mode routines (unfiltered, with
// the boundary filters), modes 2..17 transposed.
TEST(IntraPrediction, AllAngular4x4MatchesSingleModes) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  IntraPlane plane;
  IntraRefArrays r;
  for (Pattern pat : test::kPlanePatterns)
    for (const IntraAvailability& a : test::availability_patterns(4)) {
      plane.fill(pat, rng);
      intra_ref_init(&r, 0);
      intra_ref_build(&r, plane.block(), IntraPlane::kStride, 4, a.corner, a.left, a.left_count, a.top, a.top_count);
      alignas(16) uint8_t all[33][16];
      // The routine takes the unfiltered pair directly, so no selection comes before it. It has no
      // planar or DC, and mode m lands in slot m - 2.
      intra_pred_all_angular_4x4(all, intra_unfiltered_top(&r), intra_unfiltered_left(&r));
      for (int mode = 2; mode <= 34; ++mode) {
        IntraRefArrays single;
        intra_ref_init(&single, 0);
        uint8_t blk[16];
        predict(&single, plane, 4, a, mode, true, 0, blk, 4);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) {
            // For modes below 18 the sample at (x, y) is stored at x * 4 + y: (3, 1) of mode 10 is
            // entry 13 of slot 8, not entry 7.
            const uint8_t v = mode < 18 ? all[mode - 2][x * 4 + y] : all[mode - 2][y * 4 + x];
            ASSERT_EQ(v, blk[y * 4 + x]) << test::where(seed, "mode " + std::to_string(mode)) << " at " << x << ","
                                         << y;
          }
      }
    }
}

// The 8x8 batch equals the single-mode luma predictions, the horizontal
// angular slots transposed.
TEST(IntraPrediction, Batch8x8MatchesSingleModes) {
  const uint32_t seed = test::test_seed();
  std::mt19937 rng(seed);
  IntraPlane plane;
  for (Pattern pat : test::kPlanePatterns)
    for (const IntraAvailability& a : test::availability_patterns(8)) {
      plane.fill(pat, rng);
      IntraRefArrays r;
      intra_ref_init(&r, 1);
      intra_ref_build(&r, plane.block(), IntraPlane::kStride, 8, a.corner, a.left, a.left_count, a.top, a.top_count);
      // One batch holds modes that read either pair, so the filtered arrays must be ready before
      // the call and no single pair is selected.
      intra_ref_filter_luma(&r, 8);
      alignas(16) uint8_t batch[35][64];
      intra_pred_luma_8x8_batch(&r, batch);
      for (int slot = 0; slot < 35; ++slot) {
        // Slots do not follow mode order; the table gives the mode of each slot.
        const int mode = kIntraBatch8x8Modes[slot];
        IntraRefArrays single;
        intra_ref_init(&single, 1);
        uint8_t blk[64];
        predict(&single, plane, 8, a, mode, true, 0, blk, 8);
        // Slots from kIntraBatch8x8Direct on are transposed, so their sample (5, 2) is read at 5 *
        // 8 + 2 = 42 instead of 21.
        const bool transposed = slot >= kIntraBatch8x8Direct;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(transposed ? batch[slot][x * 8 + y] : batch[slot][y * 8 + x], blk[y * 8 + x])
                << test::where(seed, "mode " + std::to_string(mode) + " " + test::pattern_name(pat)) << " at " << x
                << "," << y;
      }
    }
}

// Modes with a negative angle extend their main reference before the corner with samples projected
// from the other side. The count follows from the angle: mode 24 moves 5/32 of a sample per row,
// so the last of 32 rows is shifted by 5 and reads 4 entries before the corner. Mode 18 moves a
// whole sample per row and needs 31.
TEST(IntraPrediction, ProjectionLengths) {
  std::mt19937 rng(9);
  IntraPlane plane;
  plane.fill(Pattern::Random, rng);
  const struct {
    int mode, written;
  } cases[] = {{.mode = 18, .written = 31}, {.mode = 17, .written = 25}, {.mode = 19, .written = 25},
               {.mode = 11, .written = 1},  {.mode = 25, .written = 1},  {.mode = 24, .written = 4}};
  for (auto c : cases) {
    IntraRefArrays r;
    intra_ref_init(&r, 0);
    intra_ref_build(&r, plane.block(), IntraPlane::kStride, 32, 1, 1, 64, 1, 64);
    intra_ref_select(&r, 0);
    // Filling kIntraRefFront - 1 bytes stops at index -2 and leaves the corner at -1 intact. It
    // has to happen between the build and the prediction, so that any other value found there
    // later was written by the projection.
    std::memset(r.unfiltered_top, 0xA5, kIntraRefFront - 1);
    std::memset(r.unfiltered_left, 0xA5, kIntraRefFront - 1);
    uint8_t dst[32 * 32];
    intra_pred_angular(&r, dst, 32, 32, 0, c.mode);
    // Modes from 18 on read mainly the top row and lower ones the left column, so the extension is
    // found in that array.
    const uint8_t* main = c.mode >= 18 ? intra_unfiltered_top(&r) : intra_unfiltered_left(&r);
    int written = 0;
    for (int i = -2; i >= -32; --i) written += main[i] != 0xA5 ? 1 : 0;
    // A projected sample may equal the sentinel by chance; none may lie past the count.
    EXPECT_LE(written, c.written) << "mode " << c.mode;
    // Up to two projected samples may match the sentinel and go uncounted.
    EXPECT_GE(written, c.written - 2) << "mode " << c.mode;
    if (c.mode == 18) {
      // At exactly 45 degrees the projection is a one-to-one copy, so entry -2 - k must be sample
      // k of the left column.
      for (int k = 0; k <= 30; ++k) EXPECT_EQ(main[-2 - k], plane.at(-1, k)) << k;
    }
  }
}

TEST(IntraPrediction, BoundaryFilterClips) {
  alignas(16) uint8_t top[kIntraRefArrayBytes] = {}, left[kIntraRefArrayBytes] = {};
  uint8_t* t = top + kIntraRefFront;
  uint8_t* l = left + kIntraRefFront;
  // The corner sits just before the first sample of both arrays, and both copies must hold the
  // same value.
  t[-1] = l[-1] = 100;
  std::memset(t, 250, 8);
  std::memset(l, 120, 16);  // left - corner = 20
  uint8_t dst[64];
  // The first column becomes top plus half of left minus corner: 250 + 10 = 260, clipped to 255.
  intra_pred_vertical(dst, 8, t, l, 8, 1);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(dst[y * 8], 255);
  std::memset(t, 3, 8);
  std::memset(l, 90, 16);  // left - corner = -10
  // Here the sum is 3 - 5 = -2, which clips to 0.
  intra_pred_vertical(dst, 8, t, l, 8, 1);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(dst[y * 8], 0);
  // Without the flag, or at 32x32, vertical and horizontal are plain copies
  // and DC is flat.
  uint8_t big[32 * 32];
  // The references still hold the values of the case above, so a filter applied here would give 0
  // instead of 3.
  intra_pred_vertical(big, 32, t, l, 32, 1);
  for (int y = 0; y < 32; ++y) EXPECT_EQ(big[y * 32], 3);
  // Row 0 is the row that smoothing would change: it would turn the first sample into 90 + ((3 -
  // 100) >> 1) = 41.
  intra_pred_horizontal(dst, 8, t, l, 8, 0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[x], 90);
  intra_pred_dc_8x8(dst, 8, t, l, 0);
  // The mean is (24 + 720 + 8) >> 4 = 47, and without smoothing the first row and column must hold
  // it too.
  for (uint8_t v : dst) EXPECT_EQ(v, (8 * 3 + 8 * 90 + 8) >> 4);
}

}  // namespace
