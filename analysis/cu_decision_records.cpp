/*
 * Manages the CU decision state over three lifetimes: cleared once per worker, bound per slice,
 * set up per CTU. Binding must come before set-up, which takes the CTU size, depth limit and
 * picture size from the workspace. During the decision, residual coding passes a candidate through
 * a parameter record and takes the flags back, and two copy functions move a candidate's modes and
 * its predictions separately.
 */
#include "analysis/cu_decision_records.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "kernels/block_copy.h"

namespace zbhevc {

void init_cu_decision_workspace(CuDecisionWorkspace* w, int32_t worker_index) {
  std::memset(static_cast<void*>(w), 0, sizeof(*w));
  // Has to follow the clearing, which would otherwise wipe the invalid mark.
  invalidate_qp_lambda_state(&w->qp);
  w->worker_index = worker_index;
}

void bind_cu_decision_workspace(CuDecisionWorkspace* w, const CtuDecisionSettings* s) {
  w->slice_type = s->slice_type;
  w->luma_stride = s->luma_stride;
  w->chroma_stride = s->chroma_stride;
  w->motion_map_stride = s->motion_map_stride;
  w->pic_width = s->picture_width;
  w->pic_height = s->picture_height;
  w->ctu_size = s->ctu_size;
  w->log2_ctu_size = s->log2_ctu_size;
  // A 64x64 CTU with 8x8 minimum CUs gives 6 - 3 = 3, so depths 0 to 3 use all kMaxCuDepths
  // candidates.
  w->max_depth = s->log2_ctu_size - s->log2_min_cu_size;
  w->max_tu_size = s->max_tu_size;
  w->fast_decision = s->fast_decision;
  w->reference_l0 = s->reference_l0;
  w->reference_l1 = s->reference_l1;
  // The coding context points back into this same workspace, so a bound workspace must not be
  // copied or moved without binding it again.
  w->tu.qp = &w->qp;
  w->tu.tables = select_quant_tables(s->scaling_lists);
  w->tu.i_slice_rounding = s->slice_type == SliceType::kI ? 1 : 0;
  w->tu.coef_block = w->transform_scratch1;
  w->tu.stage1_block = w->transform_scratch2;
}

void setup_ctu_decision(CuDecisionWorkspace* w, const CtuDecisionTask* t) {
  w->ctu_index = uint32_t(t->address);
  w->qp_predictor = uint32_t(t->qp_y_prev);
  set_qp_lambda_state(&w->qp, t->qp, t->settings->lambda_scale, t->settings->chroma_qp_offset);

  const int ctu = w->ctu_size;
  // Every depth starts at the CTU origin and differs only in size and depth, 64, 32, 16, 8 for a
  // 64x64 CTU. Neighbours, extents and the estimator are set for depth 0 alone.
  for (int d = 0; d <= w->max_depth && d < kMaxCuDepths; ++d) {
    CuCandidate* c = &w->candidates[d];
    c->src_luma = t->source[0];
    c->src_cb = t->source[1];
    c->src_cr = t->source[2];
    c->rec_luma = t->recon[0];
    c->rec_cb = t->recon[1];
    c->rec_cr = t->recon[2];
    c->size = uint8_t(ctu >> d);
    c->depth = uint8_t(d);
    c->x = c->y = 0;
    c->ctu_x = t->x;
    c->ctu_y = t->y;
    c->raster_index = 0;
    c->ctu = t->record;
    c->qp = uint8_t(t->qp);
  }

  // The reach of the row above: up to two CTU widths, cut at the right edge
  // of the coded picture; the left column ends at its bottom edge.
  const CtuAvailability& a = t->availability;
  CuCandidate* c0 = &w->candidates[0];
  c0->available[kNeighbourLeft] = a.left;
  c0->available[kNeighbourAbove] = a.above;
  c0->available[kNeighbourAboveRight] = a.above_right;
  c0->available[kNeighbourAboveLeft] = a.above_left;
  // The CTU below-left comes later in coding order, so it has no samples yet.
  c0->available[kNeighbourBelowLeft] = 0;
  // In a picture 1920 wide, the 64x64 CTU at x = 1856 has min(64, 128) = 64 samples above it.
  c0->above_extent = std::min(w->pic_width - t->x, 2 * ctu);
  if (!a.above_right) c0->above_extent = std::min(c0->above_extent, ctu);
  // With a coded height of 720, the CTU at y = 704 has only 16 rows left.
  c0->left_extent = std::min(w->pic_height - t->y, ctu);

  w->coeff_luma = t->coeff[0];
  w->coeff_chroma[0] = t->coeff[1];
  w->coeff_chroma[1] = t->coeff[2];
  copy_estimator(&c0->estimator, t->estimator);
}

void fill_cu_residual_params(const CuDecisionWorkspace* w, const CuCandidate* cu, CuResidualParams* p) {
  p->src[0] = cu->src_luma;
  p->src[1] = cu->src_cb;
  p->src[2] = cu->src_cr;
  p->rec[0] = cu->rec_luma;
  p->rec[1] = cu->rec_cb;
  p->rec[2] = cu->rec_cr;
  p->luma_stride = w->luma_stride;
  p->chroma_stride = w->chroma_stride;
  // Source and reconstruction pointers already sit at the CU, but the prediction planes cover the
  // whole CTU and need its offset. A CU at (32, 16) starts at luma 16 * 64 + 32 = 1056 and chroma
  // 8 * 32 + 16 = 272.
  p->pred[0] = cu->pred_luma + cu->y * 64 + cu->x;
  p->pred[1] = cu->pred_cb + (cu->y / 2) * 32 + cu->x / 2;
  p->pred[2] = cu->pred_cr + (cu->y / 2) * 32 + cu->x / 2;
  p->size = cu->size;
  p->x = int32_t(cu->x);
  p->y = int32_t(cu->y);
  p->ctu_size = w->ctu_size;
  p->max_tu_size = w->max_tu_size;
  p->coef[0] = w->coeff_luma;
  p->coef[1] = w->coeff_chroma[0];
  p->coef[2] = w->coeff_chroma[1];
  // The luma flags lie in a padded map, so the pointer is moved to the CTU's first unit; the
  // chroma flags are passed from their start.
  p->cbf_luma = cu->ctu->cbf_luma + padded_index_xy(0, 0);
  p->cbf_cb = cu->ctu->cbf_cb;
  p->cbf_cr = cu->ctu->cbf_cr;
  p->pred_mode = cu->pred_mode;
  p->part_mode = cu->part_mode;
  p->merge_flag = cu->merge_flag[0];
  p->rqt_root_cbf = cu->rqt_root_cbf;
  std::memcpy(p->luma_tu_cbf, cu->luma_tu_cbf, 4);
  p->cu_skip_flag = cu->cu_skip_flag;
  p->coded_residual = 0;
}

// The root flag, TU flags and skip flag go in with the candidate's values and come back as the
// coder left them. compute_cu_rd_cost needs the returned flag before it commits, since that
// settles which QP the map takes.
uint8_t code_candidate_residual(CuDecisionWorkspace* w, CuCandidate* cu) {
  CuResidualParams p;
  fill_cu_residual_params(w, cu, &p);
  code_cu_residual(&w->tu, &p);
  cu->rqt_root_cbf = p.rqt_root_cbf;
  std::memcpy(cu->luma_tu_cbf, p.luma_tu_cbf, 4);
  cu->cu_skip_flag = p.cu_skip_flag;
  return p.rqt_root_cbf;
}

// The candidate is three spans: the position and neighbourhood fields, the
// prediction planes, then the mode fields and the estimator last.
static_assert(std::is_standard_layout_v<CuCandidate>);
// A field added between the planes and pred_mode, or after the estimator, would fall outside both
// spans that copy_cu_candidate_modes copies.
static_assert(offsetof(CuCandidate, pred_luma) < offsetof(CuCandidate, pred_mode) &&
              offsetof(CuCandidate, pred_mode) < offsetof(CuCandidate, estimator) &&
              offsetof(CuCandidate, estimator) + sizeof(CabacEstimator) <= sizeof(CuCandidate));

// Pointers are copied as raw bytes, so both candidates then share the same planes and syntax
// record.
void copy_cu_candidate_modes(CuCandidate* dst, const CuCandidate* src) {
  constexpr size_t kHead = offsetof(CuCandidate, pred_luma);
  constexpr size_t kModes = offsetof(CuCandidate, pred_mode);
  constexpr size_t kModesEnd = offsetof(CuCandidate, estimator);
  auto* d = reinterpret_cast<unsigned char*>(dst);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  std::memcpy(d, s, kHead);
  std::memcpy(d + kModes, s + kModes, kModesEnd - kModes);
}

// The square is placed by src's position and size in both records. For an 8x8 CU this moves 64 +
// 16 + 16 = 96 bytes instead of 6144.
void copy_cu_prediction(CuCandidate* dst, const CuCandidate* src) {
  const int s = src->size, c = s / 2;
  const size_t luma = size_t(src->y) * 64 + src->x, chroma = size_t(src->y / 2) * 32 + src->x / 2;
  copy_block_u8(dst->pred_luma + luma, src->pred_luma + luma, 64, 64, s, s);
  copy_block_u8(dst->pred_cb + chroma, src->pred_cb + chroma, 32, 32, c, c);
  copy_block_u8(dst->pred_cr + chroma, src->pred_cr + chroma, 32, 32, c, c);
}

}  // namespace zbhevc
