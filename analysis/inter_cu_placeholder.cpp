// Stand-in for the inter decision until the inter search exists: it offers
// no inter candidate, so the CU mode decision codes every CU of a P or B
// slice as intra. Replaced as a whole by the inter CU decision.
#include "analysis/inter_cu_decision.h"

namespace zbhevc {

namespace {

// No inter result: a cost that is never chosen, and coded residual so that
// intra is always tried.
void mark_no_inter(CuCandidate* cu) {
  cu->pred_mode = MODE_INTER;
  cu->part_mode = PART_2Nx2N;
  cu->pu_count = 0;
  cu->rqt_root_cbf = 1;
  cu->luma_tu_cbf[0] = 1;
}

}  // namespace

double decide_inter_cu_p(InterSearchContext*, StorablePicture*, CuCandidate* cu) {
  mark_no_inter(cu);
  return kCostNotAvailable;
}

double decide_inter_cu_b(InterSearchContext*, StorablePicture*, StorablePicture*, CuCandidate* cu) {
  mark_no_inter(cu);
  return kCostNotAvailable;
}

void decide_inter_cu_p_fast(InterSearchContext*, StorablePicture*, CuCandidate* cu) { mark_no_inter(cu); }

void decide_inter_cu_b_fast(InterSearchContext*, StorablePicture*, StorablePicture*, CuCandidate* cu) {
  mark_no_inter(cu);
}

void motion_compensate_cu(InterSearchContext*, CuCandidate*) {}

}  // namespace zbhevc
