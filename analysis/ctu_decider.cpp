/*
 * Decides one CTU by running the coding quadtree from depth 0 on the records of one worker. The
 * CTU at column 0 binds those records to the slice, and the later CTUs of the row rely on that
 * binding, so a row must start there and stay on the same scratch.
 */
#include "analysis/ctu_decider.h"

#include <utility>

#include "analysis/cu_decision_records.h"
#include "analysis/cu_quadtree.h"
#include "analysis/inter_search_context.h"
#include "analysis/intra_search_context.h"

namespace zbhevc {

void alloc_ctu_decision_records(int32_t count, CuDecisionWorkspace** workspaces, IntraSearchContext** intra,
                                InterSearchContext** inter) {
  // Releasing first lets a second call replace the arrays, so the three pointers must be null or
  // come from an earlier call.
  free_ctu_decision_records(workspaces, intra, inter);
  *workspaces = new CuDecisionWorkspace[size_t(count)];
  *intra = new IntraSearchContext[size_t(count)];
  *inter = new InterSearchContext[size_t(count)];
  for (int32_t i = 0; i < count; ++i) {
    init_cu_decision_workspace(&(*workspaces)[i], i);
    init_intra_search_context(&(*intra)[i]);
    init_inter_search_context(&(*inter)[i]);
  }
}

void free_ctu_decision_records(CuDecisionWorkspace** workspaces, IntraSearchContext** intra,
                               InterSearchContext** inter) {
  delete[] std::exchange(*workspaces, nullptr);
  delete[] std::exchange(*intra, nullptr);
  delete[] std::exchange(*inter, nullptr);
}

void decide_ctu_cu_quadtree(const CtuDecisionTask* t, CtuWorkerScratch* scratch) {
  CuDecisionWorkspace* w = scratch->workspace;
  IntraSearchContext* intra = scratch->intra;
  InterSearchContext* inter =
      t->settings->slice_type != SliceType::kI && t->settings->inter_references ? scratch->inter : nullptr;
  if (t->column == 0) {
    bind_cu_decision_workspace(w, t->settings);
    bind_intra_search_context(intra, t->settings, w);
    if (inter) bind_inter_search_context(inter, t->settings->inter_references, w);
    // The QP-derived values also depend on the slice's lambda scale and chroma QP offset, so none
    // may carry over from the previous row.
    invalidate_qp_lambda_state(&w->qp);
  }
  setup_ctu_decision(w, t);
  decide_coding_quadtree(w, intra, inter, 0);
  *t->estimator = w->candidates[0].estimator;
}

}  // namespace zbhevc
