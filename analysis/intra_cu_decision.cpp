/*
 * Picks how one coding unit is predicted from its own picture: first one luma mode for the whole
 * block, then, for an 8x8 unit at the maximum depth, four separately predicted 4x4 blocks, and
 * last one chroma mode shared by Cb and Cr. Each stage rebuilds the context's single set of
 * reference arrays, so prediction must follow its own build directly. The luma stages also share
 * the CTU record's mode and cbf maps, from which later blocks derive their MPMs and rates. Chroma
 * comes last because its candidates depend on the luma mode finally chosen.
 */
#include "analysis/intra_cu_decision.h"

#include <algorithm>

#include "analysis/intra_luma_decision.h"
#include "bitstream/cabac_estimator.h"
#include "kernels/block_copy.h"
#include "kernels/distortion.h"
#include "kernels/intra_prediction.h"
#include "kernels/tu_coding.h"

namespace zbhevc {

namespace {

constexpr int kPredStride = 32;

// 0.786 + 0.4792 * ln q rounded to four decimals, q = 1..53; q = 0 gets
// 0.0001. Index: the chroma QP.
constexpr double kChromaLevelWeight[54] = {
    0.0001, 0.7860, 1.1182, 1.3125, 1.4503, 1.5572, 1.6446, 1.7185, 1.7825, 1.8389, 1.8894, 1.9351, 1.9768, 2.0151,
    2.0506, 2.0837, 2.1146, 2.1437, 2.1711, 2.1970, 2.2216, 2.2449, 2.2672, 2.2885, 2.3089, 2.3285, 2.3473, 2.3654,
    2.3828, 2.3996, 2.4159, 2.4316, 2.4468, 2.4615, 2.4758, 2.4897, 2.5032, 2.5164, 2.5291, 2.5416, 2.5537, 2.5655,
    2.5771, 2.5884, 2.5994, 2.6102, 2.6207, 2.6310, 2.6411, 2.6510, 2.6606, 2.6701, 2.6794, 2.6886};

// These are the same four modes as kListed in chroma_candidate_mode; the two must change together,
// or a candidate would be duplicated or get the wrong coded value.
bool luma_mode_is_listed(int luma) { return luma == 0 || luma == 1 || luma == 10 || luma == 26; }

// Reads whichever arrays intra_ref_select made current, so the caller selects the unfiltered ones
// first. The boundary argument is 0 wherever there is one: chroma gets no edge smoothing.
void predict_chroma(IntraSearchContext* ctx, uint8_t* dst, int n, int mode) {
  IntraRefArrays* r = &ctx->refs;
  switch (mode) {
    case 0:
      intra_pred_planar(r, dst, kPredStride, n);
      return;
    case 1:
      intra_pred_dc(r, dst, kPredStride, n, 0);
      return;
    case 10:
      intra_pred_horizontal(dst, kPredStride, r->cur_top, r->cur_left, n, 0);
      return;
    case 26:
      intra_pred_vertical(dst, kPredStride, r->cur_top, r->cur_left, n, 0);
      return;
    default:
      intra_pred_angular(r, dst, kPredStride, n, 0, mode);
      return;
  }
}

}  // namespace

// Luma mode 7 gives candidates 0, 26, 10, 1, 7; luma mode 26 gives 0, 26, 10, 1, 34, so the five
// always differ.
int chroma_candidate_mode(int index, int luma_mode) {
  static constexpr int kListed[4] = {0, 26, 10, 1};
  if (index < 4) return kListed[index];
  return luma_mode_is_listed(luma_mode) ? 34 : luma_mode;
}

// With luma mode 10, index 2 also predicts with mode 10 and is coded as 4, while index 4 predicts
// with 34 and is coded as 2. Indices 0, 1 and 3 keep their own value.
int chroma_coded_value(int index, int luma_mode) {
  if (!luma_mode_is_listed(luma_mode)) return index;
  if (index == 4) {
    // Mode 34 stands in for the listed entry equal to the luma mode.
    for (int i = 0; i < 4; ++i)
      if (chroma_candidate_mode(i, luma_mode) == luma_mode) return i;
  }
  return chroma_candidate_mode(index, luma_mode) == luma_mode ? 4 : index;
}

double chroma_rate_weight(int qp, double chroma_lambda) {
  return kChromaLevelWeight[chroma_qp_table[qp]] * chroma_lambda;
}

void decide_intra_chroma(IntraSearchContext* ctx, CuCandidate* cu) {
  CuDecisionWorkspace* w = ctx->workspace;
  const int c = cu->size / 2;
  const int cs = ctx->chroma_stride;
  const int ctu = w->ctu_size;
  // Coefficient planes are CTU-wide, here with a stride of half the CTU size: in a 64x64 CTU, a CU
  // at x = 16, y = 8 starts at 32 * 4 + 8 = 136.
  const int offset = (ctu / 2) * int(cu->y / 2) + int(cu->x / 2);
  const int luma = cu->intra_luma_modes[0];
  const bool fast = ctx->fast_decision != 0;
  double cost[5] = {};
  int64_t level[5] = {};
  uint64_t sse[5] = {};
  uint8_t cbf[2][5] = {};
  for (int comp = 0; comp < 2; ++comp) {
    const uint8_t* src = comp ? cu->src_cr : cu->src_cb;
    uint8_t* rec = comp ? cu->rec_cr : cu->rec_cb;
    int16_t* coef = w->coeff_chroma[comp] + offset;
    // One build serves all five candidates, since coding them changes only samples inside the
    // block, not its neighbours. The extents are luma lengths, halved for chroma.
    intra_ref_build(&ctx->refs, rec, cs, c, cu->available[kNeighbourAboveLeft], cu->available[kNeighbourLeft],
                    cu->left_extent / 2, cu->available[kNeighbourAbove], cu->above_extent / 2);
    intra_ref_select(&ctx->refs, 0);
    for (int idx = 0; idx < 5; ++idx) {
      uint8_t* pred = ctx->chroma_pred[comp][idx];
      predict_chroma(ctx, pred, c, chroma_candidate_mode(idx, luma));
      if (fast) {
        cost[idx] += double(sad_dispatch_by_width(src, pred, cs, kPredStride, uint8_t(c), uint8_t(c)));
      } else {
        int32_t lv = 0;
        // Each candidate is coded over the previous one's reconstruction and levels, so after the
        // loop these belong to index 4, whichever candidate wins. Only predictions and cbfs are
        // kept per candidate.
        cbf[comp][idx] =
            uint8_t(code_tu_chroma_intra_butterfly(&w->tu, src, pred, rec, coef, cs, kPredStride, cs, ctu / 2, c, &lv));
        level[idx] += lv;
        sse[idx] += sse_dispatch_by_width(src, rec, cs, cs, uint8_t(c), uint8_t(c));
      }
    }
  }
  if (!fast) {
    const double weight = chroma_rate_weight(w->qp.qp, w->qp.chroma_lambda);
    for (int idx = 0; idx < 5; ++idx) cost[idx] = double(sse[idx]) + weight * double(level[idx]);
  }
  // Ties go to the lower index, so the derived candidate needs a strictly
  // lower cost than all four listed ones.
  int best = 0;
  for (int idx = 1; idx < 5; ++idx)
    if (cost[idx] < cost[best]) best = idx;
  cu->chroma_mode = uint8_t(chroma_coded_value(best, luma));
  // The fast path codes no TU, so both flags are 0 there and add nothing to the CU's root cbf.
  ctx->cb_cbf = cbf[0][best];
  ctx->cr_cbf = cbf[1][best];
  const int pos = int(cu->y / 2) * kPredStride + int(cu->x / 2);
  copy_block_u8(cu->pred_cb + pos, ctx->chroma_pred[0][best], kPredStride, kPredStride, c, c);
  copy_block_u8(cu->pred_cr + pos, ctx->chroma_pred[1][best], kPredStride, kPredStride, c, c);
}

double decide_intra_cu(IntraSearchContext* ctx, CuCandidate* cu) {
  CuDecisionWorkspace* w = ctx->workspace;
  const int s = cu->size;
  if (s > w->max_tu_size) return kCostNotAvailable;
  CtuSyntaxRecord* r = cu->ctu;
  const int ctu = w->ctu_size;
  const int ls = ctx->luma_stride;
  const uint8_t* avail = cu->available;
  ctx->cu = cu;
  ctx->raster_index = cu->raster_index;
  int16_t* coeff = w->coeff_luma + int(cu->y) * ctu + int(cu->x);
  ctx->coeff = coeff;
  intra_ref_build(&ctx->refs, cu->rec_luma, ls, s, avail[kNeighbourAboveLeft], avail[kNeighbourLeft], cu->left_extent,
                  avail[kNeighbourAbove], cu->above_extent);
  // The maps have rows 32 entries apart, and the MPM derivation reads the entries just left of and
  // above this one.
  const int p = padded_index(r->log2_ctu_size, int(cu->raster_index));
  derive_intra_mpm(r->intra_mode + p, ctx->mpm);
  r->pred_mode[p] = MODE_INTRA;
  uint8_t mode = cu->intra_luma_modes[0];
  double cost = decide_intra_luma_pu(ctx, cu->pred_luma + cu->y * 64 + cu->x, cu->src_luma, 64, ls, s, &mode);
  if (cost == kCostNotAvailable) return cost;
  cu->part_mode = PART_2Nx2N;
  cu->intra_luma_modes[0] = mode;
  // Luma only so far; the chroma flags are OR-ed in at the end, after NxN may have replaced this
  // value.
  cu->rqt_root_cbf = ctx->luma_cbf;

  // NxN at the minimum CU size. Its chroma is one block per component only
  // for an 8x8 CU; a larger minimum CU (an imported SPS) would need its
  // chroma coded as four TUs, which is not built, so it stays 2Nx2N.
  if (cu->depth == w->max_depth && s == 8) {
    double v = 2147483648.0;
    if (ctx->fast_decision && w->slice_type != SliceType::kI) v = variance_8x8(cu->src_luma, ls);
    if (v > double(w->qp.variance_threshold)) {
      const int n = s / 2;
      const int u = ctu / 4;
      uint8_t modes[4], cbf[4];
      for (int i = 0; i < 4; ++i) {
        const int ox = (i & 1) * n, oy = (i >> 1) * n;
        // raster_index counts 4x4 units, u per CTU row: in a 64x64 CTU the fourth block is at 16 +
        // 1 = 17 from the first.
        ctx->raster_index = cu->raster_index + uint32_t((oy / 4) * u + ox / 4);
        ctx->coeff = coeff + oy * ctu + ox;
        const int pi = padded_index(r->log2_ctu_size, int(ctx->raster_index));
        r->pred_mode[pi] = MODE_INTRA;
        // The sub-blocks' neighbours inside the CU are reconstructed by then.
        uint8_t corner, left, top;
        int left_count, top_count;
        switch (i) {
          case 0:
            corner = avail[kNeighbourAboveLeft], left = avail[kNeighbourLeft], top = avail[kNeighbourAbove];
            left_count = std::min(cu->left_extent, 2 * n), top_count = std::min(cu->above_extent, 2 * n);
            break;
          case 1:
            corner = avail[kNeighbourAbove], left = 1, top = avail[kNeighbourAbove];
            // Below-left of this block lies sub-block 2, not coded yet, so the left side stops at
            // n. An above extent of 8 leaves 4 samples here, one of 16 is capped at 8.
            left_count = n, top_count = std::min(cu->above_extent - n, 2 * n);
            break;
          case 2:
            corner = avail[kNeighbourLeft], left = avail[kNeighbourLeft], top = 1;
            // With a left extent of 16, this gives 8 samples when the below-left neighbour is
            // available, else 4.
            left_count = std::min(cu->left_extent - n, avail[kNeighbourBelowLeft] ? 2 * n : n);
            top_count = 2 * n;
            break;
          default:
            corner = 1, left = 1, top = 1, left_count = n, top_count = n;
            break;
        }
        const uint8_t* src = cu->src_luma + oy * ls + ox;
        uint8_t* rec = cu->rec_luma + oy * ls + ox;
        uint8_t* pred = ctx->nxn_pred + oy * kPredStride + ox;
        intra_ref_build(&ctx->refs, rec, ls, n, corner, left, left_count, top, top_count);
        derive_intra_mpm(r->intra_mode + pi, ctx->mpm);
        modes[i] = mode;
        decide_intra_luma_pu(ctx, pred, src, kPredStride, ls, n, &modes[i]);
        // The search leaves its last tried mode in the map, not necessarily the winner. Writing
        // the winner here gives the next sub-blocks the right MPMs and the bit estimate the right
        // modes.
        fill_square_u8(r->intra_mode + pi, modes[i], 32, uint32_t(n / 4));
        // The 4x4 coders of both second stages are one, so the winner's
        // levels and reconstruction left by the decision are this coding's.
        if (n == 4 && ctx->winner_rec) {
          // The next sub-blocks take their references from rec, so the winner must be there before
          // they start.
          copy_block_u8(rec, ctx->winner_rec, ls, ctx->winner_rec_stride, n, n);
          cbf[i] = ctx->luma_cbf;
        } else {
          cbf[i] =
              uint8_t(code_tu_luma_intra(&w->tu, src, pred, rec, ctx->coeff, ls, kPredStride, ls, ctu, n, nullptr));
        }
        fill_square_u8(r->cbf_luma + pi, cbf[i], 32, uint32_t(n / 4));
      }
      ctx->raster_index = cu->raster_index;
      ctx->coeff = coeff;
      const int log2n = n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5;
      double cost_nxn = double(sse_dispatch_by_width(cu->src_luma, cu->rec_luma, ls, ls, uint8_t(s), uint8_t(s)));
      // The rate only adds to the distortion: NxN can win only when its
      // distortion alone is below the 2Nx2N cost.
      if (cost > cost_nxn) {
        const uint32_t bits =
            estimate_intra_luma_bits(&cu->estimator, int(cu->raster_index), w->coeff_luma, true, log2n);
        cost_nxn += double(bits) * w->qp.lambda;
      }
      // Ties keep 2Nx2N. With a 2Nx2N cost of 1000, NxN at distortion 700, 40 bits and lambda 5
      // costs 900 and wins. The NxN predictions stay in nxn_pred; pred_luma still holds the 2Nx2N
      // one.
      if (cost > cost_nxn) {
        cu->part_mode = PART_NxN;
        for (int i = 0; i < 4; ++i) cu->intra_luma_modes[i] = modes[i];
        cu->rqt_root_cbf = cbf[0] | cbf[1] | cbf[2] | cbf[3];
        cost = cost_nxn;
      }
    }
  }
  // Must follow the partition choice: it reads intra_luma_modes[0], which for NxN is the first
  // sub-block's mode. Its cost is not added to the returned one.
  decide_intra_chroma(ctx, cu);
  cu->rqt_root_cbf |= ctx->cb_cbf | ctx->cr_cbf;
  return cost;
}

}  // namespace zbhevc
