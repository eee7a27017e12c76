/*
 * Translates the frame context and slice state of a picture coder into what the CU decision works
 * on: slice-wide values for the workspace, and the planes, records and neighbour flags of a single
 * CTU. The workspace keeps only pointers to the reference pictures, and the set-up points into the
 * frame's buffers.
 */
#include "analysis/cu_decision_binding.h"

#include "encoder/encoder_config.h"
#include "encoder/frame_context.h"

namespace zbhevc {

void bind_cu_decision_workspace(CuDecisionWorkspace* w, const PictureCoder* coder) {
  const FrameContext* f = coder->frame;
  const SliceState* s = coder->slice;
  bind_cu_decision_workspace(w, coder->config, s->slice_type, s->width, s->chroma_width, s->width_in_4x4);
  // An empty list yields null, so its first entry is not read.
  w->reference_l0 = f->l0_count > 0 ? f->l0[0] : nullptr;
  w->reference_l1 = f->l1_count > 0 ? f->l1[0] : nullptr;
}

CtuDecisionSetup make_ctu_decision_setup(const PictureCoder* coder, uint32_t address, uint32_t qp_predictor,
                                         int32_t qp) {
  const FrameContext* f = coder->frame;
  const SliceState* s = coder->slice;
  const int32_t size = coder->config->ctu_size;
  const int32_t column = int32_t(address) % s->ctu_columns, row = int32_t(address) / s->ctu_columns;
  // Availability is judged by whole CTU rows, which relies on a slice starting at column 0.
  const int32_t first_row = f->slice_first_ctu / s->ctu_columns;
  CtuDecisionSetup c{};
  c.ctu_index = address;
  c.ctu_row = row;
  c.ctu_x = column * size;
  c.ctu_y = row * size;
  c.qp_predictor = qp_predictor;
  c.qp = qp;
  c.lambda_scale = f->lambda_scale;
  c.chroma_qp_offset = s->cb_qp_offset;
  const size_t luma = size_t(c.ctu_y) * size_t(s->width) + size_t(c.ctu_x);
  const size_t chroma = size_t(c.ctu_y / 2) * size_t(s->chroma_width) + size_t(c.ctu_x / 2);
  c.src[0] = f->input_luma + luma;
  c.src[1] = f->input_cb + chroma;
  c.src[2] = f->input_cr + chroma;
  // The reconstruction is reached through a table of row pointers, unlike the input planes, which
  // take one linear offset.
  c.rec[0] = f->recon_luma[c.ctu_y] + c.ctu_x;
  c.rec[1] = f->recon_chroma[0][c.ctu_y / 2] + c.ctu_x / 2;
  c.rec[2] = f->recon_chroma[1][c.ctu_y / 2] + c.ctu_x / 2;
  c.record = s->ctu_syntax + address;
  c.coeff[0] = f->luma_coefficients[address];
  c.coeff[1] = f->chroma_coefficients[address][0];
  c.coeff[2] = f->chroma_coefficients[address][1];
  c.row_estimator = s->row_estimator_states + row;
  c.left = column > 0;
  // With 10 columns and a slice starting at CTU 20, CTU 25 lies in row 2, the first row, so
  // nothing above it is available.
  c.above = row != first_row;
  c.above_right = c.above && column + 1 < s->ctu_columns;
  c.above_left = c.above && column > 0;
  return c;
}

}  // namespace zbhevc
