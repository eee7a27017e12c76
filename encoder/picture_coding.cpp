#include "encoder/picture_coding.h"

#include <algorithm>
#include <mutex>

#include "encoder/encoder_context.h"
#include "encoder/frame_threads.h"
#include "encoder/picture_store.h"

namespace zbhevc {

namespace {

void bind_coder(PictureCoder* coder, FrameContext* f) {
  coder->frame = f;
  coder->slice = &f->slice;
  coder->picture = f->picture;
  coder->slice_index = f->slice_index;
}

// Prepares the frame context for a slice starting at `first_ctu`.
void start_slice(PictureCoder* coder, int32_t first_ctu) {
  FrameContext* f = coder->frame;
  f->slice_first_ctu = first_ctu;
  f->qp_copy = f->slice.slice_qp;
  uint8_t* flags = f->slice.slice_flags;
  flags[kSliceFlagMaxNumMergeCand] = 5;
  flags[kSliceFlagSaoLuma] = coder->config->sao ? 1 : 0;
  flags[kSliceFlagSaoChroma] = flags[kSliceFlagSaoLuma];
  // The substream and slice-header writers are reset, the remaining flags
  // are taken from the PPS, the deblocking context is configured and the SAO
  // context bound here by the bitstream and filter code.
}

// The row-above stages of CTU row `row` once the row below it is deblocked.
void finish_row_in_loop(PictureCoder* coder, FrameContext* f, int row) {
  // SAO of the row (apply_sao_to_rows) runs here when SAO is on.
  if (picture_is_reference(f)) complete_reference_rows(coder, f, row);
}

// Entropy-codes CTU row `row`; after its second CTU (its only one in a
// picture one CTU wide) the next row may start its entropy pass.
void entropy_code_ctus(PictureCoder* coder, FrameContext* f, int row, RowEntropyProgress* progress) {
  const SliceState& s = f->slice;
  const int32_t first = row * s.ctu_columns, last = first + s.ctu_columns - 1;
  for (int32_t j = first; j <= last; ++j) {
    // The CTU's syntax is written here (cabac_writer_bind_ctu,
    // write_ctu_syntax) by the bitstream code; the writer of a row other
    // than the slice's first is started at its first CTU.
    const bool hand_over = s.ctu_columns == 1 ? j == last : j == first + 1;
    if (hand_over && row + 1 < s.ctu_rows) {
      // Row `row`'s CABAC contexts are copied into row + 1's writer here
      // (with one CTU column the next row initialises its own instead).
      f->row_entropy_events[row + 1].set();
      if (progress) progress->handed_over = true;
    }
  }
  // The row's substream length is recorded here.
}

}  // namespace

bool output_heap_after(const PictureSlot* a, const PictureSlot* b) { return a->coding_number > b->coding_number; }

bool picture_is_reference(const FrameContext* f) {
  return f->slice.slice_type != 0 || (f->picture && f->picture->referenced_b);
}

bool slice_sao_on(const FrameContext* f) {
  return f->slice.slice_flags[kSliceFlagSaoLuma] || f->slice.slice_flags[kSliceFlagSaoChroma];
}

int32_t code_picture(EncoderContext* c, PictureSlot* s, int i) {
  EncoderConfig& k = c->config;
  FrameContext* f = &k.frame_contexts[i];
  const size_t luma = size_t(k.aligned_width) * size_t(k.aligned_height);
  f->input_luma = s->picture->input;
  f->input_cb = f->input_luma + luma;
  f->input_cr = f->input_cb + luma / 4;
  code_picture_slices(c, i);
  ++f->slice.picture_counter;
  // The NAL unit writer is flushed into the access unit here
  // (nal_writer_flush) by the bitstream code.
  return int32_t(access_unit_length(s));
}

void code_picture_slices(EncoderContext* c, int i) {
  EncoderConfig& k = c->config;
  FrameContext* f = &k.frame_contexts[i];
  PictureCoder* coder = c->picture_coders[size_t(i)].get();
  f->active_refs_l0 = f->l0_count;
  f->active_refs_l1 = f->l1_count;
  if (k.wpp) {
    f->slice_index = 0;
    f->slice_flags_pointer = f->slice.slice_flags;
    start_slice_wpp(coder, f);
    const int rows = f->slice.ctu_rows;
    PoolJob* jobs = &c->row_jobs[size_t(i) * size_t(c->row_job_rows)];
    for (int r = 0; r < rows; ++r) {
      wait_reference_rows(coder, f, r);
      if (r > 0) f->row_start_events[r].wait();
      thread_pool_enqueue(&c->pool, &jobs[r], -1);
    }
    // Every job's done event is taken, not only the last row's: a worker
    // touches its job until it sets the event, and the jobs are reused by
    // the next picture and freed at Close.
    for (int r = 0; r < rows; ++r) jobs[r].done.wait();
    while (f->rows_done.load() < rows) sleep_one_ms();
    finish_slice(coder);
    // The slice NAL unit is written here (write_slice_nal_unit with the
    // first-NAL flag) by the bitstream code.
    f->first_nal = 0;
  } else {
    for (int t = 0; t < k.tile_row_count; ++t) {
      f->slice_index = t;
      f->slice_flags_pointer = f->slice.slice_flags;
      code_slice(coder, f, &c->rate_control);
      // The slice NAL unit is written here by the bitstream code.
      f->first_nal = 0;
    }
  }
  // With rate control active, rate_control_end_frame takes the picture's
  // bits here.
}

int ctu_row_job(PoolJob* job, int) {
  auto* arg = static_cast<RowJobArg*>(job->argument);
  EncoderContext* c = arg->context;
  const int r = arg->row;
  PictureCoder* coder = c->picture_coders[size_t(arg->frame_thread)].get();
  FrameContext* f = coder->frame;
  PictureSlot* s = f->slot.load();
  const int coding_number = s ? s->coding_number : -1;
  bool ok = true;
  RowDecisionProgress decided;
  try {
    if (c->seams.fail_stage && c->seams.fail_stage(c->seams.user, 1, arg->frame_thread, coding_number, r)) throw 1;
    // The worker's CU decision workspace, intra and inter search contexts
    // (index worker_index) are bound to the row here.
    decide_ctu_row_step(coder, nullptr, nullptr, nullptr, &c->rate_control, r, &decided);
  } catch (...) {
    ok = false;
    finish_row_decision_events(coder, r, &decided);
  }
  RowEntropyProgress coded;
  try {
    if (c->seams.fail_stage && c->seams.fail_stage(c->seams.user, 2, arg->frame_thread, coding_number, r)) throw 2;
    entropy_code_row_step(coder, r, &c->rate_control, &coded);
  } catch (...) {
    ok = false;
    finish_row_entropy_events(coder, r, &coded);
  }
  if (!ok) {
    mark_encoder_failed(c);
    if (s) {
      s->coding_failed.store(1);
      publish_row_progress(s, kRowProgressComplete);
      wake_pictures_referencing(coder->config, s, f->index);
    }
  }
  f->rows_done.fetch_add(1);
  return 0;
}

void start_slice_wpp(PictureCoder* coder, FrameContext* f) {
  bind_coder(coder, f);
  start_slice(coder, f->slice_first_ctu = 0);
  // The first row's writer is started at substream 0 with fresh contexts and
  // copied into its estimator row state here.
  f->rows_done.store(0);
}

int32_t finish_slice(PictureCoder*) {
  // The slice segment header is written and the substreams finished here.
  return 0;
}

int32_t code_slice(PictureCoder* coder, FrameContext* f, RateControl*) {
  bind_coder(coder, f);
  const EncoderConfig* k = coder->config;
  const SliceState& s = f->slice;
  const int32_t first = k->tile_row_first_ctu[f->slice_index];
  const int32_t last = k->tile_row_last_ctu[f->slice_index];
  start_slice(coder, first);
  // The frame thread's own decision workspace and search contexts are built
  // for the slice here.
  const bool in_loop = picture_is_reference(f) || slice_sao_on(f);
  for (int32_t row = first / s.ctu_columns; row <= last / s.ctu_columns; ++row) {
    wait_reference_rows(coder, f, row);
    // The row's CTUs are set up and decided here.
    f->picture->row_qp[row] = s.slice_qp;
    if (in_loop) {
      // The row is copied and deblocked here.
      const int above = s.ctu_rows == 1 ? 0 : row - 1;
      if (above >= 0) finish_row_in_loop(coder, f, above);
      if (row == s.ctu_rows - 1) finish_row_in_loop(coder, f, row);
    }
    const int above = row - 1;
    if (above >= first / s.ctu_columns) entropy_code_ctus(coder, f, above, nullptr);
    if (row == last / s.ctu_columns) entropy_code_ctus(coder, f, row, nullptr);
    wake_referencing_frame_threads(coder, f);
  }
  return finish_slice(coder);
}

void decide_ctu_row_step(PictureCoder* coder, CuDecisionWorkspace*, IntraSearchContext*, InterSearchContext*,
                         RateControl*, int r, RowDecisionProgress* progress) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  const int32_t k = s.ctu_columns;
  const int32_t first = r * k, last = first + k - 1;
  progress->next_ctu_to_signal = first;
  // The worker's search contexts are bound to the frame and its QP-lambda
  // state invalidated here; rows after the first reset their estimator row
  // state (init_row_writer_state).
  for (int32_t i = first; i <= last; ++i) {
    if (r > 0) {
      // Wait for the CTU above and to the right. With one CTU column there
      // is none, so the row waits for the CTU above, whose event is set
      // after its row's deblocking.
      if (k == 1) f->ctu_done_events[i - k].wait();
      else if (i < last) f->ctu_done_events[i - k + 1].wait();
    }
    // The CTU is set up (setup_ctu) and decided (decide_coding_quadtree)
    // here, and the row's estimator state taken from the decision.
    const bool hand_over = k == 1 ? i == last : i == first + 1;
    if (hand_over && r + 1 < s.ctu_rows) {
      // The estimator contexts are copied into row r + 1's state here.
      f->row_start_events[r + 1].set();
      progress->handed_over = true;
    }
    if (i < last) {
      f->ctu_done_events[i].set();
      progress->next_ctu_to_signal = i + 1;
    }
  }
  f->picture->row_qp[r] = s.slice_qp;
  // With a reference picture or SAO on, the row is copied and deblocked
  // here (copy_and_deblock_ctu_row).
  f->ctu_done_events[last].set();
  progress->next_ctu_to_signal = last + 1;
}

void finish_row_decision_events(PictureCoder* coder, int r, RowDecisionProgress* progress) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  const int32_t first = r * s.ctu_columns, last = first + s.ctu_columns - 1;
  if (!progress->handed_over && r + 1 < s.ctu_rows) f->row_start_events[r + 1].set();
  progress->handed_over = true;
  for (int32_t i = std::max(progress->next_ctu_to_signal, first); i <= last; ++i) f->ctu_done_events[i].set();
  progress->next_ctu_to_signal = last + 1;
}

void entropy_code_row_step(PictureCoder* coder, int r, RateControl*, RowEntropyProgress* progress) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  const int32_t k = s.ctu_columns;
  const int32_t first = r * k, last = first + k - 1;
  const int32_t above = s.ctu_rows == 1 ? 0 : first - k;  // first CTU of the row above
  if (above >= k) f->row_entropy_events[r - 1].wait();
  if (picture_is_reference(f) || slice_sao_on(f)) {
    if (above >= 0) finish_row_in_loop(coder, f, above / k);
    if (last == s.ctu_count - 1) finish_row_in_loop(coder, f, r);
  }
  if (above >= f->slice_first_ctu && above < first) entropy_code_ctus(coder, f, r - 1, progress);
  if (last == s.slice_end - 1) entropy_code_ctus(coder, f, r, nullptr);
  wake_referencing_frame_threads(coder, f);
}

void finish_row_entropy_events(PictureCoder* coder, int r, RowEntropyProgress* progress) {
  FrameContext* f = coder->frame;
  if (!progress->handed_over && r >= 1 && r < f->slice.ctu_rows) f->row_entropy_events[r].set();
  progress->handed_over = true;
}

void wait_reference_rows(PictureCoder* coder, FrameContext* f, int row) {
  const int type = f->slice.slice_type;
  if (type != 0 && type != 1) return;
  PictureSlot* s = f->slot.load();
  if (!s) return;
  const int32_t needed = (row + 1) * coder->config->ctu_size + coder->config->downward_search_range;
  PictureSlot* refs[2] = {s->l0_link.load(), type == 0 ? s->l1_link.load() : nullptr};
  for (PictureSlot* ref : refs) {
    if (!ref) continue;
    // The publisher raises the progress before it reads our slot pointer,
    // and we stored that pointer before reading the progress, so one of us
    // sees the other; the bounded wait is only a safety net.
    while (ref->row_progress.load() <= needed) f->reference_progress->wait_for(kReferenceWaitMs);
  }
}

void wake_pictures_referencing(const EncoderConfig* k, const PictureSlot* slot, int self_index) {
  for (int j = 0; j < k->frame_thread_count; ++j) {
    if (j == self_index) continue;
    const FrameContext& other = k->frame_contexts[j];
    const PictureSlot* o = other.slot.load();
    if (o && (o->l0_link.load() == slot || o->l1_link.load() == slot)) other.reference_progress->set();
  }
}

void wake_referencing_frame_threads(PictureCoder* coder, FrameContext* f) {
  if (const PictureSlot* s = f->slot.load()) wake_pictures_referencing(coder->config, s, f->index);
}

void complete_reference_rows(PictureCoder* coder, FrameContext* f, int row) {
  const EncoderConfig* k = coder->config;
  PictureSlot* slot = f->slot.load();
  StorablePicture* p = f->picture;
  const int32_t n = k->ctu_size;
  const int32_t pw = k->even_width, ph = k->even_height;
  const int32_t top = row * n, bottom = std::min((row + 1) * n, ph);
  // Rows are completed in order even when the jobs of consecutive rows
  // finish in another order.
  while (slot->row_progress.load() < top - 5) sleep_one_ms();
  pad_plane_rows(p->luma_planes[0], p->luma_stride, f->final_luma[0], k->aligned_width, pw, ph, kLumaBorder, top,
                 bottom - 1);
  const int32_t chroma_top = row * n / 2, chroma_bottom = std::min((row + 1) * n / 2, ph / 2);
  for (int plane = 0; plane < 2; ++plane)
    pad_plane_rows(p->chroma_planes[plane], p->chroma_stride, f->final_chroma[plane][0], k->aligned_width / 2,
                   pw / 2, ph / 2, kChromaBorder, chroma_top, chroma_bottom - 1);
  // The 15 quarter-sample planes of the rows are built here.
  publish_row_progress(slot, bottom == ph ? kRowProgressComplete : bottom - 5);
}

void output_thread_main(EncoderContext* c) {
  DedicatedThread* self = &c->output_thread;
  for (;;) {
    self->wake.wait();
    // The quit flag is set only after every frame thread has ended, so once
    // it is seen the heap holds everything that will ever arrive: deliver it
    // all, in coding order, and end.
    const bool quitting = self->quit.load() != 0;
    std::lock_guard<CriticalSection> guard(c->output_lock);
    auto& heap = c->output_heap;
    while (!heap.empty() && (quitting || heap.front()->coding_number == c->next_coding_number_to_output)) {
      std::pop_heap(heap.begin(), heap.end(), output_heap_after);
      PictureSlot* s = heap.back();
      heap.pop_back();
      if (!s->coding_failed.load() && c->output_callback) {
        try {
          c->output_callback(c->user_data, access_unit_data(s), access_unit_length(s), s->timestamp,
                             s->picture_type >= 2 ? 1 : 0);
        } catch (...) {
        }
      }
      c->next_coding_number_to_output = s->coding_number + 1;
      s->reference_count.fetch_sub(1);
    }
    if (quitting) return;
  }
}

}  // namespace zbhevc
