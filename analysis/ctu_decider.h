// The encoder's CTU decision behind the CTU-row passes' decision seam: the
// CU quadtree decision run on the task the row pass prepared, and the
// per-thread records it works in.
#pragma once

#include <cstdint>

#include "analysis/ctu_decision.h"

namespace zbhevc {

// `count` CU decision workspaces (worker index = position), intra and inter
// search contexts, initialised (QP state invalid). The free function
// releases the arrays, sets the pointers to null and may be called again.
void alloc_ctu_decision_records(int32_t count, CuDecisionWorkspace** workspaces, IntraSearchContext** intra,
                                InterSearchContext** inter);
void free_ctu_decision_records(CuDecisionWorkspace** workspaces, IntraSearchContext** intra,
                               InterSearchContext** inter);

// The default CtuDecider; needs scratch->workspace and scratch->intra, and
// for inter CUs scratch->inter and the settings' inter references (without
// them every CU of a P or B slice is intra). At the first CTU of a row it
// binds them to the task's slice settings (a pool worker takes rows of any
// picture, and slices start at a row); then it sets the CTU up from the
// task, decides its coding quadtree and leaves the estimator state after the
// CTU in *task->estimator.
void decide_ctu_cu_quadtree(const CtuDecisionTask* task, CtuWorkerScratch* scratch);

}  // namespace zbhevc
