/*
 * Checks the transform unit coders and the residual coding of whole CUs against the scalar decoder
 * model. The coders' levels are fed to model::decode_block, and its output must equal the
 * reconstruction they wrote, so encoder and decoder cannot drift apart. The first half calls each
 * coder through run_tu, which surrounds the outputs with guard values. The second half sets up a
 * CTU with CtuBuffers, codes one CU in it and lets check_component walk its TUs, flags and levels.
 * Random data comes from a seed that most failure messages print.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/cu_residual.h"
#include "kernels/tu_coding.h"
#include "support/kernel_check.h"
#include "support/transform_model.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

// 1024 coefficients hold the largest block, 32x32.
struct Scratch {
  alignas(16) int16_t coef[1024];
  alignas(16) int16_t stage1[1024];
};

// The luma and intra flags tell the tests how to decode the coder's levels: which QP applies,
// which default scaling list, and whether a 4x4 block uses the DST.
struct Coder {
  const char* name;
  TuCoderFn fn;
  bool luma, intra, butterfly;
};
// The order matters: entry k + 4 is the butterfly version of entry k, and entries 0 and 1 are the
// luma coders. Tests below index the table on that basis.
const Coder kCoders[] = {
    {.name = "luma_inter", .fn = code_tu_luma_inter, .luma = true, .intra = false, .butterfly = false},
    {.name = "luma_intra", .fn = code_tu_luma_intra, .luma = true, .intra = true, .butterfly = false},
    {.name = "chroma_intra", .fn = code_tu_chroma_intra, .luma = false, .intra = true, .butterfly = false},
    {.name = "chroma_inter", .fn = code_tu_chroma_inter, .luma = false, .intra = false, .butterfly = false},
    {.name = "luma_inter_butterfly",
     .fn = code_tu_luma_inter_butterfly,
     .luma = true,
     .intra = false,
     .butterfly = true},
    {.name = "luma_intra_butterfly",
     .fn = code_tu_luma_intra_butterfly,
     .luma = true,
     .intra = true,
     .butterfly = true},
    {.name = "chroma_intra_butterfly",
     .fn = code_tu_chroma_intra_butterfly,
     .luma = false,
     .intra = true,
     .butterfly = true},
    {.name = "chroma_inter_butterfly",
     .fn = code_tu_chroma_inter_butterfly,
     .luma = false,
     .intra = false,
     .butterfly = true},
};

// ctx points at qp and scratch of the same object, so a Fixture must not be copied or moved; the
// copy would work on the original's state.
struct Fixture {
  Scratch scratch;
  QpLambdaState qp{};
  TuCodingContext ctx{};
  Fixture(int q, bool i_slice, bool lists) {
    invalidate_qp_lambda_state(&qp);
    set_qp_lambda_state(&qp, q, 1.0, 0);
    // The slice type is handed over separately from the coder, so an inter block can be coded with
    // the I-slice setting and the reverse.
    ctx = {&qp, select_quant_tables(lists), uint8_t(i_slice), scratch.coef, scratch.stage1};
  }
};

constexpr int kStride = 48;       // source and prediction
// 40 levels are 80 bytes, a multiple of 16, so each row is aligned like the first one.
constexpr int kLevelStride = 40;  // coefficient output, rows 16-byte aligned

// One coder call: its return value, the sum of absolute levels it reported, and its two outputs
// packed without stride.
struct TuResult {
  int flag;
  int32_t sum;
  std::vector<int16_t> levels;  // n x n
  std::vector<uint8_t> rec;     // n x n
};

TuResult run_tu(const Coder& c, Fixture& f, const uint8_t* src, const uint8_t* pred, int n, bool* guards_ok) {
  GuardedBlock<uint8_t> rec(n, n, kStride);
  // Holds 16 guard values, n rows of 40 levels and 16 more guard values. For n = 4 that is 192
  // elements, with the levels at 16 to 175.
  std::vector<int16_t> out(size_t(kLevelStride) * n + 32, 0x5A5A);  // stale content everywhere
  TuResult r;
  // An impossible sum, so a coder that forgets to write it is noticed even when the right answer
  // is 0.
  r.sum = -7;
  r.flag = c.fn(&f.ctx, src, pred, rec.data(), out.data() + 16, kStride, kStride, kStride, kLevelStride, n, &r.sum);
  bool ok = rec.guards_intact();
  for (int i = 0; i < 16; ++i) ok = ok && out[i] == 0x5A5A && out[out.size() - 1 - i] == 0x5A5A;
  // The part of each row right of the block must stay untouched too, as in a CTU plane the
  // neighbouring blocks' levels lie there.
  for (int y = 0; y < n; ++y)
    for (int x = n; x < kLevelStride; ++x) ok = ok && out[16 + y * kLevelStride + x] == 0x5A5A;
  *guards_ok = ok;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      r.levels.push_back(out[16 + y * kLevelStride + x]);
      r.rec.push_back(rec.data()[y * kStride + x]);
    }
  return r;
}

TEST(TuCoding, ReconstructionIsDecodeOfTheLevels) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  std::vector<uint8_t> src(kStride * 32), pred(kStride * 32);
  // Several pairs straddle a multiple of 6, where the scale and the shift both change: 29 gives
  // shift 4 and scale index 5, 30 gives shift 5 and index 0. 0 and 51 are the ends of the QP
  // range.
  for (int qp : {0, 1, 22, 29, 30, 35, 36, 41, 42, 47, 48, 51})
    for (bool i_slice : {false, true})
      for (int lists = 0; lists < 2; ++lists) {
        Fixture f(qp, i_slice, lists);
        for (Pattern sp : {Pattern::Random, Pattern::Checker, Pattern::Max, Pattern::Step, Pattern::NearMax}) {
          fill_pattern(src.data(), kStride, 32, 32, sp, rng);
          // Apart from the random case the prediction is zero, so the residual is the source
          // pattern at full strength.
          fill_pattern(pred.data(), kStride, 32, 32, sp == Pattern::Random ? Pattern::Random : Pattern::Zero, rng);
          for (int n : {4, 8, 16, 32})
            for (const Coder& c : kCoders) {
              // In 4:2:0 a 32x32 luma transform goes with 16x16 chroma, so chroma coders are not
              // run at 32.
              if (!c.luma && n == 32) continue;
              SCOPED_TRACE(testing::Message()
                           << "seed " << seed << " " << c.name << " n " << n << " qp " << qp << " i_slice " << i_slice
                           << " lists " << lists << " " << pattern_name(sp));
              bool guards = false;
              TuResult r = run_tu(c, f, src.data(), pred.data(), n, &guards);
              ASSERT_TRUE(guards);
              int32_t sum = 0;
              for (int16_t l : r.levels) sum += std::abs(l);
              // The flag must be exactly 0 or 1, not just nonzero, and has to agree with the
              // levels actually written.
              ASSERT_EQ(r.flag, sum != 0);
              ASSERT_EQ(r.sum, sum);
              // Chroma is decoded with the chroma QP that the state derived from the luma QP; the
              // model does no such mapping itself.
              const int model_qp = c.luma ? qp : f.qp.chroma_qp;
              std::vector<uint8_t> want(size_t(n) * n);
              // Without levels the reconstruction must be the bare prediction. Otherwise the model
              // decodes them, with the DST for 4x4 intra luma only.
              if (r.flag)
                model::decode_block(n, r.levels.data(), n, model_qp, c.intra, lists, c.luma && c.intra && n == 4,
                                    pred.data(), kStride, want.data(), n);
              else
                for (int y = 0; y < n; ++y)
                  for (int x = 0; x < n; ++x) want[y * n + x] = pred[y * kStride + x];
              ASSERT_EQ(r.rec, want);
            }
        }
      }
}

TEST(TuCoding, ButterflyAndDirectCodersAgree) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  std::vector<uint8_t> src(kStride * 32), pred(kStride * 32, 0);
  for (int rep = 0; rep < 12; ++rep) {
    // Full-scale residuals (rep 0: +255 throughout) fold beyond 16 bits.
    for (int i = 0; i < kStride * 32; ++i) {
      // Source samples lie in 200 to 255 and predictions in 0 to 39, so each residual is at least
      // 161 and the sums inside the transform grow large.
      src[i] = rep == 0 ? 255 : uint8_t(rng() % 2 ? 255 : 200 + rng() % 56);
      pred[i] = rep == 0 ? 0 : uint8_t(rng() % 40);
    }
    for (int qp : {4, 27, 40}) {
      // Every third repetition uses the I-slice rounding, so both offsets are compared.
      Fixture f(qp, rep % 3 == 2, false);
      for (int n : {16, 32})
        for (int k = 0; k < 4; ++k) {
          // Both coders get the same context and input, one after the other. Levels and
          // reconstruction must match exactly, not just closely.
          const Coder& d = kCoders[k];
          const Coder& b = kCoders[k + 4];
          if (!d.luma && n == 32) continue;
          bool g1, g2;
          TuResult rd = run_tu(d, f, src.data(), pred.data(), n, &g1);
          TuResult rb = run_tu(b, f, src.data(), pred.data(), n, &g2);
          SCOPED_TRACE(testing::Message()
                       << "seed " << seed << " rep " << rep << " qp " << qp << " n " << n << " " << b.name);
          ASSERT_EQ(rd.levels, rb.levels);
          ASSERT_EQ(rd.rec, rb.rec);
        }
    }
  }
}

TEST(TuCoding, ZeroResidualWritesZerosAndCopiesPrediction) {
  // Source and prediction are the same buffer, so the residual is zero everywhere.
  std::vector<uint8_t> same(kStride * 32, 77);
  for (const Coder& c : kCoders)
    for (int n : {4, 8, 16, 32}) {
      if (!c.luma && n == 32) continue;
      Fixture f(22, false, false);
      bool guards = false;
      TuResult r = run_tu(c, f, same.data(), same.data(), n, &guards);
      EXPECT_TRUE(guards);
      EXPECT_EQ(r.flag, 0) << c.name << " " << n;
      EXPECT_EQ(r.sum, 0);
      // run_tu fills the level buffer with a stale value beforehand, so these zeros must have been
      // written by the coder and not left over.
      for (int16_t l : r.levels) ASSERT_EQ(l, 0);
      for (uint8_t v : r.rec) ASSERT_EQ(v, 77);
    }
}

TEST(TuCoding, RoundingOffsetFollowsSliceType) {
  // The I-slice offset rounds up more often, for intra and inter CUs alike.
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  std::vector<uint8_t> src(kStride * 32), pred(kStride * 32);
  int32_t sum_i = 0, sum_p = 0;
  for (int rep = 0; rep < 20; ++rep) {
    for (auto& v : src) v = uint8_t(rng());
    for (auto& v : pred) v = uint8_t(rng());
    for (const Coder& c : {kCoders[0], kCoders[1]}) {
      // The two fixtures differ in the slice type alone. Each pair of calls codes the same block,
      // so a difference in the sums comes from the rounding offset.
      Fixture fi(32, true, false), fp(32, false, false);
      bool g;
      sum_i += run_tu(c, fi, src.data(), pred.data(), 8, &g).sum;
      sum_p += run_tu(c, fp, src.data(), pred.data(), 8, &g).sum;
    }
  }
  // A single block may quantise to the same levels with both offsets, so the sums are compared
  // over 20 random pictures and two coders.
  EXPECT_GT(sum_i, sum_p) << "seed " << seed;
}

TEST(TuCoding, LowQpReconstructsTheSource) {
  // Forward and inverse transforms fit together: at QP 0 the reconstruction
  // is within a couple of levels of the source.
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  std::vector<uint8_t> src(kStride * 32), pred(kStride * 32);
  for (auto& v : src) v = uint8_t(rng());
  for (auto& v : pred) v = uint8_t(rng());
  for (const Coder& c : kCoders)
    for (int n : {4, 8, 16, 32}) {
      if (!c.luma && n == 32) continue;
      Fixture f(0, true, false);
      bool g;
      TuResult r = run_tu(c, f, src.data(), pred.data(), n, &g);
      // Tracks the largest absolute error in the block. The model is not used here: this guards
      // against a coder whose levels decode consistently but do not represent the source.
      int worst = 0;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          worst = std::max(worst, std::abs(int(r.rec[y * n + x]) - int(src[y * kStride + x])));
      EXPECT_LE(worst, 2) << c.name << " " << n << " seed " << seed;
    }
}

// ---------------------------------------------------------------------------
// CU residual coding

struct CtuBuffers {
  // The planes are 128 samples wide and 64 rows high, wider than the CTU, so mixing up the picture
  // stride with the CTU or prediction stride shows.
  static constexpr int kPic = 128;  // picture stride of source and reconstruction
  int ctu;
  std::vector<uint8_t> src, rec, src_c[2], rec_c[2];
  // Predictions belong to the CU, not to the CTU: the CU's first sample is at index 0 wherever the
  // CU lies, with a stride of 64 for luma and 32 for chroma.
  alignas(16) uint8_t pred[64 * 64];
  alignas(16) uint8_t pred_c[2][32 * 32];
  std::vector<int16_t> coef, coef_c[2];
  uint8_t cbf_luma[32 * 18];
  // One entry per 4x4 chroma block, ctu / 8 entries per row: 8x8 for a CTU of 64.
  uint8_t cbf_cb[64], cbf_cr[64];
  explicit CtuBuffers(int ctu_size, std::mt19937& rng)
      : ctu(ctu_size), src(kPic * 64), rec(kPic * 64, 0), coef(size_t(ctu_size) * ctu_size) {
    for (int c = 0; c < 2; ++c) {
      src_c[c].resize(kPic / 2 * 32);
      rec_c[c].assign(kPic / 2 * 32, 0);
      coef_c[c].assign(size_t(ctu_size / 2) * (ctu_size / 2), 0);
      for (auto& v : src_c[c]) v = uint8_t(rng());
      for (auto& v : pred_c[c]) v = uint8_t(rng());
    }
    for (auto& v : src) v = uint8_t(rng());
    for (auto& v : pred) v = uint8_t(rng());
    // A value no coder writes as a flag, so tests can tell entries that were set from entries that
    // were left alone.
    std::fill(std::begin(cbf_luma), std::end(cbf_luma), 0xEE);
    std::fill(std::begin(cbf_cb), std::end(cbf_cb), 0xEE);
    std::fill(std::begin(cbf_cr), std::end(cbf_cr), 0xEE);
  }
  // The CU at (x, y) of a CTU whose top-left sample is the plane origin.
  CuResidualParams cu(int size, int x, int y, PredMode pred_mode, uint8_t part_mode, uint8_t merge) {
    // The returned parameters point into this object's buffers, so the CtuBuffers must outlive
    // them and stay where it is.
    CuResidualParams p{};
    p.src[0] = src.data() + y * kPic + x;
    p.rec[0] = rec.data() + y * kPic + x;
    for (int c = 0; c < 2; ++c) {
      // Source and reconstruction pointers are moved to the CU, in chroma at half the position: a
      // CU at (32, 32) starts at 16 * 64 + 16 = 1040. Level and flag pointers stay at the CTU
      // origin.
      p.src[c + 1] = src_c[c].data() + (y / 2) * (kPic / 2) + x / 2;
      p.rec[c + 1] = rec_c[c].data() + (y / 2) * (kPic / 2) + x / 2;
      p.pred[c + 1] = pred_c[c];
      p.coef[c + 1] = coef_c[c].data();
    }
    p.luma_stride = kPic;
    p.chroma_stride = kPic / 2;
    p.pred[0] = pred;
    p.size = size;
    p.x = x;
    p.y = y;
    p.ctu_size = ctu;
    p.max_tu_size = 32;
    p.coef[0] = coef.data();
    // The CTU's first entry lies one row and 16 entries into the array, so the positions above and
    // to the left of the CTU remain inside it.
    p.cbf_luma = cbf_luma + kCbfLumaStride + 16;
    p.cbf_cb = cbf_cb;
    p.cbf_cr = cbf_cr;
    p.pred_mode = pred_mode;
    p.part_mode = part_mode;
    p.merge_flag = merge;
    return p;
  }
};

// Checks every TU of a component: reconstruction = decode of the levels in
// the CTU plane, cbf map = any nonzero level. Returns the OR of the cbfs.
uint8_t check_component(const CuResidualParams& p, int comp, int tu, int qp, bool lists, int* tu_count,
                        std::vector<uint8_t>* tu_cbfs) {
  const bool luma = comp == 0;
  const int area = luma ? p.size : p.size / 2;
  // Levels are stored in a plane as wide as the CTU, and as wide as half the CTU for chroma,
  // unlike the samples with their picture stride.
  const int plane_stride = luma ? p.ctu_size : p.ctu_size / 2;
  const int pic_stride = luma ? p.luma_stride : p.chroma_stride;
  const int pred_stride = luma ? 64 : 32;
  const int ox = luma ? p.x : p.x / 2, oy = luma ? p.y : p.y / 2;
  uint8_t any = 0;
  *tu_count = 0;
  for (int ty = 0; ty < area; ty += tu)
    for (int tx = 0; tx < area; tx += tu) {
      // Levels are addressed from the CTU origin, so the CU offset is added here. The prediction
      // and reconstruction pointers already start at the CU and take only the TU offset.
      const int16_t* lv = p.coef[comp] + (oy + ty) * plane_stride + ox + tx;
      uint8_t nz = 0;
      for (int y = 0; y < tu; ++y)
        for (int x = 0; x < tu; ++x) nz |= lv[y * plane_stride + x] != 0;
      std::vector<uint8_t> want(size_t(tu) * tu);
      const uint8_t* pred = p.pred[comp] + ty * pred_stride + tx;
      if (nz)
        model::decode_block(tu, lv, plane_stride, qp, p.pred_mode == MODE_INTRA, lists,
                            luma && p.pred_mode == MODE_INTRA && tu == 4, pred, pred_stride, want.data(), tu);
      for (int y = 0; y < tu; ++y)
        for (int x = 0; x < tu; ++x) {
          const uint8_t got = p.rec[comp][(ty + y) * pic_stride + tx + x];
          EXPECT_EQ(got, nz ? want[y * tu + x] : pred[y * pred_stride + x])
              << "component " << comp << " TU at " << tx << "," << ty << " sample " << x << "," << y;
          // Stops at the first wrong sample, since one bad TU would otherwise print hundreds of
          // failures.
          if (::testing::Test::HasFailure()) return any;
        }
      // The map entries of the TU.
      for (int u = 0; u < tu / 4; ++u)
        for (int v = 0; v < tu / 4; ++v) {
          // A TU's flag is repeated in each 4x4 unit it covers. A 16x16 luma TU at (32, 0) fills
          // columns 8 to 11 of rows 0 to 3; chroma counts in 4x4 chroma blocks.
          uint8_t m;
          if (luma)
            m = p.cbf_luma[((oy + ty) / 4 + v) * kCbfLumaStride + (ox + tx) / 4 + u];
          else
            m = (comp == 1 ? p.cbf_cb : p.cbf_cr)[((oy + ty) / 4 + v) * (p.ctu_size / 8) + (ox + tx) / 4 + u];
          EXPECT_EQ(m, nz) << "component " << comp << " cbf of TU at " << tx << "," << ty;
        }
      any |= nz;
      // TUs are visited row by row. With at most four per CU this is also their coding order, so
      // the list can be compared with luma_tu_cbf by index.
      if (tu_cbfs) tu_cbfs->push_back(nz);
      ++*tu_count;
    }
  return any;
}

TEST(CuResidual, EveryShapeAndChromaTuSize) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  // A CU and the TU layout expected for it: size and number of the luma blocks, and the same for
  // each chroma component.
  struct Shape {
    int size, x, y;
    PredMode pred_mode;
    uint8_t part_mode;
    int luma_tu, luma_count, chroma_tu, chroma_count;
  };
  // An inter CU with a partition other than 2Nx2N is expected to split its transform once: a 32x32
  // Nx2N CU gives four 16x16 luma TUs. At 8x8 the luma splits into 4x4 blocks while chroma stays
  // one 4x4 block, the smallest transform size.
  const Shape shapes[] = {
      {.size = 64,
       .x = 0,
       .y = 0,
       .pred_mode = MODE_INTER,
       .part_mode = PART_2Nx2N,
       .luma_tu = 32,
       .luma_count = 4,
       .chroma_tu = 16,
       .chroma_count = 4},  // 2Nx2N inter, split forced by the 32x32 maximum
      {.size = 64,
       .x = 0,
       .y = 0,
       .pred_mode = MODE_INTRA,
       .part_mode = PART_2Nx2N,
       .luma_tu = 32,
       .luma_count = 4,
       .chroma_tu = 16,
       .chroma_count = 4},
      {.size = 64,
       .x = 0,
       .y = 0,
       .pred_mode = MODE_INTER,
       .part_mode = PART_2NxnD,
       .luma_tu = 32,
       .luma_count = 4,
       .chroma_tu = 16,
       .chroma_count = 4},
      {.size = 32,
       .x = 32,
       .y = 0,
       .pred_mode = MODE_INTER,
       .part_mode = PART_2Nx2N,
       .luma_tu = 32,
       .luma_count = 1,
       .chroma_tu = 16,
       .chroma_count = 1},
      {.size = 32,
       .x = 0,
       .y = 32,
       .pred_mode = MODE_INTRA,
       .part_mode = PART_2Nx2N,
       .luma_tu = 32,
       .luma_count = 1,
       .chroma_tu = 16,
       .chroma_count = 1},
      {.size = 32,
       .x = 32,
       .y = 32,
       .pred_mode = MODE_INTER,
       .part_mode = PART_Nx2N,
       .luma_tu = 16,
       .luma_count = 4,
       .chroma_tu = 8,
       .chroma_count = 4},
      {.size = 16,
       .x = 16,
       .y = 32,
       .pred_mode = MODE_INTER,
       .part_mode = PART_2NxnU,
       .luma_tu = 8,
       .luma_count = 4,
       .chroma_tu = 4,
       .chroma_count = 4},
      {.size = 16,
       .x = 48,
       .y = 16,
       .pred_mode = MODE_INTRA,
       .part_mode = PART_2Nx2N,
       .luma_tu = 16,
       .luma_count = 1,
       .chroma_tu = 8,
       .chroma_count = 1},
      {.size = 8,
       .x = 56,
       .y = 8,
       .pred_mode = MODE_INTER,
       .part_mode = PART_2NxN,
       .luma_tu = 4,
       .luma_count = 4,
       .chroma_tu = 4,
       .chroma_count = 1},
      {.size = 8,
       .x = 8,
       .y = 40,
       .pred_mode = MODE_INTER,
       .part_mode = PART_2Nx2N,
       .luma_tu = 8,
       .luma_count = 1,
       .chroma_tu = 4,
       .chroma_count = 1},
      {.size = 8,
       .x = 0,
       .y = 0,
       .pred_mode = MODE_INTRA,
       .part_mode = PART_2Nx2N,
       .luma_tu = 8,
       .luma_count = 1,
       .chroma_tu = 4,
       .chroma_count = 1},
  };
  for (const Shape& s : shapes)
    for (int qp : {22, 37, 51})
      for (int lists = 0; lists < 2; ++lists)
        for (int skip_variant = 0; skip_variant < 2; ++skip_variant) {
          SCOPED_TRACE(testing::Message()
                       << "seed " << seed << " size " << s.size << " part " << int(s.part_mode) << " intra "
                       << int(s.pred_mode) << " qp " << qp << " lists " << lists << (skip_variant ? " with_skip" : ""));
          CtuBuffers b(64, rng);
          Fixture f(qp, s.pred_mode == MODE_INTRA, lists);
          // The merge flag is always 1 here, so the skip flag depends only on the mode, the
          // partition and whether levels remain.
          CuResidualParams p = b.cu(s.size, s.x, s.y, s.pred_mode, s.part_mode, 1);
          uint8_t result;
          if (skip_variant) {
            // The parameters start zeroed, so the CU is not marked as skipped and this variant has
            // to code it like the plain one. It returns nothing, so the result is taken from
            // rqt_root_cbf.
            code_cu_residual_with_skip(&f.ctx, &p);
            result = p.rqt_root_cbf;
          } else {
            result = code_cu_residual(&f.ctx, &p);
          }
          int count = 0;
          std::vector<uint8_t> luma_cbfs;
          uint8_t any = check_component(p, 0, s.luma_tu, qp, lists, &count, &luma_cbfs);
          EXPECT_EQ(count, s.luma_count);
          for (int c = 1; c <= 2; ++c) {
            any |= check_component(p, c, s.chroma_tu, f.qp.chroma_qp, lists, &count, nullptr);
            EXPECT_EQ(count, s.chroma_count);
          }
          // An early return inside check_component leaves the counts and flags incomplete, so
          // comparing them would only add noise.
          if (HasFailure()) return;
          EXPECT_EQ(result, any);
          EXPECT_EQ(p.rqt_root_cbf, any);
          for (size_t i = 0; i < luma_cbfs.size(); ++i) EXPECT_EQ(p.luma_tu_cbf[i], luma_cbfs[i]) << i;
          // A part_mode of 0 is 2Nx2N. High QPs can quantise a small CU to nothing, so the
          // expectation follows the flags actually found.
          EXPECT_EQ(p.cu_skip_flag, (s.pred_mode == MODE_INTER && s.part_mode == 0 && !any) ? 1 : 0);
          if (skip_variant) {
            EXPECT_EQ(p.coded_residual, any);
          }
        }
}

TEST(CuResidual, SkipFlag) {
  std::mt19937 rng(test_seed(kFixedSeed));
  for (uint8_t merge : {0, 1})
    for (uint8_t part : {0, 1}) {
      CtuBuffers b(64, rng);
      // Source equal to the prediction: nothing to code.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) b.src[y * CtuBuffers::kPic + x] = b.pred[y * 64 + x];
      for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) b.src_c[c][y * (CtuBuffers::kPic / 2) + x] = b.pred_c[c][y * 32 + x];
      Fixture f(30, false, false);
      CuResidualParams p = b.cu(16, 0, 0, MODE_INTER, part, merge);
      EXPECT_EQ(code_cu_residual(&f.ctx, &p), 0);
      // Without any levels, a CU is skipped only if it is both merged and unpartitioned; the four
      // combinations cover each condition alone.
      EXPECT_EQ(p.cu_skip_flag, (merge && part == 0) ? 1 : 0) << int(merge) << " " << int(part);
      // The same parameters are coded again, so the flag that the merged 2Nx2N case just set has
      // to be cleared and not merely left unset.
      p.pred_mode = MODE_INTRA;  // an intra CU is never skipped
      code_cu_residual(&f.ctx, &p);
      EXPECT_EQ(p.cu_skip_flag, 0);
    }
}

TEST(CuResidual, SkippedCuOnlyCopiesPredictions) {
  std::mt19937 rng(test_seed(kFixedSeed));
  CtuBuffers b(64, rng);
  Fixture f(30, false, false);
  CuResidualParams p = b.cu(32, 32, 0, MODE_INTER, 0, 1);
  // Marked as skipped beforehand, although the random source differs from the prediction. Coding
  // it after all would change the reconstruction.
  p.cu_skip_flag = 1;
  p.rqt_root_cbf = 1;  // stays as it is
  p.coded_residual = 0;
  code_cu_residual_with_skip(&f.ctx, &p);
  EXPECT_EQ(p.rqt_root_cbf, 1);
  EXPECT_EQ(p.coded_residual, 0);
  // The CU sits at x = 32, so its samples start 32 into the picture row, while the prediction
  // starts at index 0.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(b.rec[y * CtuBuffers::kPic + 32 + x], b.pred[y * 64 + x]);
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(b.rec_c[c][y * 64 + 16 + x], b.pred_c[c][y * 32 + x]);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) {
      // The 32x32 CU at (32, 0) covers columns 8 to 15 and rows 0 to 7 of the map. Those entries
      // are cleared; the others must keep the filler value.
      const uint8_t m = p.cbf_luma[v * kCbfLumaStride + u];
      EXPECT_EQ(m, (v < 8 && u >= 8) ? 0 : 0xEE) << u << "," << v;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      EXPECT_EQ(b.cbf_cb[v * 8 + u], (v < 4 && u >= 4) ? 0 : 0xEE);
      EXPECT_EQ(b.cbf_cr[v * 8 + u], (v < 4 && u >= 4) ? 0 : 0xEE);
    }
}

TEST(CuResidual, IntraNxNTakesEveryCodedBlockFlag) {
  std::mt19937 rng(test_seed(kFixedSeed));
  // 8x8 NxN: luma TUs were coded by the intra decision; their cbfs are in the
  // map. Chroma is coded here.
  {
    CtuBuffers b(64, rng);
    Fixture f(30, true, false);
    CuResidualParams p = b.cu(8, 8, 8, MODE_INTRA, PART_NxN, 0);
    // The CU at (8, 8) owns the four map entries in rows and columns 2 and 3. They are cleared by
    // hand in place of the intra decision, which would have set them.
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 2; ++u) p.cbf_luma[(2 + v) * kCbfLumaStride + 2 + u] = 0;
    p.cbf_luma[3 * kCbfLumaStride + 3] = 1;  // the fourth TU
    // A value no coder produces, so any write to the entry is noticed.
    p.luma_tu_cbf[0] = 9;
    code_cu_residual(&f.ctx, &p);
    EXPECT_EQ(p.rqt_root_cbf, 1);
    EXPECT_EQ(p.luma_tu_cbf[0], 9) << "left as the intra decision set it";
    // The reconstruction starts as zeros over a random source, so a luma sample written here would
    // show up.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(b.rec[(8 + y) * CtuBuffers::kPic + 8 + x], 0) << "luma not recoded";
    int count;
    check_component(p, 1, 4, f.qp.chroma_qp, false, &count, nullptr);
    EXPECT_EQ(count, 1);
  }
  // 16x16 NxN (a CTU of 32 with a minimum CU of 16): every block was coded
  // during the decision; any luma or chroma flag of the CU counts.
  struct Case {
    // luma_unit is the index, row by row, of the 4x4 luma unit whose flag is set; chroma is 1 for
    // Cb and 2 for Cr. -1 sets none.
    int luma_unit, chroma;
    uint8_t want;
  } cases[] = {{.luma_unit = -1, .chroma = -1, .want = 0},
               {.luma_unit = 15, .chroma = -1, .want = 1},
               {.luma_unit = 5, .chroma = -1, .want = 1},
               {.luma_unit = -1, .chroma = 1, .want = 1},
               {.luma_unit = -1, .chroma = 2, .want = 1}};
  for (auto k : cases) {
    CtuBuffers b(32, rng);
    Fixture f(30, true, false);
    CuResidualParams p = b.cu(16, 16, 0, MODE_INTRA, PART_NxN, 0);
    // The CU at (16, 0) covers luma columns 4 to 7. Clearing its entries removes the filler value,
    // which would count as a set flag.
    for (int v = 0; v < 4; ++v)
      for (int u = 0; u < 4; ++u) p.cbf_luma[v * kCbfLumaStride + 4 + u] = 0;
    // A CTU of 32 has 4 chroma entries per row, and the CU covers columns 2 and 3 of the first two
    // rows.
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 2; ++u) b.cbf_cb[v * 4 + 2 + u] = b.cbf_cr[v * 4 + 2 + u] = 0;
    // Unit 5 is row 1, column 4 + 1 = 5; unit 15 is the last one of the CU, row 3 and column 7. A
    // scan that reads only the first unit of the CU would miss both.
    if (k.luma_unit >= 0) p.cbf_luma[(k.luma_unit / 4) * kCbfLumaStride + 4 + k.luma_unit % 4] = 1;
    // Index 7 is the last Cb entry of the CU, row 1 and column 3, while the Cr case below uses the
    // first one, row 0 and column 2.
    if (k.chroma == 1) b.cbf_cb[4 + 3] = 1;
    if (k.chroma == 2) b.cbf_cr[2] = 1;
    EXPECT_EQ(code_cu_residual(&f.ctx, &p), k.want) << k.luma_unit << " " << k.chroma;
    for (uint8_t v : b.rec) ASSERT_EQ(v, 0) << "nothing recoded";
  }
}

}  // namespace
