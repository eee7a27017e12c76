#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/motion_search.h"
#include "kernels/distortion.h"
#include "support/case_name.h"
#include "support/kernel_check.h"
#include "support/reference_picture.h"

using namespace zbhevc;

namespace {

constexpr int kBorder = 80;
constexpr int kCtu = 64;

const MvCostTables* cost_tables() {
  static const std::unique_ptr<MvCostTables> tables = [] {
    auto t = std::make_unique<MvCostTables>();
    build_mv_cost_tables(t.get());
    return t;
  }();
  return tables.get();
}

// A smooth texture whose distortion falls steadily toward a match, so the
// hexagon can walk to it from a few samples away.
uint8_t texture(int x, int y, int) {
  const double v = 128.0 + 70.0 * std::sin(x / 9.0 + 0.3) * std::cos(y / 11.0 - 0.2) + 40.0 * std::sin((x + y) / 23.0);
  return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

// The inter decision's set-up of a search over one reference.
void set_up(MotionSearchContext* ctx, const test::ReferencePicture& ref, int source_stride, int ctu_x, int ctu_y,
            int qp, uint8_t sad_only, int half_iterations = kInterHalfIterations,
            int quarter_iterations = kInterQuarterIterations) {
  init_motion_search_context(ctx);
  bind_motion_search_picture(ctx, source_stride, ref.luma_stride, cost_tables(), sad_only);
  set_motion_search_params(ctx, 2048, 2048, 2048, 16, half_iterations, quarter_iterations);
  set_motion_search_lambda(ctx, motion_lambda_for_qp(qp));
  set_motion_search_window(ctx, ref.coded_width + 2 * kBorder, ref.coded_height + 2 * kBorder, ctu_x, ctu_y, kCtu);
  set_motion_search_ref_planes(ctx, ref.planes.luma);
}

const uint8_t* plane_at(const test::ReferencePicture& ref, MotionVector v, int x, int y) {
  return ref.planes.luma[(v.y & 3) * 4 + (v.x & 3)] + (y + (v.y >> 2) + kBorder) * ref.luma_stride + x + (v.x >> 2) +
         kBorder;
}

struct ShiftCase {
  const char* name;
  MotionVector shift;  // quarter samples
  int width, height;
  uint8_t sad_only;
};

void PrintTo(const ShiftCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class MotionSearchShift : public ::testing::TestWithParam<ShiftCase> {};

// The source block is the reference at a known vector: the search, started
// from the zero vector, returns that vector, and its cost is the distortion
// of the final stage at that vector plus its rate.
TEST_P(MotionSearchShift, FindsTheShiftOfATexturedPicture) {
  const ShiftCase& c = GetParam();
  std::mt19937 rng(test::kFixedSeed);
  test::ReferencePicture ref;
  test::make_reference_picture(&ref, 192, 128, texture, rng);
  const int x = 64, y = 64, stride = 192;
  std::vector<uint8_t> source(size_t(stride) * 128, 0);
  const uint8_t* match = plane_at(ref, c.shift, x, y);
  for (int r = 0; r < c.height; ++r)
    std::memcpy(&source[size_t(y + r) * stride + x], match + r * ref.luma_stride, size_t(c.width));

  MotionSearchContext ctx;
  set_up(&ctx, ref, stride, 64, 64, 12, c.sad_only);
  set_motion_search_block(&ctx, &source[size_t(y) * stride + x], x, y);
  const MotionVector zero{0, 0};
  MotionVector mv{};
  int32_t rate = -1;
  uint8_t index = 9;
  const int32_t cost = search_motion_vector(&ctx, &rate, &mv, &index, &zero, 1, c.width, c.height);
  EXPECT_EQ(mv.x, c.shift.x);
  EXPECT_EQ(mv.y, c.shift.y);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(rate, compute_mv_cost(&ctx, mv.x, mv.y));
  // A match of the source leaves only the rate, whatever the last stage's
  // distortion measure.
  EXPECT_EQ(cost, rate);
}

constexpr ShiftCase kShiftCases[] = {
    {.name = "Integer3m2_16x16", .shift = {12, -8}, .width = 16, .height = 16, .sad_only = 0},
    {.name = "IntegerM6p4_32x32", .shift = {-24, 16}, .width = 32, .height = 32, .sad_only = 0},
    {.name = "Integer5p7_8x8_Sad", .shift = {20, 28}, .width = 8, .height = 8, .sad_only = 1},
    {.name = "Quarter13m6_16x16", .shift = {13, -6}, .width = 16, .height = 16, .sad_only = 0},
    {.name = "QuarterM9p10_24x32", .shift = {-9, 10}, .width = 24, .height = 32, .sad_only = 0},
    {.name = "Quarter2p3_16x8_Sad", .shift = {2, 3}, .width = 16, .height = 8, .sad_only = 1},
    {.name = "QuarterM1m1_64x64", .shift = {-1, -1}, .width = 64, .height = 64, .sad_only = 0},
};

INSTANTIATE_TEST_SUITE_P(Shifts, MotionSearchShift, ::testing::ValuesIn(kShiftCases), zbhevc_test::CaseName());

// A noisy picture defeats the hexagon, so a far shift is found only through
// a start candidate. The 16x16 block at (128, 64) is the reference at `far`.
struct NoisyFarShift {
  static constexpr int kX = 128, kY = 64, kStride = 256;
  MotionVector far;
  test::ReferencePicture ref;
  std::vector<uint8_t> source;
  MotionSearchContext ctx;

  NoisyFarShift(uint32_t noise_seed, MotionVector shift) : far(shift), source(size_t(kStride) * 192, 0) {
    std::mt19937 rng(test::kFixedSeed);
    std::mt19937 noise_rng(noise_seed);
    test::make_reference_picture(
        &ref, 256, 192, [&](int, int, int) { return uint8_t(noise_rng()); }, rng);
    for (int r = 0; r < 16; ++r)
      std::memcpy(&source[size_t(kY + r) * kStride + kX], plane_at(ref, far, kX, kY) + r * ref.luma_stride, 16);
    set_up(&ctx, ref, kStride, kX, kY, 30, 0);
    set_motion_search_block(&ctx, &source[size_t(kY) * kStride + kX], kX, kY);
  }
};

// Its price against the second predictor is the cheaper.
TEST(MotionSearch, FarShiftFoundFromItsStartCandidate) {
  NoisyFarShift s(7, {4 * 41 + 1, -4 * 30 + 2});
  const MotionVector candidates[3] = {{0, 0}, {int16_t(s.far.x - 2), int16_t(s.far.y)}, s.far};
  MotionVector mv{};
  int32_t rate = 0;
  uint8_t index = 9;
  const int32_t cost = search_motion_vector(&s.ctx, &rate, &mv, &index, candidates, 3, 16, 16);
  EXPECT_EQ(mv.x, s.far.x);
  EXPECT_EQ(mv.y, s.far.y);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(cost, rate);
}

// Start candidates priced before (as given, or after clamping into the
// window) are not priced again; the search still reaches a later distinct
// one, and ends where the list without the repeats ends.
TEST(MotionSearch, RepeatedStartCandidatesChangeNothing) {
  NoisyFarShift s(11, {4 * 37 + 3, -4 * 21 + 1});
  // Both far-right vectors clamp to the same window position.
  const MotionVector plain[3] = {{0, 0}, {4000, 8}, s.far};
  const MotionVector repeated[6] = {{0, 0}, {4000, 8}, {0, 0}, {4400, 8}, {4000, 8}, s.far};
  MotionVector mv[2]{};
  int32_t rate[2]{}, cost[2]{};
  uint8_t index[2]{9, 9};
  cost[0] = search_motion_vector(&s.ctx, &rate[0], &mv[0], &index[0], plain, 3, 16, 16);
  cost[1] = search_motion_vector(&s.ctx, &rate[1], &mv[1], &index[1], repeated, 6, 16, 16);
  EXPECT_EQ(mv[0].x, s.far.x);
  EXPECT_EQ(mv[0].y, s.far.y);
  EXPECT_EQ(mv[1].x, mv[0].x);
  EXPECT_EQ(mv[1].y, mv[0].y);
  EXPECT_EQ(cost[1], cost[0]);
  EXPECT_EQ(rate[1], rate[0]);
  EXPECT_EQ(index[1], index[0]);
}

// The search as its steps are stated, one price at a time with the scalar
// distortion entries and clamped rate lookups, for comparing the search's
// vector, cost, predictor and rate on pictures and candidates of every kind.
struct ModelResult {
  MotionVector mv;
  int32_t cost, rate;
  uint8_t index;
};

ModelResult model_search(const MotionSearchContext& c, const MotionVector* cands, int n, int w, int h) {
  const DistortionKernels k = make_distortion_kernels(CpuLevel::Scalar);
  const int wi = distortion_width_index(w);
  const MotionVector p0 = n > 0 ? cands[0] : MotionVector{0, 0};
  const MotionVector p1 = n > 1 ? cands[1] : p0;
  auto component = [&](int d) { return int32_t(mv_component_cost(c.cost_table, d)); };
  auto rate_of = [&](MotionVector p, int x, int y) { return component(x - p.x) + component(y - p.y); };
  auto rate = [&](int x, int y) { return std::min(rate_of(p1, x, y), rate_of(p0, x, y)); };
  auto ref = [&](int x, int y) {
    return c.planes[(y & 3) * 4 + (x & 3)] + (c.block_y + (y >> 2) + kBorder) * c.padded_stride + c.block_x + (x >> 2) +
           kBorder;
  };
  auto sad = [&](int x, int y) {
    return int32_t(k.sad[wi](c.source_block, ref(x, y), c.source_stride, c.padded_stride, uint8_t(h))) + rate(x, y);
  };
  auto satd = [&](int x, int y) {
    return int32_t(k.satd[wi](c.source_block, ref(x, y), c.source_stride, c.padded_stride, uint8_t(h))) + rate(x, y);
  };
  int32_t cand_cost = kNoSearchCost, cx = 0, cy = 0;
  for (int i = 0; i < n; ++i) {
    const int x = std::clamp<int>(cands[i].x, 4 * c.min_x, 4 * c.max_x);
    const int y = std::clamp<int>(cands[i].y, 4 * c.min_y, 4 * c.max_y);
    const int32_t v = sad(x, y);
    if (v < cand_cost) cand_cost = v, cx = x, cy = y;
  }
  int x = (cx + 2) >> 2, y = (cy + 2) >> 2;
  int32_t cost = n > 0 && ((cx | cy) & 3) == 0 ? cand_cost : sad(4 * x, 4 * y);
  const int hex[6][2] = {{-2, 0}, {-1, 2}, {1, 2}, {2, 0}, {1, -2}, {-1, -2}};
  int dir = -1;
  for (int d = 0; d < 6; ++d)
    if (const int32_t v = sad(4 * (x + hex[d][0]), 4 * (y + hex[d][1])); v < cost) cost = v, dir = d;
  if (dir >= 0) {
    x += hex[dir][0], y += hex[dir][1];
    for (int moves = 1; moves < c.hexagon_step_limit && x >= c.min_x && x <= c.max_x && y >= c.min_y && y <= c.max_y;
         ++moves) {
      int best = -1;
      for (int d : {(dir + 1) % 6, dir, (dir + 5) % 6})
        if (const int32_t v = sad(4 * (x + hex[d][0]), 4 * (y + hex[d][1])); v < cost) cost = v, best = d;
      if (best < 0) break;
      dir = best, x += hex[dir][0], y += hex[dir][1];
    }
  }
  int sq = -1;
  const int square[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  for (int i = 0; i < 8; ++i)
    if (const int32_t v = sad(4 * (x + square[i][0]), 4 * (y + square[i][1])); v < cost) cost = v, sq = i;
  if (sq >= 0) x += square[sq][0], y += square[sq][1];
  int vx = 4 * x, vy = 4 * y;
  if (cand_cost < cost) vx = cx, vy = cy, cost = cand_cost;
  const int cross[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  for (int step = 0; step < c.half_iterations; ++step) {
    int best = -1;
    for (int d = 0; d < 4; ++d)
      if (const int32_t v = sad(vx + 2 * cross[d][0], vy + 2 * cross[d][1]); v < cost) cost = v, best = d;
    if (best < 0) break;
    vx += 2 * cross[best][0], vy += 2 * cross[best][1];
  }
  if (!c.sad_only) cost = satd(vx, vy);
  int from = -1;
  for (int step = 0; step < c.quarter_iterations; ++step) {
    int best = -1;
    for (int d = 0; d < 4; ++d) {
      if (d == from) continue;
      const int px = vx + cross[d][0], py = vy + cross[d][1];
      if (const int32_t v = c.sad_only ? sad(px, py) : satd(px, py); v < cost) cost = v, best = d;
    }
    if (best < 0) break;
    vx += cross[best][0], vy += cross[best][1];
    from = best ^ 1;
  }
  auto codable = [](MotionVector p, int qx, int qy) {
    return qx - p.x >= -32768 && qx - p.x <= 32767 && qy - p.y >= -32768 && qy - p.y <= 32767;
  };
  ModelResult r{{int16_t(vx), int16_t(vy)}, cost, 0, 0};
  const int32_t r0 = rate_of(p0, vx, vy), r1 = rate_of(p1, vx, vy);
  if (codable(p1, vx, vy) && (!codable(p0, vx, vy) || r1 < r0)) {
    r.index = 1, r.rate = r1;
  } else {
    r.rate = codable(p0, vx, vy) ? r0 : kUncodableMvRate;
  }
  if (r.rate == kUncodableMvRate) r.cost = cost - rate(vx, vy) + kUncodableMvRate;
  return r;
}

// Random pictures (smooth and noisy), blocks of every width the inter
// decision uses, start candidates near, far, repeated and outside the window,
// predictors up to the ends of the 16-bit range, with and without SATD.
TEST(MotionSearch, EqualsTheStepsAsStated) {
  std::mt19937 rng(test::kFixedSeed);
  const struct {
    int w, h;
  } shapes[] = {{.w = 4, .h = 8},   {.w = 8, .h = 4},   {.w = 8, .h = 8},   {.w = 12, .h = 16}, {.w = 16, .h = 4},
                {.w = 16, .h = 16}, {.w = 24, .h = 32}, {.w = 32, .h = 8},  {.w = 32, .h = 32}, {.w = 48, .h = 64},
                {.w = 64, .h = 16}, {.w = 64, .h = 64}, {.w = 16, .h = 12}, {.w = 8, .h = 16}};
  int searches = 0;
  for (int picture = 0; picture < 2; ++picture) {
    test::ReferencePicture ref;
    std::mt19937 noise(picture + 3);
    if (picture == 0)
      test::make_reference_picture(&ref, 256, 192, texture, rng);
    else
      test::make_reference_picture(
          &ref, 256, 192, [&](int, int, int) { return uint8_t(noise()); }, rng);
    std::vector<uint8_t> source(size_t(256) * 192);
    // The source is the reference moved by a few samples plus a little
    // noise, so the searches walk some way before they stop.
    for (int y = 0; y < 192; ++y)
      for (int x = 0; x < 256; ++x)
        source[size_t(y) * 256 + x] = uint8_t(std::clamp(
            int(ref.source_luma[size_t(std::min(y + 3, 191)) * 256 + std::max(x - 5, 0)]) + int(rng() % 9) - 4, 0,
            255));
    for (uint8_t sad_only : {0, 1})
      for (const auto& shape : shapes)
        for (int trial = 0; trial < 6; ++trial) {
          const int ctu_x = 64 * int(rng() % 4), ctu_y = 64 * int(rng() % 3);
          const int bx =
              ctu_x + (shape.w >= 16 ? 16 : 8) * int(rng() % uint32_t((64 - shape.w) / (shape.w >= 16 ? 16 : 8) + 1));
          const int by = ctu_y + 4 * int(rng() % uint32_t((64 - shape.h) / 4 + 1));
          MotionSearchContext ctx;
          set_up(&ctx, ref, 256, ctu_x, ctu_y, 20 + 4 * trial, sad_only);
          set_motion_search_block(&ctx, &source[size_t(by) * 256 + bx], bx, by);
          MotionVector cands[9];
          const int n = int(rng() % 10);
          for (int i = 0; i < n; ++i) {
            switch (rng() % 5) {
              case 0:  // near the shift, at any fraction
                cands[i] = {int16_t(20 + int(rng() % 17) - 8), int16_t(-12 + int(rng() % 17) - 8)};
                break;
              case 1:  // anywhere in the 16-bit range
                cands[i] = {int16_t(rng()), int16_t(rng())};
                break;
              case 2:  // a repeat
                cands[i] = i > 0 ? cands[rng() % uint32_t(i)] : MotionVector{0, 0};
                break;
              case 3:  // past the window
                cands[i] = {int16_t(4 * ctx.max_x + 3 + int(rng() % 100)),
                            int16_t(4 * ctx.min_y - 1 - int(rng() % 100))};
                break;
              default:
                cands[i] = {int16_t(int(rng() % 64) - 32), int16_t(int(rng() % 64) - 32)};
            }
          }
          const ModelResult want = model_search(ctx, cands, n, shape.w, shape.h);
          MotionVector mv{};
          int32_t rate = -1;
          uint8_t index = 9;
          const int32_t cost = search_motion_vector(&ctx, &rate, &mv, &index, cands, n, shape.w, shape.h);
          const std::string where = "picture " + std::to_string(picture) + " " + std::to_string(shape.w) + "x" +
                                    std::to_string(shape.h) + " trial " + std::to_string(trial) + " sad_only " +
                                    std::to_string(sad_only) + " candidates " + std::to_string(n);
          ASSERT_EQ(mv.x, want.mv.x) << where;
          ASSERT_EQ(mv.y, want.mv.y) << where;
          ASSERT_EQ(cost, want.cost) << where;
          ASSERT_EQ(rate, want.rate) << where;
          ASSERT_EQ(index, want.index) << where;
          ++searches;
        }
  }
  EXPECT_EQ(searches, 2 * 2 * 14 * 6);
}

// SATDs known before the search stand for the measurement at their vectors:
// with the true values the search ends exactly as without them, and a value
// below the truth at a vector the refinement visits is taken.
TEST(MotionSearch, KnownSatdStandsForTheMeasurement) {
  std::mt19937 rng(test::kFixedSeed);
  test::ReferencePicture ref;
  test::make_reference_picture(&ref, 192, 128, texture, rng);
  const int x = 64, y = 64, stride = 192;
  std::vector<uint8_t> source(size_t(stride) * 128, 0);
  const MotionVector shift{13, -6};
  const uint8_t* match = plane_at(ref, shift, x, y);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      source[size_t(y + r) * stride + x + c] = uint8_t(std::min(255, match[r * ref.luma_stride + c] + (r * c) % 3));
  MotionSearchContext ctx;
  set_up(&ctx, ref, stride, 64, 64, 30, 0);
  set_motion_search_block(&ctx, &source[size_t(y) * stride + x], x, y);
  const MotionVector start[2] = {{0, 0}, {4, 4}};
  auto search = [&](const KnownSatd* known, int count, MotionVector* mv) {
    set_motion_search_known_satd(&ctx, known, count);
    int32_t rate = 0;
    uint8_t index = 0;
    return search_motion_vector(&ctx, &rate, mv, &index, start, 2, 16, 16);
  };
  MotionVector plain{};
  const int32_t plain_cost = search(nullptr, 0, &plain);
  // The true SATDs of the result and its four quarter-sample neighbours.
  KnownSatd truth[5];
  const int around[5][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  for (int i = 0; i < 5; ++i) {
    const MotionVector v{int16_t(plain.x + around[i][0]), int16_t(plain.y + around[i][1])};
    truth[i] = {pack_mv(v),
                satd_dispatch_by_width(ctx.source_block, plane_at(ref, v, x, y), stride, ref.luma_stride, 16, 16)};
  }
  MotionVector with_truth{};
  EXPECT_EQ(search(truth, 5, &with_truth), plain_cost);
  EXPECT_EQ(with_truth.x, plain.x);
  EXPECT_EQ(with_truth.y, plain.y);
  // A neighbour claimed free of distortion wins the quarter-sample step.
  KnownSatd lowered[5];
  std::copy(truth, truth + 5, lowered);
  lowered[3].satd = 0;
  MotionVector moved{};
  search(lowered, 5, &moved);
  EXPECT_EQ(moved.x, plain.x - 1);
  EXPECT_EQ(moved.y, plain.y);
  set_motion_search_known_satd(&ctx, nullptr, 0);
}

// The window of the CTU at (x, y) comes from the coded size of the SPS; the
// numbers are those of a 1918x1080 frame (coded 1920x1080, allocated
// 1920x1088) and of 72x40 (allocated 128x64).
struct WindowCase {
  const char* name;
  int coded_width, coded_height, ctu_x, ctu_y;
  int min_x, max_x, min_y, max_y;
};

void PrintTo(const WindowCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class MotionSearchWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(MotionSearchWindow, ComesFromTheCodedSize) {
  const WindowCase& c = GetParam();
  MotionSearchContext ctx;
  init_motion_search_context(&ctx);
  set_motion_search_params(&ctx, 2048, 2048, 2048, 16, kInterHalfIterations, kInterQuarterIterations);
  EXPECT_EQ(ctx.margin, 5);
  set_motion_search_window(&ctx, c.coded_width + 160, c.coded_height + 160, c.ctu_x, c.ctu_y, kCtu);
  EXPECT_EQ(ctx.min_x, c.min_x);
  EXPECT_EQ(ctx.max_x, c.max_x);
  EXPECT_EQ(ctx.min_y, c.min_y);
  EXPECT_EQ(ctx.max_y, c.max_y);
}

// Right: width + 76 - x - 64 - margin; below: height + 76 - y - 64 - margin;
// left: -(x + 76) + margin, at most the range; above: -(y + 75) + margin.
constexpr WindowCase kWindowCases[] = {
    {.name = "Wide_TopLeft",
     .coded_width = 1920,
     .coded_height = 1080,
     .ctu_x = 0,
     .ctu_y = 0,
     .min_x = -71,
     .max_x = 1927,
     .min_y = -70,
     .max_y = 1087},
    {.name = "Wide_BottomRight",
     .coded_width = 1920,
     .coded_height = 1080,
     .ctu_x = 1856,
     .ctu_y = 1024,
     .min_x = -1927,
     .max_x = 71,
     .min_y = -1094,
     .max_y = 63},
    {.name = "Small_TopRight",
     .coded_width = 72,
     .coded_height = 40,
     .ctu_x = 64,
     .ctu_y = 0,
     .min_x = -135,
     .max_x = 15,
     .min_y = -70,
     .max_y = 47},
    {.name = "Small_TopLeft",
     .coded_width = 72,
     .coded_height = 40,
     .ctu_x = 0,
     .ctu_y = 0,
     .min_x = -71,
     .max_x = 79,
     .min_y = -70,
     .max_y = 47},
};

INSTANTIATE_TEST_SUITE_P(CodedSizes, MotionSearchWindow, ::testing::ValuesIn(kWindowCases), zbhevc_test::CaseName());

// Searches pressed against every edge of the window read only what the
// reference completion builds: two references that differ only in the bytes
// it leaves unwritten (all 0, which the all-0 source block matches exactly,
// and all 255) give the same vectors and costs. The picture is flat, so only
// the rate steers (the distortion is SAD, which the all-0 bytes can only
// lower, so a search that reads them is drawn further): both predictors lie just past the window's edge (one
// sample apart along the edge, so the hexagon's diagonal points cost nothing
// extra), the clamped candidates start at the edge, and every stage then
// steps as far past the window as its counts allow.
struct EdgeCase {
  const char* name;
  int coded_width, coded_height;
  int half_iterations = kInterHalfIterations, quarter_iterations = kInterQuarterIterations;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class MotionSearchEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MotionSearchEdges, ReadOnlyWhatCompletionBuilds) {
  const EdgeCase& c = GetParam();
  test::ReferencePicture refs[2];
  for (int i = 0; i < 2; ++i) {
    std::mt19937 rng(test::kFixedSeed);
    refs[i].garbage_value = i == 0 ? 0 : 255;
    test::make_reference_picture(
        &refs[i], c.coded_width, c.coded_height, [](int, int, int) { return uint8_t(128); }, rng);
  }
  // The source has the aligned frame's stride, as the encoder's input does.
  const int stride = (c.coded_width + kCtu - 1) / kCtu * kCtu;
  std::vector<uint8_t> source(size_t(stride) * c.coded_height, 0);
  const int last_x = (c.coded_width - 1) / kCtu * kCtu, last_y = (c.coded_height - 1) / kCtu * kCtu;
  const struct {
    int w, h;
  } shapes[] = {{.w = 8, .h = 8}, {.w = 16, .h = 8}, {.w = 64, .h = 64}, {.w = 24, .h = 32}, {.w = 8, .h = 4}};
  const int32_t overshoot = motion_search_overshoot(c.half_iterations, c.quarter_iterations);
  int searches = 0;
  for (int ctu_y : {0, last_y})
    for (int ctu_x : {0, last_x})
      for (const auto& shape : shapes) {
        const int w = shape.w, h = shape.h;
        // The block in each corner of the CTU's part of the picture; units
        // 16 samples wide or more start at multiples of 16.
        const int align = w % 16 == 0 ? 16 : 8;
        const int right = (std::min(ctu_x + kCtu, c.coded_width) - w) / align * align;
        const int bottom = std::min(ctu_y + kCtu, c.coded_height) - h;
        if (right < ctu_x || bottom < ctu_y) continue;
        for (int bx : {ctu_x, right})
          for (int by : {ctu_y, bottom})
            for (int sx = -1; sx <= 1; ++sx)
              for (int sy = -1; sy <= 1; ++sy) {
                if (sx == 0 && sy == 0) continue;
                MotionVector mv[2];
                int32_t cost[2], rate[2];
                uint8_t index[2];
                for (int i = 0; i < 2; ++i) {
                  MotionSearchContext ctx;
                  set_up(&ctx, refs[i], stride, ctu_x, ctu_y, 51, 1, c.half_iterations, c.quarter_iterations);
                  set_motion_search_block(&ctx, &source[size_t(by) * stride + bx], bx, by);
                  const int px = sx > 0 ? 4 * ctx.max_x + 40 : sx < 0 ? 4 * ctx.min_x - 40 : 0;
                  const int py = sy > 0 ? 4 * ctx.max_y + 40 : sy < 0 ? 4 * ctx.min_y - 40 : 0;
                  const MotionVector predictors[2] = {
                      {int16_t(px), int16_t(py)}, {int16_t(px + (sx == 0 ? 4 : 0)), int16_t(py + (sy == 0 ? 4 : 0))}};
                  cost[i] = search_motion_vector(&ctx, &rate[i], &mv[i], &index[i], predictors, 2, w, h);
                  EXPECT_GE(mv[i].x, 4 * ctx.min_x - overshoot);
                  EXPECT_LE(mv[i].x, 4 * ctx.max_x + overshoot);
                  EXPECT_GE(mv[i].y, 4 * ctx.min_y - overshoot);
                  EXPECT_LE(mv[i].y, 4 * ctx.max_y + overshoot);
                }
                const std::string where = std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(bx) +
                                          "," + std::to_string(by) + " pressed " + std::to_string(sx) + "," +
                                          std::to_string(sy);
                ASSERT_EQ(mv[0].x, mv[1].x) << where;
                ASSERT_EQ(mv[0].y, mv[1].y) << where;
                ASSERT_EQ(cost[0], cost[1]) << where;
                ++searches;
              }
      }
  EXPECT_GT(searches, 0);
}

constexpr EdgeCase kEdgeCases[] = {
    {.name = "Coded1920x1080", .coded_width = 1920, .coded_height = 1080},
    {.name = "Coded72x40", .coded_width = 72, .coded_height = 40},
    {.name = "Coded128x64", .coded_width = 128, .coded_height = 64},
    {.name = "Coded64x200", .coded_width = 64, .coded_height = 200},
    // The pre-analysis's counts, and counts whose plain margin would fall
    // short below the picture.
    {.name = "Coded128x64_Steps1and1",
     .coded_width = 128,
     .coded_height = 64,
     .half_iterations = 1,
     .quarter_iterations = 1},
    {.name = "Coded128x64_Steps2and1",
     .coded_width = 128,
     .coded_height = 64,
     .half_iterations = 2,
     .quarter_iterations = 1},
};

TEST(MotionSearch, MarginCoversTheStepsPastTheWindow) {
  EXPECT_EQ(motion_search_margin(2, 2), 5);
  EXPECT_EQ(motion_search_margin(1, 1), 4);
  EXPECT_EQ(motion_search_margin(4, 4), 6);
  // (4 + 1 + 14) / 4 = 4 would let a block's last row reach 76 rows below
  // the picture at a vertical fraction, one more than those phases are built.
  EXPECT_FALSE(motion_search_margin_suffices(2, 1));
  EXPECT_EQ(motion_search_margin(2, 1), 5);
}

INSTANTIATE_TEST_SUITE_P(CodedSizes, MotionSearchEdges, ::testing::ValuesIn(kEdgeCases), zbhevc_test::CaseName());

// The predictor choice: the cheaper one, ties to 0, and never one the vector
// cannot be coded against (a difference outside -32768..32767).
TEST(MotionSearch, PredictorChoiceKeepsTheDifferenceCodable) {
  MotionSearchContext ctx;
  init_motion_search_context(&ctx);
  bind_motion_search_picture(&ctx, 64, 224, cost_tables(), 0);
  set_motion_search_lambda(&ctx, 10);
  struct Case {
    MotionVector p0, p1, v;
    uint8_t index;
    bool codable;
  } const cases[] = {
      {.p0 = {0, 0}, .p1 = {8, 8}, .v = {8, 6}, .index = 1, .codable = true},
      {.p0 = {4, 4}, .p1 = {4, 4}, .v = {9, 4}, .index = 0, .codable = true},
      {.p0 = {-32768, 0}, .p1 = {8000, 0}, .v = {100, 0}, .index = 1, .codable = true},
      {.p0 = {8000, 0}, .p1 = {-32768, 0}, .v = {100, 0}, .index = 0, .codable = true},
      // The clamped table prices both far predictors alike; only one codes.
      {.p0 = {0, -32768}, .p1 = {0, 32767}, .v = {0, 1}, .index = 1, .codable = true},
      {.p0 = {0, -32768}, .p1 = {0, 32767}, .v = {0, -2}, .index = 0, .codable = true},
      {.p0 = {32767, 0}, .p1 = {32000, 0}, .v = {-8200, 0}, .index = 0, .codable = false},
  };
  for (const Case& c : cases) {
    bind_mv_cost_arrays(&ctx, c.p0, c.p1);
    uint8_t index = 9;
    const int32_t rate = choose_mvp_index(&ctx, &index, c.v.x, c.v.y);
    const std::string where = "v " + std::to_string(c.v.x) + "," + std::to_string(c.v.y) + " p0 " +
                              std::to_string(c.p0.x) + "," + std::to_string(c.p0.y);
    EXPECT_EQ(index, c.index) << where;
    if (c.codable) {
      const MotionVector p = index ? c.p1 : c.p0;
      EXPECT_EQ(rate, mv_component_cost(ctx.cost_table, c.v.x - p.x) + mv_component_cost(ctx.cost_table, c.v.y - p.y))
          << where;
    } else {
      EXPECT_EQ(rate, kUncodableMvRate) << where;
    }
  }
}

}  // namespace
