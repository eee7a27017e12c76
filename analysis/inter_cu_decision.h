// Inter CU decisions of P and B slices as the CU mode decision calls them:
// the partition shape and, per prediction unit, merge or a searched vector
// with its predictor.
#pragma once

#include "analysis/cu_decision_records.h"

namespace zbhevc {

struct InterSearchContext;

// What a full decision leaves behind besides the winner's modes.
struct InterCuOutcome {
  // The winner was the shape evaluated last: the CTU's maps, coefficients
  // and reconstruction hold its coding, so that coding it again would change
  // nothing.
  bool in_place = false;
  // The estimator state after the winner's coding_unit().
  CabacEstimator after;
};

// Full decisions over 2Nx2N, 2NxN, Nx2N and the asymmetric shapes, each
// priced by its rate-distortion cost: the best cost, the winner left in the
// candidate (modes, prediction, rqt_root_cbf). The maps hold the shape
// evaluated last; unless `outcome` says the winner is in place, the caller
// puts the winner back (restore_inter_winner) or commits it again.
double decide_inter_cu_p(InterSearchContext* ctx, CuCandidate* cu, InterCuOutcome* outcome = nullptr);
double decide_inter_cu_b(InterSearchContext* ctx, CuCandidate* cu, InterCuOutcome* outcome = nullptr);
// 2Nx2N only: modes and prediction, no cost.
void decide_inter_cu_p_fast(InterSearchContext* ctx, CuCandidate* cu);
void decide_inter_cu_b_fast(InterSearchContext* ctx, CuCandidate* cu);
// After a full decision of `cu`: puts back the winner's reconstruction,
// levels, cbf maps and residual results and commits the winner, leaving what
// coding it again would. The decision keeps them whenever they are
// overwritten (by a later shape) or may be (by the intra try that a winner
// with coded residual is compared with). False, changing nothing, when the
// context keeps no coding of this CU's winner.
bool restore_inter_winner(InterSearchContext* ctx, CuCandidate* cu, const InterCuOutcome* outcome);
// Predicts every PU of the candidate again from its motion (after an intra
// try overwrote the prediction buffers).
void motion_compensate_cu(InterSearchContext* ctx, CuCandidate* cu);

// The shapes a CU of size `size` tries, in order; returns their count.
int list_partition_candidates(const InterSearchContext* ctx, uint8_t* shapes, int size);

}  // namespace zbhevc
