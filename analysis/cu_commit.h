// Commit of a decided (or currently tried) CU into the CTU's syntax maps and
// the picture-level motion maps. A commit is a pure overwrite: the maps
// always describe the mode committed last.
#pragma once

#include <cstdint>

#include "analysis/cu_decision_records.h"

namespace zbhevc {

// `coded_residual` is the CTU's coded-residual flag: the QP map takes the
// CTU's QP when it is set, else the QP predictor.
void commit_cu_decision(const CuDecisionWorkspace* w, const CuCandidate* cu, uint8_t coded_residual);

}  // namespace zbhevc
