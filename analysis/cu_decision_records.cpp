#include "analysis/cu_decision_records.h"

#include <algorithm>
#include <cstring>

#include "encoder/encoder_config.h"

namespace zbhevc {

void init_cu_decision_workspace(CuDecisionWorkspace* w, int32_t worker_index) {
  std::memset(static_cast<void*>(w), 0, sizeof(*w));
  invalidate_qp_lambda_state(&w->qp);
  w->worker_index = worker_index;
}

void bind_cu_decision_workspace(CuDecisionWorkspace* w, const EncoderConfig* config,
                                SliceType slice_type, int32_t luma_stride, int32_t chroma_stride,
                                int32_t motion_map_stride) {
  w->config = config;
  w->slice_type = slice_type;
  w->luma_stride = luma_stride;
  w->chroma_stride = chroma_stride;
  w->motion_map_stride = motion_map_stride;
  w->pic_width = config->sps.pic_width_in_luma_samples;
  w->pic_height = config->sps.pic_height_in_luma_samples;
  w->ctu_size = config->ctu_size;
  w->log2_ctu_size = config->log2_ctu_size;
  w->max_depth = config->log2_ctu_size - config->log2_min_cu_size;
  w->max_tu_size = config->max_tu_size;
  w->fast_decision = config->fast_decision;
  w->tu.qp = &w->qp;
  w->tu.tables = select_quant_tables(config->sps.scaling_list_enabled_flag);
  w->tu.slice_type = slice_type;
  w->tu.coef_block = w->transform_scratch1;
  w->tu.stage1_block = w->transform_scratch2;
}

void setup_ctu_decision(CuDecisionWorkspace* w, const CtuDecisionSetup* s) {
  w->ctu_index = s->ctu_index;
  w->ctu_row = s->ctu_row;
  w->qp_predictor = s->qp_predictor;
  set_qp_lambda_state(&w->qp, s->qp, s->lambda_scale, s->chroma_qp_offset);

  const int ctu = w->ctu_size;
  for (int d = 0; d <= w->max_depth && d < kMaxCuDepths; ++d) {
    CuCandidate* c = &w->candidates[d];
    c->src_luma = s->src[0];
    c->src_cb = s->src[1];
    c->src_cr = s->src[2];
    c->rec_luma = s->rec[0];
    c->rec_cb = s->rec[1];
    c->rec_cr = s->rec[2];
    c->size = uint8_t(ctu >> d);
    c->depth = uint8_t(d);
    c->z_index = 0;
    c->x = c->y = 0;
    c->ctu_x = s->ctu_x;
    c->ctu_y = s->ctu_y;
    c->unit_count = uint16_t(1u << (2 * w->log2_ctu_size - 2 * d - 4));
    c->raster_index = 0;
    c->ctu = s->record;
    c->qp = uint8_t(s->qp);
  }

  // The reach of the row above: up to two CTU widths, cut at the right edge
  // of the coded picture; the left column ends at its bottom edge.
  CuCandidate* c0 = &w->candidates[0];
  c0->available[kNeighbourLeft] = s->left;
  c0->available[kNeighbourAbove] = s->above;
  c0->available[kNeighbourAboveRight] = s->above_right;
  c0->available[kNeighbourAboveLeft] = s->above_left;
  c0->available[kNeighbourBelowLeft] = 0;
  c0->above_extent = std::min(w->pic_width - s->ctu_x, 2 * ctu);
  if (!s->above_right) c0->above_extent = std::min(c0->above_extent, ctu);
  c0->left_extent = std::min(w->pic_height - s->ctu_y, ctu);

  w->coeff_luma = s->coeff[0];
  w->coeff_chroma[0] = s->coeff[1];
  w->coeff_chroma[1] = s->coeff[2];
  // Cr needs no clearing: every coded block writes all of its levels and the
  // blocks of a cleared flag are never read.
  std::memset(w->coeff_luma, 0, size_t(ctu) * size_t(ctu) * sizeof(int16_t));
  std::memset(w->coeff_chroma[0], 0, size_t(ctu / 2) * size_t(ctu / 2) * sizeof(int16_t));

  c0->estimator = *s->row_estimator;
  c0->estimator.estimated_bits &= 0x7FFF;
}

void fill_cu_residual_params(const CuDecisionWorkspace* w, const CuCandidate* cu,
                             CuResidualParams* p) {
  p->src[0] = cu->src_luma;
  p->src[1] = cu->src_cb;
  p->src[2] = cu->src_cr;
  p->rec[0] = cu->rec_luma;
  p->rec[1] = cu->rec_cb;
  p->rec[2] = cu->rec_cr;
  p->luma_stride = w->luma_stride;
  p->chroma_stride = w->chroma_stride;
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

uint8_t code_candidate_residual(CuDecisionWorkspace* w, CuCandidate* cu) {
  CuResidualParams p;
  fill_cu_residual_params(w, cu, &p);
  code_cu_residual(&w->tu, &p);
  cu->rqt_root_cbf = p.rqt_root_cbf;
  std::memcpy(cu->luma_tu_cbf, p.luma_tu_cbf, 4);
  cu->cu_skip_flag = p.cu_skip_flag;
  return p.rqt_root_cbf;
}

}  // namespace zbhevc
