// The best unsplit coding of one CU by slice type, and its rate-distortion
// cost: SSE (luma plus weighted chroma) + lambda * estimated bits.
#pragma once

#include "analysis/cu_decision_records.h"
#include "analysis/intra_search_context.h"

namespace zbhevc {

struct InterSearchContext;

// Codes the CU's residual for its current prediction, commits it and prices
// coding_unit() on `estimator` (advanced by the CU's bits).
double compute_cu_rd_cost(CuDecisionWorkspace* w, CuCandidate* cu, CabacEstimator* estimator);

// On return the candidate of `depth` holds the winner's modes and its
// estimator the state after the CU. kCostNotAvailable when the CU cannot be
// coded unsplit (an intra-only CU larger than the largest TU).
double decide_cu_i_slice(CuDecisionWorkspace* w, IntraSearchContext* intra, int depth);
// Inter against intra; intra wins ties and is tried only when the inter
// result left coded residual.
double decide_cu_p_slice(CuDecisionWorkspace* w, IntraSearchContext* intra, InterSearchContext* inter, int depth);
double decide_cu_b_slice(CuDecisionWorkspace* w, IntraSearchContext* intra, InterSearchContext* inter, int depth);

// SSE of the CU's reconstruction against its source: luma plus the
// QP's weight times Cb and Cr.
double cu_distortion(const CuDecisionWorkspace* w, const CuCandidate* cu);

// Weight of the chroma SSE against the luma SSE at a QP 0..51.
double chroma_sse_weight(int qp);

}  // namespace zbhevc
