// The decision of one prediction unit of a P or B CU: the best merge
// candidate, a motion search when merging is not cheap enough, the choice
// among list 0, list 1 and bi-prediction, and the cheaper of merge and
// search. Costs are prediction costs in the units of the motion search:
// distortion (SATD, or SAD with the fast switch) plus the vector rate.
#pragma once

#include <cstdint>

#include "analysis/inter_search_context.h"

namespace zbhevc {

struct CuCandidate;

// Searches list 0 (P) or list X (B) for PU `pu` from the AMVP candidates,
// the zero vector, the CTU's first list-0 vector and the merge vectors of the
// list; stores the vector, its predictor and reference index 0 in the
// candidate and the rate and cost in the context. Returns the cost.
int32_t search_pu_motion_p(InterSearchContext* ctx, CuCandidate* cu, int pu);
int32_t search_pu_motion_list(InterSearchContext* ctx, CuCandidate* cu, int pu, int list);
// List 0, list 1 or bi-prediction from the two searches (never bi for 8x4
// and 4x8); returns the cost of the direction chosen.
int32_t choose_bi_prediction(InterSearchContext* ctx, CuCandidate* cu, int pu);

// How the shape handler wants the merge list of a PU built.
enum class MergeListUse {
  kBuild,           // for the PU as it stands
  kBuildWithoutB1,  // second PU of a horizontal split
  kBuildWithoutA1,  // second PU of a vertical split
  kReuse,           // the list the 2Nx2N PU left in the context (single merge list)
};

// The whole decision of PU `pu`; returns the kept cost.
uint32_t decide_pu_p(InterSearchContext* ctx, CuCandidate* cu, int pu, MergeListUse merge);
uint32_t decide_pu_b(InterSearchContext* ctx, CuCandidate* cu, int pu, MergeListUse merge);

}  // namespace zbhevc
