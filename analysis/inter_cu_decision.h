// Inter CU decisions of P and B slices as the CU mode decision calls them.
#pragma once

#include "analysis/cu_decision_records.h"

namespace zbhevc {

struct InterSearchContext;
struct StorablePicture;

// Full decisions over the partition shapes: the best cost, the winner left
// in the candidate (modes, prediction, rqt_root_cbf).
double decide_inter_cu_p(InterSearchContext* ctx, StorablePicture* ref_l0, CuCandidate* cu);
double decide_inter_cu_b(InterSearchContext* ctx, StorablePicture* ref_l0, StorablePicture* ref_l1,
                         CuCandidate* cu);
// 2Nx2N only: modes and prediction, no cost.
void decide_inter_cu_p_fast(InterSearchContext* ctx, StorablePicture* ref_l0, CuCandidate* cu);
void decide_inter_cu_b_fast(InterSearchContext* ctx, StorablePicture* ref_l0, StorablePicture* ref_l1,
                            CuCandidate* cu);
// Predicts every PU of the candidate again from its committed motion (after
// an intra try overwrote the prediction buffers).
void motion_compensate_cu(InterSearchContext* ctx, CuCandidate* cu);

}  // namespace zbhevc
