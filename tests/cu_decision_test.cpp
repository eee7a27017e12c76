// Rules of the CU decision that a decoded stream does not show by itself:
// the most probable modes and the chroma mode coding, the commit's maps, the
// depth-range prediction, the tie rules, the unavailable 64x64 intra CU, and
// that the rate state carried out of a CTU is exactly the state of pricing
// the CTU's final syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/cu_commit.h"
#include "analysis/cu_decision_records.h"
#include "analysis/cu_modes.h"
#include "analysis/cu_quadtree.h"
#include "analysis/intra_cu_decision.h"
#include "analysis/intra_luma_decision.h"
#include "analysis/intra_search_context.h"
#include "bitstream/cabac_estimator.h"
#include "bitstream/ctu_syntax_writer.h"
#include "encoder/ctu_row_pipeline.h"
#include "encoder/encoder_config.h"
#include "encoder/frame_context.h"
#include "encoder/picture_store.h"
#include "kernels/tu_coding.h"
#include "support/cabac_params.h"
#include "support/ctu_decision_harness.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

// Log2 of the CTU size, so a CTU is 64x64 samples or 16x16 units of 4x4 samples. The tests index
// units inside a CTU as uy * 16 + ux.
constexpr int kLog2Ctu = 6;

// One 64x64 CTU at the picture origin with its record, coefficient planes,
// motion maps, a bound workspace and intra context, over planes of one
// value (or of a caller's filling).
struct CtuFixture {
  static constexpr int kStride = 128;  // two CTUs wide: room for a picture-map stride
  CtuDecisionSettings settings{};
  CtuDecisionTask task{};
  std::unique_ptr<CuDecisionWorkspace> w = std::make_unique<CuDecisionWorkspace>();
  std::unique_ptr<IntraSearchContext> intra = std::make_unique<IntraSearchContext>();
  CtuSyntaxRecord record{};
  CabacWriter row{};
  CtuWriteParams params{};
  std::vector<int16_t> coeff_y = std::vector<int16_t>(64 * 64), coeff_cb = std::vector<int16_t>(32 * 32),
                       coeff_cr = std::vector<int16_t>(32 * 32);
  // The picture-level motion maps hold one entry per 4x4 unit: 128 / 4 = 32 per row over 64 / 4 =
  // 16 rows, with an x, y pair per unit in the vector maps. The fillings 7 and 9 are markers that
  // let a test see whether an entry was overwritten.
  std::vector<uint8_t> ref_idx_l0 = std::vector<uint8_t>(32 * 16, 7), ref_idx_l1 = std::vector<uint8_t>(32 * 16, 7);
  std::vector<int16_t> mv_l0 = std::vector<int16_t>(2 * 32 * 16, 9), mv_l1 = std::vector<int16_t>(2 * 32 * 16, 9);
  std::vector<uint8_t> src_y = std::vector<uint8_t>(kStride * 64 + 64), src_c[2],
                       rec_y = std::vector<uint8_t>(kStride * 64 + 64), rec_c[2];

  // The setup order matters: the settings are complete before the workspace and the intra context
  // are bound to them, the CABAC contexts are initialised before the record is given the row
  // state, and the task is filled last, just before setup_ctu_decision reads it.
  CtuFixture(SliceType slice_type, int qp, uint8_t luma_value = 128) {
    // Cb is 100 and Cr is 150 everywhere, so mixing up the two planes changes the samples. The
    // reconstruction starts at 0, which differs from both.
    for (int c = 0; c < 2; ++c) {
      src_c[c].assign(kStride / 2 * 32 + 64, uint8_t(100 + 50 * c));
      rec_c[c].assign(kStride / 2 * 32 + 64, 0);
    }
    std::fill(src_y.begin(), src_y.end(), luma_value);
    settings.slice_type = slice_type;
    settings.picture_width = kStride;
    settings.picture_height = 64;
    settings.strong_intra_smoothing = 0;
    settings.luma_stride = kStride;
    settings.chroma_stride = kStride / 2;
    settings.motion_map_stride = 32;
    params = cabac_params(slice_type, qp);
    params.max_transform_hierarchy_depth_intra = 1;
    params.max_transform_hierarchy_depth_inter = 1;
    params.pic_width = kStride;
    params.pic_height = 64;
    params.motion_map_stride = 32;
    cabac_writer_start(&params, &row, nullptr, 0);
    init_cabac_contexts(&params, &row, 0);
    alloc_ctu_syntax_record(&record, kLog2Ctu);
    record.ref_idx_l0 = ref_idx_l0.data();
    record.ref_idx_l1 = ref_idx_l1.data();
    record.mv_l0 = mv_l0.data();
    record.mv_l1 = mv_l1.data();
    init_cu_decision_workspace(w.get(), 0);
    bind_cu_decision_workspace(w.get(), &settings);
    init_intra_search_context(intra.get());
    bind_intra_search_context(intra.get(), &settings, w.get());
    CtuNeighbours nb{};
    init_ctu_syntax_record(&record, &nb, slice_type, qp, &row, coeff_y.data(), coeff_cb.data(), coeff_cr.data());
    task.settings = &settings;
    // The previous QP equals the slice QP, so by default a CTU starts without a QP difference; a
    // test that needs to tell the two apart changes the workspace's predictor.
    task.qp_y_prev = qp;
    task.qp = qp;
    task.source[0] = src_y.data();
    task.source[1] = src_c[0].data();
    task.source[2] = src_c[1].data();
    task.recon[0] = rec_y.data();
    task.recon[1] = rec_c[0].data();
    task.recon[2] = rec_c[1].data();
    task.record = &record;
    task.coeff[0] = coeff_y.data();
    task.coeff[1] = coeff_cb.data();
    task.coeff[2] = coeff_cr.data();
    task.estimator = &row;
    setup_ctu_decision(w.get(), &task);
  }
  // With this destructor and the unique_ptr members the fixture can be neither copied nor moved,
  // so the task's pointers to the fixture's own record, row state and planes stay valid for its
  // lifetime.
  ~CtuFixture() { free_ctu_syntax_record(&record); }

  // The padded maps have a border for the neighbouring CTUs, so a coordinate of -1 is valid too;
  // the depth-range test writes its neighbour depths there.
  uint8_t padded(const uint8_t* map, int ux, int uy) const { return map[padded_index_xy(ux, uy)]; }
};

TEST(IntraMpm, DerivationTable) {
  struct Case {
    int left, above;
    uint8_t expected[3];
  };
  // Different neighbours come first, left before above, and the third entry is the first of 0, 1,
  // 26 not yet used. Equal neighbours below 2 give 0, 1, 26. Equal angular ones give the mode and
  // its two neighbours, wrapping within the angular range: for mode 2 the lower neighbour is 2 +
  // (2 + 29) % 32 = 33, and for mode 34 the upper one is 2 + (34 - 1) % 32 = 3.
  const Case cases[] = {
      {.left = 1, .above = 1, .expected = {0, 1, 26}},    {.left = 0, .above = 1, .expected = {0, 1, 26}},
      {.left = 0, .above = 0, .expected = {0, 1, 26}},    {.left = 10, .above = 26, .expected = {10, 26, 0}},
      {.left = 26, .above = 10, .expected = {26, 10, 0}}, {.left = 0, .above = 26, .expected = {0, 26, 1}},
      {.left = 1, .above = 0, .expected = {1, 0, 26}},    {.left = 2, .above = 2, .expected = {2, 33, 3}},
      {.left = 34, .above = 34, .expected = {34, 33, 3}}, {.left = 18, .above = 18, .expected = {18, 17, 19}},
      {.left = 3, .above = 3, .expected = {3, 2, 4}},     {.left = 1, .above = 26, .expected = {1, 26, 0}},
  };
  // Three rows of a 32-wide map. The entry under test is at offset 64, so its left neighbour is
  // map[63] and the one above is map[32].
  uint8_t map[96];
  for (const Case& c : cases) {
    std::memset(map, 1, sizeof(map));
    uint8_t* entry = map + 64;
    entry[-1] = uint8_t(c.left);
    entry[-32] = uint8_t(c.above);
    uint8_t out[3];
    derive_intra_mpm(entry, out);
    EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(c.expected, c.expected + 3))
        << "left " << c.left << " above " << c.above;
  }
}

// The decision's MPMs must be the ones the syntax writer codes against, for
// every pair of neighbouring modes.
TEST(IntraMpm, AgreesWithTheWriterForEveryNeighbourPair) {
  CtuSyntaxRecord r{};
  alloc_ctu_syntax_record(&r, kLog2Ctu);
  // Both neighbours have to count as intra, because a neighbour that is not intra is replaced by
  // DC in the derivation and its stored mode would then have no effect.
  std::memset(r.pred_mode, MODE_INTRA, 32 * 18);
  // The unit lies away from the CTU's top row on purpose: a neighbour above the CTU also counts as
  // DC, which would hide the mode written there.
  const int unit = 2 * 16 + 3;  // (3, 2) inside the CTU
  const int p = padded_index(kLog2Ctu, unit);
  for (int a = 0; a < 35; ++a)
    for (int b = 0; b < 35; ++b) {
      r.intra_mode[p - 1] = uint8_t(a);
      r.intra_mode[p - 32] = uint8_t(b);
      int writer[3];
      intra_luma_mpm_candidates(&r, unit, writer);
      uint8_t ours[3];
      derive_intra_mpm(r.intra_mode + p, ours);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(int(ours[k]), writer[k]) << a << " " << b;
    }
  free_ctu_syntax_record(&r);
}

TEST(ChromaMode, CodedValueTable) {
  struct Case {
    int index, luma, coded;
  };
  // Index 0 to 3 stand for modes 0, 26, 10 and 1, and index 4 for the luma mode. A listed mode
  // equal to the luma mode is coded as 4, so index 1 with luma 26 gives 4. Index 4 then becomes
  // mode 34 and takes the freed value, so with luma 26 it is coded as 1.
  const Case cases[] = {
      {.index = 4, .luma = 26, .coded = 1}, {.index = 1, .luma = 26, .coded = 4}, {.index = 4, .luma = 1, .coded = 3},
      {.index = 4, .luma = 0, .coded = 0},  {.index = 4, .luma = 10, .coded = 2}, {.index = 0, .luma = 0, .coded = 4},
      {.index = 3, .luma = 1, .coded = 4},  {.index = 2, .luma = 10, .coded = 4}, {.index = 0, .luma = 18, .coded = 0},
      {.index = 4, .luma = 18, .coded = 4}, {.index = 1, .luma = 18, .coded = 1}, {.index = 2, .luma = 26, .coded = 2},
      {.index = 3, .luma = 0, .coded = 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chroma_coded_value(c.index, c.luma), c.coded) << "index " << c.index << " luma " << c.luma;
}

// Decoding each coded value with the standard's Table 8-2 gives back the
// mode the candidate predicted with.
TEST(ChromaMode, CodedValueDecodesToTheCandidateMode) {
  const int listed[4] = {0, 26, 10, 1};
  for (int luma = 0; luma < 35; ++luma)
    for (int index = 0; index < 5; ++index) {
      const int v = chroma_coded_value(index, luma);
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 4);
      // Value 4 means the luma mode, and a listed mode that equals the luma mode is read as 34.
      // For luma 10 and index 4 the coded value is 2, listed[2] is 10, and the result is 34.
      const int decoded = v == 4 ? luma : (listed[v] == luma ? 34 : listed[v]);
      EXPECT_EQ(decoded, chroma_candidate_mode(index, luma)) << "luma " << luma << " index " << index;
    }
}

TEST(CuCost, ChromaWeights) {
  // The weights are 2 to the power (QP - QpC) / 3, rounded: QP 39 maps to chroma QP 35, and
  // 2^(4/3) gives 2.52. The rows hold both ends of each step, so a step shifted by one QP fails.
  const struct {
    int qp;
    double w;
  } sse[] = {{.qp = 0, .w = 1.0},    {.qp = 29, .w = 1.0},   {.qp = 30, .w = 1.26},  {.qp = 34, .w = 1.26},
             {.qp = 35, .w = 1.587}, {.qp = 36, .w = 1.587}, {.qp = 37, .w = 2.0},   {.qp = 38, .w = 2.0},
             {.qp = 39, .w = 2.52},  {.qp = 40, .w = 2.52},  {.qp = 41, .w = 3.175}, {.qp = 42, .w = 3.175},
             {.qp = 43, .w = 4.0},   {.qp = 51, .w = 4.0}};
  // The comparison of doubles is exact, so the function must return these rounded constants;
  // computing the power at run time would not match.
  for (const auto& c : sse) EXPECT_EQ(chroma_sse_weight(c.qp), c.w) << c.qp;
  // The second argument scales the value chosen by the QP, here 0.0001 doubled. The last two
  // checks show that the value is looked up by the chroma QP, not by the luma QP passed in.
  EXPECT_EQ(chroma_rate_weight(0, 2.0), 0.0001 * 2.0);
  EXPECT_EQ(chroma_rate_weight(1, 1.0), 0.786);
  EXPECT_EQ(chroma_rate_weight(51, 1.0), 2.6102);  // QpC(51) = 45
  EXPECT_EQ(chroma_rate_weight(30, 1.0), 2.3996);  // QpC(30) = 29
}

TEST(SplitRule, MarginAndUnavailableCost) {
  // A split has to be cheaper by more than 0.0001. Equal costs, and a gain of exactly the margin,
  // keep the unsplit CU, so rounding noise in the sums cannot flip the choice.
  EXPECT_FALSE(split_is_better(10.0, 10.0));
  EXPECT_FALSE(split_is_better(10.0, 10.0 - 0.00005));
  EXPECT_FALSE(split_is_better(10.0, 10.0 - 0.0001));
  EXPECT_TRUE(split_is_better(10.0, 10.0 - 0.0002));
  EXPECT_FALSE(split_is_better(10.0, 11.0));
  // A CU that could not be priced must lose to a split of whatever realistic cost, even one as
  // large as 5e9; otherwise a 64x64 intra CU could be kept.
  EXPECT_TRUE(split_is_better(kCostNotAvailable, 5e9));
}

TEST(DepthRange, FromTheNeighbourDepths) {
  struct Case {
    int above, left, above_left;
    int start, max, fast_start, fast_max;
  };
  // In these rows the start is one less than the smaller of the above and left depths, but at
  // least 0: depths 3 and 2 give 1. The above-left depth affects only the maximum. The full
  // decision stops at 2 when all three are 0 and otherwise goes to 3; the fast one stops at 1, 2
  // or 3 as the three depths add up to 0, 1 or more.
  const Case cases[] = {
      {.above = 0, .left = 0, .above_left = 0, .start = 0, .max = 2, .fast_start = 0, .fast_max = 1},
      {.above = 0, .left = 0, .above_left = 1, .start = 0, .max = 3, .fast_start = 0, .fast_max = 2},
      {.above = 1, .left = 0, .above_left = 0, .start = 0, .max = 3, .fast_start = 0, .fast_max = 2},
      {.above = 1, .left = 1, .above_left = 0, .start = 0, .max = 3, .fast_start = 0, .fast_max = 3},
      {.above = 1, .left = 1, .above_left = 1, .start = 0, .max = 3, .fast_start = 0, .fast_max = 3},
      {.above = 2, .left = 1, .above_left = 1, .start = 0, .max = 3, .fast_start = 0, .fast_max = 3},
      {.above = 2, .left = 2, .above_left = 1, .start = 1, .max = 3, .fast_start = 1, .fast_max = 3},
      {.above = 2, .left = 2, .above_left = 0, .start = 1, .max = 3, .fast_start = 1, .fast_max = 3},
      {.above = 3, .left = 2, .above_left = 2, .start = 1, .max = 3, .fast_start = 1, .fast_max = 3},
      {.above = 3, .left = 3, .above_left = 0, .start = 2, .max = 3, .fast_start = 2, .fast_max = 3},
      {.above = 3, .left = 3, .above_left = 3, .start = 2, .max = 3, .fast_start = 2, .fast_max = 3},
  };
  for (uint8_t fast : {0, 1})
    for (const Case& c : cases) {
      CtuFixture f(SliceType::kI, 30);
      f.w->fast_decision = fast;
      CuCandidate* cu = &f.w->candidates[0];
      // Moves the candidate's CTU away from the picture's top and left edges so that the neighbour
      // depths are used; at the fixture's own origin the whole range would be returned.
      cu->ctu_x = 64;
      cu->ctu_y = 64;
      f.record.depth[padded_index_xy(0, -1)] = uint8_t(c.above);
      f.record.depth[padded_index_xy(-1, 0)] = uint8_t(c.left);
      f.record.depth[padded_index_xy(-1, -1)] = uint8_t(c.above_left);
      // Neither value is a valid depth, so an output the function leaves unwritten fails the
      // checks.
      int start = -1, max = -1;
      predict_cu_depth_range(f.w.get(), cu, &start, &max);
      EXPECT_EQ(start, fast ? c.fast_start : c.start) << c.above << c.left << c.above_left << " fast " << int(fast);
      EXPECT_EQ(max, fast ? c.fast_max : c.max) << c.above << c.left << c.above_left << " fast " << int(fast);
      // In the first CTU row or column every depth is priced.
      cu->ctu_y = 0;
      predict_cu_depth_range(f.w.get(), cu, &start, &max);
      EXPECT_EQ(start, 0);
      EXPECT_EQ(max, 3);
    }
}

TEST(IntraCu, LargerThanTheLargestTuIsNotAvailableAndUntouched) {
  CtuFixture f(SliceType::kI, 30);
  CuCandidate* cu = &f.w->candidates[0];
  ASSERT_EQ(cu->size, 64);
  // The byte copy covers the whole candidate, including its rate state, so any change made before
  // the size is rejected is caught.
  auto before = std::make_unique<CuCandidate>(*cu);
  EXPECT_EQ(decide_intra_cu(f.intra.get(), cu), kCostNotAvailable);
  EXPECT_EQ(std::memcmp(before.get(), cu, sizeof(CuCandidate)), 0);
  // The I-slice decision has to pass the unavailable cost on unchanged, since split_is_better
  // relies on it to force the split of a 64x64 CU.
  EXPECT_EQ(decide_cu_i_slice(f.w.get(), f.intra.get(), 0), kCostNotAvailable);
}

// An NxN sub-block whose winner was the last candidate coded takes that
// coding's levels and reconstruction instead of coding it again; either way
// the sub-blocks must hold exactly what coding their predictions gives. The
// NxN try of an 8x8 CU in an I slice always runs and leaves them in the
// reconstruction, whichever partition wins.
TEST(IntraCu, NxNReconstructionIsTheCodingOfItsPredictions) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    CtuFixture f(SliceType::kI, 30);
    std::mt19937 rng(seed);
    // Textured source: about a quarter of the samples fall in 160 to 223 and the rest in 40 to
    // 103, so the 4x4 blocks have residual to code. The seed makes a failing picture repeatable.
    for (auto& v : f.src_y) v = uint8_t(rng() % 64 + (rng() % 4 == 0 ? 160 : 40));
    for (auto& v : f.rec_y) v = uint8_t(rng());
    // Goes down to the last quadrant at each depth: 32x32 at (32, 32), 16x16 at (48, 48), then 8x8
    // at (56, 56). No quadtree pass runs here, so the rate state is handed from depth to depth by
    // hand.
    for (int d = 1; d <= 3; ++d) {
      f.w->candidates[d].estimator = f.w->candidates[d - 1].estimator;
      setup_sub_cu(f.w.get(), d, 3);
    }
    CuCandidate* cu = &f.w->candidates[3];
    ASSERT_EQ(cu->size, 8);
    ASSERT_NE(decide_intra_cu(f.intra.get(), cu), kCostNotAvailable);
    const int ls = f.intra->luma_stride, ctu = f.w->ctu_size;
    for (int i = 0; i < 4; ++i) {
      const int ox = (i & 1) * 4, oy = (i >> 1) * 4;
      // Codes the stored prediction of this sub-block again into packed 4x4 buffers. The source
      // uses the picture's luma stride, while the predictions lie in a 32-wide buffer.
      uint8_t rec[16];
      int16_t levels[4 * 4];
      code_tu_luma_intra(&f.w->tu, cu->src_luma + oy * ls + ox, f.intra->nxn_pred + oy * 32 + ox, rec, levels, ls, 32,
                         4, 4, 4, nullptr);
      // The levels lie in a CTU-wide plane at the block's position in the CTU, unlike the
      // reconstruction, which uses the picture stride. Block 3 of the CU at (56, 56) starts at
      // (60, 60), which is offset 60 * 64 + 60 = 3900.
      const int16_t* coded = f.w->coeff_luma + (int(cu->y) + oy) * ctu + int(cu->x) + ox;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          ASSERT_EQ(cu->rec_luma[(oy + y) * ls + ox + x], rec[y * 4 + x]) << "seed " << seed << " block " << i;
          ASSERT_EQ(coded[y * ctu + x], levels[y * 4 + x]) << "seed " << seed << " block " << i;
        }
    }
  }
}

// Flat chroma over flat references: every candidate predicts the same
// samples, so all five costs tie and planar (index 0) wins; with luma mode 18
// that is coded as 0.
TEST(IntraChroma, EqualCostsChoosePlanar) {
  for (uint8_t fast : {0, 1}) {
    CtuFixture f(SliceType::kI, 22);
    f.intra->fast_decision = fast;
    CuCandidate* cu = &f.w->candidates[2];
    setup_sub_cu(f.w.get(), 1, 3);
    setup_sub_cu(f.w.get(), 2, 3);  // a 16x16 CU with every neighbour inside the CTU
    // The reconstruction is set to the source value, so every reference sample equals the block
    // and each mode predicts it without error. That makes the costs tie and leaves both coded
    // block flags 0.
    for (int c = 0; c < 2; ++c) std::fill(f.rec_c[c].begin(), f.rec_c[c].end(), f.src_c[c][0]);
    // Mode 18 is not one of the four listed chroma modes, so planar keeps its own coded value 0;
    // with luma mode 0 it would be coded as 4.
    cu->intra_luma_modes[0] = 18;
    // 99 is no chroma mode, so a 0 afterwards must have been written by the decision.
    cu->chroma_mode = 99;
    decide_intra_chroma(f.intra.get(), cu);
    EXPECT_EQ(cu->chroma_mode, 0) << "fast " << int(fast);
    EXPECT_EQ(f.intra->cb_cbf, 0);
    EXPECT_EQ(f.intra->cr_cbf, 0);
  }
}

// A flat CTU codes no residual: the 64x64 CU is split (no 64x64 transform),
// and each 32x32 CU stops there because it has nothing coded.
TEST(Quadtree, FlatCtuStopsAtTheFirstPricedDepth) {
  CtuFixture f(SliceType::kI, 30);
  decide_coding_quadtree(f.w.get(), f.intra.get(), nullptr, 0);
  for (int uy = 0; uy < 16; ++uy)
    for (int ux = 0; ux < 16; ++ux) {
      EXPECT_EQ(f.padded(f.record.depth, ux, uy), 1) << ux << "," << uy;
      EXPECT_EQ(f.padded(f.record.cbf_luma, ux, uy), 0);
    }
  // Reconstructed exactly: the first CU predicts 128 from missing neighbours.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(f.rec_y[size_t(y * CtuFixture::kStride + x)], 128);
}

// The commit is an overwrite: what was committed last is what the maps say,
// for intra and inter CUs, in P slices also in the picture-level maps.
TEST(Commit, MapsDescribeTheLastCommittedMode) {
  CtuFixture f(SliceType::kP, 30);
  CuDecisionWorkspace* w = f.w.get();
  // Unlike the task's QP of 30, so the QP map shows which of the two the commit stored.
  w->qp_predictor = 26;
  setup_sub_cu(w, 1, 1);  // 32x32 at (32, 0)
  CuCandidate* cu = &w->candidates[1];

  // Inter 2NxN: PU 0 uni-L0, PU 1 bi.
  cu->pred_mode = MODE_INTER;
  cu->part_mode = PART_2NxN;
  cu->cu_skip_flag = 0;
  cu->rqt_root_cbf = 1;
  cu->pu_count = 2;
  const uint8_t pw[2] = {32, 32}, ph[2] = {16, 16}, px[2] = {0, 0}, py[2] = {0, 16};
  // Most fields depend on i, so a unit that takes its values from the wrong PU is noticed.
  // Reference index 255 means the list is unused: PU 0 has no L1 reference.
  for (int i = 0; i < 2; ++i) {
    cu->pu_width[i] = pw[i], cu->pu_height[i] = ph[i], cu->pu_x[i] = px[i], cu->pu_y[i] = py[i];
    cu->merge_flag[i] = uint8_t(i), cu->merge_idx[i] = uint8_t(3 * i);
    cu->inter_dir[i] = uint8_t(2 * i);
    cu->ref_idx_l0[i] = 0;
    cu->ref_idx_l1[i] = i ? 0 : 255;
    cu->mvp_l0_flag[i] = 1;
    cu->mvp_l1_flag[i] = 1;
    // A vector is packed with x in the low 16 bits and y in the high 16. The cast to uint16_t
    // keeps the sign bits of a negative component out of the other half. For PU 1 the maps must
    // show x = 13 and y = -5.
    cu->mv_l0[i] = (uint32_t(uint16_t(-5)) << 16) | uint16_t(12 + i);
    // Also set for PU 0, which does not use L1: the commit must store 0 there rather than copy
    // this stale vector.
    cu->mv_l1[i] = 0x00030004u;
    cu->mvp_l0[i] = 0x00010002u;
    cu->mvp_l1[i] = 0x00050006u;
  }
  // The last argument tells whether residual has been coded: with 0 the QP map takes the predictor
  // 26, and with 1, as in the second commit below, the QP 30.
  commit_cu_decision(w, cu, 0);
  const CtuSyntaxRecord& r = f.record;
  for (int uy = 0; uy < 8; ++uy)
    for (int ux = 8; ux < 16; ++ux) {
      const int u = uy * 16 + ux, m = uy * 32 + ux, pu = uy >= 4;
      EXPECT_EQ(f.padded(r.depth, ux, uy), 1);
      EXPECT_EQ(f.padded(r.pred_mode, ux, uy), MODE_INTER);
      EXPECT_EQ(f.padded(r.intra_mode, ux, uy), 1);
      EXPECT_EQ(f.padded(r.qp, ux, uy), 26) << "no residual yet in the CTU: the predictor";
      EXPECT_EQ(r.part_mode[u], PART_2NxN);
      EXPECT_EQ(r.merge_flag[u], pu);
      EXPECT_EQ(r.merge_idx[u], 3 * pu);
      EXPECT_EQ(r.inter_dir[u], 2 * pu);
      EXPECT_EQ(f.ref_idx_l0[size_t(m)], 0);
      EXPECT_EQ(f.ref_idx_l1[size_t(m)], pu ? 0 : 255);
      EXPECT_EQ(f.mv_l0[size_t(2 * m)], 12 + pu);
      EXPECT_EQ(f.mv_l0[size_t(2 * m + 1)], -5);
      EXPECT_EQ(f.mv_l1[size_t(2 * m)], pu ? 4 : 0) << "a uni-predicted PU leaves 0 in the other list";
      EXPECT_EQ(f.mv_l1[size_t(2 * m + 1)], pu ? 3 : 0);
      EXPECT_EQ(r.mvp_l0[2 * u], 2);
      EXPECT_EQ(r.mvp_l0[2 * u + 1], 1);
    }
  EXPECT_EQ(r.rqt_root_cbf[8], 1);
  EXPECT_EQ(f.ref_idx_l0[0], 7) << "outside the CU nothing is written";

  // The same area committed intra NxN quadrants of a 32x32 CU and with
  // coded residual: the maps now describe that.
  cu->pred_mode = MODE_INTRA;
  cu->part_mode = PART_NxN;
  const uint8_t modes[4] = {0, 10, 26, 34};
  std::memcpy(cu->intra_luma_modes, modes, 4);
  cu->chroma_mode = 4;
  commit_cu_decision(w, cu, 1);
  for (int uy = 0; uy < 8; ++uy)
    for (int ux = 8; ux < 16; ++ux) {
      const int m = uy * 32 + ux;
      EXPECT_EQ(f.padded(r.pred_mode, ux, uy), MODE_INTRA);
      EXPECT_EQ(f.padded(r.skip, ux, uy), 0);
      EXPECT_EQ(f.padded(r.qp, ux, uy), 30);
      // The quadrant index is 2 for the lower half plus 1 for the right half: unit (13, 5) belongs
      // to quadrant 3 and must hold mode 34.
      EXPECT_EQ(f.padded(r.intra_mode, ux, uy), modes[(uy >= 4) * 2 + (ux >= 12)]);
      EXPECT_EQ(r.chroma_mode[chroma_index(kLog2Ctu, uy * 16 + ux)], 4);
      EXPECT_EQ(f.ref_idx_l0[size_t(m)], 255) << "an intra CU has no motion";
      EXPECT_EQ(f.ref_idx_l1[size_t(m)], 255);
      EXPECT_EQ(f.mv_l0[size_t(2 * m)], 12 + (uy >= 4)) << "vectors are left as they were";
    }
}

// Pricing the final syntax of each decided CTU from the row state it started
// from (split flags where the writer codes them, then each coding unit)
// must give exactly the estimator state the decision carries out: the rate
// state always follows the winners.
void estimate_final_quadtree(CabacWriter* e, const CtuSyntaxRecord* r, int pic_w, int pic_h, int ctu_x, int ctu_y,
                             int x0, int y0, int log2_size, int depth) {
  // Index of the CU's first 4x4 unit in the CTU: an offset of (32, 16) gives 4 * 16 + 8 = 72.
  const int unit = ((y0 - ctu_y) >> 2) * 16 + ((x0 - ctu_x) >> 2);
  const int size = 1 << log2_size;
  // A CU that crosses the picture edge is split without a flag, so split starts as true above 8x8.
  // The flag is priced only for a CU that lies fully inside; at 8x8 there is neither a flag nor a
  // split.
  bool split = log2_size > 3;
  if (x0 + size <= pic_w && y0 + size <= pic_h && log2_size > 3) {
    // The depth map holds the final depth of each unit, so a value greater than the current depth
    // means that this CU was divided further.
    split = r->depth[padded_index(kLog2Ctu, unit)] > depth;
    estimate_split_cu_flag(e, unit, depth, split);
  }
  if (!split) {
    estimate_coding_unit(e, unit, log2_size);
    return;
  }
  // The quadrants must be visited in coding order, because each estimate adapts the contexts that
  // the next one is priced with. Those starting outside the picture have no syntax and are
  // skipped.
  for (int i = 0; i < 4; ++i) {
    const int x1 = x0 + (i & 1) * size / 2, y1 = y0 + (i >> 1) * size / 2;
    if (x1 < pic_w && y1 < pic_h)
      estimate_final_quadtree(e, r, pic_w, pic_h, ctu_x, ctu_y, x1, y1, log2_size - 1, depth + 1);
  }
}

TEST(Quadtree, CarriedRateStateIsThatOfTheFinalSyntax) {
  for (Content content : {Content::kText, Content::kNoise, Content::kGradient})
    for (uint8_t fast : {0, 1}) {
      DecisionCase c;
      c.width = 136;
      c.height = 72;
      c.qp = content == Content::kNoise ? 37 : 22;
      c.content = content;
      c.fast_decision = fast;
      const DecisionPlanes source = make_source(c);
      DecisionPlanes recon;
      int ctus = 0;
      decide_and_write_picture(c, source, &recon, nullptr, [&](const CuDecisionWorkspace& w, const CabacWriter& entry) {
        CabacWriter e = entry;
        // The low 15 bits are the fraction of a bit. Whole bits gathered by earlier CTUs are
        // dropped, as setup_ctu does at the start of a CTU, so both counts begin from the same
        // value.
        e.estimated_bits &= 0x7FFF;
        const CuCandidate& cu = w.candidates[0];
        estimate_final_quadtree(&e, cu.ctu, c.width, c.height, cu.ctu_x, cu.ctu_y, cu.ctu_x, cu.ctu_y, kLog2Ctu, 0);
        // The contexts and the bit count are both compared: equal bits alone could hide a context
        // adapted by a losing candidate.
        EXPECT_EQ(std::memcmp(&e.contexts, &cu.estimator.contexts, sizeof(e.contexts)), 0)
            << content_name(content) << " CTU " << w.ctu_index;
        EXPECT_EQ(e.estimated_bits, cu.estimator.estimated_bits) << content_name(content) << " CTU " << w.ctu_index;
        ++ctus;
      });
      // 136x72 covers 3 by 2 CTUs. The count proves that the callback ran for each of them, as its
      // checks would otherwise pass unseen.
      EXPECT_EQ(ctus, 6);
    }
}

// The row pass prepares a CTU's task from the frame context: its own planes,
// record, coefficients (luma and Cb cleared) and row state, the neighbours
// of its slice, the QP state and the slice's decision settings.
TEST(CtuTask, PreparedFromTheFrameContext) {
  auto config = std::make_unique<EncoderConfig>();
  config->aligned_width = 128;
  config->wpp = 1;
  auto frame = std::make_unique<FrameContext>();
  PictureCoder coder(config.get());
  coder.frame = frame.get();
  coder.slice = &frame->slice;
  SliceState& s = frame->slice;
  s.slice_type = SliceType::kI;
  s.slice_qp = 29;
  s.ctu_columns = 2;
  s.ctu_rows = 2;
  CtuWriteParams& p = frame->write_params;
  p.slice_type = SliceType::kI;
  // The coded width is 120 while the buffers are 128 wide, so CTU column 1 has only 120 - 64 = 56
  // samples.
  p.pic_width = 120;
  p.pic_height = 128;
  p.log2_ctu_size = 6;
  // The 4:2:0 input is one buffer: 16384 luma samples, then 4096 of Cb and 4096 of Cr. The
  // reconstruction is reached through tables of row pointers instead.
  std::vector<uint8_t> input(128 * 128 * 3 / 2), recon_y(128 * 128), recon_c(2 * 64 * 64);
  std::vector<uint8_t*> rows_y(128), rows_cb(64), rows_cr(64);
  for (int y = 0; y < 128; ++y) rows_y[size_t(y)] = recon_y.data() + y * 128;
  for (int y = 0; y < 64; ++y) {
    rows_cb[size_t(y)] = recon_c.data() + y * 64;
    rows_cr[size_t(y)] = recon_c.data() + 64 * 64 + y * 64;
  }
  uint8_t** chroma_tables[2] = {rows_cb.data(), rows_cr.data()};
  frame->recon_luma = rows_y.data();
  frame->recon_chroma = chroma_tables;
  frame->input_luma = input.data();
  frame->input_cb = input.data() + 128 * 128;
  frame->input_cr = input.data() + 128 * 128 + 64 * 64;
  // Each of the four CTUs has 4096 + 2 * 1024 = 6144 levels, laid out as luma, Cb, Cr. The filling
  // of 5 makes the clearing visible.
  std::vector<int16_t> coeff(4 * (64 * 64 + 2 * 32 * 32), 5);
  int16_t* luma_coeff[4];
  int16_t* chroma_pairs[4][2];
  int16_t** chroma_coeff[4];
  for (int i = 0; i < 4; ++i) {
    int16_t* base = &coeff[size_t(i * (64 * 64 + 2 * 32 * 32))];
    luma_coeff[i] = base;
    chroma_pairs[i][0] = base + 64 * 64;
    chroma_pairs[i][1] = base + 64 * 64 + 32 * 32;
    chroma_coeff[i] = chroma_pairs[i];
  }
  frame->luma_coefficients = luma_coeff;
  frame->chroma_coefficients = chroma_coeff;
  std::vector<uint8_t> ref_idx(2 * 32 * 32);
  std::vector<int16_t> mv(2 * 2 * 32 * 32);
  StorablePicture picture{};
  picture.ref_idx_map[0] = ref_idx.data();
  picture.ref_idx_map[1] = ref_idx.data() + 32 * 32;
  picture.mv_map[0] = mv.data();
  picture.mv_map[1] = mv.data() + 2 * 32 * 32;
  frame->picture = &picture;
  CtuSyntaxRecord records[4];
  for (CtuSyntaxRecord& r : records) alloc_ctu_syntax_record(&r, 6);
  CabacWriter row_states[2]{};
  s.ctu_syntax = records;
  s.row_estimator_states = row_states;
  // Five whole bits plus a fraction of 123; only the fraction may remain after the setup.
  row_states[1].estimated_bits = (5 << 15) | 123;
  // Marks that the preceding CTU coded residual, so the QP predictor must be the current QP 31
  // rather than the older 27.
  row_states[1].residual_coded = 1;

  CtuDecisionTask t;
  DecisionQpState qp{.qp_y_prev = 27, .current_qp = 31};
  // With two CTU columns, address 3 is column 3 % 2 = 1 and row 3 / 2 = 1, so it must use the
  // second row's estimator state.
  setup_ctu(&coder, 3, &t, &qp);
  EXPECT_EQ(t.settings, &frame->decision_settings);
  EXPECT_EQ(t.address, 3);
  EXPECT_EQ(t.column, 1);
  EXPECT_EQ(t.row, 1);
  EXPECT_EQ(t.x, 64);
  EXPECT_EQ(t.y, 64);
  EXPECT_EQ(t.width, 56) << "cut at the coded width";
  EXPECT_EQ(t.height, 64);
  EXPECT_EQ(t.qp, 29);
  EXPECT_EQ(t.qp_y_prev, 31) << "past a CTU that coded residual";
  EXPECT_EQ(t.source[0], input.data() + 64 * 128 + 64);
  EXPECT_EQ(t.source[1], frame->input_cb + 32 * 64 + 32);
  EXPECT_EQ(t.source[2], frame->input_cr + 32 * 64 + 32);
  EXPECT_EQ(t.recon[0], recon_y.data() + 64 * 128 + 64);
  EXPECT_EQ(t.recon[2], recon_c.data() + 64 * 64 + 32 * 64 + 32);
  EXPECT_EQ(t.record, &records[3]);
  EXPECT_EQ(t.coeff[0], luma_coeff[3]);
  EXPECT_EQ(t.coeff[2], chroma_pairs[3][1]);
  EXPECT_EQ(t.estimator, &row_states[1]);
  EXPECT_EQ(row_states[1].estimated_bits, 123u) << "only the fraction is kept";
  EXPECT_EQ(std::count(luma_coeff[3], luma_coeff[3] + 64 * 64, 0), 64 * 64);
  EXPECT_EQ(std::count(chroma_pairs[3][0], chroma_pairs[3][0] + 32 * 32, 0), 32 * 32);
  EXPECT_EQ(t.availability.left, 1);
  EXPECT_EQ(t.availability.above, 1);
  EXPECT_EQ(t.availability.above_right, 0) << "last CTU of its row";
  EXPECT_EQ(t.availability.above_left, 1);
  // CTU 2, on the left, now belongs to the same slice, while CTUs 1 and 0, above and above-left,
  // come before its start and may no longer be used.
  frame->slice_first_ctu = 2;  // a slice starting at CTU row 1
  setup_ctu(&coder, 3, &t, &qp);
  EXPECT_EQ(t.availability.left, 1);
  EXPECT_EQ(t.availability.above, 0);
  EXPECT_EQ(t.availability.above_left, 0);
  for (CtuSyntaxRecord& r : records) free_ctu_syntax_record(&r);
}

}  // namespace
