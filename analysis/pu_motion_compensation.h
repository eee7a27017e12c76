// Motion compensation of one prediction unit of a CU candidate into the
// candidate's CTU-sized prediction buffers, from the references the
// motion-compensation state is bound to (kernels/motion_compensation.h).
#pragma once

#include "kernels/motion_compensation.h"

namespace zbhevc {

struct CuCandidate;

// Luma, Cb and Cr prediction of PU `pu` of the candidate by its inter
// direction and vectors; a direction other than 0, 1 or 2 predicts nothing.
void motion_compensate_pu(MotionCompState* mc, CuCandidate* cu, int pu);

}  // namespace zbhevc
