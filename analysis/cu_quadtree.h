// The CU quadtree decision of one CTU: a depth-first rate-distortion search
// that prices each CU unsplit and, unless a stop rule fires, split into four,
// keeping the cheaper (a split must win by more than 0.0001).
#pragma once

#include "analysis/cu_decision_records.h"
#include "analysis/intra_search_context.h"

namespace zbhevc {

struct InterSearchContext;

inline constexpr double kSplitMargin = 0.0001;

// A split replaces the unsplit CU only when it is cheaper by more than the
// margin, or when the CU cannot be coded unsplit.
inline bool split_is_better(double no_split, double split) {
  return no_split == kCostNotAvailable || no_split - split > kSplitMargin;
}

// Decides the CU of `depth` (the CTU at depth 0, after setup_ctu_decision).
// Returns its rate-distortion cost (0 for a CU wholly outside the picture).
// Leaves the committed maps, the reconstruction and, in the candidate of
// that depth, the estimator state after the CU; after depth 0 the caller
// copies candidates[0].estimator back as the row's estimator state.
double decide_coding_quadtree(CuDecisionWorkspace* w, IntraSearchContext* intra, InterSearchContext* inter, int depth);

// Prepares the candidate of `depth` as sub-CU `index` (z order) of the
// candidate one depth above.
void setup_sub_cu(CuDecisionWorkspace* w, int depth, int index);
// Availability bytes and reference extents of sub-CU `index` of `parent`.
void derive_sub_cu_availability(CuCandidate* child, const CuCandidate* parent, int index);
// The depths worth pricing unsplit, from the depths of the CU's decided
// neighbours: splitting is forced above *start, and a finite unsplit cost at
// *max_depth stops the recursion.
void predict_cu_depth_range(const CuDecisionWorkspace* w, const CuCandidate* cu, int* start, int* max_depth);

}  // namespace zbhevc
