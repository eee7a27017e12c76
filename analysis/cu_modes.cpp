#include "analysis/cu_modes.h"

#include "analysis/cu_commit.h"
#include "analysis/inter_cu_decision.h"
#include "analysis/intra_cu_decision.h"
#include "bitstream/cabac_estimator.h"
#include "kernels/distortion.h"

namespace zbhevc {

double chroma_sse_weight(int qp) {
  if (qp <= 29) return 1.0;
  if (qp <= 34) return 1.26;
  if (qp <= 36) return 1.587;
  if (qp <= 38) return 2.0;
  if (qp <= 40) return 2.52;
  if (qp <= 42) return 3.175;
  return 4.0;
}

double cu_distortion(const CuDecisionWorkspace* w, const CuCandidate* cu) {
  const uint8_t s = cu->size, c = uint8_t(cu->size / 2);
  const double luma = double(sse_dispatch_by_width(cu->src_luma, cu->rec_luma, w->luma_stride, w->luma_stride, s, s));
  const double chroma =
      double(sse_dispatch_by_width(cu->src_cb, cu->rec_cb, w->chroma_stride, w->chroma_stride, c, c)) +
      double(sse_dispatch_by_width(cu->src_cr, cu->rec_cr, w->chroma_stride, w->chroma_stride, c, c));
  return luma + chroma_sse_weight(w->qp.qp) * chroma;
}

double compute_cu_rd_cost(CuDecisionWorkspace* w, CuCandidate* cu, CabacEstimator* estimator) {
  if (code_candidate_residual(w, cu)) estimator->residual_coded = 1;
  const double distortion = cu_distortion(w, cu);
  const uint64_t before = whole_bits(estimator);
  commit_cu_decision(w, cu, estimator->residual_coded);
  estimate_coding_unit(estimator, int(cu->raster_index), w->log2_ctu_size - cu->depth);
  return distortion + double(whole_bits(estimator) - before) * w->qp.lambda;
}

double decide_cu_i_slice(CuDecisionWorkspace* w, IntraSearchContext* intra, int depth) {
  CuCandidate* cu = &w->candidates[depth];
  cu->pred_mode = MODE_INTRA;
  decide_intra_cu(intra, cu);
  if (cu->size > w->max_tu_size) return kCostNotAvailable;
  return compute_cu_rd_cost(w, cu, &cu->estimator);
}

namespace {

double decide_cu_inter_slice(CuDecisionWorkspace* w, IntraSearchContext* intra, InterSearchContext* inter, int depth,
                             bool bipred) {
  CuCandidate* cu = &w->candidates[depth];
  const bool fast = w->fast_decision != 0;
  // The full inter decision leaves cu->estimator at the entry state; `local`
  // holds the fast inter try's state, or in a full decision the entry state
  // while the intra try prices over cu->estimator.
  CabacEstimator local;
  InterCuOutcome outcome;
  double inter_cost;
  if (!inter) {
    // Without an inter search (decisions of hand-made test pictures) the CU
    // takes the intra path: no inter result, and residual so that intra is
    // tried.
    cu->pred_mode = MODE_INTER;
    cu->part_mode = PART_2Nx2N;
    cu->pu_count = 0;
    cu->rqt_root_cbf = 1;
    cu->luma_tu_cbf[0] = 1;
    inter_cost = kCostNotAvailable;
  } else if (!fast) {
    inter_cost = bipred ? decide_inter_cu_b(inter, cu, &outcome) : decide_inter_cu_p(inter, cu, &outcome);
  } else {
    if (bipred)
      decide_inter_cu_b_fast(inter, cu);
    else
      decide_inter_cu_p_fast(inter, cu);
    copy_estimator(&local, &cu->estimator);
    // A fast decision without any prediction unit found no inter candidate.
    inter_cost = cu->pu_count ? compute_cu_rd_cost(w, cu, &local) : kCostNotAvailable;
  }
  const uint8_t part_mode = cu->part_mode;
  const bool coded_residual = fast ? cu->luma_tu_cbf[0] == 1 : cu->rqt_root_cbf == 1;
  bool intra_coded = false;
  if (coded_residual) outcome.in_place = false;  // the intra try may overwrite the buffers
  if (coded_residual && decide_intra_cu(intra, cu) != kCostNotAvailable) {
    cu->pred_mode = MODE_INTRA;
    intra_coded = true;
    if (!fast) copy_estimator(&local, &cu->estimator);
    const double intra_cost = compute_cu_rd_cost(w, cu, &cu->estimator);
    if (inter_cost >= intra_cost) return intra_cost;
  }
  // Without an inter result and without intra there is nothing to commit.
  if (inter_cost == kCostNotAvailable) return kCostNotAvailable;
  if (intra_coded) {
    motion_compensate_cu(inter, cu);
    cu->rqt_root_cbf = 1;
  }
  cu->pred_mode = MODE_INTER;
  cu->part_mode = part_mode;
  // Coding the winner again when it is still in place, or putting back the
  // coding the inter decision kept of it, reproduces the same buffers, state
  // and cost.
  if (!fast && !outcome.in_place && restore_inter_winner(inter, cu, &outcome)) outcome.in_place = true;
  if (outcome.in_place) {
    copy_estimator(&cu->estimator, &outcome.after);
    return inter_cost;
  }
  if (fast || intra_coded) copy_estimator(&cu->estimator, &local);
  return fast ? inter_cost : compute_cu_rd_cost(w, cu, &cu->estimator);
}

}  // namespace

double decide_cu_p_slice(CuDecisionWorkspace* w, IntraSearchContext* intra, InterSearchContext* inter, int depth) {
  return decide_cu_inter_slice(w, intra, inter, depth, false);
}

double decide_cu_b_slice(CuDecisionWorkspace* w, IntraSearchContext* intra, InterSearchContext* inter, int depth) {
  return decide_cu_inter_slice(w, intra, inter, depth, true);
}

}  // namespace zbhevc
