#include "analysis/intra_luma_decision.h"

#include <array>
#include <cstring>
#include <utility>

#include "analysis/cu_decision_records.h"
#include "bitstream/cabac_estimator.h"
#include "bitstream/ctu_syntax_writer.h"
#include "kernels/block_copy.h"
#include "kernels/distortion.h"
#include "kernels/intra_prediction.h"
#include "kernels/tu_coding.h"

namespace zbhevc {

namespace {

constexpr int kPlanar = 0;
constexpr int kDc = 1;
constexpr int kPredStride = 32;
constexpr uint32_t kNoCost = 0xFFFFFFFFu;

int log2_of(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

bool is_mpm(const IntraSearchContext* ctx, int mode) {
  return ctx->mpm[0] == mode || ctx->mpm[1] == mode || ctx->mpm[2] == mode;
}
int mpm_position(const IntraSearchContext* ctx, int mode) {
  for (int i = 0; i < 3; ++i)
    if (ctx->mpm[i] == mode) return i;
  return -1;
}

// Scan orders of the cheap passes (the unfiltered modes first where the
// smoothing runs in between; the arrays a mode reads follow the filter rule).
constexpr uint8_t kOrder16[35] = {1,  9,  10, 11, 25, 26, 27, 0,  2,  3,  4,  5,  6,  7,  8,  12, 13, 14,
                                  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 28, 29, 30, 31, 32, 33, 34};
constexpr uint8_t kOrder32[35] = {1,  10, 26, 0,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30, 31, 32, 33, 34};
constexpr uint8_t kOrder8Satd[35] = {1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 19, 20,
                                     21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 0,  2,  18, 34};
// Slot of each mode in the 8x8 batch.
constexpr std::array<uint8_t, 35> make_batch8_slots() {
  std::array<uint8_t, 35> slot{};
  for (int s = 0; s < 35; ++s) slot[kIntraBatch8x8Modes[s]] = uint8_t(s);
  return slot;
}
constexpr std::array<uint8_t, 35> kBatch8Slot = make_batch8_slots();

// An 8x8 transpose in four 4x4 tiles.
void transpose_8x8(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride) {
  for (int ty = 0; ty < 8; ty += 4)
    for (int tx = 0; tx < 8; tx += 4)
      transpose_4x4_u8(dst + tx * dst_stride + ty, src + ty * src_stride + tx, dst_stride, src_stride);
}

constexpr uint8_t kAnchors4[7] = {1, 0, 2, 10, 18, 26, 34};
constexpr uint8_t kAnchors8[7] = {1, 0, 2, 18, 34, 10, 26};

// Modes tried around the best anchor of the 4x4 and 8x8 SAD passes.
struct Refinement {
  uint8_t count;
  uint8_t modes[8];
};
Refinement refinement_of(int anchor) {
  switch (anchor) {
    case 2:
      return {4, {3, 4, 5, 6}};
    case 10:
      return {8, {6, 7, 8, 9, 11, 12, 13, 14}};
    case 18:
      return {8, {14, 15, 16, 17, 19, 20, 21, 22}};
    case 26:
      return {8, {22, 23, 24, 25, 27, 28, 29, 30}};
    case 34:
      return {4, {30, 31, 32, 33}};
    default:
      return {0, {}};
  }
}

// One candidate of the rate-distortion pass.
struct RdCandidate {
  int mode;
  const uint8_t* pred;
  int32_t stride;
};

// Builds the filtered arrays a block of size n may need (none at 4x4).
void prepare_filtered(IntraSearchContext* ctx, int n) {
  if (n > 4) intra_ref_filter_luma(&ctx->refs, n);
}

// Codes each candidate for real and keeps the cheapest (the first on ties);
// copies its prediction into dst and returns its cost. With a spare
// reconstruction buffer (4x4 only) the winner's reconstruction and levels
// are kept as well: the reconstruction in whichever of the two buffers it
// was coded into, its levels put back at ctx->coeff when a later candidate
// overwrote them, so the caller need not code the winner again.
double rate_distortion_pass(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                            int32_t src_stride, int n, const RdCandidate* cands, int count, uint8_t* rec,
                            int32_t rec_stride, uint8_t* out_mode, uint8_t* spare = nullptr) {
  CuDecisionWorkspace* w = ctx->workspace;
  CuCandidate* cu = ctx->cu;
  CtuSyntaxRecord* r = cu->ctu;
  const int p = padded_index(r->log2_ctu_size, int(ctx->raster_index));
  const int log2n = log2_of(n);
  // The neighbours, hence the candidate list, are the same for every mode.
  int mpm_candidates[3];
  intra_luma_mpm_candidates(r, int(ctx->raster_index), mpm_candidates);
  double best = 0.0;
  int winner = 0;
  uint8_t* cur = rec;
  uint8_t* winner_rec = rec;
  for (int i = 0; i < count; ++i) {
    r->intra_mode[p] = uint8_t(cands[i].mode);
    const int cbf = code_tu_luma_intra_butterfly(&w->tu, src, cands[i].pred, cur, ctx->coeff, src_stride,
                                                 cands[i].stride, rec_stride, ctx->ctu_size, n, nullptr);
    r->cbf_luma[p] = uint8_t(cbf);
    const double distortion = double(sse_dispatch_by_width(src, cur, src_stride, rec_stride, uint8_t(n), uint8_t(n)));
    // The rate only adds to the distortion, so a later candidate whose
    // distortion alone reaches the best cost cannot win and needs no rate.
    if (i > 0 && distortion >= best) continue;
    const uint32_t bits =
        estimate_intra_luma_bits(&cu->estimator, int(ctx->raster_index), w->coeff_luma, false, log2n, mpm_candidates);
    const double cost = distortion + double(bits) * w->qp.lambda;
    if (i == 0 || cost < best) {
      best = cost;
      winner = i;
      ctx->luma_cbf = uint8_t(cbf);
      winner_rec = cur;
      if (spare && i + 1 < count) {
        for (int y = 0; y < 4; ++y) std::memcpy(ctx->winner_levels4x4 + 4 * y, ctx->coeff + y * ctx->ctu_size, 8);
        cur = cur == rec ? spare : rec;
      }
    }
  }
  copy_block_u8(dst, cands[winner].pred, dst_stride, cands[winner].stride, n, n);
  *out_mode = uint8_t(cands[winner].mode);
  if (spare) {
    if (winner != count - 1)
      for (int y = 0; y < 4; ++y) std::memcpy(ctx->coeff + y * ctx->ctu_size, ctx->winner_levels4x4 + 4 * y, 8);
    ctx->winner_rec = winner_rec;
  } else {
    ctx->winner_rec = winner == count - 1 ? rec : nullptr;
  }
  ctx->winner_rec_stride = rec_stride;
  return best;
}

// ---- 4x4 passes: every mode at once ----

// All 35 predictions of a 4x4 block from the unfiltered arrays into the
// context's blocks (modes 2..17 transposed) and the transposed source into
// the 4x4 scratch; SAD and SATD are both blind to a transpose of both blocks.
void predict_all_4x4(IntraSearchContext* ctx, const uint8_t* src, int32_t src_stride) {
  IntraRefArrays* r = &ctx->refs;
  intra_ref_select(r, 0);
  intra_pred_planar(r, ctx->pred4x4[kPlanar], 4, 4);
  intra_pred_dc(r, ctx->pred4x4[kDc], 4, 4, 1);
  intra_pred_all_angular_4x4(&ctx->pred4x4[2], intra_unfiltered_top(r), intra_unfiltered_left(r));
  transpose_4x4_u8(ctx->scratch4x4, src, 4, src_stride);
}

// Turns the transposed candidates upright and codes the list, the 4x4
// scratch (free once the cheap pass is done) and the spare 4x4 block taking
// the reconstructions.
double finish_4x4(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                  const RdCandidate* cands, int count, uint8_t* out_mode) {
  for (int i = 0; i < count; ++i)
    if (cands[i].mode >= 2 && cands[i].mode <= 17) transpose_4x4_u8_inplace(ctx->pred4x4[cands[i].mode]);
  return rate_distortion_pass(ctx, dst, src, dst_stride, src_stride, 4, cands, count, ctx->scratch4x4, 4, out_mode,
                              ctx->spare4x4);
}

// ---- SAD passes: best mode and best MPM ----

struct SadScan {
  uint8_t* best;
  uint8_t* scratch;
  uint32_t best_cost = kNoCost;
  int best_mode = -1;
  uint32_t best_mpm_cost = kNoCost;
  int best_mpm = -1;
};

void sad_try(IntraSearchContext* ctx, SadScan* s, const uint8_t* src, int32_t src_stride, int n, int mode) {
  predict_intra_luma(ctx, s->scratch, kPredStride, n, mode);
  const uint32_t c = sad_dispatch_by_width(src, s->scratch, src_stride, kPredStride, uint8_t(n), uint8_t(n));
  if (is_mpm(ctx, mode) && c < s->best_mpm_cost) {
    copy_block_u8(ctx->mpm_pred[0], s->scratch, kPredStride, kPredStride, n, n);
    s->best_mpm_cost = c;
    s->best_mpm = mode;
  }
  if (c < s->best_cost) {
    std::swap(s->best, s->scratch);
    s->best_cost = c;
    s->best_mode = mode;
  }
}

void sad_scan_anchors(IntraSearchContext* ctx, SadScan* s, const uint8_t* src, int32_t src_stride, int n,
                      const uint8_t anchors[7]) {
  for (int i = 0; i < 7; ++i) sad_try(ctx, s, src, src_stride, n, anchors[i]);
  const Refinement ref = refinement_of(s->best_mode);
  for (int i = 0; i < ref.count; ++i) sad_try(ctx, s, src, src_stride, n, ref.modes[i]);
}

double finish_sad(IntraSearchContext* ctx, SadScan* s, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                  int32_t src_stride, int n, uint8_t* out_mode) {
  RdCandidate cands[2] = {{s->best_mode, s->best, kPredStride}, {}};
  int count = 1;
  if (s->best_mpm >= 0 && s->best_mpm != s->best_mode) cands[count++] = {s->best_mpm, ctx->mpm_pred[0], kPredStride};
  return rate_distortion_pass(ctx, dst, src, dst_stride, src_stride, n, cands, count, ctx->pred[2], kPredStride,
                              out_mode);
}

double sad_full_order(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                      int32_t n, uint8_t* out_mode, const uint8_t order[35]) {
  prepare_filtered(ctx, n);
  SadScan s;
  s.best = ctx->pred[0];
  s.scratch = ctx->pred[1];
  for (int i = 0; i < 35; ++i) sad_try(ctx, &s, src, src_stride, n, order[i]);
  if (n == 32 && double(s.best_cost) > double(ctx->cu->best_inter_2nx2n_cost)) return kCostNotAvailable;
  return finish_sad(ctx, &s, dst, src, dst_stride, src_stride, n, out_mode);
}

// ---- SATD passes ----

// The three best modes, sorted by SATD (a later mode goes after every kept
// mode of equal or lower cost), in three of the four prediction buffers.
struct Top3Scan {
  int kept = 0;
  int mode[3];
  uint32_t cost[3];
  uint8_t* buf[3];
  uint8_t* scratch;
};

void top3_try(IntraSearchContext* ctx, Top3Scan* s, const uint8_t* src, int32_t src_stride, int n, int mode) {
  predict_intra_luma(ctx, s->scratch, kPredStride, n, mode);
  const uint32_t c = satd_dispatch_by_width(s->scratch, src, kPredStride, src_stride, uint8_t(n), uint8_t(n));
  const int pos_mpm = mpm_position(ctx, mode);
  if (pos_mpm >= 0) copy_block_u8(ctx->mpm_pred[pos_mpm], s->scratch, kPredStride, kPredStride, n, n);
  if (s->kept == 3 && !(c < s->cost[2])) return;
  int pos = 0;
  while (pos < s->kept && s->cost[pos] <= c) ++pos;
  uint8_t* entering = s->scratch;
  uint8_t* next_scratch;
  int last = s->kept;
  if (s->kept == 3) {
    next_scratch = s->buf[2];
    last = 2;
  } else {
    next_scratch = ctx->pred[s->kept + 1];
    ++s->kept;
  }
  for (int k = last; k > pos; --k) {
    s->mode[k] = s->mode[k - 1];
    s->cost[k] = s->cost[k - 1];
    s->buf[k] = s->buf[k - 1];
  }
  s->mode[pos] = mode;
  s->cost[pos] = c;
  s->buf[pos] = entering;
  s->scratch = next_scratch;
}

double satd_top3(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                 int32_t n, uint8_t* out_mode, const uint8_t order[35]) {
  prepare_filtered(ctx, n);
  Top3Scan s;
  s.scratch = ctx->pred[0];
  for (int i = 0; i < 35; ++i) top3_try(ctx, &s, src, src_stride, n, order[i]);
  RdCandidate cands[6];
  int count = 0;
  for (int i = 0; i < s.kept; ++i) cands[count++] = {s.mode[i], s.buf[i], kPredStride};
  for (int m = 0; m < 3; ++m) {
    bool among = false;
    for (int i = 0; i < s.kept; ++i) among |= s.mode[i] == ctx->mpm[m];
    if (!among) cands[count++] = {ctx->mpm[m], ctx->mpm_pred[m], kPredStride};
  }
  return rate_distortion_pass(ctx, dst, src, dst_stride, src_stride, n, cands, count, s.scratch, kPredStride, out_mode);
}

}  // namespace

void derive_intra_mpm(const uint8_t* entry, uint8_t out[3]) {
  const int a = entry[-1];
  const int b = entry[-32];
  if (a != b) {
    out[0] = uint8_t(a);
    out[1] = uint8_t(b);
    out[2] = uint8_t(a != kPlanar && b != kPlanar ? kPlanar : a != kDc && b != kDc ? kDc : 26);
  } else if (a >= 2) {
    out[0] = uint8_t(a);
    out[1] = uint8_t(2 + ((a + 29) % 32));
    out[2] = uint8_t(2 + ((a - 2 + 1) % 32));
  } else {
    out[0] = kPlanar;
    out[1] = kDc;
    out[2] = 26;
  }
}

void predict_intra_luma(IntraSearchContext* ctx, uint8_t* dst, int32_t dst_stride, int32_t n, int mode) {
  IntraRefArrays* r = &ctx->refs;
  const int boundary = n < 32 ? 1 : 0;
  if (mode == kDc) {
    intra_pred_dc(r, dst, dst_stride, n, boundary);
    return;
  }
  intra_ref_select(r, intra_luma_reads_filtered(n, mode) ? 1 : 0);
  if (mode == kPlanar)
    intra_pred_planar(r, dst, dst_stride, n);
  else
    intra_pred_angular(r, dst, dst_stride, n, boundary, mode);
}

double decide_intra_luma_pu(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                            int32_t src_stride, int32_t n, uint8_t* out_mode) {
  const bool fast = ctx->fast_decision != 0;
  switch (n) {
    case 4:
      return (fast ? decide_intra_luma_4x4_sad : decide_intra_luma_4x4_satd)(ctx, dst, src, dst_stride, src_stride, n,
                                                                             out_mode);
    case 8:
      return (fast ? decide_intra_luma_8x8_sad : decide_intra_luma_8x8_satd)(ctx, dst, src, dst_stride, src_stride, n,
                                                                             out_mode);
    case 16:
      return (fast ? decide_intra_luma_16x16_sad : decide_intra_luma_16x16_satd)(ctx, dst, src, dst_stride, src_stride,
                                                                                 n, out_mode);
    case 32:
      return (fast ? decide_intra_luma_32x32_sad : decide_intra_luma_32x32_satd)(ctx, dst, src, dst_stride, src_stride,
                                                                                 n, out_mode);
    default:
      return kCostNotAvailable;
  }
}

double decide_intra_luma_4x4_sad(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                 int32_t src_stride, int32_t n, uint8_t* out_mode) {
  // One all-mode batch costs less than the up to fifteen single predictions,
  // and leaves every mode in place, so the scan tracks modes, not buffers.
  predict_all_4x4(ctx, src, src_stride);
  uint32_t best_cost = kNoCost, best_mpm_cost = kNoCost;
  int best = -1, best_mpm = -1;
  const auto note = [&](int m) {
    const uint32_t c = m >= 2 && m <= 17 ? sad_dispatch_by_width(ctx->scratch4x4, ctx->pred4x4[m], 4, 4, 4, 4)
                                         : sad_dispatch_by_width(src, ctx->pred4x4[m], src_stride, 4, 4, 4);
    if (is_mpm(ctx, m) && c < best_mpm_cost) {
      best_mpm_cost = c;
      best_mpm = m;
    }
    if (c < best_cost) {
      best_cost = c;
      best = m;
    }
  };
  for (const uint8_t m : kAnchors4) note(m);
  const Refinement ref = refinement_of(best);
  for (int i = 0; i < ref.count; ++i) note(ref.modes[i]);
  RdCandidate cands[2] = {{best, ctx->pred4x4[best], 4}, {}};
  int count = 1;
  if (best_mpm >= 0 && best_mpm != best) cands[count++] = {best_mpm, ctx->pred4x4[best_mpm], 4};
  return finish_4x4(ctx, dst, src, dst_stride, src_stride, cands, count, out_mode);
}

double decide_intra_luma_8x8_sad(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                 int32_t src_stride, int32_t n, uint8_t* out_mode) {
  prepare_filtered(ctx, n);
  SadScan s;
  s.best = ctx->pred[0];
  s.scratch = ctx->pred[1];
  sad_scan_anchors(ctx, &s, src, src_stride, n, kAnchors8);
  return finish_sad(ctx, &s, dst, src, dst_stride, src_stride, n, out_mode);
}

double decide_intra_luma_16x16_sad(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                   int32_t src_stride, int32_t n, uint8_t* out_mode) {
  return sad_full_order(ctx, dst, src, dst_stride, src_stride, n, out_mode, kOrder16);
}

double decide_intra_luma_32x32_sad(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                   int32_t src_stride, int32_t n, uint8_t* out_mode) {
  return sad_full_order(ctx, dst, src, dst_stride, src_stride, n, out_mode, kOrder32);
}

double decide_intra_luma_4x4_satd(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                  int32_t src_stride, int32_t n, uint8_t* out_mode) {
  // The Hadamard transform commutes with the transpose, so the transposed
  // modes are measured against the transposed source.
  predict_all_4x4(ctx, src, src_stride);
  const IntraSatd4x4BatchFn satd_batch = intra_kernels().satd_4x4_batch;
  uint32_t cost[35];
  satd_batch(cost, ctx->pred4x4, 2, src, src_stride);
  satd_batch(cost + 2, ctx->pred4x4 + 2, 16, ctx->scratch4x4, 4);
  satd_batch(cost + 18, ctx->pred4x4 + 18, 17, src, src_stride);
  uint32_t best_cost = cost[kDc];
  int best = kDc;
  if (cost[kPlanar] < best_cost) {
    best_cost = cost[kPlanar];
    best = kPlanar;
  }
  for (int m = 2; m <= 34; ++m) {
    if (cost[m] < best_cost) {
      best_cost = cost[m];
      best = m;
    }
  }
  RdCandidate cands[4];
  int count = 0;
  cands[count++] = {best, ctx->pred4x4[best], 4};
  for (int i = 0; i < 3; ++i)
    if (ctx->mpm[i] != best) cands[count++] = {ctx->mpm[i], ctx->pred4x4[ctx->mpm[i]], 4};
  return finish_4x4(ctx, dst, src, dst_stride, src_stride, cands, count, out_mode);
}

uint32_t scan_intra_8x8_satd(IntraSearchContext* ctx, const uint8_t* src, int32_t src_stride, int* out_mode) {
  // Every mode is predicted into its own block of the batch, so no candidate
  // needs a copy; the horizontal angular modes come last, in their vertical
  // form, and are measured against the transposed source (SATD is blind to a
  // transpose of both blocks).
  intra_pred_luma_8x8_batch(&ctx->refs, ctx->pred8x8);
  transpose_8x8(ctx->source8x8_t, 8, src, src_stride);
  const IntraSatd8x8BatchFn satd_batch = intra_kernels().satd_8x8_batch;
  uint32_t slot_cost[35];
  satd_batch(slot_cost, ctx->pred8x8, kIntraBatch8x8Direct, src, src_stride);
  satd_batch(slot_cost + kIntraBatch8x8Direct, ctx->pred8x8 + kIntraBatch8x8Direct, 35 - kIntraBatch8x8Direct,
             ctx->source8x8_t, 8);
  uint32_t best_cost = kNoCost;
  int best = -1;
  for (int i = 0; i < 35; ++i) {
    const int m = kOrder8Satd[i];
    if (slot_cost[kBatch8Slot[m]] < best_cost) {
      best_cost = slot_cost[kBatch8Slot[m]];
      best = m;
    }
  }
  *out_mode = best;
  return best_cost;
}

double decide_intra_luma_8x8_satd(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                  int32_t src_stride, int32_t n, uint8_t* out_mode) {
  prepare_filtered(ctx, n);
  int best = 0;
  scan_intra_8x8_satd(ctx, src, src_stride, &best);
  RdCandidate cands[4];
  int count = 0;
  cands[count++] = {best, nullptr, 8};
  for (int i = 0; i < 3; ++i)
    if (ctx->mpm[i] != best) cands[count++] = {ctx->mpm[i], nullptr, 8};
  for (int i = 0; i < count; ++i) {
    const int slot = kBatch8Slot[cands[i].mode];
    if (slot < kIntraBatch8x8Direct) {
      cands[i].pred = ctx->pred8x8[slot];
    } else {
      transpose_8x8(ctx->pred[i], kPredStride, ctx->pred8x8[slot], 8);
      cands[i] = {cands[i].mode, ctx->pred[i], kPredStride};
    }
  }
  // The transposed-back candidates fill pred[0 .. 3]; no MPM buffer is used.
  return rate_distortion_pass(ctx, dst, src, dst_stride, src_stride, n, cands, count, ctx->mpm_pred[0], kPredStride,
                              out_mode);
}

double decide_intra_luma_16x16_satd(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                    int32_t src_stride, int32_t n, uint8_t* out_mode) {
  return satd_top3(ctx, dst, src, dst_stride, src_stride, n, out_mode, kOrder16);
}

double decide_intra_luma_32x32_satd(IntraSearchContext* ctx, uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                    int32_t src_stride, int32_t n, uint8_t* out_mode) {
  return satd_top3(ctx, dst, src, dst_stride, src_stride, n, out_mode, kOrder32);
}

}  // namespace zbhevc
