// The banded intermediates give every quarter-sample plane exactly what one
// pass over picture-sized intermediates gives, for the band sequences of
// reference completion and of the pre-analysis, and refuse bands they cannot
// hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "encoder/interpolation_strip.h"
#include "encoder/picture_store.h"
#include "encoder/pre_analysis.h"
#include "kernels/interpolation.h"
#include "support/case_name.h"

namespace zbhevc {
namespace {

constexpr int kCtu = 64;

// Sixteen bordered planes of `rows` x `stride` with slack, plane 0 random.
struct Planes {
  int stride, rows;
  std::vector<std::vector<uint8_t>> storage;
  uint8_t* p[16];
  Planes(int s, int r, uint32_t seed) : stride(s), rows(r), storage(16) {
    std::mt19937 random(seed);
    for (int i = 0; i < 16; ++i) {
      storage[size_t(i)].assign(size_t(s) * size_t(r) + 64, uint8_t(i == 0 ? 0 : 0xA5));
      p[i] = storage[size_t(i)].data();
    }
    for (auto& v : storage[0]) v = uint8_t(random());
  }
};

// The same planes built with intermediates as tall as the planes.
void build_with_whole_planes(Planes* out, const std::vector<std::pair<int, int>>& horizontal,
                             const std::vector<std::pair<int, int>>& vertical) {
  std::vector<std::vector<int16_t>> tmp(4, std::vector<int16_t>(size_t(out->stride) * size_t(out->rows) + 64));
  int16_t* t[4] = {tmp[0].data(), tmp[1].data(), tmp[2].data(), tmp[3].data()};
  for (size_t i = 0; i < horizontal.size(); ++i) {
    build_quarter_planes_horizontal(out->p, t, out->stride, horizontal[i].first, horizontal[i].second);
    build_quarter_planes_vertical(out->p, t, out->stride, vertical[i].first, vertical[i].second);
  }
}

void expect_same_planes(const Planes& got, const Planes& want, const char* what) {
  for (int i = 1; i < 16; ++i)
    for (int y = 0; y < want.rows; ++y)
      ASSERT_EQ(std::memcmp(got.p[i] + size_t(y) * size_t(want.stride), want.p[i] + size_t(y) * size_t(want.stride),
                            size_t(want.stride)),
                0)
          << what << ": plane " << i << " padded row " << y;
}

struct CompletionBands {
  const char* name;
  int ctu_rows;
};

void PrintTo(const CompletionBands& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class StripCompletion : public ::testing::TestWithParam<CompletionBands> {};

// The bands reference completion runs for the CTU rows of a picture: the top
// border first, the bottom border last.
TEST_P(StripCompletion, EqualsWholePlaneIntermediates) {
  const int h = GetParam().ctu_rows * kCtu, stride = 192 + 2 * kLumaBorder, rows = h + 2 * kLumaBorder;
  std::vector<std::pair<int, int>> horizontal{{1, kLumaBorder}}, vertical{{4, kLumaBorder - 4}};
  for (int r = 0; r < GetParam().ctu_rows; ++r) {
    const int top = r * kCtu, end = (r + 1) * kCtu;
    horizontal.push_back({top + kLumaBorder, end + kLumaBorder});
    vertical.push_back({top + kLumaBorder - 4, end + kLumaBorder - 4});
  }
  horizontal.push_back({h + kLumaBorder, h + 2 * kLumaBorder - 1});
  vertical.push_back({h + kLumaBorder - 4, h + 2 * kLumaBorder - 5});

  Planes want(stride, rows, 7), got(stride, rows, 7);
  build_with_whole_planes(&want, horizontal, vertical);
  InterpolationStrip strip;
  interpolation_strip_alloc(&strip, kCtu, stride);
  // A second picture on the same strip starts it afresh.
  for (int picture = 0; picture < 2; ++picture) {
    for (size_t i = 0; i < horizontal.size(); ++i) {
      strip_quarter_planes_horizontal(got.p, &strip, stride, horizontal[i].first, horizontal[i].second);
      strip_quarter_planes_vertical(got.p, &strip, stride, vertical[i].first, vertical[i].second);
    }
    expect_same_planes(got, want, picture == 0 ? "first picture" : "second picture");
  }
  interpolation_strip_free(&strip);
}

INSTANTIATE_TEST_SUITE_P(Heights, StripCompletion,
                         ::testing::Values(CompletionBands{.name = "OneCtuRow", .ctu_rows = 1},
                                           CompletionBands{.name = "TwoCtuRows", .ctu_rows = 2},
                                           CompletionBands{.name = "FiveCtuRows", .ctu_rows = 5}),
                         zbhevc_test::CaseName());

// The pre-analysis builds a whole half-resolution plane band by band, on a
// strip sized for the full-resolution stride.
TEST(StripPreAnalysis, EqualsWholePlaneIntermediates) {
  const int w = 448, h = 320;
  const int stride = half_luma_stride(w), rows = h / 2 + 2 * kHalfLumaBorder;
  Planes want(stride, rows, 11), got(stride, rows, 11);
  build_with_whole_planes(&want, {{1, rows - 1}}, {{4, rows - 5}});
  InterpolationStrip strip;
  interpolation_strip_alloc(&strip, kCtu, w + 2 * kLumaBorder);
  preanalysis_build_subpel_planes(got.p, &strip, stride, rows);
  expect_same_planes(got, want, "half-resolution plane");
  interpolation_strip_free(&strip);
}

TEST(StripLimits, BandsItCannotHoldAreRefused) {
  const int stride = 64 + 2 * kLumaBorder;
  Planes planes(stride, 64 + 2 * kLumaBorder, 3);
  InterpolationStrip strip;
  interpolation_strip_alloc(&strip, kCtu, stride);
  const int capacity = interpolation_strip_capacity(&strip, stride);
  EXPECT_EQ(capacity, interpolation_strip_rows(kCtu));
  EXPECT_THROW(strip_quarter_planes_horizontal(planes.p, &strip, stride, 1, capacity + 2), std::length_error);
  strip_quarter_planes_horizontal(planes.p, &strip, stride, 1, 40);
  // Rows whose taps reach outside what the strip holds.
  EXPECT_THROW(strip_quarter_planes_vertical(planes.p, &strip, stride, 3, 20), std::length_error);
  EXPECT_THROW(strip_quarter_planes_vertical(planes.p, &strip, stride, 10, 38), std::length_error);
  EXPECT_THROW(strip_quarter_planes_vertical(planes.p, &strip, stride - 16, 10, 20), std::length_error);
  EXPECT_NO_THROW(strip_quarter_planes_vertical(planes.p, &strip, stride, 4, 37));
  interpolation_strip_free(&strip);
  EXPECT_EQ(strip.planes[0], nullptr);
}

}  // namespace
}  // namespace zbhevc
