/*
 * Hands one prediction unit of a CU record to the block-level compensation, with its vectors
 * unpacked into x, y pairs.
 */
#include "analysis/pu_motion_compensation.h"

#include "analysis/cu_decision_records.h"
#include "analysis/motion_search.h"

namespace zbhevc {

void motion_compensate_pu(MotionCompState* mc, CuCandidate* cu, int pu) {
  const MotionVector v0 = unpack_mv(cu->mv_l0[pu]), v1 = unpack_mv(cu->mv_l1[pu]);
  const int16_t mv0[2] = {v0.x, v0.y}, mv1[2] = {v1.x, v1.y};
  // The buffer position is relative to the CTU; adding the CTU's origin gives the second position
  // passed.
  const int buf_x = int(cu->x) + cu->pu_x[pu], buf_y = int(cu->y) + cu->pu_y[pu];
  motion_compensate_block(mc, cu->pred_luma, cu->pred_cb, cu->pred_cr, buf_x, buf_y, cu->ctu_x + buf_x,
                          cu->ctu_y + buf_y, cu->pu_width[pu], cu->pu_height[pu], cu->inter_dir[pu], mv0, mv1);
}

}  // namespace zbhevc
