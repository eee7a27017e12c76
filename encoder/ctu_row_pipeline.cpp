#include "encoder/ctu_row_pipeline.h"

#include <algorithm>
#include <cstring>

#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"
#include "bitstream/ctu_syntax_writer.h"
#include "bitstream/rbsp_writer.h"
#include "encoder/encoder_config.h"
#include "encoder/encoder_open.h"
#include "encoder/picture_coding.h"
#include "encoder/picture_store.h"
#include "encoder/rate_control.h"
#include "encoder/slice_drivers.h"
#include "filters/deblocking.h"
#include "filters/sao.h"

namespace zbhevc {

void compute_ctu_availability(PictureCoder* coder, int32_t address, CtuDecisionTask* task) {
  const FrameContext* f = coder->frame;
  const int32_t cols = f->slice.ctu_columns;
  const int32_t x = address % cols, y = address / cols;
  // Slices (and the tiles of tile-row slices) begin at a CTU row, so the
  // row above belongs to the slice exactly when it is not above its first.
  const bool above = y > f->slice_first_ctu / cols;
  task->availability.left = x > 0;
  task->availability.above = above;
  task->availability.above_right = above && x + 1 < cols;
  task->availability.above_left = above && x > 0;
}

void setup_ctu(PictureCoder* coder, int32_t i, CtuDecisionTask* task, DecisionQpState* qp, RateControl* rc) {
  const EncoderConfig* k = coder->config;
  FrameContext* f = coder->frame;
  SliceState& s = f->slice;
  const CtuWriteParams& p = f->write_params;
  const int32_t n = k->ctu_size, cols = s.ctu_columns;
  const int32_t x = i % cols, y = i / cols;
  CabacWriter* state = &s.row_estimator_states[y];

  task->settings = &f->decision_settings;
  task->address = i;
  task->column = x;
  task->row = y;
  task->x = x * n;
  task->y = y * n;
  task->width = std::min(p.pic_width - task->x, n);
  task->height = std::min(p.pic_height - task->y, n);

  // qPY_PREV restarts at the slice and, with wavefront processing, at every
  // row; otherwise it moves on only past a CTU that coded residual.
  if (i == f->slice_first_ctu || (k->wpp && x == 0))
    qp->qp_y_prev = s.slice_qp;
  else if (state->residual_coded)
    qp->qp_y_prev = qp->current_qp;
  // Rate control moves the QP at row starts, when cu_qp_delta can carry
  // the change; otherwise every CTU is coded at the slice QP.
  if (rc && rc->active && rc->row_control) {
    if (x == 0) {
      qp->current_qp = rate_control_clip_ctu_qp(rc, qp->qp_y_prev, f->picture);
      if (coder->row_qp_seam) qp->current_qp = coder->row_qp_seam(coder->row_qp_seam_user, s.poc, y, qp->current_qp);
      f->picture->row_qp[y].store(qp->current_qp, std::memory_order_relaxed);
    }
  } else {
    qp->current_qp = s.slice_qp;
  }
  task->qp = qp->current_qp;
  task->qp_y_prev = qp->qp_y_prev;

  compute_ctu_availability(coder, i, task);
  CtuNeighbours nb{};
  if (task->availability.left) nb.left = &s.ctu_syntax[i - 1];
  if (task->availability.above) nb.above = &s.ctu_syntax[i - cols];
  if (task->availability.above_right) nb.above_right = &s.ctu_syntax[i - cols + 1];
  if (task->availability.above_left) nb.above_left = &s.ctu_syntax[i - cols - 1];

  CtuSyntaxRecord* record = &s.ctu_syntax[i];
  const size_t map = size_t(task->y / 4) * size_t(k->aligned_width / 4) + size_t(task->x / 4);
  for (int l = 0; l < 2; ++l) {
    (l ? record->ref_idx_l1 : record->ref_idx_l0) = f->picture->ref_idx_map[l] + map;
    (l ? record->mv_l1 : record->mv_l0) = f->picture->mv_map[l] + 2 * map;
  }
  int16_t* coeff_y = f->luma_coefficients[i];
  int16_t* coeff_cb = f->chroma_coefficients[i][0];
  int16_t* coeff_cr = f->chroma_coefficients[i][1];
  // Cr needs no clearing: every coded block writes all its levels, and the
  // blocks of a cleared flag are never read.
  std::memset(coeff_y, 0, sizeof(int16_t) * size_t(n) * size_t(n));
  std::memset(coeff_cb, 0, sizeof(int16_t) * size_t(n / 2) * size_t(n / 2));
  init_ctu_syntax_record(record, &nb, p.slice_type, task->qp, state, coeff_y, coeff_cb, coeff_cr);
  state->estimated_bits &= 0x7FFF;

  task->record = record;
  task->coeff[0] = coeff_y;
  task->coeff[1] = coeff_cb;
  task->coeff[2] = coeff_cr;
  task->estimator = state;
  const int32_t w = k->aligned_width;
  task->source[0] = f->input_luma + size_t(task->y) * size_t(w) + size_t(task->x);
  task->source[1] = f->input_cb + size_t(task->y / 2) * size_t(w / 2) + size_t(task->x / 2);
  task->source[2] = f->input_cr + size_t(task->y / 2) * size_t(w / 2) + size_t(task->x / 2);
  task->recon[0] = f->recon_luma[task->y] + task->x;
  task->recon[1] = f->recon_chroma[0][task->y / 2] + task->x / 2;
  task->recon[2] = f->recon_chroma[1][task->y / 2] + task->x / 2;
}

void decide_ctu(PictureCoder* coder, int32_t address, CtuWorkerScratch* scratch, DecisionQpState* qp, RateControl* rc) {
  CtuDecisionTask task;
  setup_ctu(coder, address, &task, qp, rc);
  coder->decide_ctu(&task, scratch);
}

int32_t write_ctu_syntax(PictureCoder* coder, int32_t a, RateControl* rc) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  const int32_t cols = s.ctu_columns, n = coder->config->ctu_size;
  const int32_t x = a % cols, y = a / cols;
  CabacWriter* w = &s.row_writers[y];
  const int64_t start = cabac_writer_bit_count(w);
  if (f->write_params.slice_sao_luma_flag || f->write_params.slice_sao_chroma_flag)
    write_sao(w, x > 0, y > f->slice_first_ctu / cols);
  write_coding_quadtree(w, x * n, y * n);
  if (a != s.slice_end - 1) {
    cabac_encode_terminate_zero(w);
    // end_of_subset_one_bit: a wavefront row's substream ends with its row.
    if (coder->config->wpp && x == cols - 1) cabac_encode_flush(w);
  }
  // The CTU's bits go to the caller, not into the frame context: the rows of
  // a picture are coded in parallel.
  const int32_t bits = int32_t(cabac_writer_bit_count(w) - start);
  if (rc && rc->active)
    rate_control_update_row(rc, x, y, bits, f->picture, f->l0_count ? f->l0[0] : nullptr,
                            f->l1_count ? f->l1[0] : nullptr);
  return bits;
}

void entropy_code_ctus(PictureCoder* coder, int row, RowEntropyProgress* progress, RateControl* rc) {
  FrameContext* f = coder->frame;
  SliceState& s = f->slice;
  const bool wpp = coder->config->wpp != 0;
  const int32_t cols = s.ctu_columns;
  const int32_t first = row * cols, last = first + cols - 1;
  CabacWriter* w = &s.row_writers[row];
  if (first != f->slice_first_ctu) {
    if (wpp) {
      start_row_writer(coder, row);
      // One CTU column: no CTU above right to take contexts from.
      if (cols == 1) cabac_wavefront_row_contexts(w, nullptr, 1);
    } else {
      // One substream for the slice: the row above's writer runs on.
      *w = s.row_writers[row - 1];
    }
  }
  for (int32_t j = first; j <= last; ++j) {
    cabac_writer_bind_ctu(w, &s.ctu_syntax[j], f->luma_coefficients[j], f->chroma_coefficients[j][0],
                          f->chroma_coefficients[j][1]);
    write_ctu_syntax(coder, j, rc);
    if (!wpp || row + 1 >= s.ctu_rows) continue;
    const bool hand_over = cols == 1 ? j == last : j == first + 1;
    if (hand_over) {
      if (cols >= 2) s.row_writers[row + 1].contexts = w->contexts;
      f->row_entropy_events[row + 1].set();
      if (progress) progress->handed_over = true;
    }
  }
  if (wpp && last != s.slice_end - 1) {
    f->substream_sizes[row] = int32_t(cabac_writer_length(w));
    s.substreams[row].buffer = w->buffer_start;
    s.substreams[row].byte_count = f->substream_sizes[row];
  }
  release_input_row(coder, f, row);
  release_coefficient_row(coder, f, row);
  // The rows below have read this row's records: their decision, and their
  // deblocking, came first in their jobs. A slice's last row stays for the
  // next slice's deblocking across their boundary.
  if (last != s.slice_end - 1) release_ctu_syntax_arrays(&s.ctu_syntax[first], cols);
}

void decide_ctu_row_step(PictureCoder* coder, CtuWorkerScratch* scratch, RateControl* rc, int r,
                         RowDecisionProgress* progress) {
  FrameContext* f = coder->frame;
  SliceState& s = f->slice;
  const int32_t k = s.ctu_columns;
  const int32_t first = r * k, last = first + k - 1;
  progress->next_ctu_to_signal = first;
  // The decision binds the worker's search records to the picture at the
  // row's first CTU.
  CabacWriter* state = &s.row_estimator_states[r];
  if (r > 0) {
    init_row_writer_state(coder, state);
    if (k == 1) cabac_wavefront_row_contexts(state, nullptr, 1);
  }
  DecisionQpState qp;
  for (int32_t i = first; i <= last; ++i) {
    if (r > 0) {
      // Wait for the CTU above and to the right. With one CTU column there
      // is none, so the row waits for the CTU above, whose event is set
      // after its row's deblocking.
      if (k == 1)
        f->ctu_done_events[i - k].wait();
      else if (i < last)
        f->ctu_done_events[i - k + 1].wait();
    }
    decide_ctu(coder, i, scratch, &qp, rc);
    const bool hand_over = k == 1 ? i == last : i == first + 1;
    if (hand_over && r + 1 < s.ctu_rows) {
      if (k >= 2) s.row_estimator_states[r + 1].contexts = state->contexts;
      progress->handed_over = true;
      if (pass_row_start_gate(f, r + 1)) progress->start_row(progress->start_row_user, r + 1);
    }
    if (i < last) {
      f->ctu_done_events[i].set();
      progress->next_ctu_to_signal = i + 1;
    }
  }
  // Rows are deblocked one at a time because each waits for the row above
  // to finish. A failed row hands its events on without that wait, so the
  // rows below it must not deblock: the row above the failed one may still
  // be at it. They see the failure, which was marked before those events.
  if (row_is_filtered(coder, f) && !f->slot.load()->coding_failed.load()) copy_and_deblock_ctu_row(coder, f, r);
  f->ctu_done_events[last].set();
  progress->next_ctu_to_signal = last + 1;
  // This row's last CTUs waited for the row above to be deblocked.
  release_reconstruction_row(coder, f, r - 1);
}

void finish_row_decision_events(PictureCoder* coder, int r, RowDecisionProgress* progress) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  const int32_t first = r * s.ctu_columns, last = first + s.ctu_columns - 1;
  if (!progress->handed_over && r + 1 < s.ctu_rows && pass_row_start_gate(f, r + 1))
    progress->start_row(progress->start_row_user, r + 1);
  progress->handed_over = true;
  for (int32_t i = std::max(progress->next_ctu_to_signal, first); i <= last; ++i) f->ctu_done_events[i].set();
  progress->next_ctu_to_signal = last + 1;
}

void arm_row_start_gates(FrameContext* f) {
  for (int32_t r = 1; r < f->slice.ctu_rows; ++r) f->row_start_gates[r].store(2, std::memory_order_relaxed);
}

bool pass_row_start_gate(FrameContext* f, int row) {
  // Acquire and release: whoever queues the job has seen the other party's
  // writes (the contexts handed over, or the reference rows waited for).
  return f->row_start_gates[row].fetch_sub(1, std::memory_order_acq_rel) == 1;
}

void entropy_code_row_step(PictureCoder* coder, int r, RateControl* rc, RowEntropyProgress* progress) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  const int32_t k = s.ctu_columns;
  const int32_t first = r * k, last = first + k - 1;
  const int32_t above = first - k;  // first CTU of the row above
  if (above >= k) f->row_entropy_events[r - 1].wait();
  // A row whose decision failed has no records to write; the picture is
  // dropped, and the job's failure path completes the row's events.
  if (f->slot.load()->coding_failed.load()) throw RowAbandoned{};
  // Each row's later stages run once, also in a picture of one CTU row:
  // its completion publishes reference planes that other pictures read at
  // once, which a second completion would rewrite under them.
  if (row_is_filtered(coder, f)) {
    if (above >= 0) finish_row_in_loop(coder, f, r - 1);
    if (last == s.ctu_count - 1) finish_row_in_loop(coder, f, r);
  }
  if (above >= f->slice_first_ctu && above < first) entropy_code_ctus(coder, r - 1, progress, rc);
  if (last == s.slice_end - 1) entropy_code_ctus(coder, r, nullptr, rc);
}

void finish_row_entropy_events(PictureCoder* coder, int r, RowEntropyProgress* progress) {
  FrameContext* f = coder->frame;
  if (!progress->handed_over && r >= 1 && r < f->slice.ctu_rows) f->row_entropy_events[r].set();
  progress->handed_over = true;
}

bool row_is_filtered(const PictureCoder* coder, const FrameContext* f) {
  return picture_is_filtered(coder, f) || slice_sao_on(f);
}

void copy_and_deblock_ctu_row(PictureCoder* coder, FrameContext* f, int row) {
  const EncoderConfig* k = coder->config;
  const int32_t n = k->ctu_size, w = k->aligned_width;
  const bool sao = slice_sao_on(f);
  uint8_t** luma = sao ? f->deblocked_luma : f->final_luma;
  uint8_t*** chroma = sao ? f->deblocked_chroma : f->final_chroma;
  copy_plane_rows(luma[0], f->recon_luma[0], w, row * n, (row + 1) * n - 1);
  for (int c = 0; c < 2; ++c)
    copy_plane_rows(chroma[c][0], f->recon_chroma[c][0], w / 2, row * n / 2, (row + 1) * n / 2 - 1);
  uint8_t** const chroma_rows[2] = {chroma[0], chroma[1]};
  deblock_ctu_row(coder->deblocking, luma, chroma_rows, &coder->deblocking_slice, row);
}

void copy_row_top_neighbours(PictureCoder* coder, int32_t first_ctu) {
  SliceState& s = coder->frame->slice;
  const int n = coder->config->ctu_size_in_4x4;
  const bool intra = s.slice_type == SliceType::kI;
  for (int32_t a = first_ctu; a < first_ctu + s.ctu_columns; ++a) {
    CtuSyntaxRecord* r = &s.ctu_syntax[a];
    const CtuSyntaxRecord* above = &s.ctu_syntax[a - s.ctu_columns];
    for (int x = 0; x < n; ++x) {
      const int dst = padded_index_xy(x, -1), src = padded_index_xy(x, n - 1);
      r->qp[dst] = above->qp[src];
      if (intra) continue;
      r->pred_mode[dst] = above->pred_mode[src];
      r->cbf_luma[dst] = above->cbf_luma[src];
    }
  }
}

void reset_row_top_flags(PictureCoder* coder, int32_t first_ctu) {
  SliceState& s = coder->frame->slice;
  const int n = coder->config->ctu_size_in_4x4;
  for (int32_t a = first_ctu; a < first_ctu + s.ctu_columns; ++a) {
    CtuSyntaxRecord* r = &s.ctu_syntax[a];
    for (int x = 0; x < n; ++x) {
      r->pred_mode[padded_index_xy(x, -1)] = MODE_INTRA;
      r->cbf_luma[padded_index_xy(x, -1)] = 0;
    }
  }
}

void decide_sao_row(PictureCoder* coder, FrameContext* f, int row) {
  decide_sao_ctu_row(coder->sao, row * f->slice.ctu_columns);
  f->sao_decided[row] = 1;
}

void leave_sao_off_row(PictureCoder*, FrameContext* f, int row) {
  const int32_t cols = f->slice.ctu_columns;
  for (int32_t a = row * cols; a < (row + 1) * cols; ++a) f->slice.ctu_syntax[a].sao = SaoCtuParams{};
  f->sao_decided[row] = 1;
}

void apply_sao_to_rows(PictureCoder* coder, FrameContext* f, int row) {
  const EncoderConfig* k = coder->config;
  const int32_t n = k->ctu_size, w = k->aligned_width;
  // With the first row of the row below, whose deblocking the SAO of this
  // row's last sample row reads.
  const int32_t extra = row + 1 < f->slice.ctu_rows ? 1 : 0;
  copy_plane_rows(f->final_luma[0], f->deblocked_luma[0], w, row * n, (row + 1) * n - 1 + extra);
  for (int c = 0; c < 2; ++c)
    copy_plane_rows(f->final_chroma[c][0], f->deblocked_chroma[c][0], w / 2, row * n / 2,
                    (row + 1) * n / 2 - 1 + extra);
  // A row already entropy-coded keeps the parameters it was coded with.
  if (!f->sao_decided[row]) decide_sao_row(coder, f, row);
  // Nobody predicts from a non-reference picture: it keeps its decision for
  // the syntax and is not filtered.
  if (picture_is_filtered(coder, f)) apply_sao_ctu_row(coder->sao, row * f->slice.ctu_columns);
}

void finish_row_in_loop(PictureCoder* coder, FrameContext* f, int row) {
  if (slice_sao_on(f)) apply_sao_to_rows(coder, f, row);
  if (picture_is_reference(f)) complete_reference_rows(coder, f, row);
}

}  // namespace zbhevc
