/*
 * Prepares the inter search state of one thread in three stages of decreasing lifetime.
 * Initialisation clears the context and allocates the second candidate record; binding copies the
 * slice's references, strides and settings from the reference set and the workspace; the per-CU
 * setup then reads both through the pointers that binding stored, so it must come last.
 */
#include "analysis/inter_search_context.h"

#include <cstring>
#include <new>

#include "analysis/cu_decision_records.h"
#include "analysis/mv_cost_tables.h"

namespace zbhevc {

InterSearchContext::~InterSearchContext() { free_inter_search_scratch(this); }

void init_inter_search_context(InterSearchContext* ctx) {
  // Must precede the clearing, which would lose the pointer and leak the old record. The context
  // therefore has to be constructed already, with scratch null or owned.
  free_inter_search_scratch(ctx);
  std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
  init_motion_search_context(&ctx->motion);
  ctx->scratch = static_cast<CuCandidate*>(::operator new(sizeof(CuCandidate), std::align_val_t(16)));
  std::memset(static_cast<void*>(ctx->scratch), 0, sizeof(CuCandidate));
  // Zero would mean reference index 0, a usable candidate, so the cleared entries are set to 255.
  std::memset(ctx->merge_ref_idx, kRefIdxUnused, sizeof(ctx->merge_ref_idx));
}

void free_inter_search_scratch(InterSearchContext* ctx) {
  // The aligned form has to match the aligned allocation. Nulling the pointer afterwards lets the
  // destructor run after an explicit release.
  if (ctx->scratch) ::operator delete(ctx->scratch, std::align_val_t(16));
  ctx->scratch = nullptr;
}

void bind_inter_search_context(InterSearchContext* ctx, const InterSliceReferences* refs, CuDecisionWorkspace* w) {
  if (!refs) return;
  ctx->refs = refs;
  ctx->workspace = w;
  ctx->slice_type = w->slice_type;
  ctx->luma_width = w->luma_stride;
  ctx->chroma_width = w->chroma_stride;
  ctx->padded_luma_stride = refs->padded_luma_stride;
  ctx->padded_chroma_stride = refs->padded_chroma_stride;
  ctx->picture_width = w->pic_width;
  ctx->picture_height = w->pic_height;
  ctx->padded_height = w->pic_height + 160;
  ctx->ctu_size = w->ctu_size;
  ctx->fast = w->fast_decision;
  ctx->merge_candidate_count = int16_t(refs->max_num_merge_cand);
  ctx->log2_par_mrg_level = int16_t(refs->log2_par_mrg_level);
  ctx->temporal_mvp = refs->temporal_mvp;
  // Copies the 16 plane pointers of each list, not samples, so the reference planes must outlive
  // the binding.
  for (int l = 0; l < 2; ++l) std::memcpy(ctx->planes[l], refs->planes[l].luma, sizeof(ctx->planes[l]));
  const bool b = w->slice_type == SliceType::kB;
  motion_comp_bind(&ctx->mc, &refs->planes[0], b ? &refs->planes[1] : nullptr, refs->padded_luma_stride,
                   refs->padded_chroma_stride, w->pic_width, w->pic_height);
  // Prediction costs read blocks where motion compensation would: the same
  // clamping window, so a price never reads samples a prediction cannot.
  ctx->block_min_x = ctx->mc.min_x;
  ctx->block_max_x = ctx->mc.max_x;
  ctx->block_min_y = ctx->mc.min_y;
  ctx->block_max_y = ctx->mc.max_y;
  bind_motion_search_picture(&ctx->motion, w->luma_stride, refs->padded_luma_stride, refs->mv_cost_tables, ctx->fast);
}

void setup_cu_motion_search(InterSearchContext* ctx, const CuCandidate* cu) {
  const InterSliceReferences* refs = ctx->refs;
  set_motion_search_params(&ctx->motion, refs->search_range_horizontal, refs->search_range_horizontal,
                           refs->search_range_downward, refs->hexagon_range, kInterHalfIterations,
                           kInterQuarterIterations);
  // Taken again for each CU, so a QP changed in the workspace takes effect at the next setup.
  set_motion_search_lambda(&ctx->motion, motion_lambda_for_qp(ctx->workspace->qp.qp));
  set_motion_search_window(&ctx->motion, ctx->picture_width + 160, ctx->padded_height, cu->ctu_x, cu->ctu_y,
                           ctx->ctu_size);
}

}  // namespace zbhevc
