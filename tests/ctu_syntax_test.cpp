// Bin traces of hand-filled CUs: the writer's bytes are decoded by the
// standard's arithmetic decoder with the contexts that the syntax of the
// standard gives for each bin, and must yield exactly the bins derived by
// hand. Also the estimator: twin of the writer, cost table, counter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cabac_estimator.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"
#include "bitstream/ctu_syntax_writer.h"
#include "bitstream/residual_writer.h"
#include "support/cabac_context_name.h"
#include "support/cabac_params.h"
#include "support/cabac_reference_model.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

constexpr int B = -1;  // bypass bin in a trace

struct Bin {
  int ctx;
  int value;
};

// Bypass bins of value, n bits, most significant first.
void bits(std::vector<Bin>* t, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) t->push_back({B, int((value >> i) & 1)});
}

class SyntaxFixture : public ::testing::Test {
 protected:
  static constexpr int kMapStride = 16;

  void SetUp() override {
    params_ = cabac_params(SliceType::kP, 30);
    params_.max_transform_hierarchy_depth_inter = 1;
    params_.max_transform_hierarchy_depth_intra = 1;
    params_.pic_width = 64;
    params_.pic_height = 64;
    params_.num_ref_idx_l0_active_minus1 = 1;
    params_.num_ref_idx_l1_active_minus1 = 0;
    params_.motion_map_stride = kMapStride;
    params_.amp_enabled_flag = 1;
    alloc_ctu_syntax_record(&ctu_, 6);
    ref_l0_.assign(kMapStride * 16, 0);
    ref_l1_.assign(kMapStride * 16, 0);
    mv_l0_.assign(kMapStride * 16 * 2, 0);
    mv_l1_.assign(kMapStride * 16 * 2, 0);
    coeff_y_.assign(64 * 64, 0);
    coeff_cb_.assign(32 * 32, 0);
    coeff_cr_.assign(32 * 32, 0);
    prepare();
  }
  void TearDown() override {
    free_ctu_syntax_record(&ctu_);
    cabac_byte_buffer_free(&buffer_);
  }

  // Re-initialises the record for the current slice type.
  void prepare() {
    CtuNeighbours nb{};
    init_ctu_syntax_record(&ctu_, &nb, params_.slice_type, params_.slice_qp, nullptr, nullptr, nullptr, nullptr);
    ctu_.ref_idx_l0 = ref_l0_.data();
    ctu_.ref_idx_l1 = ref_l1_.data();
    ctu_.mv_l0 = mv_l0_.data();
    ctu_.mv_l1 = mv_l1_.data();
    std::memset(ctu_.chroma_mode, 4, 64);
  }

  void start() {
    if (buffer_.data) cabac_byte_buffer_free(&buffer_);
    cabac_byte_buffer_init(&buffer_, 64);
    std::memset(&w_, 0, sizeof(w_));
    cabac_writer_start(&params_, &w_, &buffer_, 0);
    init_cabac_contexts(&params_, &w_, 0);
    std::memcpy(initial_, w_.contexts.state, sizeof(initial_));
    cabac_writer_bind_ctu(&w_, &ctu_, coeff_y_.data(), coeff_cb_.data(), coeff_cr_.data());
    est_ = w_;
  }

  // Flushes the writer and decodes its bytes along the expected trace.
  void expect_trace(const std::vector<Bin>& trace) {
    cabac_encode_flush(&w_);
    CabacDecoderModel d;
    cabac_decoder_model_init(&d, w_.buffer_start, cabac_writer_length(&w_), initial_);
    for (size_t i = 0; i < trace.size(); ++i) {
      const int got =
          trace[i].ctx == B ? cabac_decoder_model_bypass(&d) : cabac_decoder_model_decision(&d, trace[i].ctx);
      ASSERT_EQ(got, trace[i].value) << "bin " << i << " of " << trace.size() << " ("
                                     << (trace[i].ctx == B ? "bypass" : cabac_context_name(trace[i].ctx)) << ")";
    }
    EXPECT_EQ(cabac_decoder_model_terminate(&d), 1) << "more bins written than expected";
  }

  void set_inter_cu(int unit, int log2, int part) {
    const int units = 1 << (log2 - 2);
    for (int y = 0; y < units; ++y)
      for (int x = 0; x < units; ++x) {
        const int u = unit + y * 16 + x;
        ctu_.depth[padded_index(6, u)] = uint8_t(6 - log2);
        ctu_.pred_mode[padded_index(6, u)] = MODE_INTER;
        ctu_.part_mode[u] = uint8_t(part);
      }
  }

  CtuWriteParams params_;
  CtuSyntaxRecord ctu_;
  CabacByteBuffer buffer_{};
  CabacWriter w_;
  CabacWriter est_;
  uint16_t initial_[kCabacContextCount];
  std::vector<uint8_t> ref_l0_, ref_l1_;
  std::vector<int16_t> mv_l0_, mv_l1_;
  std::vector<int16_t> coeff_y_, coeff_cb_, coeff_cr_;
};

TEST_F(SyntaxFixture, InterCuTwoPusWithAmpMergeAndAmvp) {
  // 16x16 CU at unit 0, PART_2NxN: merge PU on top, AMVP PU below.
  set_inter_cu(0, 4, PART_2NxN);
  ctu_.merge_flag[0] = 1;
  ctu_.merge_idx[0] = 2;
  const int below = 2 * 16;  // S/8 = 2 unit rows down
  ctu_.merge_flag[below] = 0;
  ctu_.inter_dir[below] = 0;
  ref_l0_[2 * kMapStride] = 1;
  mv_l0_[2 * (2 * kMapStride)] = -3;
  mv_l0_[2 * (2 * kMapStride) + 1] = 7;
  ctu_.mvp_l0[2 * below] = 2;
  ctu_.mvp_l0[2 * below + 1] = 7;
  ctu_.mvp_l0_flag[below] = 1;
  ctu_.rqt_root_cbf[0] = 0;
  start();
  write_coding_unit(&w_, 0, 4);
  std::vector<Bin> t = {{kCtxCuSkipFlag, 0},
                        {kCtxPredModeFlag, 0},
                        {kCtxPartMode, 0},
                        {kCtxPartMode + 1, 1},
                        {kCtxPartMode + 3, 1},  // skip, pred mode, part_mode 011
                        {kCtxMergeFlag, 1},
                        {kCtxMergeIdx, 1},
                        {B, 1},
                        {B, 0},  // merge, merge_idx 2
                        {kCtxMergeFlag, 0},
                        {kCtxRefIdx, 1},  // no merge, ref_idx_l0 1
                        {kCtxAbsMvdGreater0, 1},
                        {kCtxAbsMvdGreater0, 0},
                        {kCtxAbsMvdGreater1, 1}};  // mvd (-5, 0)
  bits(&t, 0b1001, 4);                             // abs_mvd_minus2 = 3 as EG1: 1, 0, then 01
  t.push_back({B, 1});                             // sign of x
  t.push_back({kCtxMvpFlag, 1});                   // of list 0
  t.push_back({kCtxRqtRootCbf, 0});
  expect_trace(t);
}

TEST_F(SyntaxFixture, PartModeBinarisations) {
  struct Case {
    int log2, part, amp;
    std::vector<Bin> bins;
  };
  const Case cases[] = {
      {.log2 = 4, .part = PART_2Nx2N, .amp = 1, .bins = {{kCtxPartMode, 1}}},
      {.log2 = 4, .part = PART_Nx2N, .amp = 0, .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 0}}},
      {.log2 = 4,
       .part = PART_Nx2N,
       .amp = 1,
       .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 0}, {kCtxPartMode + 3, 1}}},
      {.log2 = 4,
       .part = PART_2NxnU,
       .amp = 1,
       .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 1}, {kCtxPartMode + 3, 0}, {B, 0}}},
      {.log2 = 4,
       .part = PART_2NxnD,
       .amp = 1,
       .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 1}, {kCtxPartMode + 3, 0}, {B, 1}}},
      {.log2 = 4,
       .part = PART_nLx2N,
       .amp = 1,
       .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 0}, {kCtxPartMode + 3, 0}, {B, 0}}},
      {.log2 = 4,
       .part = PART_nRx2N,
       .amp = 1,
       .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 0}, {kCtxPartMode + 3, 0}, {B, 1}}},
      {.log2 = 3, .part = PART_2NxN, .amp = 1, .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 1}}},
      {.log2 = 3, .part = PART_Nx2N, .amp = 1, .bins = {{kCtxPartMode, 0}, {kCtxPartMode + 1, 0}}},
  };
  for (const Case& c : cases) {
    params_.amp_enabled_flag = uint8_t(c.amp);
    start();
    code_part_mode<CabacWriteSink>(&w_, c.part, c.log2, false);
    SCOPED_TRACE(c.part);
    expect_trace(c.bins);
  }
  // Minimum CU 16: NxN allowed, its third bin on part_mode+2.
  params_.log2_min_cb_size = 4;
  start();
  code_part_mode<CabacWriteSink>(&w_, PART_NxN, 4, false);
  expect_trace({{kCtxPartMode, 0}, {kCtxPartMode + 1, 0}, {kCtxPartMode + 2, 0}});
}

TEST_F(SyntaxFixture, SkipFlagContextAndInterPredIdc) {
  params_.slice_type = SliceType::kB;
  params_.num_ref_idx_l0_active_minus1 = 0;
  prepare();
  // Left neighbour skipped: cu_skip_flag+1.
  ctu_.skip[padded_index(6, 0) - 1] = 1;
  set_inter_cu(0, 3, PART_2NxN);  // 8x8 CU, two 8x4 PUs
  ctu_.skip[padded_index(6, 0)] = 1;
  ctu_.merge_idx[0] = 0;
  start();
  write_coding_unit(&w_, 0, 3);
  expect_trace({{kCtxCuSkipFlag + 1, 1}, {kCtxMergeIdx, 0}});
  // 8x4 PUs: one bin on inter_pred_idc+4; a 16x16 bi-predicted PU: the
  // first bin on inter_pred_idc + CU depth.
  ctu_.skip[padded_index(6, 0)] = 0;
  ctu_.merge_flag[0] = 0;
  ctu_.inter_dir[0] = 1;
  start();
  code_inter_pred_idc<CabacWriteSink>(&w_, 0, 8, 4);
  set_inter_cu(4, 4, PART_2Nx2N);
  ctu_.inter_dir[4] = 2;
  code_inter_pred_idc<CabacWriteSink>(&w_, 4, 16, 16);
  ctu_.inter_dir[4] = 0;
  code_inter_pred_idc<CabacWriteSink>(&w_, 4, 16, 16);
  expect_trace(
      {{kCtxInterPredIdc + 4, 1}, {kCtxInterPredIdc + 2, 1}, {kCtxInterPredIdc + 2, 0}, {kCtxInterPredIdc + 4, 0}});
}

TEST_F(SyntaxFixture, CuQpDeltaBinarisation) {
  struct Case {
    int qp;
    std::vector<Bin> bins;
  };
  // qPY_PREV is the slice QP 30 at the start.
  const Case cases[] = {
      {.qp = 30, .bins = {{kCtxCuQpDeltaAbs, 0}}},
      {.qp = 33,
       .bins = {{kCtxCuQpDeltaAbs, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 0},
                {B, 0}}},
      {.qp = 25,
       .bins = {{kCtxCuQpDeltaAbs, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {B, 0},
                {B, 1}}},  // EG0(0), negative
      {.qp = 37,
       .bins = {{kCtxCuQpDeltaAbs, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {kCtxCuQpDeltaAbs + 1, 1},
                {B, 1},
                {B, 0},
                {B, 1},
                {B, 0}}},  // EG0(2)
  };
  for (const Case& c : cases) {
    std::memset(ctu_.qp, c.qp, 32 * 17);
    start();
    write_cu_qp_delta(&w_, 0);
    EXPECT_EQ(w_.qp_y_prev, c.qp);
    SCOPED_TRACE(c.qp);
    expect_trace(c.bins);
  }
}

TEST_F(SyntaxFixture, SaoSyntax) {
  params_.slice_sao_luma_flag = 1;
  params_.slice_sao_chroma_flag = 1;
  SaoCtuParams& s = ctu_.sao;
  s = SaoCtuParams{};
  s.type_idx[0] = 1;
  const uint8_t offsets[4] = {3, 0, 7, 1};
  const uint8_t signs[4] = {1, 0, 0, 1};
  for (int i = 0; i < 4; ++i) s.offset_abs[0][i] = offsets[i], s.band_sign[0][i] = signs[i];
  s.band_position[0] = 21;
  s.type_idx[1] = s.type_idx[2] = 2;
  s.offset_abs[1][0] = 1;
  s.offset_abs[2][3] = 2;
  s.eo_class[1] = 2;
  s.eo_class[2] = 3;  // never written
  start();
  write_sao(&w_, true, true);
  std::vector<Bin> t = {{kCtxSaoMerge, 0}, {kCtxSaoMerge, 0}, {kCtxSaoTypeIdx, 1}, {B, 0}};
  bits(&t, 0b1110, 4);     // 3
  bits(&t, 0b0, 1);        // 0
  bits(&t, 0b1111111, 7);  // 7: no terminating zero
  bits(&t, 0b10, 2);       // 1
  bits(&t, 0b101, 3);      // signs of the nonzero offsets 3, 7, 1
  bits(&t, 21, 5);
  t.push_back({kCtxSaoTypeIdx, 1});
  t.push_back({B, 1});    // chroma edge offset
  bits(&t, 0b10000, 5);   // Cb offsets 1 0 0 0
  bits(&t, 2, 2);         // eo class of Cb
  bits(&t, 0b000110, 6);  // Cr offsets 0 0 0 2
  expect_trace(t);
  // Merged left: nothing else.
  s.merge_left = 1;
  start();
  write_sao(&w_, true, true);
  expect_trace({{kCtxSaoMerge, 1}});
  // First column, merged up.
  s.merge_left = 0;
  s.merge_up = 1;
  start();
  write_sao(&w_, false, true);
  expect_trace({{kCtxSaoMerge, 1}});
}

TEST_F(SyntaxFixture, IntraCu64WithChromaFlagsOfQuadrants) {
  params_.slice_type = SliceType::kI;
  params_.max_transform_hierarchy_depth_intra = 2;
  prepare();
  // 64x64 intra DC CU; Cb residual only in quadrant 2 (a DC level 1).
  std::memset(ctu_.cbf_cb, 0, 64);
  std::memset(ctu_.cbf_cr, 0, 64);
  for (int u = 0; u < 256; ++u) {
    const int x = u % 16, y = u / 16;
    if (x < 8 && y >= 8) ctu_.cbf_cb[chroma_index(6, u)] = 1;
  }
  coeff_cb_[16 * 32 + 0] = 1;
  start();
  write_coding_unit(&w_, 0, 6);
  std::vector<Bin> t = {{kCtxPrevIntraLumaPredFlag, 1},
                        {B, 1},
                        {B, 0},
                        {kCtxIntraChromaPredMode, 0},  // MPM index 1 (DC), chroma mode 4
                        {kCtxCbfChroma, 1},
                        {kCtxCbfChroma, 0}};  // depth-0 cbf_cb, cbf_cr; no split flag
  for (int q = 0; q < 4; ++q) {
    t.push_back({kCtxSplitTransformFlag, 0});  // split_transform_flag of the 32x32 quadrant
    t.push_back({kCtxCbfChroma + 1, q == 2});  // cbf_cb follows its own parent; no cbf_cr
    t.push_back({kCtxCbfLuma, 0});             // cbf_luma at depth 1
    if (q == 2) {
      t.push_back({kCtxLastXPrefix + 15, 0});  // last x prefix 0 (chroma 16x16)
      t.push_back({kCtxLastYPrefix + 15, 0});
      t.push_back({kCtxGreater1Flag + 16 + 1, 0});  // greater1: chroma ctxSet 0, greater1Ctx 1
      t.push_back({B, 0});                          // sign
    }
  }
  expect_trace(t);
}

TEST_F(SyntaxFixture, IntraNxNChromaAfterFourthLumaAndQpDeltaInFirstTu) {
  params_.slice_type = SliceType::kI;
  params_.cu_qp_delta_enabled_flag = 1;
  prepare();
  for (int i = 0; i < 4; ++i) {
    const int u = (i >> 1) * 16 + (i & 1);
    ctu_.part_mode[u] = PART_NxN;
    ctu_.depth[padded_index(6, u)] = 3;
  }
  ctu_.cbf_cb[0] = 1;
  ctu_.cbf_cr[0] = 0;
  coeff_cb_[0] = -2;
  start();
  w_.cu_qp_delta_enabled_flag = 1;
  w_.cu_qp_delta_pending = 1;
  write_coding_unit(&w_, 0, 3);
  std::vector<Bin> t = {{kCtxPartMode, 0},
                        {kCtxPrevIntraLumaPredFlag, 1},
                        {kCtxPrevIntraLumaPredFlag, 1},
                        {kCtxPrevIntraLumaPredFlag, 1},
                        {kCtxPrevIntraLumaPredFlag, 1}};
  for (int i = 0; i < 4; ++i) bits(&t, 0b10, 2);  // mpm_idx 1 (DC) four times
  t.push_back({kCtxIntraChromaPredMode, 0});
  t.push_back({kCtxCbfChroma, 1});  // cbf_cb, cbf_cr of the 8x8; the split is implied
  t.push_back({kCtxCbfChroma, 0});
  t.push_back({kCtxCbfLuma, 0});  // TU 0 cbf_luma, then cu_qp_delta (chroma coded below)
  t.push_back({kCtxCuQpDeltaAbs, 0});
  t.push_back({kCtxCbfLuma, 0});
  t.push_back({kCtxCbfLuma, 0});
  t.push_back({kCtxCbfLuma, 0});
  t.push_back({kCtxLastXPrefix + 15, 0});  // Cb 4x4 after the fourth luma block
  t.push_back({kCtxLastYPrefix + 15, 0});
  t.push_back({kCtxGreater1Flag + 16 + 1, 1});  // |level| 2 > 1
  t.push_back({kCtxGreater2Flag + 4, 0});       // greater2: not > 2
  t.push_back({B, 1});                          // sign negative
  expect_trace(t);
  EXPECT_EQ(w_.cu_qp_delta_pending, 0);
}

TEST_F(SyntaxFixture, VerticalScanCodesRowAsX) {
  params_.slice_type = SliceType::kI;
  prepare();
  ctu_.intra_mode[padded_index(6, 0)] = 10;  // horizontal prediction: vertical scan
  ctu_.part_mode[0] = PART_2Nx2N;
  ctu_.depth[padded_index(6, 0)] = 3;
  ctu_.cbf_luma[padded_index(6, 0)] = 1;
  ctu_.cbf_cb[0] = ctu_.cbf_cr[0] = 0;
  coeff_y_[3 * 64 + 0] = 1;  // x 0, y 3
  start();
  write_coding_unit(&w_, 0, 3);
  std::vector<Bin> t = {{kCtxPartMode, 1}, {kCtxPrevIntraLumaPredFlag, 0}};
  bits(&t, 8, 5);  // rem_intra_luma_pred_mode: 10 minus the candidates 0 and 1 below it
  t.insert(t.end(), {{kCtxIntraChromaPredMode, 0},
                     {kCtxSplitTransformFlag + 2, 0},
                     {kCtxCbfChroma, 0},
                     {kCtxCbfChroma, 0},
                     {kCtxCbfLuma + 1, 1},
                     {kCtxLastXPrefix + 3, 1},
                     {kCtxLastXPrefix + 3, 1},
                     {kCtxLastXPrefix + 4, 1},
                     {kCtxLastXPrefix + 4, 0},  // x prefix 3 = the row
                     {kCtxLastYPrefix + 3, 0},  // y prefix 0 = the column
                     {kCtxSigCoeffFlag + 16, 0},
                     {kCtxSigCoeffFlag + 16, 0},
                     {kCtxSigCoeffFlag, 0},  // sig of (0,2), (0,1), DC
                     {kCtxGreater1Flag + 1, 0},
                     {B, 0}});
  expect_trace(t);
}

TEST_F(SyntaxFixture, SplitCuFlagContextsAndQuadtreeAtMinimumSize) {
  params_.slice_type = SliceType::kI;
  prepare();
  ctu_.depth[padded_index(6, 0) - 1] = 2;  // left deeper than 1
  start();
  write_split_cu_flag(&w_, 0, 1, 1);
  write_split_cu_flag(&w_, 0, 2, 0);
  expect_trace({{kCtxSplitCuFlag + 1, 1}, {kCtxSplitCuFlag, 0}});
  // Minimum CU 16 in a 32-wide picture: no split_cu_flag at 16x16, none at
  // 64 and 32 nodes crossing the picture edge.
  params_.log2_min_cb_size = 4;
  params_.pic_width = 32;
  params_.pic_height = 16;
  prepare();
  for (int u = 0; u < 256; ++u) ctu_.depth[padded_index(6, u)] = 2;
  start();
  write_coding_quadtree(&w_, 0, 0);
  // Two 16x16 intra DC CUs: part_mode 2Nx2N (minimum size), MPM, chroma mode, tree.
  std::vector<Bin> one = {{kCtxPartMode, 1},
                          {kCtxPrevIntraLumaPredFlag, 1},
                          {B, 1},
                          {B, 0},
                          {kCtxIntraChromaPredMode, 0},
                          {kCtxSplitTransformFlag + 1, 0},
                          {kCtxCbfChroma, 0},
                          {kCtxCbfChroma, 0},
                          {kCtxCbfLuma + 1, 0}};
  std::vector<Bin> t = one;
  t.insert(t.end(), one.begin(), one.end());
  expect_trace(t);
}

TEST_F(SyntaxFixture, EstimatorCostsAndCounter) {
  start();
  // A context at low byte 1 (pStateIdx 62): 954 as MPS, 185123 as LPS.
  est_.contexts.state[kCtxPredModeFlag] = 0x0001;
  est_.estimated_bits = 0;
  CabacEstimateSink::bin(&est_, kCtxPredModeFlag, 0);
  EXPECT_EQ(est_.estimated_bits, 954u);
  est_.contexts.state[kCtxPredModeFlag] = 0x0001;
  CabacEstimateSink::bin(&est_, kCtxPredModeFlag, 1);
  EXPECT_EQ(est_.estimated_bits, 954u + 185123u);
  // The counter does not wrap at 32 bits.
  est_.estimated_bits = 0xFFFFFFF0ull;
  CabacEstimateSink::bypass_bits(&est_, 0, 4);
  EXPECT_EQ(est_.estimated_bits, 0xFFFFFFF0ull + 4 * 32768ull);
  // Whole bits carry the fraction from one estimate to the next.
  est_.estimated_bits = 20000;
  const uint64_t a0 = estimator_whole_bits(&est_);
  est_.estimated_bits += 20000;
  const uint64_t a1 = estimator_whole_bits(&est_);
  est_.estimated_bits += 20000;
  const uint64_t a2 = estimator_whole_bits(&est_);
  EXPECT_EQ(a1 - a0, 1u);
  EXPECT_EQ(a2 - a1, 0u);
}

TEST_F(SyntaxFixture, EstimatorSkipsSplitTransformFlagOnly) {
  params_.slice_type = SliceType::kI;
  params_.max_transform_hierarchy_depth_intra = 2;
  prepare();
  ctu_.cbf_luma[padded_index(6, 0)] = 1;
  for (int u = 0; u < 256; ++u) ctu_.cbf_luma[padded_index(6, u)] = 1;
  coeff_y_[0] = 5;
  coeff_y_[32] = -1;
  coeff_y_[32 * 64] = 2;
  coeff_y_[32 * 64 + 32] = 9;
  start();
  const int64_t bits_before = cabac_writer_bit_count(&w_);
  write_coding_unit(&w_, 0, 6);
  estimate_coding_unit(&est_, 0, 6);
  for (int i = 0; i < kCabacContextCount; ++i) {
    if (i >= kCtxSplitTransformFlag && i < kCtxSplitTransformFlag + 3)
      EXPECT_EQ(est_.contexts.state[i], initial_[i]) << cabac_context_name(i);
    else
      EXPECT_EQ(est_.contexts.state[i], w_.contexts.state[i]) << cabac_context_name(i);
  }
  const double actual = double(cabac_writer_bit_count(&w_) - bits_before);
  const double estimate = double(est_.estimated_bits) / 32768.0;
  EXPECT_NEAR(estimate, actual, 6.0);
  EXPECT_EQ(est_.cu_qp_delta_pending, w_.cu_qp_delta_pending);
  EXPECT_EQ(est_.qp_y_prev, w_.qp_y_prev);
}

// Random inter and intra CUs: estimator and writer run the same contexts
// (all but split_transform_flag) and the estimate tracks the coded size.
TEST_F(SyntaxFixture, EstimatorTwinOfWriterOnRandomCus) {
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    params_.slice_type = SliceType(pick(0, 2));
    params_.amp_enabled_flag = uint8_t(pick(0, 1));
    params_.cu_qp_delta_enabled_flag = uint8_t(pick(0, 1));
    params_.num_ref_idx_l0_active_minus1 = pick(0, 3);
    params_.num_ref_idx_l1_active_minus1 = pick(0, 1);
    prepare();
    const int log2 = pick(3, 6);
    const bool intra = params_.slice_type == SliceType::kI || pick(0, 3) == 0;
    int part = PART_2Nx2N;
    if (intra) {
      if (log2 == 3 && pick(0, 1)) part = PART_NxN;
    } else {
      part = log2 == 3 ? pick(0, 2) : (params_.amp_enabled_flag ? pick(0, 7) : pick(0, 2));
      if (part == PART_NxN) part = PART_2Nx2N;
    }
    const int units = 1 << (log2 - 2);
    for (int y = 0; y < units; ++y)
      for (int x = 0; x < units; ++x) {
        const int u = y * 16 + x;
        ctu_.depth[padded_index(6, u)] = uint8_t(6 - log2);
        ctu_.pred_mode[padded_index(6, u)] = intra ? MODE_INTRA : MODE_INTER;
        ctu_.part_mode[u] = uint8_t(part);
        ctu_.intra_mode[padded_index(6, u)] = uint8_t(pick(0, 34));
        ctu_.merge_flag[u] = uint8_t(pick(0, 1));
        ctu_.merge_idx[u] = uint8_t(pick(0, 4));
        // 8x4 and 4x8 PUs are never bi-predicted.
        const int max_dir = log2 == 3 && part != PART_2Nx2N ? 1 : 2;
        ctu_.inter_dir[u] = uint8_t(params_.slice_type == SliceType::kB ? pick(0, max_dir) : 0);
        ctu_.mvp_l0_flag[u] = uint8_t(pick(0, 1));
        ctu_.mvp_l1_flag[u] = uint8_t(pick(0, 1));
        ctu_.mvp_l0[2 * u] = int16_t(pick(-40, 40));
        ctu_.mvp_l1[2 * u + 1] = int16_t(pick(-40, 40));
        ctu_.rqt_root_cbf[u] = uint8_t(pick(0, 1));
        ctu_.cbf_luma[padded_index(6, u)] = uint8_t(pick(0, 1));
        ctu_.chroma_mode[chroma_index(6, u)] = uint8_t(pick(0, 4));
        ctu_.cbf_cb[chroma_index(6, u)] = uint8_t(pick(0, 1));
        ctu_.cbf_cr[chroma_index(6, u)] = uint8_t(pick(0, 1));
        ctu_.qp[padded_index(6, u)] = uint8_t(pick(20, 40));
        const int m = y * kMapStride + x;
        ref_l0_[m] = uint8_t(pick(0, params_.num_ref_idx_l0_active_minus1));
        ref_l1_[m] = uint8_t(pick(0, params_.num_ref_idx_l1_active_minus1));
        mv_l0_[2 * m] = int16_t(pick(-300, 300));
        mv_l1_[2 * m + 1] = int16_t(pick(-3000, 3000));
      }
    ctu_.skip[padded_index(6, 0)] = uint8_t(!intra && pick(0, 4) == 0);
    // Every block a coded flag may select gets levels.
    for (auto& v : coeff_y_) v = int16_t(pick(0, 7) == 0 ? pick(-20, 20) : 0);
    for (auto& v : coeff_cb_) v = int16_t(pick(0, 7) == 0 ? pick(-20, 20) : 0);
    for (auto& v : coeff_cr_) v = int16_t(pick(0, 7) == 0 ? pick(-20, 20) : 0);
    for (int i = 0; i < 64; i += 4)
      for (int j = 0; j < 64; j += 4) coeff_y_[size_t(i * 64 + j)] = 1;
    for (int i = 0; i < 32; i += 4)
      for (int j = 0; j < 32; j += 4) coeff_cb_[size_t(i * 32 + j)] = coeff_cr_[size_t(i * 32 + j)] = -1;
    start();
    w_.cu_qp_delta_pending = est_.cu_qp_delta_pending = params_.cu_qp_delta_enabled_flag;
    const int64_t before = cabac_writer_bit_count(&w_);
    write_coding_unit(&w_, 0, log2);
    estimate_coding_unit(&est_, 0, log2);
    for (int i = 0; i < kCabacContextCount; ++i) {
      if (i < kCtxSplitTransformFlag || i >= kCtxSplitTransformFlag + 3) {
        ASSERT_EQ(est_.contexts.state[i], w_.contexts.state[i]) << "round " << round << " " << cabac_context_name(i);
      }
    }
    ASSERT_EQ(est_.qp_y_prev, w_.qp_y_prev);
    const double actual = double(cabac_writer_bit_count(&w_) - before);
    const double estimate = double(est_.estimated_bits) / 32768.0;
    ASSERT_NEAR(estimate, actual, 8.0 + 0.03 * actual) << "round " << round;
  }
}

// The luma mode of a 2Nx2N PU priced from a candidate list derived once must
// be the very bins the writer codes, in its order, for every pair of
// neighbours (intra in any mode, or inter, which reads as DC) and every mode.
TEST_F(SyntaxFixture, IntraModeFromCachedCandidatesIsTheWritersSyntax) {
  const int unit = 16 + 1;  // (1, 1): both neighbours inside the CTU
  const int p = padded_index(6, unit);
  for (int left = -1; left < 35; ++left)
    for (int above = -1; above < 35; ++above) {
      ctu_.pred_mode[p - 1] = left < 0 ? MODE_INTER : MODE_INTRA;
      ctu_.intra_mode[p - 1] = uint8_t(left < 0 ? 7 : left);
      ctu_.pred_mode[p - 32] = above < 0 ? MODE_INTER : MODE_INTRA;
      ctu_.intra_mode[p - 32] = uint8_t(above < 0 ? 7 : above);
      ctu_.pred_mode[p] = MODE_INTRA;
      int cand[3];
      intra_luma_mpm_candidates(&ctu_, unit, cand);
      for (int mode = 0; mode < 35; ++mode) {
        ctu_.intra_mode[p] = uint8_t(mode);
        std::vector<uint8_t> bytes[2];
        uint64_t cost[2];
        for (int cached = 0; cached < 2; ++cached) {
          start();
          // A skewed flag context, so that its two values cost apart.
          w_.contexts.state[kCtxPrevIntraLumaPredFlag] = est_.contexts.state[kCtxPrevIntraLumaPredFlag] = 0x0114;
          if (cached) {
            code_intra_luma_mode<CabacWriteSink>(&w_, cand, mode);
            code_intra_luma_mode<CabacEstimateSink>(&est_, cand, mode);
          } else {
            code_intra_luma_modes<CabacWriteSink>(&w_, PART_2Nx2N, unit, 3);
            code_intra_luma_modes<CabacEstimateSink>(&est_, PART_2Nx2N, unit, 3);
          }
          ASSERT_EQ(w_.contexts.state[kCtxPrevIntraLumaPredFlag], est_.contexts.state[kCtxPrevIntraLumaPredFlag]);
          cabac_encode_flush(&w_);
          bytes[cached].assign(w_.buffer_start, w_.buffer_start + cabac_writer_length(&w_));
          cost[cached] = est_.estimated_bits;
        }
        ASSERT_EQ(bytes[1], bytes[0]) << "left " << left << " above " << above << " mode " << mode;
        ASSERT_EQ(cost[1], cost[0]) << "left " << left << " above " << above << " mode " << mode;
        start();
        ASSERT_EQ(estimate_intra_luma_bits(&est_, unit, coeff_y_.data(), false, 3, cand),
                  estimate_intra_luma_bits(&est_, unit, coeff_y_.data(), false, 3))
            << "left " << left << " above " << above << " mode " << mode;
      }
    }
}

}  // namespace

namespace {

// Edge filling of a record from its neighbours, for every CTU size.
TEST(CtuSyntaxRecordInit, CopiesNeighbourEdges) {
  for (int log2_ctu = 4; log2_ctu <= 6; ++log2_ctu) {
    const int n = ctu_units_per_row(log2_ctu);
    CtuSyntaxRecord left, above, above_right, above_left, cur;
    for (CtuSyntaxRecord* r : {&left, &above, &above_right, &above_left, &cur}) alloc_ctu_syntax_record(r, log2_ctu);
    CtuNeighbours none{};
    for (CtuSyntaxRecord* r : {&left, &above, &above_right, &above_left})
      init_ctu_syntax_record(r, &none, SliceType::kP, 30, nullptr, nullptr, nullptr, nullptr);
    for (int y = 0; y < n; ++y) {
      const int p = padded_index_xy(n - 1, y);
      left.depth[p] = uint8_t(1 + y % 3);
      left.intra_mode[p] = 20;
      left.pred_mode[p] = y % 2 ? MODE_INTRA : MODE_INTER;
      left.qp[p] = uint8_t(20 + y);
    }
    for (int x = 0; x < n; ++x) {
      const int p = padded_index_xy(x, n - 1);
      above.depth[p] = 2;
      above.intra_mode[p] = 7;
      above.cbf_luma[p] = 1;
      above.pred_mode[p] = MODE_INTER;
    }
    above_right.pred_mode[padded_index_xy(0, n - 1)] = MODE_INTER;
    above_left.pred_mode[padded_index_xy(n - 1, n - 1)] = MODE_INTER;
    CabacWriter est;
    std::memset(&est, 0, sizeof(est));
    est.cu_qp_delta_pending = 1;
    int16_t coeff[4];
    CtuNeighbours nb{&left, &above, &above_right, &above_left};
    init_ctu_syntax_record(&cur, &nb, SliceType::kP, 33, &est, coeff, coeff + 1, coeff + 2);
    EXPECT_EQ(est.ctu, &cur);
    EXPECT_EQ(est.coeff_cb, coeff + 1);
    EXPECT_EQ(est.cu_qp_delta_pending, 0);
    for (int y = 0; y < n; ++y) {
      const int p = padded_index_xy(-1, y);
      EXPECT_EQ(p, padded_index(log2_ctu, y * n) - 1);
      EXPECT_EQ(cur.depth[p], 1 + y % 3);
      EXPECT_EQ(cur.qp[p], 20 + y);
      EXPECT_EQ(cur.intra_mode[p], y % 2 ? 20 : 1) << "an inter left neighbour reads as DC";
      EXPECT_EQ(cur.pred_mode[p], y % 2 ? MODE_INTRA : MODE_INTER);
      EXPECT_EQ(cur.qp[padded_index_xy(0, y)], 33);
    }
    for (int x = 0; x < n; ++x) {
      const int p = padded_index_xy(x, -1);
      EXPECT_EQ(p, padded_index(log2_ctu, x) - 32);
      EXPECT_EQ(cur.depth[p], 2);
      EXPECT_EQ(cur.cbf_luma[p], 1);
      EXPECT_EQ(cur.intra_mode[p], 1) << "the row above always reads as DC";
      EXPECT_EQ(cur.pred_mode[p], MODE_INTER);
    }
    EXPECT_EQ(padded_index_xy(n, -1), 16 + n);
    EXPECT_EQ(cur.pred_mode[16 + n], MODE_INTER);
    EXPECT_EQ(cur.pred_mode[15], MODE_INTER);
    EXPECT_EQ(cur.pred_mode[padded_index_xy(0, n)], MODE_INTRA) << "the row below stays intra";
    // In an I slice the prediction-mode edges stay intra.
    init_ctu_syntax_record(&cur, &nb, SliceType::kI, 33, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(cur.pred_mode[padded_index_xy(0, -1)], MODE_INTRA);
    EXPECT_EQ(cur.pred_mode[padded_index_xy(-1, 0)], MODE_INTRA);
    // Chroma index: one entry per 4x4 chroma unit, row stride CTU size / 8.
    EXPECT_EQ(chroma_index(log2_ctu, n * n - 1), n * n / 4 - 1);
    EXPECT_EQ(chroma_index(log2_ctu, 2 * n + 2), n / 2 + 1);
    for (CtuSyntaxRecord* r : {&left, &above, &above_right, &above_left, &cur}) free_ctu_syntax_record(r);
  }
}

// A frame context's records share one block: each record's arrays are laid
// out as a record of its own (16-byte aligned, zero-filled, in member
// order), they do not reach into the next record, and the block is released
// as a whole.
TEST(CtuSyntaxRecords, ShareOneZeroedBlockLaidOutAsSingleRecords) {
  for (int log2_ctu : {6, 5, 4}) {
    CtuSyntaxRecord single{};
    alloc_ctu_syntax_record(&single, log2_ctu);
    // Bytes from the first array to the end of the last one (mvp_l1, pairs
    // of 16-bit values per unit).
    const int units = ctu_units_per_row(log2_ctu) * ctu_units_per_row(log2_ctu);
    const std::ptrdiff_t extent = reinterpret_cast<uint8_t*>(single.mvp_l1) + 4 * units - single.depth;
    std::vector<CtuSyntaxRecord> records(3);
    alloc_ctu_syntax_records(records.data(), 3, log2_ctu);
    for (int a = 0; a < 3; ++a) {
      const CtuSyntaxRecord& r = records[size_t(a)];
      SCOPED_TRACE("log2 CTU " + std::to_string(log2_ctu) + " record " + std::to_string(a));
      EXPECT_EQ(r.log2_ctu_size, log2_ctu);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(r.depth) % 16, 0u);
      EXPECT_EQ(r.qp - r.depth, single.qp - single.depth);
      EXPECT_EQ(reinterpret_cast<uint8_t*>(r.mvp_l1) - r.depth,
                reinterpret_cast<uint8_t*>(single.mvp_l1) - single.depth);
      if (a > 0) {
        EXPECT_GE(r.depth - records[size_t(a - 1)].depth, extent);
      }
      for (std::ptrdiff_t b = 0; b < extent; ++b) ASSERT_EQ(r.depth[b], 0) << b;
    }
    free_ctu_syntax_records(records.data(), 3);
    EXPECT_EQ(records[0].depth, nullptr);
    free_ctu_syntax_record(&single);
  }
}

}  // namespace
