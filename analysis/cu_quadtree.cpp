#include "analysis/cu_quadtree.h"

#include <algorithm>

#include "analysis/cu_commit.h"
#include "analysis/cu_modes.h"
#include "bitstream/cabac_estimator.h"
#include "kernels/block_copy.h"
#include "kernels/distortion.h"

namespace zbhevc {

namespace {

constexpr int kPaddedStride = 32;

int padded_of(const CuCandidate* cu) { return padded_index(cu->ctu->log2_ctu_size, int(cu->raster_index)); }

// Codes the kept unsplit CU again (its sub-CUs overwrote the maps and the
// reconstruction) and commits it; the coded-residual flag becomes 1 when the
// CU has coded residual, else keeps its value on entry.
void recode_and_commit(CuDecisionWorkspace* w, CuCandidate* cu, uint8_t entry_flag) {
  const uint8_t flag = code_candidate_residual(w, cu) ? 1 : entry_flag;
  cu->estimator.residual_coded = flag;
  commit_cu_decision(w, cu, flag);
}

}  // namespace

void predict_cu_depth_range(const CuDecisionWorkspace* w, const CuCandidate* cu, int* start, int* max_depth) {
  int lo = 0, hi = 3;
  if (cu->ctu_x != 0 && cu->ctu_y != 0) {
    const uint8_t* depth = cu->ctu->depth + padded_of(cu);
    const double x =
        0.425 * (double(depth[-kPaddedStride]) + double(depth[-1])) + 0.15 * double(depth[-kPaddedStride - 1]);
    if (w->fast_decision) {
      if (x == 0.0)
        lo = 0, hi = 1;
      else if (x <= 0.5)
        lo = 0, hi = 2;
      else if (x <= 1.5)
        lo = 0, hi = 3;
      else if (x <= 2.5)
        lo = 1, hi = 3;
      else
        lo = 2, hi = 3;
    } else {
      if (x == 0.0)
        lo = 0, hi = 2;
      else if (x <= 1.5)
        lo = 0, hi = 3;
      else if (x <= 2.5)
        lo = 1, hi = 3;
      else
        lo = 2, hi = 3;
    }
  }
  *start = std::min(lo, w->max_depth);
  *max_depth = std::min(hi, w->max_depth);
}

void derive_sub_cu_availability(CuCandidate* q, const CuCandidate* p, int index) {
  const uint8_t* pa = p->available;
  uint8_t* a = q->available;
  const int ps = p->size, s = p->size / 2;
  const int ae = p->above_extent, le = p->left_extent;
  switch (index) {
    case 0:
      a[kNeighbourLeft] = pa[kNeighbourLeft];
      a[kNeighbourAbove] = pa[kNeighbourAbove];
      a[kNeighbourAboveRight] = pa[kNeighbourAbove];
      a[kNeighbourAboveLeft] = pa[kNeighbourAboveLeft];
      a[kNeighbourBelowLeft] = pa[kNeighbourLeft];
      q->above_extent = std::min(ps, ae);
      q->left_extent = std::min(ps, le);
      break;
    case 1:
      a[kNeighbourLeft] = 1;
      a[kNeighbourAbove] = pa[kNeighbourAbove];
      a[kNeighbourAboveRight] = pa[kNeighbourAboveRight];
      a[kNeighbourAboveLeft] = pa[kNeighbourAbove];
      a[kNeighbourBelowLeft] = 0;
      q->above_extent = std::min(ps, ae - s);
      q->left_extent = std::min(s, le);
      break;
    case 2:
      a[kNeighbourLeft] = pa[kNeighbourLeft];
      a[kNeighbourAbove] = 1;
      a[kNeighbourAboveRight] = 1;
      a[kNeighbourAboveLeft] = pa[kNeighbourLeft];
      a[kNeighbourBelowLeft] = pa[kNeighbourBelowLeft];
      q->above_extent = std::min(ps, ae);
      q->left_extent = pa[kNeighbourBelowLeft] ? std::min(ps, le - s) : std::min(s, le - s);
      break;
    default:
      a[kNeighbourLeft] = 1;
      a[kNeighbourAbove] = 1;
      a[kNeighbourAboveRight] = 0;
      a[kNeighbourAboveLeft] = 1;
      a[kNeighbourBelowLeft] = 0;
      q->above_extent = std::min(s, ae - s);
      q->left_extent = std::min(s, le - s);
      break;
  }
}

void setup_sub_cu(CuDecisionWorkspace* w, int depth, int index) {
  const CuCandidate* p = &w->candidates[depth - 1];
  CuCandidate* q = &w->candidates[depth];
  const int s = p->size / 2;
  const int ox = (index & 1) * s, oy = (index >> 1) * s;
  q->x = p->x + uint32_t(ox);
  q->y = p->y + uint32_t(oy);
  q->raster_index = (q->y / 4) * uint32_t(w->ctu_size / 4) + q->x / 4;
  derive_sub_cu_availability(q, p, index);
  const int ls = w->luma_stride, cs = w->chroma_stride;
  q->src_luma = p->src_luma + oy * ls + ox;
  q->rec_luma = p->rec_luma + oy * ls + ox;
  const int coff = (oy / 2) * cs + ox / 2;
  q->src_cb = p->src_cb + coff;
  q->src_cr = p->src_cr + coff;
  q->rec_cb = p->rec_cb + coff;
  q->rec_cr = p->rec_cr + coff;
  if (w->slice_type == SliceType::kI) return;
  // Neighbours right of and below the sub-CU are not decided yet: mark them
  // intra so the inter candidate derivation treats them as unavailable.
  uint8_t* pm = q->ctu->pred_mode + padded_of(q);
  const int n = s / 4;
  for (int k = 0; k < n; ++k) pm[k * kPaddedStride + n] = MODE_INTRA;
  if (!q->available[kNeighbourAboveRight]) pm[n - kPaddedStride] = MODE_INTRA;
  for (int k = 0; k < n; ++k) pm[n * kPaddedStride + k] = MODE_INTRA;
  if (!q->available[kNeighbourBelowLeft]) pm[n * kPaddedStride - 1] = MODE_INTRA;
}

double decide_coding_quadtree(CuDecisionWorkspace* w, IntraSearchContext* intra, InterSearchContext* inter, int depth) {
  CuCandidate* cu = &w->candidates[depth];
  int start, pmax;
  predict_cu_depth_range(w, cu, &start, &pmax);
  cu->cu_skip_flag = 0;
  cu->best_inter_2nx2n_cost = kInterCostNone;
  const uint8_t entry_residual = cu->estimator.residual_coded;

  // Inside and outside are judged against the coded picture size, as the
  // decoder splits.
  const int s = cu->size;
  const int x = cu->ctu_x + int(cu->x), y = cu->ctu_y + int(cu->y);
  if (x >= w->pic_width || y >= w->pic_height) {
    fill_square_u8(cu->ctu->depth + padded_of(cu), 255, kPaddedStride, uint32_t(s / 4));
    return 0.0;
  }
  const bool partly_outside = x + s > w->pic_width || y + s > w->pic_height;
  const double lambda = w->qp.lambda;
  // Only the split reads the entry state, and this CU's modes are decided in
  // its own record (and the inter decision's second one), never in the
  // sub-CUs': the entry state goes to the sub-CUs' record now rather than to
  // a copy kept aside. A CU at the deepest level never splits.
  CuCandidate* sub = depth < w->max_depth ? &w->candidates[depth + 1] : nullptr;
  if (sub) copy_estimator(&sub->estimator, &cu->estimator);

  double no_split = kCostNotAvailable;
  bool stop = depth >= w->max_depth;
  if (depth >= start && !partly_outside) {
    uint64_t b0 = 0;
    if (depth < w->max_depth) {
      const uint64_t before = whole_bits(&cu->estimator);
      estimate_split_cu_flag(&cu->estimator, int(cu->raster_index), depth, 0);
      b0 = whole_bits(&cu->estimator) - before;
    }
    double c;
    if (w->slice_type == SliceType::kI)
      c = decide_cu_i_slice(w, intra, depth);
    else if (w->slice_type == SliceType::kP)
      c = decide_cu_p_slice(w, intra, inter, depth);
    else
      c = decide_cu_b_slice(w, intra, inter, depth);
    // A CU that cannot be coded unsplit stays exactly not available.
    if (c != kCostNotAvailable) {
      no_split = c + double(b0) * lambda;
      stop = stop || cu->rqt_root_cbf == 0 || depth == pmax ||
             (w->fast_decision && s == 16 && w->slice_type != SliceType::kI &&
              variance_16x16(cu->src_luma, w->luma_stride) < w->qp.variance_threshold);
    }
  }

  if (stop) {
    // The mode decision has committed its winner, except a fast inter one.
    if (w->fast_decision && cu->pred_mode == MODE_INTER) recode_and_commit(w, cu, entry_residual);
    return no_split;
  }

  double split = 0.0;
  // The writer codes no split_cu_flag where the picture edge forces the split.
  if (!partly_outside) {
    const uint64_t before = whole_bits(&sub->estimator);
    estimate_split_cu_flag(&sub->estimator, int(cu->raster_index), depth, 1);
    split = double(whole_bits(&sub->estimator) - before) * lambda;
  }
  for (int i = 0; i < 4; ++i) {
    setup_sub_cu(w, depth + 1, i);
    split += decide_coding_quadtree(w, intra, inter, depth + 1);
    if (split - no_split > kSplitMargin) break;
  }
  if (split_is_better(no_split, split)) {
    copy_estimator(&cu->estimator, &sub->estimator);
    return split;
  }
  recode_and_commit(w, cu, entry_residual);
  return no_split;
}

}  // namespace zbhevc
