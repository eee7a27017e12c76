/*
 * Carries pictures from submission to the output heap. submit_frame copies the samples into a pool
 * slot; each frame thread takes the next slot in coding order, sets it up, codes it and hands it
 * to the output thread. Set-up changes display-number state shared in the configuration, so
 * pictures_started admits one picture at a time, while the coding after it may overlap between
 * threads. A failure raises one flag for the whole context, and later pictures then pass through
 * the same steps uncoded. Threads must be started before the first submission, and at the end the
 * frame threads stop before the output thread.
 */
#include "encoder/frame_threads.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "bitstream/nal_unit_writer.h"
#include "bitstream/parameter_set_writers.h"
#include "encoder/encoder_context.h"
#include "encoder/picture_coding.h"
#include "encoder/picture_store.h"
#include "encoder/pre_analysis.h"
#include "encoder/reference_picture_set.h"

namespace zbhevc {

namespace {

// The encoder whose frame or output thread this is, if any.
thread_local const EncoderContext* encoder_of_this_thread = nullptr;

void frame_thread_entry(void* argument) { frame_thread_main(argument); }
void output_thread_entry(void* argument) { output_thread_main(static_cast<EncoderContext*>(argument)); }

// Codes one popped picture on frame thread i. Whatever fails, the picture
// still takes its turn, releases the next one, publishes itself as complete
// to the pictures that reference it and reaches the output heap, so nobody
// waits for it for ever.
void run_picture(EncoderContext* c, PictureSlot* s, int i) {
  FrameContext* f = &c->config.frame_contexts[i];
  DedicatedThread* self = &c->frame_threads[i];
  // Bound before set-up, which may already write parameter sets into this slot's output. The wait
  // that follows admits coding number 3 once pictures 0 to 2 have left set-up, and it tests again
  // after every wake because a wake may be meant for another thread.
  nal_writer_bind(f->nal_writer, s->output);
  while (s->coding_number > c->pictures_started.load()) self->wake.wait();

  // The clock starts after the wait, so time spent waiting for the turn is not counted.
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  try {
    if (c->seams.fail_stage && c->seams.fail_stage(c->seams.user, 0, i, s->coding_number, -1)) throw 0;
    setup_frame(c, s, i);
  } catch (...) {
    ok = false;
  }
  // Counted after a failed set-up too, or every later coding number would wait for ever. It must
  // not move ahead of setup_frame, because the next picture reads the display numbers stored
  // there.
  c->pictures_started.fetch_add(1);
  // Any other thread may hold the next coding number, so all are woken; those whose turn has not
  // come wait again.
  for (int j = 0; j < c->frame_thread_records; ++j)
    if (j != i) c->frame_threads[j].wake.set();

  // A failure in another picture also sends this one down the failure path, so its dependants are
  // released as well.
  if (ok && !c->failed.load()) {
    try {
      code_picture(c, s, i);
    } catch (...) {
      ok = false;
    }
  } else {
    ok = false;
  }
  if (!ok) {
    mark_encoder_failed(c);
    s->coding_failed.store(1);
    // Pictures already coding read every plane of their references once the
    // progress is final; a picture that failed before it was lent its planes
    // gives the pool's stand-ins in their place (as after a failed lend).
    stand_in_quarter_planes(&c->picture_manager.quarter_planes, s->picture);
    publish_row_progress(s, kRowProgressComplete);
    wake_pictures_referencing(&c->config, s, i);
  }
  f->slot.store(nullptr);
  if (c->timing) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    timing_counters_add(c->timing, f->slice.slice_type, uint32_t(ms.count()));
  }

  access_unit_set_coding_number(s, s->coding_number);
  picture_manager_picture_coded(&c->picture_manager, s);
  {
    // Frame threads finish in no fixed order, so the heap sorts the slots for the output thread.
    // The lock covers only the heap change, and the wake follows its release.
    std::lock_guard<CriticalSection> guard(c->output_lock);
    c->output_heap.push_back(s);
    std::push_heap(c->output_heap.begin(), c->output_heap.end(), output_heap_after);
  }
  c->output_thread.wake.set();
}

}  // namespace

void mark_encoder_failed(EncoderContext* c) { c->failed.store(true); }

void mark_encoder_thread(const EncoderContext* c) { encoder_of_this_thread = c; }

// The mark is thread-local and starts null, so an unmarked thread, or one belonging to another
// encoder, does not match a non-null c.
bool on_encoder_thread(const EncoderContext* c) { return encoder_of_this_thread == c; }

// frame->data must hold frame_bytes contiguous bytes. They are copied, so the caller may reuse its
// buffer after the return.
int submit_frame(EncoderContext* c, const InputFrame* frame, SliceType picture_type, int idr, uint8_t parameter_sets,
                 int64_t timestamp) {
  if (c->failed.load() || !c->frame_threads || c->picture_manager.pool_size == 0) return E_FAIL;
  PictureSlot* s = picture_manager_get_free_slot(&c->picture_manager);
  std::memcpy(s->picture->input, frame->data, size_t(c->config.frame_bytes));
  // Only rate control reads the half-resolution plane.
  if (c->rate_control.active) build_half_res_luma(s);
  // Only the value 1 requests an IDR picture; other nonzero values count as 0.
  s->idr = idr == 1 ? 1 : 0;
  s->emit_parameter_sets = parameter_sets;
  s->picture_type = picture_type;
  s->timestamp = timestamp;
  // A frame thread may take the slot from here on, so every field is filled before this call.
  picture_manager_submit(&c->picture_manager, s);
  return c->failed.load() ? E_FAIL : 0;
}

int start_threads(EncoderContext* c) {
  EncoderConfig& k = c->config;
  c->next_coding_number_to_output = 0;
  c->pictures_started.store(0);
  // Room for every row job of every frame thread: a row job queues the row
  // below it and must never wait for a free slot, which only another
  // worker's progress could give.
  const int ring = std::max(k.pool_thread_count, k.frame_thread_count * c->row_job_rows);
  // The pool starts first because frame threads queue row jobs on it. With 6 workers, 4 frame
  // threads and 17 job rows the ring holds max(6, 68) = 68 jobs.
  if (!thread_pool_start(&c->pool, k.pool_thread_count, ring)) return -1;
  c->frame_threads = new DedicatedThread[size_t(k.frame_thread_count)];
  // Set before any thread starts: run_picture uses this count to find the threads it wakes, and
  // stop_frame_threads to find those it stops.
  c->frame_thread_records = k.frame_thread_count;
  c->frame_thread_args = new FrameThreadArg[size_t(k.frame_thread_count)];
  for (int i = 0; i < k.frame_thread_count; ++i) c->frame_thread_args[i] = {i, c};
  bool ok = true;
  for (int i = 0; i < k.frame_thread_count && ok; ++i)
    ok = start_thread(&c->frame_threads[i], frame_thread_entry, &c->frame_thread_args[i]) == 0;
  if (ok) ok = start_thread(&c->output_thread, output_thread_entry, c) == 0;
  if (ok) return 0;
  // Stops run from the users to what they use: frame threads, output thread, then pool. The loop
  // also visits records whose thread was never started.
  stop_frame_threads(c);
  dedicated_thread_stop(&c->output_thread);
  thread_pool_stop(&c->pool);
  return -1;
}

void stop_frame_threads(EncoderContext* c) {
  for (int i = 0; i < c->frame_thread_records; ++i) dedicated_thread_stop(&c->frame_threads[i]);
}

void frame_thread_main(void* argument) {
  auto* arg = static_cast<FrameThreadArg*>(argument);
  EncoderContext* c = arg->context;
  const int i = arg->index;
  DedicatedThread* self = &c->frame_threads[i];
  mark_encoder_thread(c);
  for (;;) {
    // Read before asking for a picture. If it were read after an empty answer, a picture queued in
    // between could be left behind when the thread quits.
    const bool quit = self->quit.load() != 0;
    PictureSlot* s = picture_manager_next_to_encode(&c->picture_manager);
    if (!s) {
      if (quit) return;
      sleep_one_ms();
      continue;
    }
    run_picture(c, s, i);
  }
}

void setup_frame(EncoderContext* c, PictureSlot* s, int i) {
  EncoderConfig& k = c->config;
  FrameContext* f = &k.frame_contexts[i];
  f->first_nal = 1;
  f->slot.store(s);
  f->slice.slice_type = s->picture_type;
  // The slice type, this number and the idr flag are stored first because set_poc_and_nal_type
  // reads all three.
  k.current_display_number = s->display_number;
  f->idr = s->idr;
  set_poc_and_nal_type(c, i);
  if (s->emit_parameter_sets) emit_parameter_sets(c, i);
  f->picture = s->picture;
  // Later pictures that list this one as a reference read its POC from here in
  // choose_reference_picture_set.
  f->picture->poc = f->slice.poc;
  f->picture->referenced_b = s->referenced_b;
  // The lists must exist before the next two calls: the reference picture set is built from their
  // POCs, and rate control takes the first entry of each.
  fill_ref_lists(s, f->l0, f->l1, &f->l0_count, &f->l1_count);
  choose_reference_picture_set(&k, f);
  choose_frame_qp_and_lambda_scale(c, s->picture_type, i);
  if (c->seams.on_setup) c->seams.on_setup(c->seams.user, f, s);
}

void set_poc_and_nal_type(EncoderContext* c, int i) {
  EncoderConfig& k = c->config;
  FrameContext* f = &k.frame_contexts[i];
  f->slice.nal_unit_type = choose_nal_unit_type(c, f);
  if (f->idr) {
    f->slice.poc = 0;
    k.last_idr_display_number = k.current_display_number;
    k.last_i_display_number = k.current_display_number;
  } else {
    if (f->slice.slice_type == SliceType::kI) k.last_i_display_number = k.current_display_number;
    f->slice.poc = k.current_display_number - k.last_idr_display_number;
  }
  f->slice.slice_end = k.ctu_columns * k.ctu_rows;
}

NalUnitType choose_nal_unit_type(const EncoderContext* c, const FrameContext* f) {
  const EncoderConfig& k = c->config;
  const int d = k.current_display_number;
  if (d == 0) return kNalIdrNLp;
  if (f->idr) return kNalIdrWRadl;
  if (f->slice.slice_type == SliceType::kI) return kNalCraNut;
  if (k.last_i_display_number > 0 && d < k.last_i_display_number) return kNalRaslR;
  return kNalTrailR;
}

void emit_parameter_sets(EncoderContext* c, int i) {
  FrameContext* f = &c->config.frame_contexts[i];
  if (c->imported_parameter_sets && c->config.pps_fix_up) {
    // Imported sets are emitted byte for byte, start codes included; a set
    // the fix-up changed follows under its new id.
    nal_writer_append_raw(f->nal_writer, c->raw_vps, c->raw_vps_length);
    if (c->reemit_vps) emit_vps_nal_unit(f->nal_writer, &c->config.vps);
    nal_writer_append_raw(f->nal_writer, c->raw_sps, c->raw_sps_length);
    if (c->reemit_sps) emit_sps_nal_unit(f->nal_writer, &c->config.sps);
    nal_writer_append_raw(f->nal_writer, c->raw_pps, c->raw_pps_length);
    if (c->reemit_pps) emit_pps_nal_unit(f->nal_writer, &c->config.pps);
  } else {
    emit_vps_nal_unit(f->nal_writer, &c->config.vps);
    emit_sps_nal_unit(f->nal_writer, &c->config.sps);
    emit_pps_nal_unit(f->nal_writer, &c->config.pps);
  }
  // The parameter sets carry the access unit's zero_byte.
  f->first_nal = 0;
}

void choose_reference_picture_set(const EncoderConfig* k, FrameContext* f) {
  int32_t l0_pocs[kMaxRefListEntries], l1_pocs[kMaxRefListEntries];
  // Each list may hold at most kMaxRefListEntries pictures. Their POCs are already final, since
  // references went through set-up earlier.
  for (int j = 0; j < f->l0_count; ++j) l0_pocs[j] = f->l0[j]->poc;
  for (int j = 0; j < f->l1_count; ++j) l1_pocs[j] = f->l1[j]->poc;
  RpsRequest request;
  request.slice_type = f->slice.slice_type;
  request.anchor_distance = f->picture->anchor_distance;
  request.poc = f->slice.poc;
  request.l0_count = f->l0_count;
  request.l1_count = f->l1_count;
  request.l0_pocs = l0_pocs;
  request.l1_pocs = l1_pocs;
  RpsChoice choice;
  choose_short_term_rps(&k->sps, &request, f->reference_picture_set, &choice);
  f->slice.short_term_ref_pic_set_sps_flag = choice.short_term_ref_pic_set_sps_flag;
  f->slice.short_term_ref_pic_set_idx = choice.short_term_ref_pic_set_idx;
}

double lambda_scale_for(SliceType slice_type, int qp) {
  const double q = double(float(qp - 12)) / 6.0;
  const float clipped = float(std::clamp(q, 2.0, 4.0));
  if (slice_type == SliceType::kP) return double(clipped * 0.62f);
  if (slice_type == SliceType::kB) return double(clipped * 0.78f);
  return 0.75;
}

void choose_frame_qp_and_lambda_scale(EncoderContext* c, SliceType slice_type, int i) {
  FrameContext* f = &c->config.frame_contexts[i];
  int qp = slice_type == SliceType::kI ? c->fixed_qp_i : slice_type == SliceType::kP ? c->fixed_qp_p : c->fixed_qp_b;
  if (c->rate_control.active) {
    StorablePicture* p = f->picture;
    p->slice_type = slice_type;
    // The pre-analysis builds the L0 reference's phases in the P picture's
    // own fractional planes, which it holds as a reference anyway.
    if (slice_type == SliceType::kP) lend_quarter_planes(&c->picture_manager.quarter_planes, p);
    // An empty list is passed as null. The call sits in the serial set-up, so rate control meets
    // pictures in coding order.
    rate_control_start_frame(&c->rate_control, p, f->l0_count ? f->l0[0] : nullptr, f->l1_count ? f->l1[0] : nullptr,
                             i);
    qp = p->frame_qp;
  }
  f->slice.slice_qp = qp;
  f->lambda_scale = lambda_scale_for(slice_type, qp);
}

// The flush comes first because a frame thread quits once it finds no picture. The output thread
// stops last, as the frame threads feed its heap until they end. A failure while draining is
// reported too.
int flush_and_stop_threads(EncoderContext* c) {
  picture_manager_flush(&c->picture_manager);
  stop_frame_threads(c);
  dedicated_thread_stop(&c->output_thread);
  return c->failed.load() ? E_FAIL : 0;
}

}  // namespace zbhevc
