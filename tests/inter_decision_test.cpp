// The inter decision end to end and in its parts: motion is found (a picture
// panned by a quarter-sample vector codes in a fraction of the bits of its I
// picture and decodes to the reconstruction), and the partition shapes tried
// by CU size and settings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/cu_modes.h"
#include "analysis/inter_cu_decision.h"
#include "analysis/inter_search_context.h"
#include "support/clip_source.h"
#include "support/encoder_run.h"
#include "support/inter_cu_fixture.h"

namespace zbhevc_test {
namespace {

TEST(InterDecision, PanningPictureCodesInAFractionOfItsIPicture) {
  const Clip clip = make_clip(ClipContent::kPan, 200, 136, 4);
  ASSERT_EQ(clip.frames.size(), 4u);
  for (int preset : {3, 8}) {
    EncodeSettings s;
    s.pattern = "IPPP";
    s.width = clip.width;
    s.height = clip.height;
    s.frames = 4;
    s.threads = 2;
    s.preset = preset;
    s.qp_i = s.qp_p = s.qp_b = 27;
    s.source = &clip;
    const EncodeOutcome out = encode_frames(s);
    ASSERT_EQ(out.units.size(), 4u);
    for (size_t i = 1; i < out.units.size(); ++i)
      EXPECT_LT(out.units[i].size() * 6, out.units[0].size())
          << "preset " << preset << ": P picture " << i << " " << out.units[i].size() << " bytes, I picture "
          << out.units[0].size();
    EXPECT_EQ(decode_and_compare("pan_preset" + std::to_string(preset), out), "");
  }
}

// A full decision leaves the CU's estimator at its entry state. One that
// reports its winner in place has left exactly what coding the winner again
// produces: the same cost, estimator state, reconstruction, coefficients and
// maps; the caller skips that coding. One whose winner a later shape
// overwrote, or whose winner has coded residual (an intra try codes over it
// next), keeps that coding: putting it back over whatever the buffers hold
// then leaves the same as coding the winner again.
TEST(InterDecision, WinnerInPlaceOrKeptIsWhatCodingItAgainLeaves) {
  using namespace zbhevc;
  struct Case {
    const char* name;
    SliceType type;
    int qp;
    bool temporal;  // the collocated picture moved as the reference: merge finds the motion
    int size = 32;
  };
  const Case cases[] = {
      {.name = "P_qp22", .type = SliceType::kP, .qp = 22, .temporal = false},
      {.name = "P_qp30", .type = SliceType::kP, .qp = 30, .temporal = false},
      {.name = "P_qp37_temporal", .type = SliceType::kP, .qp = 37, .temporal = true},
      {.name = "B_qp22", .type = SliceType::kB, .qp = 22, .temporal = false},
      {.name = "B_qp30", .type = SliceType::kB, .qp = 30, .temporal = false},
      {.name = "B_qp37_temporal", .type = SliceType::kB, .qp = 37, .temporal = true},
      {.name = "P_qp22_8x8", .type = SliceType::kP, .qp = 22, .temporal = false, .size = 8},
      {.name = "B_qp27_16x16", .type = SliceType::kB, .qp = 27, .temporal = false, .size = 16},
      {.name = "P_qp27_64x64", .type = SliceType::kP, .qp = 27, .temporal = false, .size = 64},
  };
  int in_place = 0, kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = std::make_unique<InterCuFixture>(c.type, c.qp, uint8_t(0));
    if (c.temporal) f->set_collocated_motion(-12, -4, 2);  // the list-0 distance
    CuCandidate* cu = f->first_32x32();
    if (c.size != 32) {
      const int depth = c.size == 64 ? 0 : c.size == 16 ? 2 : 3;
      cu = &f->w->candidates[depth];
      *cu = f->w->candidates[0];
      cu->size = uint8_t(c.size);
      cu->depth = uint8_t(depth);
    }
    const int n = c.size;
    const CabacEstimator entry = cu->estimator;
    InterCuOutcome outcome;
    const double cost = c.type == SliceType::kB ? decide_inter_cu_b(f->inter.get(), cu, &outcome)
                                                : decide_inter_cu_p(f->inter.get(), cu, &outcome);
    ASSERT_NE(cost, kCostNotAvailable);
    // Shapes are priced on copies: the CU's record keeps the entry state,
    // which the caller prices the intra try and any coding again from.
    EXPECT_EQ(cu->estimator.estimated_bits, entry.estimated_bits);
    EXPECT_EQ(cu->estimator.residual_coded, entry.residual_coded);
    EXPECT_EQ(std::memcmp(cu->estimator.contexts.state, entry.contexts.state, sizeof(entry.contexts.state)), 0);
    const bool keeps = !outcome.in_place || cu->rqt_root_cbf == 1;
    struct State {
      std::vector<uint8_t> rec[3], cbf;
      std::vector<int16_t> coeff[3], mv[2];
      uint8_t rqt_root_cbf, cu_skip_flag, luma_tu_cbf[4];
    };
    auto state = [&] {
      State st;
      for (int i = 0; i < 3; ++i) st.rec[i] = f->rec[i], st.coeff[i] = f->coeff[i];
      for (int l = 0; l < 2; ++l) st.mv[l] = f->mv[l];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) st.cbf.push_back(f->record.cbf_luma[padded_index_xy(x, y)]);
      for (int i = 0; i < 64; ++i) st.cbf.push_back(f->record.cbf_cb[i]), st.cbf.push_back(f->record.cbf_cr[i]);
      st.rqt_root_cbf = cu->rqt_root_cbf;
      st.cu_skip_flag = cu->cu_skip_flag;
      std::memcpy(st.luma_tu_cbf, cu->luma_tu_cbf, 4);
      return st;
    };
    auto expect_same = [](const State& got, const State& want) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got.rec[i], want.rec[i]) << "reconstruction " << i;
        EXPECT_EQ(got.coeff[i], want.coeff[i]) << "levels " << i;
      }
      EXPECT_EQ(got.mv[0], want.mv[0]);
      EXPECT_EQ(got.mv[1], want.mv[1]);
      EXPECT_EQ(got.cbf, want.cbf);
      EXPECT_EQ(got.rqt_root_cbf, want.rqt_root_cbf);
      EXPECT_EQ(got.cu_skip_flag, want.cu_skip_flag);
      EXPECT_EQ(std::memcmp(got.luma_tu_cbf, want.luma_tu_cbf, 4), 0);
    };
    const State left = state();
    CabacEstimator again = entry;
    EXPECT_EQ(compute_cu_rd_cost(f->w.get(), cu, &again), cost);
    EXPECT_EQ(again.estimated_bits, outcome.after.estimated_bits);
    EXPECT_EQ(again.residual_coded, outcome.after.residual_coded);
    EXPECT_EQ(std::memcmp(again.contexts.state, outcome.after.contexts.state, sizeof(again.contexts.state)), 0);
    const State coded = state();
    if (outcome.in_place) {
      ++in_place;
      expect_same(left, coded);
    }
    if (!keeps) continue;
    ++kept;
    // Another coding over the CU's part of the buffers, records and maps.
    for (int i = 0; i < 3; ++i) {
      const int m = i ? n / 2 : n, stride = i ? 32 : 64;
      for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
          f->rec[i][size_t(y * stride + x)] = uint8_t(0x5A + x);
          f->coeff[i][size_t(y * stride + x)] = int16_t(7 - y);
        }
    }
    for (int y = 0; y < n / 4; ++y)
      for (int x = 0; x < n / 4; ++x) {
        for (int l = 0; l < 2; ++l) f->mv[l][size_t(2 * (y * 16 + x))] = int16_t(-3);
        f->record.cbf_luma[padded_index_xy(x, y)] = uint8_t((x + y) & 1);
      }
    for (int y = 0; y < n / 8; ++y)
      for (int x = 0; x < n / 8; ++x) f->record.cbf_cb[y * 8 + x] = f->record.cbf_cr[y * 8 + x] = 1;
    cu->rqt_root_cbf = 1;
    cu->cu_skip_flag = 1;
    std::memset(cu->luma_tu_cbf, 1, 4);
    ASSERT_TRUE(restore_inter_winner(f->inter.get(), cu, &outcome));
    const State restored = state();
    expect_same(restored, coded);
  }
  EXPECT_GT(in_place, 0);
  EXPECT_GT(kept, 0);
}

// With list 0 unusable (a RASL picture) a B decision searches list 1 alone;
// what earlier CUs left in the list-0 fields of the candidate records must
// not change it, since the pool worker that decides a CU varies from run to
// run. Here the list-1 search lands on its temporal predictor without
// residual, which ends the decision after 2Nx2N.
TEST(InterDecision, ListOneOnlyDecisionIgnoresLeftoverListZeroVectors) {
  using namespace zbhevc;
  struct Result {
    double cost;
    bool in_place;
    uint8_t part_mode, last_shape_tried, inter_dir;
    uint32_t mv_l1;
  };
  auto decide = [](uint32_t leftover) {
    auto f = std::make_unique<InterCuFixture>(SliceType::kB, 37, uint8_t(0));
    f->refs.list0_usable = 0;
    f->set_collocated_motion(-12, -4, 2 - 4);  // the list-1 distance
    CuCandidate* cu = f->first_32x32();
    for (CuCandidate* c : {cu, f->inter->scratch})
      for (int i = 0; i < 4; ++i) {
        c->mv_l0[i] = leftover;
        c->mvp_l0[i] = leftover ? leftover ^ 1u : 0;
      }
    InterCuOutcome outcome;
    const double cost = decide_inter_cu_b(f->inter.get(), cu, &outcome);
    return Result{cost, outcome.in_place, cu->part_mode, f->record.part_mode[0], cu->inter_dir[0], cu->mv_l1[0]};
  };
  const Result clean = decide(0), stale = decide(pack_mv(5, -3));
  EXPECT_EQ(clean.inter_dir, 1);
  EXPECT_EQ(clean.mv_l1, pack_mv(-12, -4));
  EXPECT_EQ(clean.part_mode, PART_2Nx2N);
  EXPECT_EQ(clean.last_shape_tried, PART_2Nx2N);
  EXPECT_EQ(stale.cost, clean.cost);
  EXPECT_EQ(stale.in_place, clean.in_place);
  EXPECT_EQ(stale.part_mode, clean.part_mode);
  EXPECT_EQ(stale.last_shape_tried, clean.last_shape_tried);
  EXPECT_EQ(stale.inter_dir, clean.inter_dir);
  EXPECT_EQ(stale.mv_l1, clean.mv_l1);
}

// The decision moves only the modes and the winner's own square of
// prediction between its two records: what either record's prediction
// planes held before changes nothing, and the square left in the CU's record
// is the prediction of the winning motion. With the collocated motion found
// by merge and no residual the decision ends after 2Nx2N, whose winner was
// priced in the second record while the first keeps what it held.
TEST(InterDecision, WinnerPredictionIsThatOfItsMotionWhateverTheRecordsHeld) {
  using namespace zbhevc;
  struct Case {
    const char* name;
    SliceType type;
    int qp;
    bool temporal;
  };
  const Case cases[] = {{.name = "P_qp22", .type = SliceType::kP, .qp = 22, .temporal = false},
                        {.name = "P_qp37_temporal", .type = SliceType::kP, .qp = 37, .temporal = true},
                        {.name = "B_qp37_temporal", .type = SliceType::kB, .qp = 37, .temporal = true}};
  auto square = [](const CuCandidate* c) {
    std::vector<uint8_t> v;
    for (int y = 0; y < c->size; ++y)
      for (int x = 0; x < c->size; ++x) v.push_back(c->pred_luma[(c->y + uint32_t(y)) * 64 + c->x + uint32_t(x)]);
    for (const uint8_t* plane : {c->pred_cb, c->pred_cr})
      for (int y = 0; y < c->size / 2; ++y)
        for (int x = 0; x < c->size / 2; ++x)
          v.push_back(plane[(c->y / 2 + uint32_t(y)) * 32 + c->x / 2 + uint32_t(x)]);
    return v;
  };
  int from_second_record = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double costs[2];
    std::vector<uint8_t> rec[2];
    for (int run = 0; run < 2; ++run) {
      auto f = std::make_unique<InterCuFixture>(c.type, c.qp, uint8_t(0));
      if (c.temporal) f->set_collocated_motion(-12, -4, 2);
      CuCandidate* cu = f->first_32x32();
      const uint8_t stale[2] = {uint8_t(run ? 0xEE : 0x00), uint8_t(run ? 0x11 : 0x00)};
      for (int r = 0; r < 2; ++r) {
        CuCandidate* record = r ? f->inter->scratch : cu;
        std::memset(record->pred_luma, stale[r], sizeof record->pred_luma);
        std::memset(record->pred_cb, stale[r], sizeof record->pred_cb);
        std::memset(record->pred_cr, stale[r], sizeof record->pred_cr);
      }
      costs[run] =
          c.type == SliceType::kB ? decide_inter_cu_b(f->inter.get(), cu) : decide_inter_cu_p(f->inter.get(), cu);
      ASSERT_NE(costs[run], kCostNotAvailable);
      rec[run] = f->rec[0];
      auto again = std::make_unique<CuCandidate>(*cu);
      motion_compensate_cu(f->inter.get(), again.get());
      EXPECT_EQ(square(cu), square(again.get()));
      if (run == 0 && f->record.part_mode[0] == PART_2Nx2N) ++from_second_record;
    }
    EXPECT_EQ(costs[1], costs[0]);
    EXPECT_EQ(rec[1], rec[0]);
  }
  EXPECT_GT(from_second_record, 0);
}

struct ShapeCase {
  const char* name;
  int size;
  uint8_t fast;
  uint8_t amp;
  std::vector<uint8_t> shapes;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class PartitionShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PartitionShapes, AreTriedInOrder) {
  using namespace zbhevc;
  const ShapeCase& c = GetParam();
  InterSliceReferences refs;
  refs.amp_enabled = c.amp;
  refs.log2_min_cu_size = 3;
  auto ctx = std::make_unique<InterSearchContext>();
  init_inter_search_context(ctx.get());
  ctx->refs = &refs;
  ctx->fast = c.fast;
  uint8_t shapes[8];
  const int n = list_partition_candidates(ctx.get(), shapes, c.size);
  EXPECT_EQ(std::vector<uint8_t>(shapes, shapes + n), c.shapes);
}

using namespace zbhevc;
INSTANTIATE_TEST_SUITE_P(
    Sizes, PartitionShapes,
    ::testing::Values(
        ShapeCase{.name = "cu64_amp",
                  .size = 64,
                  .fast = 0,
                  .amp = 1,
                  .shapes = {PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N}},
        ShapeCase{.name = "cu16_no_amp", .size = 16, .fast = 0, .amp = 0, .shapes = {PART_2Nx2N, PART_2NxN, PART_Nx2N}},
        // At the minimum size there are no asymmetric shapes, and inter NxN
        // is never tried.
        ShapeCase{.name = "cu8_minimum", .size = 8, .fast = 0, .amp = 1, .shapes = {PART_2Nx2N, PART_2NxN, PART_Nx2N}},
        ShapeCase{.name = "cu32_fast", .size = 32, .fast = 1, .amp = 1, .shapes = {PART_2Nx2N}}),
    [](const ::testing::TestParamInfo<ShapeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zbhevc_test
