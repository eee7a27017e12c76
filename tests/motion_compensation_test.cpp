#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/interpolation.h"
#include "kernels/motion_compensation.h"
#include "support/interpolation_model.h"
#include "support/kernel_check.h"
#include "support/reference_picture.h"

using namespace zbhevc;

namespace {

struct Shape {
  int w, h;
};
// Every prediction-unit shape of the inter decision: 2Nx2N, 2NxN, Nx2N and
// the asymmetric shapes of CUs 8..64.
constexpr Shape kPuShapes[] = {
    {.w = 64, .h = 64}, {.w = 64, .h = 32}, {.w = 32, .h = 64}, {.w = 64, .h = 16}, {.w = 64, .h = 48},
    {.w = 16, .h = 64}, {.w = 48, .h = 64}, {.w = 32, .h = 32}, {.w = 32, .h = 16}, {.w = 16, .h = 32},
    {.w = 32, .h = 8},  {.w = 32, .h = 24}, {.w = 8, .h = 32},  {.w = 24, .h = 32}, {.w = 16, .h = 16},
    {.w = 16, .h = 8},  {.w = 8, .h = 16},  {.w = 16, .h = 4},  {.w = 16, .h = 12}, {.w = 4, .h = 16},
    {.w = 12, .h = 16}, {.w = 8, .h = 8},   {.w = 8, .h = 4},   {.w = 4, .h = 8},
};

// CTU-sized prediction buffers with guard bands, as a CU candidate holds them.
struct PredBuffers {
  test::GuardedBlock<uint8_t> luma{64, 64, 64}, cb{32, 32, 32}, cr{32, 32, 32};
  PredBuffers() {
    std::memset(luma.data(), 0xEE, 64 * 64);
    std::memset(cb.data(), 0xEE, 32 * 32);
    std::memset(cr.data(), 0xEE, 32 * 32);
  }
};

class MotionCompensation : public ::testing::Test {
 protected:
  void build(int w, int h, bool flat_second = false) {
    seed_ = test::test_seed();
    rng_.seed(seed_);
    auto noise = [&](int, int, int) { return uint8_t(rng_()); };
    test::make_reference_picture(&ref_[0], w, h, noise, rng_);
    if (flat_second)
      test::make_reference_picture(
          &ref_[1], w, h, [](int, int, int) { return uint8_t(100); }, rng_);
    else
      test::make_reference_picture(&ref_[1], w, h, noise, rng_);
    motion_comp_bind(&state_, &ref_[0].planes, &ref_[1].planes, ref_[0].luma_stride, ref_[0].chroma_stride, w, h);
  }

  // Predicts one PU into fresh buffers and compares it, and the untouched
  // rest of the buffers, with the model.
  void check_pu(Shape s, int buf_x, int buf_y, int pic_x, int pic_y, int dir, const int16_t* mv0, const int16_t* mv1) {
    PredBuffers got;
    motion_compensate_block(&state_, got.luma.data(), got.cb.data(), got.cr.data(), buf_x, buf_y, pic_x, pic_y, s.w,
                            s.h, dir, mv0, mv1);
    std::vector<uint8_t> luma(64 * 64, 0xEE), cb(32 * 32, 0xEE), cr(32 * 32, 0xEE);
    const model::Picture p0 = ref_[0].model_picture(), p1 = ref_[1].model_picture();
    model::predict_pu(&p0, &p1, pic_x, pic_y, s.w, s.h, dir, mv0, mv1, luma.data() + buf_y * 64 + buf_x, 64,
                      cb.data() + (buf_y / 2) * 32 + buf_x / 2, cr.data() + (buf_y / 2) * 32 + buf_x / 2, 32);
    const std::string what = test::where(
        seed_, "PU " + std::to_string(s.w) + "x" + std::to_string(s.h) + " at " + std::to_string(pic_x) + "," +
                   std::to_string(pic_y) + " dir " + std::to_string(dir) + " mv0 " + std::to_string(mv0[0]) + "," +
                   std::to_string(mv0[1]) + " mv1 " + std::to_string(mv1[0]) + "," + std::to_string(mv1[1]));
    ASSERT_TRUE(got.luma.guards_intact() && got.cb.guards_intact() && got.cr.guards_intact()) << what;
    for (int i = 0; i < 64 * 64; ++i)
      ASSERT_EQ(got.luma.at(i % 64, i / 64), luma[i]) << what << " luma at " << i % 64 << "," << i / 64;
    for (int i = 0; i < 32 * 32; ++i) {
      ASSERT_EQ(got.cb.at(i % 32, i / 32), cb[i]) << what << " Cb at " << i % 32 << "," << i / 32;
      ASSERT_EQ(got.cr.at(i % 32, i / 32), cr[i]) << what << " Cr at " << i % 32 << "," << i / 32;
    }
  }

  int16_t random_component(int range) {
    // Mostly near the picture, some far outside, every fraction.
    switch (rng_() % 4) {
      case 0:
        return int16_t(int(rng_() % 65) - 32);
      case 1:
        return int16_t(int(rng_() % (2 * range + 1)) - range);
      case 2:
        return int16_t(int(rng_() % 8001) - 4000);
      default:
        return int16_t((rng_() & 1 ? 1 : -1) * int(32000 + rng_() % 700));
    }
  }

  uint32_t seed_ = 0;
  std::mt19937 rng_;
  test::ReferencePicture ref_[2];
  MotionCompState state_;
};

TEST_F(MotionCompensation, EveryShapeAgainstModel) {
  // Coded sizes with and without a partial last CTU row and column.
  const struct { int w, h; } coded_sizes[] = {{.w = 200, .h = 136}, {.w = 192, .h = 128}};
  for (const auto& coded : coded_sizes) {
    const int pw = coded.w, ph = coded.h;
    build(pw, ph);
    for (Shape s : kPuShapes)
      for (int trial = 0; trial < 12; ++trial) {
        // Position of the PU in its CTU-sized buffer and in the picture:
        // aligned to its size, anywhere in the coded picture, often at its
        // bottom or right edge.
        const int bx = s.w == 64 ? 0 : int(rng_() % (64 / s.w)) * s.w % (64 - s.w + 1);
        const int by = s.h == 64 ? 0 : int(rng_() % (64 / s.h)) * s.h % (64 - s.h + 1);
        int px = int(rng_() % (pw - s.w + 1)) & ~3, py = int(rng_() % (ph - s.h + 1)) & ~3;
        if (trial % 3 == 1) px = pw - s.w;
        if (trial % 3 == 2) py = ph - s.h;
        const int16_t mv0[2] = {random_component(4 * pw), random_component(4 * ph)};
        const int16_t mv1[2] = {random_component(4 * pw), random_component(4 * ph)};
        for (int dir = 0; dir < 3; ++dir) {
          check_pu(s, bx, by, px, py, dir, mv0, mv1);
          if (HasFatalFailure()) return;
        }
      }
  }
}

TEST_F(MotionCompensation, EdgeVectors) {
  build(200, 136);
  const int16_t cases[][2] = {
      {0, 0},       {-1, 0},         {0, -1},         {5, 0},    {-3, 0},   {0, 5},
      {0, -3},      {-4000, 0},      {0, -4000},      {4000, 0}, {0, 4000}, {-4001, -3999},
      {4003, 4002}, {-32768, 32767}, {32767, -32768}, {2, 2},    {4, 4},
  };
  for (const auto& a : cases)
    for (const auto& b : cases)
      for (int dir = 0; dir < 3; ++dir) {
        check_pu({.w = 16, .h = 8}, 16, 8, 96, 64, dir, a, b);
        check_pu({.w = 64, .h = 64}, 0, 0, 136, 128 - 56, dir, a, b);
        if (HasFatalFailure()) return;
      }
}

TEST_F(MotionCompensation, FarLeftRepeatsEdgeSample) {
  build(200, 136);
  // 1000 samples left of the picture: every row repeats the leftmost sample of
  // its reference row, at every fraction.
  for (int frac = 0; frac < 4; ++frac) {
    const int16_t mv[2] = {int16_t(-4000 + frac), 0};
    PredBuffers got;
    motion_compensate_block(&state_, got.luma.data(), got.cb.data(), got.cr.data(), 0, 0, 32, 40, 16, 16, 0, mv, mv);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(got.luma.at(x, y), ref_[0].source_luma[size_t(40 + y) * 200]) << "frac " << frac;
  }
}

TEST_F(MotionCompensation, InvalidDirectionPredictsNothing) {
  build(200, 136);
  const int16_t mv[2] = {5, 7};
  for (int dir : {3, -1, 255}) {
    PredBuffers got;
    motion_compensate_block(&state_, got.luma.data(), got.cb.data(), got.cr.data(), 0, 0, 0, 0, 16, 16, dir, mv, mv);
    for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(got.luma.at(i % 64, i / 64), 0xEE);
    for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(got.cb.at(i % 32, i / 32), 0xEE);
  }
}

// The standard's half/half luma intermediate reaches 33150 over a 0/255
// pattern; bi-predicted with the complementary pattern (-16830) the sample is
// 128. A 16-bit saturated intermediate would give 125.
TEST_F(MotionCompensation, HalfHalfIntermediateBeyondSixteenBits) {
  seed_ = test::test_seed();
  rng_.seed(seed_);
  // Taps of 2/4 are positive at offsets -2, 0, 1, 3 (columns 1, 3, 4, 6 of the
  // window from -3); the pattern puts 255 under positive and 0 under negative
  // taps in rows with a positive vertical tap, and the opposite elsewhere.
  auto positive = [](int k) { return k == 1 || k == 3 || k == 4 || k == 6; };
  auto pattern = [&](int x, int y) {
    const int kx = ((x - 20 + 3) % 8 + 8) % 8, ky = ((y - 20 + 3) % 8 + 8) % 8;
    return positive(kx) == positive(ky) ? 255 : 0;
  };
  test::make_reference_picture(
      &ref_[0], 64, 64, [&](int x, int y, int) { return uint8_t(pattern(x, y)); }, rng_);
  test::make_reference_picture(
      &ref_[1], 64, 64, [&](int x, int y, int) { return uint8_t(255 - pattern(x, y)); }, rng_);
  motion_comp_bind(&state_, &ref_[0].planes, &ref_[1].planes, ref_[0].luma_stride, ref_[0].chroma_stride, 64, 64);

  alignas(16) int16_t blk[64 * 64];
  interp_luma_block_s16(blk, ref_[0].planes.luma[0], 64, ref_[0].luma_stride, 16, 16, 2, 2, 8, 8);
  EXPECT_EQ(blk[4 * 64 + 4] + kInterpBias, 33150);
  interp_luma_block_s16(blk, ref_[1].planes.luma[0], 64, ref_[1].luma_stride, 16, 16, 2, 2, 8, 8);
  EXPECT_EQ(blk[4 * 64 + 4] + kInterpBias, -16830);

  const int16_t mv[2] = {2 + 4 * 4, 2 + 4 * 4};  // (20.5, 20.5) from the PU at (0, 0)
  PredBuffers got;
  motion_compensate_block(&state_, got.luma.data(), got.cb.data(), got.cr.data(), 0, 0, 0, 0, 8, 8, 2, mv, mv);
  EXPECT_EQ(got.luma.at(0, 0), 128);
  check_pu({.w = 8, .h = 8}, 0, 0, 0, 0, 2, mv, mv);
  check_pu({.w = 16, .h = 16}, 16, 0, 8, 8, 2, mv, mv);
}

}  // namespace
