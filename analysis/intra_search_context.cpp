/*
 * Clears an intra search context, then points it at a workspace and copies in the settings and
 * strides, leaving the sample buffers untouched.
 */
#include "analysis/intra_search_context.h"

#include <cstring>

#include "analysis/ctu_decision.h"
#include "analysis/cu_decision_records.h"

namespace zbhevc {

void init_intra_search_context(IntraSearchContext* ctx) {
  std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
  ctx->strong_smoothing = 1;
  intra_ref_init(&ctx->refs, 1);
}

void bind_intra_search_context(IntraSearchContext* ctx, const CtuDecisionSettings* settings,
                               CuDecisionWorkspace* workspace) {
  ctx->workspace = workspace;
  ctx->luma_stride = workspace->luma_stride;
  ctx->chroma_stride = workspace->chroma_stride;
  ctx->strong_smoothing = settings->strong_intra_smoothing;
  // The reference arrays keep their own copy of this switch, so both are set together to stay
  // equal.
  ctx->refs.strong_smoothing = ctx->strong_smoothing;
  ctx->fast_decision = settings->fast_decision;
  ctx->ctu_size = settings->ctu_size;
}

}  // namespace zbhevc
