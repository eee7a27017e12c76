// The intra branch of the CU decision: luma references and MPMs, the 2Nx2N
// luma mode, the NxN partition at the minimum CU size, and the chroma mode.
#pragma once

#include <cstdint>

#include "analysis/cu_decision_records.h"
#include "analysis/intra_search_context.h"

namespace zbhevc {

// Decides the CU's intra luma partition and modes and its chroma mode,
// leaving predictions, modes and coded-block flags in the candidate. Returns
// the luma rate-distortion cost of the chosen partition (no chroma cost), or
// kCostNotAvailable, with the candidate untouched, when the CU is larger than
// the largest TU or the fast 32x32 search gives up against inter.
double decide_intra_cu(IntraSearchContext* ctx, CuCandidate* cu);

// One chroma TU per component of half the CU size: prices the five chroma
// candidates (SAD with the fast decision, else SSE plus weighted levels of
// the real coding) and stores the coded intra_chroma_pred_mode, the winner's
// predictions and the context's Cb and Cr cbf.
void decide_intra_chroma(IntraSearchContext* ctx, CuCandidate* cu);

// Chroma candidate index 0..4 -> the intra mode it predicts with, for the
// given luma mode (index 4: the luma mode, or 34 when that is 0, 1, 10, 26).
int chroma_candidate_mode(int index, int luma_mode);
// Chroma candidate index -> the coded intra_chroma_pred_mode (the standard's
// Table 8-2 read backwards).
int chroma_coded_value(int index, int luma_mode);
// Weight of the chroma level sum in the chroma cost for a luma QP 0..51.
double chroma_rate_weight(int qp, double chroma_lambda);

}  // namespace zbhevc
