#include "analysis/ctu_decider.h"

#include "analysis/cu_decision_binding.h"
#include "analysis/cu_decision_records.h"
#include "analysis/cu_quadtree.h"
#include "analysis/intra_search_context.h"
#include "encoder/frame_context.h"

namespace zbhevc {

void alloc_ctu_decision_records(int32_t count, CuDecisionWorkspace** workspaces, IntraSearchContext** intra) {
  free_ctu_decision_records(workspaces, intra);
  *workspaces = new CuDecisionWorkspace[size_t(count)];
  *intra = new IntraSearchContext[size_t(count)];
  for (int32_t i = 0; i < count; ++i) {
    init_cu_decision_workspace(&(*workspaces)[i], i);
    init_intra_search_context(&(*intra)[i]);
  }
}

void free_ctu_decision_records(CuDecisionWorkspace** workspaces, IntraSearchContext** intra) {
  delete[] *workspaces;
  *workspaces = nullptr;
  delete[] *intra;
  *intra = nullptr;
}

void decide_ctu_cu_quadtree(PictureCoder* coder, const CtuDecisionTask* t, CtuWorkerScratch* scratch) {
  CuDecisionWorkspace* w = scratch->workspace;
  IntraSearchContext* intra = scratch->intra;
  if (t->column == 0) {
    bind_cu_decision_workspace(w, coder);
    bind_intra_search_context(intra, coder->frame, coder->config, coder->slice, w);
    invalidate_qp_lambda_state(&w->qp);
  }
  // The row pass has prepared the record (QP map = task QP) and derived
  // qPY_PREV before that preparation cleared the residual flag: both go to
  // the decision as they are.
  const CtuDecisionSetup setup =
      make_ctu_decision_setup(coder, uint32_t(t->address), uint32_t(t->qp_y_prev), t->qp);
  setup_ctu_decision(w, &setup);
  decide_coding_quadtree(coder, w, intra, scratch->inter, 0);
  *t->estimator = w->candidates[0].estimator;
}

}  // namespace zbhevc
