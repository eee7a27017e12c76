// The CU decision bound to a picture coder: what the CTU-row driver calls to
// prepare the workspace for a slice and each CTU for its decision.
#pragma once

#include <cstdint>

#include "analysis/cu_decision_records.h"

namespace zbhevc {

struct PictureCoder;

// bind_cu_decision_workspace from the coder's configuration and slice: the
// input copy and reconstruction planes of the frame context (strides W and
// W / 2), the picture's 4x4 motion maps (W / 4), the slice type, and the
// reference pictures of index 0 of each list.
void bind_cu_decision_workspace(CuDecisionWorkspace* w, const PictureCoder* coder);

// The set-up of CTU `address` for setup_ctu_decision from the frame
// context: planes at the CTU, its syntax record and coefficient planes, its
// row's estimator state, the neighbours inside the picture and the slice,
// the frame's lambda scale and the slice's chroma QP offset; the QP and the
// QP predictor as the caller chose them.
CtuDecisionSetup make_ctu_decision_setup(const PictureCoder* coder, uint32_t address, uint32_t qp_predictor,
                                         int32_t qp);

}  // namespace zbhevc
