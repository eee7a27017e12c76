#include "encoder/picture_coding.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "bitstream/nal_unit_writer.h"
#include "encoder/encoder_context.h"
#include "encoder/encoder_open.h"
#include "encoder/frame_threads.h"
#include "encoder/picture_store.h"
#include "filters/deblocking.h"
#include "filters/sao.h"
#include "kernels/interpolation.h"

namespace zbhevc {

PictureCoder::PictureCoder(const EncoderConfig* c) : config(c), deblocking(new DeblockingContext), sao(new SaoContext) {
  init_deblocking_context(deblocking);
  init_sao_context(sao);
}

PictureCoder::~PictureCoder() {
  free_deblocking_context(deblocking);
  delete deblocking;
  delete sao;
}

bool output_heap_after(const PictureSlot* a, const PictureSlot* b) { return a->coding_number > b->coding_number; }

bool picture_is_reference(const FrameContext* f) {
  return f->slice.slice_type != SliceType::kB || (f->picture && f->picture->referenced_b);
}

bool picture_is_filtered(const PictureCoder* coder, const FrameContext* f) {
  return picture_is_reference(f) || coder->filter_every_picture;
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
  release_stores_left_unused(c, i);
  code_picture_slices(c, i);
  ++f->slice.picture_counter;
  nal_writer_flush(f->nal_writer);
  // The access unit's whole size, parameter sets and headers included: what
  // a decoder's buffer receives.
  if (c->rate_control.active)
    rate_control_end_frame(&c->rate_control, s->picture, f->l1_count ? f->l1[0] : nullptr,
                           int64_t(access_unit_length(s)) * 8);
  report_reconstruction(c, s, i);
  return int32_t(access_unit_length(s));
}

void code_picture_slices(EncoderContext* c, int i) {
  EncoderConfig& k = c->config;
  FrameContext* f = &k.frame_contexts[i];
  PictureCoder* coder = c->picture_coders[size_t(i)].get();
  f->active_refs_l0 = f->l0_count;
  f->active_refs_l1 = f->l1_count;
  std::memset(f->sao_decided, 0, size_t(f->slice.ctu_rows));
  if (k.wpp) {
    f->slice_index = 0;
    start_slice_wpp(coder, f);
    const int rows = f->slice.ctu_rows;
    PoolJob* jobs = &c->row_jobs[size_t(i) * size_t(c->row_job_rows)];
    // A row's job is queued as soon as both its references and the row above
    // allow, by whichever of this thread and the row above comes last: the
    // row above does it without a detour through this thread's wake-up.
    arm_row_start_gates(f);
    // While every worker is busy, the rows of earlier pictures go first (the
    // later ones wait for their rows), and within a picture the upper rows.
    const int64_t picture_key = int64_t(f->slot.load()->coding_number) << 20;
    for (int r = 0; r < rows; ++r) jobs[r].order_key = picture_key + r;
    for (int r = 0; r < rows; ++r) {
      wait_reference_rows(coder, f, r);
      if (r == 0 || pass_row_start_gate(f, r)) thread_pool_enqueue(&c->pool, &jobs[r], -1);
    }
    // Every job's done event is taken, not only the last row's: a worker
    // touches its job until it sets the event, and the jobs are reused by
    // the next picture and freed at Close.
    for (int r = 0; r < rows; ++r) jobs[r].done.wait();
    while (f->rows_done.load() < rows) sleep_one_ms();
    // A failed row leaves its substream unusable; nothing is written then.
    if (f->slot.load()->coding_failed.load()) throw RowAbandoned{};
    finish_slice(coder);
    write_slice_nal(coder);
  } else {
    for (int t = 0; t < k.tile_row_count; ++t) {
      f->slice_index = t;
      code_slice(coder, f, &c->rate_control);
      write_slice_nal(coder);
    }
  }
}

void report_reconstruction(EncoderContext* c, PictureSlot* s, int i) {
  if (!c->hooks.on_reconstruction) return;
  const EncoderConfig& k = c->config;
  const FrameContext* f = &k.frame_contexts[i];
  // A reference carries its final samples; other pictures are not filtered
  // by the encoder (unless the test switch asks for it) and give their
  // reconstruction.
  const bool filtered = picture_is_filtered(c->picture_coders[size_t(i)].get(), f);
  ReconstructedPicture p{};
  p.display_number = s->display_number;
  p.poc = f->slice.poc;
  p.is_reference = picture_is_reference(f) ? 1 : 0;
  p.width = k.sps.pic_width_in_luma_samples;
  p.height = k.sps.pic_height_in_luma_samples;
  p.planes[0] = filtered ? f->final_luma[0] : f->recon_luma[0];
  p.planes[1] = filtered ? f->final_chroma[0][0] : f->recon_chroma[0][0];
  p.planes[2] = filtered ? f->final_chroma[1][0] : f->recon_chroma[1][0];
  p.strides[0] = k.aligned_width;
  p.strides[1] = p.strides[2] = k.aligned_width / 2;
  c->hooks.on_reconstruction(c->hooks.user, &p);
}

namespace {

// Queues the job of `row` of the picture whose row job has `user` as its
// argument. The ring holds every row job of every frame thread, so this
// never waits on a worker.
void start_row_job(void* user, int row) {
  const auto* arg = static_cast<const RowJobArg*>(user);
  EncoderContext* c = arg->context;
  thread_pool_enqueue(&c->pool, &c->row_jobs[size_t(arg->frame_thread) * size_t(c->row_job_rows) + size_t(row)], -1);
}

}  // namespace

int ctu_row_job(PoolJob* job, int worker_index) {
  auto* arg = static_cast<RowJobArg*>(job->argument);
  EncoderContext* c = arg->context;
  const int r = arg->row;
  PictureCoder* coder = c->picture_coders[size_t(arg->frame_thread)].get();
  FrameContext* f = coder->frame;
  PictureSlot* s = f->slot.load();
  const int coding_number = s ? s->coding_number : -1;
  bool ok = true;
  RowDecisionProgress decided;
  decided.start_row = start_row_job;
  decided.start_row_user = arg;
  try {
    if (c->seams.fail_stage && c->seams.fail_stage(c->seams.user, 1, arg->frame_thread, coding_number, r)) throw 1;
    CtuWorkerScratch* scratch = &c->worker_scratch[size_t(worker_index)];
    decide_ctu_row_step(coder, scratch, &c->rate_control, r, &decided);
  } catch (...) {
    ok = false;
    // Before the events: whoever entropy-codes this row has waited for one
    // of them and then sees that the row's records are not to be written.
    if (s) s->coding_failed.store(1);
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
      stand_in_quarter_planes(coder->quarter_planes, s->picture);
      publish_row_progress(s, kRowProgressComplete);
      wake_pictures_referencing(coder->config, s, f->index);
    }
  }
  f->rows_done.fetch_add(1);
  return 0;
}

void wait_reference_rows(PictureCoder* coder, FrameContext* f, int row) {
  const SliceType type = f->slice.slice_type;
  if (type == SliceType::kI) return;
  PictureSlot* s = f->slot.load();
  if (!s) return;
  const int32_t needed = (row + 1) * coder->config->ctu_size + coder->config->downward_search_range;
  PictureSlot* refs[2] = {s->l0_link.load(), type == SliceType::kB ? s->l1_link.load() : nullptr};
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

void build_subpel_planes_horizontal(PictureCoder* coder, int first, int end, int stride, StorablePicture* p) {
  strip_quarter_planes_horizontal(p->luma_planes, &coder->frame->interpolation_planes, stride, first, end);
}

void build_subpel_planes_vertical(PictureCoder* coder, int first, int end, int stride, StorablePicture* p) {
  strip_quarter_planes_vertical(p->luma_planes, &coder->frame->interpolation_planes, stride, first, end);
}

void complete_reference_rows(PictureCoder* coder, FrameContext* f, int row) {
  const EncoderConfig* k = coder->config;
  PictureSlot* slot = f->slot.load();
  StorablePicture* p = f->picture;
  const int32_t n = k->ctu_size;
  // The borders replicate the edges of the coded picture: the area a decoder
  // clips reference positions to. The even frame size can be smaller, and
  // padding from it would overwrite coded columns and rows.
  const int32_t pw = int32_t(k->sps.pic_width_in_luma_samples), ph = int32_t(k->sps.pic_height_in_luma_samples);
  const int32_t top = row * n, bottom = std::min((row + 1) * n, ph);
  // A picture of a single CTU row passes its row's stages twice, as the row
  // above and as the last row: rows already published are not written
  // again, since other pictures may be predicting from them by now.
  const int32_t published = bottom == ph ? kRowProgressComplete : bottom - 5;
  if (slot->row_progress.load() >= published) return;
  // Rows are completed in order even when the jobs of consecutive rows
  // finish in another order; the interpolation planes then hold the
  // previous band's horizontal results.
  while (slot->row_progress.load() < top - 5) sleep_one_ms();
  // A reference takes its bordered planes only now, before it publishes its
  // first row: a picture waiting for its references to make progress holds
  // no set meanwhile. Pictures that read this one take the plane pointers
  // once its first rows are published (and the pre-analysis of a P picture
  // has lent them already).
  lend_quarter_planes(coder->quarter_planes, p);
  // A picture whose rows failed meanwhile reads the pool's stand-ins, which
  // are shared and never written.
  if (p->planes_stand_in) return;
  pad_plane_rows(p->luma_planes[0], p->luma_stride, f->final_luma[0], k->aligned_width, pw, ph, kLumaBorder, top,
                 bottom - 1);
  const int32_t chroma_top = row * n / 2, chroma_bottom = std::min((row + 1) * n / 2, ph / 2);
  for (int plane = 0; plane < 2; ++plane)
    pad_plane_rows(p->chroma_planes[plane], p->chroma_stride, f->final_chroma[plane][0], k->aligned_width / 2, pw / 2,
                   ph / 2, kChromaBorder, chroma_top, chroma_bottom - 1);
  // Padded rows: the horizontal phases of the band, the vertical phases four
  // rows behind them (their 8 taps reach four rows below); the first band
  // starts with the top border (as a band of its own, so that the
  // intermediates hold no more than a CTU row or a border at once), the last
  // one also covers the bottom border.
  const int32_t stride = p->luma_stride;
  const int32_t h = (row + 1) * n;
  if (row == 0) {
    build_subpel_planes_horizontal(coder, 1, kLumaBorder, stride, p);
    build_subpel_planes_vertical(coder, 4, kLumaBorder - 4, stride, p);
  }
  build_subpel_planes_horizontal(coder, top + kLumaBorder, h + kLumaBorder, stride, p);
  build_subpel_planes_vertical(coder, top + kLumaBorder - 4, h + kLumaBorder - 4, stride, p);
  if (bottom == ph) {
    build_subpel_planes_horizontal(coder, h + kLumaBorder, h + 2 * kLumaBorder - 1, stride, p);
    build_subpel_planes_vertical(coder, h + kLumaBorder - 4, h + 2 * kLumaBorder - 5, stride, p);
  }
  // Published with release order after every plane of the rows is written;
  // the pictures waiting for these rows are woken at once, not after the
  // rest of the job (the entropy coding of the row).
  publish_row_progress(slot, published);
  wake_referencing_frame_threads(coder, f);
  release_final_row(coder, f, row);
}

void output_thread_main(EncoderContext* c) {
  DedicatedThread* self = &c->output_thread;
  mark_encoder_thread(c);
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
                             s->picture_type == SliceType::kI ? 1 : 0);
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
