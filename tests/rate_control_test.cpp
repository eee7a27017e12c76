// Rate control: the size predictors and QP rules as tables, the frame QP of
// B pictures from their references, the row-size extrapolation, the guards
// of the end-of-picture update, the half-resolution pre-analysis, and then
// whole encodes: the bit rate reached, the buffer model of the maximum bit
// rate recomputed from the access units, reproducibility with one thread,
// and the decode-and-compare matrix with the QP changing from row to row.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/intra_search_context.h"
#include "analysis/lookahead_intra_cost.h"
#include "analysis/mv_cost_tables.h"
#include "encoder/encoder_config.h"
#include "encoder/encoder_context.h"
#include "encoder/picture_store.h"
#include "encoder/pre_analysis.h"
#include "encoder/rate_control.h"
#include "support/clip_source.h"
#include "support/conformance_matrix.h"
#include "support/encoder_run.h"
#include "support/rate_accuracy.h"

namespace zbhevc {
namespace {

using zbhevc_test::ClipContent;

// A configuration of rate control for a W x H picture of 64x64 CTUs.
std::unique_ptr<EncoderConfig> rate_config(int w, int h, int bit_rate, int max_bit_rate) {
  auto config = std::make_unique<EncoderConfig>();
  EncoderConfig& k = *config;
  k.aligned_width = w;
  k.aligned_height = h;
  k.ctu_size = 64;
  k.ctu_columns = (w + 63) / 64;
  k.ctu_rows = (h + 63) / 64;
  k.frame_rate = 25.0f;
  k.bit_rate = bit_rate;
  k.max_bit_rate = max_bit_rate;
  k.frame_thread_count = 1;
  k.longest_b_run = 2;
  k.pps.cu_qp_delta_enabled_flag = 1;
  k.mv_cost_tables = shared_mv_cost_tables();
  return config;
}

TEST(SizePredictor, PredictsAndLearnsOnlyFromCostsOf100AndMore) {
  struct Case {
    double cost, bits;
    double coefficient, count;  // after the update
  };
  const Case cases[] = {
      {.cost = 99.0, .bits = 5000.0, .coefficient = 2.0, .count = 1.0},
      {.cost = 100.0, .bits = 5000.0, .coefficient = 2.0 * 0.5 + 5000.0 * 2.0 / 100.0, .count = 1.5},
      {.cost = 4000.0, .bits = 800.0, .coefficient = 2.0 * 0.5 + 800.0 * 2.0 / 4000.0, .count = 1.5},
  };
  for (const Case& c : cases) {
    SizePredictor p;
    size_predictor_init(&p, 2.0, 1.0, 0.5);
    EXPECT_DOUBLE_EQ(size_predictor_predict(&p, 4.0, 1000.0), 1000.0 * 2.0 / 4.0);
    size_predictor_update(&p, 2.0, c.cost, c.bits);
    EXPECT_DOUBLE_EQ(p.coefficient, c.coefficient) << c.cost;
    EXPECT_DOUBLE_EQ(p.count, c.count) << c.cost;
  }
  EXPECT_DOUBLE_EQ(qp_to_qscale(12.0), 0.85);
  EXPECT_NEAR(qscale_to_qp(qp_to_qscale(37.5)), 37.5, 1e-12);
}

TEST(RateControl, RowQpFollowsTheNextRowQpWithinItsRangesAndIgnoresStepsOfOne) {
  struct Case {
    int previous, wanted, expected;
  };
  const Case cases[] = {
      {.previous = 30, .wanted = 31, .expected = 30},  // one up: not worth its bits
      {.previous = 30, .wanted = 29, .expected = 30},  // one down
      {.previous = 30, .wanted = 32, .expected = 32},  // two: taken
      {.previous = 30, .wanted = 30, .expected = 30},
      {.previous = 30, .wanted = 4, .expected = 10},   // the QP range starts at 10
      {.previous = 11, .wanted = 4, .expected = 11},   // 10 would be one away
      {.previous = 20, .wanted = 51, .expected = 45},  // cu_qp_delta reaches +25
      {.previous = 51, .wanted = 12, .expected = 25},  // and -26
      {.previous = 40, .wanted = 60, .expected = 51},
  };
  const auto k = rate_config(256, 256, 1000000, 0);
  RateControl rc;
  rate_control_init(&rc, 16, k.get());
  for (const Case& c : cases) {
    StorablePicture p;
    p.next_row_qp.store(c.wanted);
    EXPECT_EQ(rate_control_clip_ctu_qp(&rc, c.previous, &p), c.expected) << c.previous << " " << c.wanted;
  }
}

TEST(RateControl, RowQpsNeedCuQpDeltaWithOneQuantisationGroupPerCtu) {
  struct Case {
    int enabled, depth, row_control;
  };
  const Case cases[] = {
      {.enabled = 1, .depth = 0, .row_control = 1},
      {.enabled = 0, .depth = 0, .row_control = 0},
      // Groups inside a CTU predict their QP from their neighbours there.
      {.enabled = 1, .depth = 1, .row_control = 0},
  };
  for (const Case& c : cases) {
    auto k = rate_config(256, 256, 1000000, 0);
    k->pps.cu_qp_delta_enabled_flag = uint8_t(c.enabled);
    k->pps.diff_cu_qp_delta_depth = uint8_t(c.depth);
    RateControl rc;
    rate_control_init(&rc, 16, k.get());
    EXPECT_EQ(rc.row_control, c.row_control) << c.enabled << " " << c.depth;
  }
}

TEST(RateControl, BPictureQpComesFromItsReferencesWeightedByTheirDistances) {
  struct Case {
    SliceType ta, tb;
    float qa, qb;
    int poc_a, poc_b;
    double expected;  // before the P/B offset
  };
  const double ip = 6.0 * std::log2(double(1.4f));
  const Case cases[] = {
      {.ta = SliceType::kI, .tb = SliceType::kI, .qa = 30, .qb = 34, .poc_a = 0, .poc_b = 3, .expected = 32 + ip},
      {.ta = SliceType::kI, .tb = SliceType::kP, .qa = 20, .qb = 33, .poc_a = 0, .poc_b = 3, .expected = 33},
      {.ta = SliceType::kP, .tb = SliceType::kI, .qa = 27, .qb = 20, .poc_a = 0, .poc_b = 3, .expected = 27},
      // POC 1 between references at 0 (distance 1) and 3 (distance 2): each
      // weighs by its own distance.
      {.ta = SliceType::kP, .tb = SliceType::kP, .qa = 30, .qb = 36, .poc_a = 0, .poc_b = 3, .expected = 34},
      {.ta = SliceType::kP, .tb = SliceType::kP, .qa = 30, .qb = 36, .poc_a = -2, .poc_b = 2, .expected = 31.5},
  };
  const double pb = 6.0 * std::log2(double(1.3f));
  for (const Case& c : cases) {
    const auto k = rate_config(256, 256, 1000000, 0);
    RateControl rc;
    rate_control_init(&rc, 16, k.get());
    StorablePicture a, b, p;
    a.slice_type = c.ta;
    b.slice_type = c.tb;
    a.picture_qp.store(c.qa);
    b.picture_qp.store(c.qb);
    a.poc = c.poc_a;
    b.poc = c.poc_b;
    p.poc = 1;
    p.slice_type = SliceType::kB;
    rate_control_start_frame(&rc, &p, &a, &b, 0);
    EXPECT_EQ(p.frame_qp, int(c.expected + pb + 0.5)) << c.qa << " " << c.qb;
    EXPECT_EQ(p.next_row_qp.load(), p.frame_qp);
    EXPECT_EQ(p.preanalysis_cost, 0);
    EXPECT_EQ(p.reserved_bits, 0.0);
  }
}

TEST(RateControl, CodedRowsExtrapolateEachRowToTheFullWidth) {
  struct Case {
    int columns;
    std::vector<int> bits, positions;
    double expected;
  };
  const Case cases[] = {
      // One CTU column: every counted row has position 0.
      {.columns = 1, .bits = {300, 500}, .positions = {0, 0}, .expected = 800.0},
      {.columns = 4, .bits = {400, 100}, .positions = {3, 1}, .expected = 400.0 + 100.0 * 4 / 2},
      {.columns = 4, .bits = {0, 0}, .positions = {0, 0}, .expected = 0.0},
  };
  for (const Case& c : cases) {
    auto k = rate_config(64 * c.columns, 128, 1000000, 0);
    RateControl rc;
    rate_control_init(&rc, c.columns * 2, k.get());
    StorablePicture p;
    std::atomic<int32_t> rows[8];
    p.rate_rows = 2;
    p.row_bits = rows;
    p.row_position = rows + 2;
    for (int r = 0; r < 2; ++r) {
      rows[r].store(c.bits[size_t(r)]);
      rows[2 + r].store(c.positions[size_t(r)]);
    }
    EXPECT_DOUBLE_EQ(coded_rows_size(&rc, &p, 1), c.expected) << c.columns;
    EXPECT_EQ(coded_rows_size(&rc, &p, -1), 0.0);
  }
}

TEST(RateControl, PicturesWithoutCostKeepTheLastQscaleAndEndWithFiniteSums) {
  // 128 x 128: two CTU rows, no interior block, so every cost is 0 and the
  // raw qscale is never set.
  const auto k = rate_config(128, 128, 500000, 0);
  RateControl rc;
  rate_control_init(&rc, 4, k.get());
  PictureSlot slot(128, 128, 4096);
  StorablePicture* p = slot.picture;
  std::memset(p->input, 77, 128 * 128 * 3 / 2);
  build_half_res_luma(&slot);
  for (int n = 0; n < 3; ++n) {
    p->slice_type = SliceType::kI;
    rate_control_start_frame(&rc, p, nullptr, nullptr, 0);
    EXPECT_EQ(p->preanalysis_cost, 0);
    EXPECT_EQ(p->planned_bits, 0.0);
    EXPECT_EQ(p->frame_qp, 26);  // the initial last qscale
    rate_control_end_frame(&rc, p, nullptr, 20000);
    EXPECT_TRUE(std::isfinite(rc.complexity_sum)) << n;
    EXPECT_GE(rc.buffer_fill, 0.0);
  }
  EXPECT_EQ(rc.frames_coded, 3);
}

TEST(RateControl, BRunsOfAnyLengthUpdateTheBPredictorWithoutDividingByZero) {
  for (const int run : {0, 1, 3}) {
    auto k = rate_config(256, 256, 1000000, 0);
    k->longest_b_run = run;
    RateControl rc;
    rate_control_init(&rc, 16, k.get());
    StorablePicture ref, b;
    ref.preanalysis_cost = 50000;
    b.slice_type = SliceType::kB;
    b.frame_qp = 30;
    b.picture_qp.store(30.0f);
    for (int n = 0; n < 3; ++n) rate_control_end_frame(&rc, &b, &ref, 30000);
    EXPECT_TRUE(std::isfinite(rc.b_predictor.coefficient)) << run;
    EXPECT_LE(rc.b_predictor.coefficient, 10.0) << run;
    EXPECT_EQ(rc.frames_per_type[0], 3);
  }
}

TEST(PreAnalysis, HalvesTheLumaWithRoundedPairAveragesAndPadsTheBorder) {
  PictureSlot slot(64, 64, 4096);
  StorablePicture* p = slot.picture;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) p->input[y * 64 + x] = uint8_t((x * 7 + y * 13) & 255);
  build_half_res_luma(&slot);
  const int s = p->half_stride;
  ASSERT_EQ(s, 32 + 160);
  const uint8_t* o = p->p_low_y_buf + 80 * s + 80;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t* q = p->input + 2 * y * 64 + 2 * x;
      const int e = (q[0] + q[64] + 1) >> 1, f = (q[1] + q[65] + 1) >> 1;
      ASSERT_EQ(o[y * s + x], (e + f + 1) >> 1) << x << "," << y;
    }
    EXPECT_EQ(o[y * s - 80], o[y * s]);
    EXPECT_EQ(o[y * s + 31 + 80], o[y * s + 31]);
  }
  EXPECT_EQ(o[-80 * s - 80], o[0]);
  EXPECT_EQ(o[(31 + 80) * s + 31 + 80], o[31 * s + 31]);
}

TEST(LookaheadIntraCost, FlatBlocksCostNothingAndPickDcDetailCosts) {
  std::vector<uint8_t> plane(size_t(64) * 64, 90);
  IntraSearchContext ctx;
  init_intra_search_context(&ctx);
  set_intra_search_stride(&ctx, 64);
  const uint8_t* block = plane.data() + 16 * 64 + 16;
  EXPECT_EQ(compute_lookahead_intra_cost(&ctx, block, 16), 0u);
  EXPECT_EQ(compute_lookahead_intra_cost(&ctx, block, 0), 0u);
  intra_ref_build(&ctx.refs, block, 64, 8, 1, 1, 16, 1, 16);
  uint8_t mode = 255;
  EXPECT_EQ(search_intra_8x8_satd(&ctx, block, 64, &mode), 0u);
  EXPECT_EQ(mode, 1);  // DC wins every tie
  // Vertical stripes: the vertical mode predicts them exactly.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) plane[size_t(y * 64 + x)] = uint8_t(x % 3 == 0 ? 200 : 40);
  intra_ref_build(&ctx.refs, block, 64, 8, 1, 1, 16, 1, 16);
  EXPECT_EQ(search_intra_8x8_satd(&ctx, block, 64, &mode), 0u);
  EXPECT_EQ(mode, 26);
  // Noise: no mode predicts it, and the block's cost is its sub-blocks' sum.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 2654435761u) >> 13);
  uint32_t sum = 0;
  for (int y = 0; y < 16; y += 8)
    for (int x = 0; x < 16; x += 8) {
      const uint8_t* b = block + y * 64 + x;
      intra_ref_build(&ctx.refs, b, 64, 8, 1, 1, 16, 1, 16);
      sum += search_intra_8x8_satd(&ctx, b, 64, &mode);
    }
  EXPECT_GT(sum, 0u);
  EXPECT_EQ(compute_lookahead_intra_cost(&ctx, block, 16), sum);
}

TEST(PreAnalysis, FrameCostSumsInteriorBlocksAndFillsRowCostsWithTheBufferOn) {
  const auto k = rate_config(256, 256, 1000000, 0);
  PreAnalysis pa(256, 256, 256, 1, k->mv_cost_tables, k.get());
  PictureSlot slot(256, 256, 4096);
  StorablePicture* p = slot.picture;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) p->input[y * 256 + x] = uint8_t((x * x + 3 * y * y) / 7);
  build_half_res_luma(&slot);
  p->slice_type = SliceType::kI;
  const int32_t without_rows = preanalysis_frame_cost(&pa, p, nullptr, false, 0, 26);
  EXPECT_EQ(p->row_cost[0].load(), 0);  // the border blocks were not evaluated
  const int32_t with_rows = preanalysis_frame_cost(&pa, p, nullptr, true, 0, 26);
  EXPECT_EQ(with_rows, without_rows);
  EXPECT_GT(with_rows, 4 * 5);
  int64_t interior = 0;
  for (int i = 1; i < 3; ++i)
    for (int j = 1; j < 3; ++j) {
      const uint8_t* b = p->p_low_y_buf + size_t(80 + 32 * i) * size_t(p->half_stride) + 80 + 32 * j;
      interior += preanalysis_block_cost(&pa, p, b, nullptr, p->half_stride, j, i, 0, 26);
    }
  EXPECT_EQ(with_rows, interior);
  int64_t rows = 0;
  for (int i = 0; i < 4; ++i) rows += p->row_cost[i].load();
  EXPECT_GT(rows, interior);
}

TEST(PreAnalysis, PPicturesSeedTheirL0VectorsFromTheHalfResolutionSearch) {
  const int w = 256, h = 256;
  auto k = rate_config(w, h, 1000000, 0);
  interpolation_strip_alloc(&k->frame_contexts[0].interpolation_planes, 64, w + 160);
  PreAnalysis pa(w, w, h, 1, k->mv_cost_tables, k.get());
  PictureSlot ref_slot(w, h, 4096), cur_slot(w, h, 4096);
  // The current picture is the reference moved 8 samples left and 4 up:
  // 4 and 2 half-resolution samples, 32 and 16 quarter samples at full size.
  const auto texture = [](int x, int y) {
    return uint8_t(128 + 60 * std::sin(x * 0.21) * std::cos(y * 0.17) + 40 * std::sin((x + 2 * y) * 0.09));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ref_slot.picture->input[y * w + x] = texture(x, y);
      cur_slot.picture->input[y * w + x] = texture(x + 8, y + 4);
    }
  build_half_res_luma(&ref_slot);
  build_half_res_luma(&cur_slot);
  reset_storable_picture(&cur_slot, cur_slot.picture);
  QuarterPlanePool pool;
  quarter_plane_pool_setup(&pool, w, h);
  StorablePicture* p = cur_slot.picture;
  lend_quarter_planes(&pool, p);

  p->slice_type = SliceType::kI;
  preanalysis_frame_cost(&pa, p, ref_slot.picture, true, 0, 30);
  for (size_t i = 0; i < size_t(w / 4) * size_t(h / 4) * 2; ++i) ASSERT_EQ(p->mv_map[0][i], 0) << i;

  p->slice_type = SliceType::kP;
  preanalysis_frame_cost(&pa, p, ref_slot.picture, true, 0, 30);
  // An interior 8x8 half-resolution block: its 16x16 area's first unit.
  const size_t unit = size_t(96 / 4) * size_t(w / 4) + size_t(96 / 4);
  EXPECT_EQ(p->mv_map[0][2 * unit], 32);
  EXPECT_EQ(p->mv_map[0][2 * unit + 1], 16);
  // The area's other units keep what they had.
  EXPECT_EQ(p->mv_map[0][2 * (unit + 1)], 0);
  return_quarter_planes(&pool, p);
  interpolation_strip_free(&k->frame_contexts[0].interpolation_planes);
}

}  // namespace
}  // namespace zbhevc

namespace zbhevc_test {
namespace {

class RateAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

// Ten seconds at 25 frames per second, at several targets and sizes, with
// and without a maximum bit rate; on one thread without wavefront, so the
// result is the same on every run (the full suite runs them threaded).
TEST_P(RateAccuracy, AverageBitRateFollowsTheTargetAndTheBufferNeverUnderflows) {
  EXPECT_EQ(check_rate_accuracy(GetParam(), 1, 0), "");
}

// An I picture a second, as streams are coded: with an I picture every few
// pictures the I pictures, whose QP follows the average QP, would take most
// of the bits.
constexpr const char* kGopP = "IPPPPPPPPPPPPPPPPPPPPPPPP";
constexpr const char* kGopB = "IBBPBBPBBPBBPBBPBBPBBPBBP";
const AccuracyCase kAccuracyCases[] = {
    {.content = ClipContent::kTestsrc2,
     .width = 176,
     .height = 144,
     .frames = 250,
     .pattern = kGopB,
     .bit_rate = 150000,
     .max_bit_rate = 0},
    {.content = ClipContent::kTestsrc2,
     .width = 176,
     .height = 144,
     .frames = 250,
     .pattern = kGopP,
     .bit_rate = 400000,
     .max_bit_rate = 400000},
    {.content = ClipContent::kTestsrc2,
     .width = 264,
     .height = 200,
     .frames = 250,
     .pattern = kGopB,
     .bit_rate = 400000,
     .max_bit_rate = 600000},
    {.content = ClipContent::kMoving,
     .width = 264,
     .height = 200,
     .frames = 250,
     .pattern = kGopB,
     .bit_rate = 300000,
     .max_bit_rate = 400000},
    {.content = ClipContent::kMandelbrot,
     .width = 352,
     .height = 288,
     .frames = 250,
     .pattern = kGopP,
     .bit_rate = 800000,
     .max_bit_rate = 0},
};
INSTANTIATE_TEST_SUITE_P(Ci, RateAccuracy, ::testing::ValuesIn(kAccuracyCases),
                         [](const ::testing::TestParamInfo<AccuracyCase>& i) { return accuracy_name(i.param); });

TEST(RateControlOutput, OneThreadWithoutWavefrontIsReproducible) {
  std::string error;
  const Clip clip = make_clip(ClipContent::kMoving, 200, 136, 30, &error);
  ASSERT_EQ(clip.frames.size(), 30u) << error;
  const RateRun a = run_rate(clip, "IBBP", 200000, 300000, 1, 0);
  const RateRun b = run_rate(clip, "IBBP", 200000, 300000, 1, 0);
  ASSERT_FALSE(a.out.stream.empty());
  EXPECT_EQ(a.out.stream, b.out.stream);
}

// The QP changes from row to row: cu_qp_delta, the QP map that deblocking
// reads and the chroma QPs must all agree with what the decoders derive.
const ConformanceCase kRateCases[] = {
    {.content = ClipContent::kMoving,
     .width = 200,
     .height = 264,
     .frames = 12,
     .pattern = "IBBP",
     .qp = 30,
     .wpp = 1,
     .threads = 4,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 0,
     .bit_rate = 150000,
     .max_bit_rate = 200000},
    {.content = ClipContent::kTestsrc2,
     .width = 264,
     .height = 200,
     .frames = 12,
     .pattern = "IPPP",
     .qp = 30,
     .wpp = 0,
     .threads = 1,
     .scaling_list = 0,
     .preset = 3,
     .deblocking = 1,
     .sao = 0,
     .bit_rate = 100000,
     .max_bit_rate = 120000},
    {.content = ClipContent::kMandelbrot,
     .width = 200,
     .height = 264,
     .frames = 10,
     .pattern = "IBBBP",
     .qp = 30,
     .wpp = 0,
     .threads = 3,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 1,
     .bit_rate = 300000,
     .max_bit_rate = 0},
    {.content = ClipContent::kLavfiNoise,
     .width = 136,
     .height = 264,
     .frames = 8,
     .pattern = "IBBP",
     .qp = 30,
     .wpp = 1,
     .threads = 2,
     .scaling_list = 1,
     .preset = 8,
     .deblocking = 1,
     .sao = 1,
     .bit_rate = 400000,
     .max_bit_rate = 500000},
    {.content = ClipContent::kText,
     .width = 1280,
     .height = 720,
     .frames = 4,
     .pattern = "IBBP",
     .qp = 30,
     .wpp = 1,
     .threads = 8,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 0,
     .bit_rate = 2000000,
     .max_bit_rate = 2500000},
    {.content = ClipContent::kMoving,
     .width = 200,
     .height = 264,
     .frames = 11,
     .pattern = "IBBBBP",
     .qp = 30,
     .wpp = 1,
     .threads = 3,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 1,
     .bpyramid = 1,
     .bit_rate = 200000,
     .max_bit_rate = 250000},
};

class RateConformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(RateConformance, EveryDecoderGivesTheReconstruction) { EXPECT_EQ(run_conformance_case(GetParam()), ""); }

INSTANTIATE_TEST_SUITE_P(Ci, RateConformance, ::testing::ValuesIn(kRateCases),
                         [](const ::testing::TestParamInfo<ConformanceCase>& i) { return case_name(i.param); });

// Row QPs that jump by up to six either way from row to row and picture to
// picture, so that CTUs with and without coded residual meet every kind of
// change: cu_qp_delta, the QP prediction, the QP map that deblocking reads,
// the chroma QPs and lambdas must all follow what the decoders derive.
struct RowQpCase {
  ClipContent content;
  int width, height, frames;
  const char* pattern;
  int wpp, threads, sao;
};
std::string row_qp_name(const RowQpCase& c) {
  return std::string(clip_content_name(c.content)) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         "_" + c.pattern + (c.wpp ? "_wpp" : "_rows") + "_t" + std::to_string(c.threads) + (c.sao ? "_sao" : "");
}
void PrintTo(const RowQpCase& c, std::ostream* os) { *os << row_qp_name(c); }

int jumping_row_qp(void* user, int32_t poc, int32_t row, int32_t qp) {
  // Within 20..45 every change stays inside the cu_qp_delta range.
  const int changed = std::clamp(qp + (row * 5 + poc * 3) % 13 - 6, 20, 45);
  if (changed != qp) static_cast<std::atomic<int>*>(user)->fetch_add(1);
  return changed;
}

class RowQpConformance : public ::testing::TestWithParam<RowQpCase> {};

TEST_P(RowQpConformance, EveryDecoderGivesTheReconstruction) {
  const RowQpCase& c = GetParam();
  std::string error;
  const Clip clip = make_clip(c.content, c.width, c.height, c.frames, &error);
  ASSERT_EQ(clip.frames.size(), size_t(c.frames)) << error;
  EncodeSettings s;
  s.pattern = c.pattern;
  s.width = c.width;
  s.height = c.height;
  s.frames = c.frames;
  s.threads = c.threads;
  s.wpp = c.wpp;
  s.deblocking = 1;
  s.sao = c.sao;
  s.bit_rate = 300000;
  s.max_bit_rate = 300000;
  s.source = &clip;
  std::atomic<int> changed{0};
  s.before_open = [&changed](zbhevc::EncoderContext* context) {
    context->seams.user = &changed;
    context->seams.row_qp = jumping_row_qp;
  };
  const EncodeOutcome out = encode_frames(s);
  ASSERT_TRUE(out.opened);
  EXPECT_GT(changed.load(), c.frames * 2);
  ASSERT_EQ(out.units.size(), size_t(c.frames));
  EXPECT_EQ(decode_and_compare(row_qp_name(c), out), "");
}

const RowQpCase kRowQpCases[] = {
    {.content = ClipContent::kMoving,
     .width = 200,
     .height = 328,
     .frames = 8,
     .pattern = "IBBP",
     .wpp = 1,
     .threads = 4,
     .sao = 0},
    {.content = ClipContent::kTestsrc2,
     .width = 264,
     .height = 264,
     .frames = 7,
     .pattern = "IPPP",
     .wpp = 0,
     .threads = 1,
     .sao = 1},
    {.content = ClipContent::kMandelbrot,
     .width = 136,
     .height = 392,
     .frames = 9,
     .pattern = "IBBBP",
     .wpp = 0,
     .threads = 3,
     .sao = 0},
    {.content = ClipContent::kGradient,
     .width = 72,
     .height = 328,
     .frames = 6,
     .pattern = "IBBP",
     .wpp = 1,
     .threads = 2,
     .sao = 1},
};
INSTANTIATE_TEST_SUITE_P(Ci, RowQpConformance, ::testing::ValuesIn(kRowQpCases),
                         [](const ::testing::TestParamInfo<RowQpCase>& i) { return row_qp_name(i.param); });

}  // namespace
}  // namespace zbhevc_test
