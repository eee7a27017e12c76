// A decision of the test's own through the CTU-decision seam: hand-made
// records (CU sizes 8 to 64, 2Nx2N and NxN, many intra modes, chroma modes,
// residual in luma and chroma, a QP per CTU through cu_qp_delta) go through
// the real pipeline (slice drivers, row passes, substreams, slice header)
// and must decode, in every decoder, to the picture a scalar model of the
// standard predicts, which the test's decision also reports as its
// reconstruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

#include "analysis/ctu_decider.h"
#include "analysis/ctu_decision.h"
#include "bitstream/cabac_estimator.h"
#include "bitstream/ctu_syntax_record.h"
#include "support/case_name.h"
#include "support/encoder_run.h"
#include "support/intra_reconstruction_model.h"
#include "support/mini_stream.h"

namespace zbhevc_test {
namespace {

using namespace zbhevc;

constexpr int kLog2Ctu = 6;
constexpr int kCtu = 64;
constexpr int kSliceQp = 30;  // the fixed QP of I pictures in these runs

struct HandMade {
  MiniStreamConfig cfg;
  std::vector<MiniCtu> ctus;
  YuvPicture expected;
  std::mt19937 rng;
  int qp_prev = kSliceQp;
  bool ctu_coded = false;

  explicit HandMade(uint32_t seed) : rng(seed) {}
  ~HandMade() { free_mini_ctus(&ctus); }

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

  void fill_levels(std::vector<int16_t>* plane, int stride, int x0, int y0, int n) {
    const int count = uniform(1, std::min(n * n, 12));
    for (int i = 0; i < count; ++i) {
      const int reach = chance(0.7) ? std::min(n, 4) : n;
      int v = uniform(1, chance(0.1) ? 200 : 8);
      (*plane)[size_t((y0 + uniform(0, reach - 1)) * stride + x0 + uniform(0, reach - 1))] =
          int16_t(chance(0.5) ? -v : v);
    }
  }

  // A luma TU at (x, y) inside the CTU, size 2^log2.
  void luma_tu(MiniCtu* m, int x, int y, int log2) {
    if (!chance(0.5)) return;
    set_cbf_luma(m, kLog2Ctu, x, y, log2, 1);
    fill_levels(&m->coeff_y, kCtu, x, y, 1 << log2);
    ctu_coded = true;
  }
  // The chroma TUs of a luma area at (x, y) of size 2^log2_luma.
  void chroma_tus(MiniCtu* m, int x, int y, int log2_luma) {
    for (int c = 1; c <= 2; ++c) {
      if (!chance(0.45)) continue;
      set_cbf_chroma(m, kLog2Ctu, c, x, y, log2_luma, 1);
      fill_levels(c == 1 ? &m->coeff_cb : &m->coeff_cr, kCtu / 2, x / 2, y / 2, 1 << (log2_luma - 1));
      ctu_coded = true;
    }
  }

  void coding_unit(MiniCtu* m, int x, int y, int log2) {
    int modes[4];
    int part = PART_2Nx2N;
    if (log2 == 3 && chance(0.35)) {
      part = PART_NxN;
      for (int& mode : modes) mode = uniform(0, 34);
    } else if (log2 >= 5) {
      // 32x32 luma blocks keep to modes that read unfiltered references, so
      // strong smoothing (on in the pipeline's SPS, off in the model's
      // configuration here) never applies.
      static const int kUnfiltered[3] = {1, 10, 26};
      modes[0] = kUnfiltered[uniform(0, 2)];
    } else {
      modes[0] = uniform(0, 34);
    }
    set_intra_cu(m, kLog2Ctu, x, y, log2, part, modes, uniform(0, 4));
    if (part == PART_NxN) {
      for (int i = 0; i < 4; ++i) luma_tu(m, x + (i & 1) * 4, y + (i >> 1) * 4, 2);
      chroma_tus(m, x, y, 3);
    } else if (log2 == 6) {
      for (int i = 0; i < 4; ++i) {
        luma_tu(m, x + (i & 1) * 32, y + (i >> 1) * 32, 5);
        chroma_tus(m, x + (i & 1) * 32, y + (i >> 1) * 32, 5);
      }
    } else {
      luma_tu(m, x, y, log2);
      chroma_tus(m, x, y, log2);
    }
  }

  void node(MiniCtu* m, int cx, int cy, int x, int y, int log2) {
    if (cx + x >= cfg.width || cy + y >= cfg.height) return;
    const int size = 1 << log2;
    const bool fits = cx + x + size <= cfg.width && cy + y + size <= cfg.height;
    if (log2 > 3 && (!fits || chance(log2 == 6 ? 0.8 : 0.5))) {
      for (int i = 0; i < 4; ++i) node(m, cx, cy, x + (i & 1) * size / 2, y + (i >> 1) * size / 2, log2 - 1);
      return;
    }
    coding_unit(m, x, y, log2);
  }

  void build(int width, int height, bool wavefront) {
    cfg.width = width;
    cfg.height = height;
    cfg.log2_ctu = kLog2Ctu;
    cfg.log2_min_cb = 3;
    cfg.log2_min_tb = 2;
    cfg.log2_max_tb = 5;
    cfg.depth_intra = 0;  // as the encoder's own SPS
    cfg.slice_qp = kSliceQp;
    cfg.cu_qp_delta = true;
    ctus = make_mini_ctus(cfg);
    const int cols = cfg.ctu_columns();
    for (int a = 0; a < int(ctus.size()); ++a) {
      if (wavefront && a % cols == 0) qp_prev = kSliceQp;
      begin_mini_ctu(cfg, &ctus, a);
      MiniCtu* m = &ctus[size_t(a)];
      ctu_coded = false;
      node(m, a % cols * kCtu, a / cols * kCtu, 0, 0, kLog2Ctu);
      // One quantisation group per CTU: a CTU without residual keeps the
      // predicted QP, which the next CTU then predicts from.
      const int qp = ctu_coded ? uniform(22, 40) : qp_prev;
      for (int uy = 0; uy < 16; ++uy)
        for (int ux = 0; ux < 16; ++ux) m->record.qp[padded_index_xy(ux, uy)] = uint8_t(qp);
      qp_prev = qp;
    }
    expected = reconstruct_intra_picture(cfg, ctus);
  }
};

// Copies the hand-made CTU into the pipeline's record, coefficient planes
// and reconstruction planes.
void hand_made_decision(const CtuDecisionTask* t, CtuWorkerScratch* scratch) {
  const HandMade* h = static_cast<const HandMade*>(scratch->user);
  const MiniCtu& m = h->ctus[size_t(t->address)];
  const CtuSyntaxRecord& from = m.record;
  CtuSyntaxRecord* to = t->record;
  for (int uy = 0; uy < 16; ++uy)
    for (int ux = 0; ux < 16; ++ux) {
      const int p = padded_index_xy(ux, uy);
      to->depth[p] = from.depth[p];
      to->skip[p] = from.skip[p];
      to->pred_mode[p] = from.pred_mode[p];
      to->intra_mode[p] = from.intra_mode[p];
      to->cbf_luma[p] = from.cbf_luma[p];
      to->qp[p] = from.qp[p];
    }
  std::memcpy(to->part_mode, from.part_mode, 256);
  std::memcpy(to->chroma_mode, from.chroma_mode, 64);
  std::memcpy(to->cbf_cb, from.cbf_cb, 64);
  std::memcpy(to->cbf_cr, from.cbf_cr, 64);
  std::memcpy(t->coeff[0], m.coeff_y.data(), m.coeff_y.size() * sizeof(int16_t));
  std::memcpy(t->coeff[1], m.coeff_cb.data(), m.coeff_cb.size() * sizeof(int16_t));
  std::memcpy(t->coeff[2], m.coeff_cr.data(), m.coeff_cr.size() * sizeof(int16_t));
  const YuvPicture& e = h->expected;
  for (int c = 0; c < 3; ++c) {
    const int pw = c ? e.width / 2 : e.width, ph = c ? e.height / 2 : e.height;
    const int x0 = c ? t->x / 2 : t->x, y0 = c ? t->y / 2 : t->y;
    const int n = c ? kCtu / 2 : kCtu;
    const std::vector<uint8_t>& plane = c == 0 ? e.y : (c == 1 ? e.cb : e.cr);
    const int stride = c ? t->settings->chroma_stride : t->settings->luma_stride;
    for (int y = 0; y < n && y0 + y < ph; ++y)
      for (int x = 0; x < n && x0 + x < pw; ++x)
        t->recon[c][y * stride + x] = plane[size_t(y0 + y) * size_t(pw) + size_t(x0 + x)];
  }
}

struct SeamCase {
  const char* name;
  int width, height, threads, wpp;
  uint32_t seed;
  int max_bit_rate = 20000000;
};

const SeamCase kSeamCases[] = {
    {.name = "wpp_200x136", .width = 200, .height = 136, .threads = 1, .wpp = 1, .seed = 11},
    {.name = "wpp_200x136_threads", .width = 200, .height = 136, .threads = 4, .wpp = 1, .seed = 12},
    {.name = "rows_200x136", .width = 200, .height = 136, .threads = 1, .wpp = 0, .seed = 13},
    {.name = "wpp_72x40_threads", .width = 72, .height = 40, .threads = 3, .wpp = 1, .seed = 14},
    {.name = "rows_72x40", .width = 72, .height = 40, .threads = 1, .wpp = 0, .seed = 15},
    {.name = "wpp_one_column", .width = 64, .height = 200, .threads = 3, .wpp = 1, .seed = 16},
    {.name = "wpp_320x256_threads", .width = 320, .height = 256, .threads = 6, .wpp = 1, .seed = 17},
    // A bit rate that makes the access unit's first capacity the smallest
    // one, so that parameter sets, header and substreams must grow it.
    {.name = "growing_access_unit",
     .width = 320,
     .height = 256,
     .threads = 2,
     .wpp = 1,
     .seed = 18,
     .max_bit_rate = 1000},
};

void PrintTo(const SeamCase& c, std::ostream* os) { print_case_name(c, os); }

class DecisionSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(DecisionSeam, HandMadeRecordsDecodeToTheModel) {
  const SeamCase& k = GetParam();
  HandMade h(k.seed);
  h.build(k.width, k.height, k.wpp != 0);
  EncodeSettings s;
  s.width = k.width;
  s.height = k.height;
  s.threads = k.threads;
  s.wpp = k.wpp;
  s.qp_i = kSliceQp;
  s.decider = hand_made_decision;
  s.decider_user = &h;
  s.max_bit_rate = k.max_bit_rate;
  const EncodeOutcome out = encode_frames(s);
  ASSERT_TRUE(out.opened);
  ASSERT_EQ(out.units.size(), 1u);
  if (k.max_bit_rate < 10000) {
    EXPECT_GT(out.units[0].size(), 4096u) << "the access unit did not outgrow its capacity";
  }
  ASSERT_EQ(out.recon.frames.size(), 1u);
  ASSERT_EQ(compare_clips(clip_of(std::vector{h.expected}), out.recon), "")
      << "the hook must report what the decision reconstructed";
  EXPECT_EQ(decode_and_compare(k.name, out), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DecisionSeam, ::testing::ValuesIn(kSeamCases), CaseName());

}  // namespace
}  // namespace zbhevc_test

namespace zbhevc_test {
namespace {

// What the row passes hand a decision: the row's estimator state bound to
// the CTU's record, cleared luma and Cb levels, only the bit fraction kept,
// and contexts that continue as the standard's wavefront rule has them: the
// state after the second CTU of the row above (the initialisation when the
// picture is one CTU wide) with wavefront processing, the state after the
// row above without. The encoder's own decision runs after the checks, so
// that the states move as it prices.
struct HandOverCheck {
  int columns = 0;
  bool wavefront = false;
  CabacContextStates fresh{};
  std::vector<CabacContextStates> after_second, after_last;
  std::atomic<int> checked{0};
  std::atomic<int> violations{0};
};

void checking_decision(const CtuDecisionTask* t, CtuWorkerScratch* scratch) {
  auto* h = static_cast<HandOverCheck*>(scratch->user);
  CabacWriter* e = t->estimator;
  bool ok = e->ctu == t->record && e->coeff_y == t->coeff[0] && e->estimated_bits < 32768;
  for (int i = 0; i < kCtu * kCtu && ok; ++i) ok = t->coeff[0][i] == 0;
  for (int i = 0; i < kCtu * kCtu / 4 && ok; ++i) ok = t->coeff[1][i] == 0;
  if (t->column == 0) {
    const CabacContextStates* expected = &h->fresh;
    if (t->row > 0 && h->wavefront && h->columns > 1) expected = &h->after_second[size_t(t->row - 1)];
    if (t->row > 0 && !h->wavefront) expected = &h->after_last[size_t(t->row - 1)];
    ok = ok && std::memcmp(&e->contexts, expected, sizeof(CabacContextStates)) == 0;
    ok = ok && (!h->wavefront || t->qp_y_prev == kSliceQp);
  }
  if (!ok) h->violations.fetch_add(1);
  h->checked.fetch_add(1);
  decide_ctu_cu_quadtree(t, scratch);
  if (t->column == 1) h->after_second[size_t(t->row)] = e->contexts;
  if (t->column == h->columns - 1) h->after_last[size_t(t->row)] = e->contexts;
}

TEST(DecisionSeam, EstimatorStatesFollowTheWavefrontRule) {
  struct Case {
    int width, height, threads, wpp;
  } cases[] = {{.width = 200, .height = 200, .threads = 4, .wpp = 1},
               {.width = 64, .height = 200, .threads = 3, .wpp = 1},
               {.width = 128, .height = 136, .threads = 2, .wpp = 1},
               {.width = 200, .height = 200, .threads = 1, .wpp = 0}};
  for (const Case& k : cases) {
    HandOverCheck h;
    h.columns = (k.width + kCtu - 1) / kCtu;
    h.wavefront = k.wpp != 0;
    const int rows = (k.height + kCtu - 1) / kCtu;
    h.after_second.resize(size_t(rows));
    h.after_last.resize(size_t(rows));
    init_cabac_context_states(&h.fresh, SliceType::kI, kSliceQp, 0);
    EncodeSettings s;
    s.width = k.width;
    s.height = k.height;
    s.threads = k.threads;
    s.wpp = k.wpp;
    s.qp_i = kSliceQp;
    s.decider = checking_decision;
    s.decider_user = &h;
    const EncodeOutcome out = encode_frames(s);
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(h.checked.load(), h.columns * rows);
    EXPECT_EQ(h.violations.load(), 0) << k.width << "x" << k.height << " wpp " << k.wpp;
  }
}

}  // namespace
}  // namespace zbhevc_test
