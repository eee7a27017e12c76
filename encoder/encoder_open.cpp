#include "encoder/encoder_open.h"

#include <algorithm>
#include <mutex>

#include "analysis/ctu_decider.h"
#include "analysis/cu_decision_records.h"
#include "analysis/inter_search_context.h"
#include "analysis/intra_search_context.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"
#include "bitstream/nal_unit_writer.h"
#include "bitstream/rbsp_writer.h"
#include "bitstream/slice_header.h"
#include "common/memory.h"
#include "encoder/encoder_context.h"
#include "encoder/frame_threads.h"
#include "encoder/parameter_set_import.h"
#include "encoder/parameter_set_setup.h"
#include "encoder/picture_coding.h"
#include "encoder/picture_store.h"

namespace zbhevc {

namespace {

template <typename T>
void free_table(T*& table) {
  free_mem(table);
  table = nullptr;
}

template <typename T>
void free_zeroed(T*& table) {
  free_zeroed_block(table);
  table = nullptr;
}

template <typename T>
void delete_array(T*& array) {
  delete[] array;
  array = nullptr;
}

// The bitstream records of one frame context: CTU syntax records, row
// writers and estimator states, substream stores and their records, the
// slice-header writer, the NAL unit writer and the picture's own reference
// picture set.
void free_frame_context_records(FrameContext* f) {
  SliceState& s = f->slice;
  if (s.ctu_syntax) free_ctu_syntax_records(s.ctu_syntax, s.ctu_count);
  delete_array(s.ctu_syntax);
  delete_array(s.row_writers);
  delete_array(s.row_estimator_states);
  if (f->substream_storage)
    for (int i = 0; i < f->substream_count; ++i) cabac_byte_buffer_free(&f->substream_storage[i]);
  delete_array(f->substream_storage);
  delete_array(s.substreams);
  delete s.slice_header_writer;
  s.slice_header_writer = nullptr;
  free_table(f->slice_header_buffer);
  delete f->nal_writer;
  f->nal_writer = nullptr;
  delete f->reference_picture_set;
  f->reference_picture_set = nullptr;
  delete_array(f->sao_decided);
  f->substream_count = 0;
  f->substream_capacity = 0;
}

}  // namespace

void choose_search_ranges(int32_t w, int32_t h, int32_t frame_threads, int32_t* horizontal, int32_t* downward) {
  const int b = 13;
  *horizontal = std::min(1 << (b - 2), w);
  if (frame_threads <= 1) {
    *downward = *horizontal;
    return;
  }
  const int32_t c = (h + 24) / frame_threads;
  const int32_t d = std::max((c - 24) / 2 + 15, 0) & ~15;
  *downward = std::min(d, *horizontal);
}

int32_t access_unit_capacity(int32_t bit_rate, int32_t max_bit_rate, float frame_rate, int32_t w, int32_t h) {
  const double raw = double(w) * 3.0 * double(h) / 2.0;
  const int32_t r = max_bit_rate != 0 ? max_bit_rate : bit_rate;
  const float per_second = 8.0f * frame_rate;
  if (!(per_second > 0.0f)) return int32_t(raw);
  const double ten_pictures = 10.0 * double(r) / double(per_second);
  return int32_t(std::clamp(ten_pictures, 0.0, raw));
}

namespace {

// Bytes alloc_thread_buffers and setup_frame_contexts take for one frame
// context of a W x H picture.
int64_t frame_context_bytes(const EncoderConfig& k, int32_t w, int32_t h) {
  const int64_t n = k.ctu_size;
  const int64_t columns = (w + n - 1) / n, rows = (h + n - 1) / n, ctus = columns * rows;
  const int64_t planes = int64_t(w) * h * 3 / 2;
  int64_t bytes = planes * (k.sao ? 3 : 2);
  bytes += ctus * n * n * 3;  // luma and chroma coefficients, 16 bits each
  bytes += k.wpp ? rows * n * n * columns * 3 / 2 : n * n * ctus;
  // CTU syntax records with their arrays, and the CTU events.
  bytes += ctu_syntax_records_bytes(int(ctus), k.log2_ctu_size) +
           ctus * int64_t(sizeof(CtuSyntaxRecord) + sizeof(AutoResetEvent));
  bytes += rows * (2 * int64_t(sizeof(CabacWriter)) + 2 * int64_t(sizeof(AutoResetEvent)) + int64_t(sizeof(PoolJob)));
  // The 16-bit interpolation strip of reference completion.
  bytes += interpolation_strip_bytes(k.ctu_size, w + 2 * kLumaBorder);
  return bytes;
}

}  // namespace

int open_memory_estimate_mib(const EncoderContext* c, int32_t width, int32_t height, int32_t budget,
                             int32_t frame_threads, int32_t pool_threads) {
  const EncoderConfig& k = c->config;
  const int32_t w = (width + 63) / 64 * 64, h = (height + 63) / 64 * 64;
  const int32_t run = k.longest_b_run > kMaxBRun ? 0 : k.longest_b_run;
  const int64_t slots = picture_pool_size(budget, frame_threads, run);
  const int64_t capacity = access_unit_capacity(k.bit_rate, k.max_bit_rate, k.frame_rate, w, h);
  int64_t bytes = slots * (storable_picture_bytes(w, h) + std::max<int64_t>(capacity, 4096));
  bytes += int64_t(frame_threads) * frame_context_bytes(k, w, h);
  // Reference planes are lent to references while they are coded and read;
  // Open allocates none of them, only the pool's stand-ins.
  bytes += int64_t(reference_plane_sets_in_flight(frame_threads, int32_t(slots))) * quarter_plane_set_bytes(w, h) +
           quarter_plane_pool_bytes(w, h);
  bytes += int64_t(pool_threads + frame_threads) * int64_t(sizeof(CuDecisionWorkspace) + sizeof(IntraSearchContext));
  // Code, stacks and the heap's own overhead.
  const int64_t mib = bytes / 1048576 + 50;
  return int(std::min<int64_t>(mib, INT32_MAX));
}

void release_picture_pool(EncoderContext* c) {
  picture_manager_clear(&c->picture_manager);
  c->picture_coders.clear();
}

void alloc_thread_buffers(EncoderContext* c) {
  EncoderConfig& k = c->config;
  const int32_t w = k.aligned_width, h = k.aligned_height, n = k.ctu_size;
  const int32_t rows = k.ctu_rows, t = k.ctu_rows * k.ctu_columns;
  const int32_t frames = k.frame_thread_count;

  // CU decision workspaces and intra search contexts: one per pool worker,
  // then one per frame thread (for slices without wavefront processing).
  c->worker_records = k.pool_thread_count + frames;
  alloc_ctu_decision_records(c->worker_records, &c->workspaces, &c->intra_contexts, &c->inter_contexts);
  c->worker_scratch.assign(size_t(k.pool_thread_count), CtuWorkerScratch{});
  for (int j = 0; j < k.pool_thread_count; ++j) {
    CtuWorkerScratch& s = c->worker_scratch[size_t(j)];
    s.user = c->ctu_decider_user;
    s.workspace = &c->workspaces[j];
    s.intra = &c->intra_contexts[j];
    s.inter = &c->inter_contexts[j];
  }

  c->row_job_rows = rows;
  c->row_jobs = new PoolJob[size_t(frames) * size_t(rows)];
  c->row_job_args = new RowJobArg[size_t(frames) * size_t(rows)];
  for (int i = 0; i < frames; ++i) {
    for (int r = 0; r < rows; ++r) {
      const size_t j = size_t(i) * size_t(rows) + size_t(r);
      c->row_job_args[j] = {c, i, r};
      c->row_jobs[j].argument = &c->row_job_args[j];
      c->row_jobs[j].function = ctu_row_job;
    }
  }

  // The picture-sized stores come straight from the system: zero from the
  // start, resident only once written (the deblocked planes of a slice
  // without SAO and the final planes of a picture nobody references never
  // are), and returned to it at Close rather than kept by a heap arena.
  for (int i = 0; i < frames; ++i) {
    FrameContext* f = &k.frame_contexts[i];
    get_zeroed_mem2D(&f->recon_luma, h, w, 1, "frame context : reconstruction");
    get_zeroed_mem3D(&f->recon_chroma, 2, h / 2, w / 2, 1, "frame context : reconstruction");
    get_zeroed_mem2D(&f->final_luma, h, w, 1, "frame context : final planes");
    get_zeroed_mem3D(&f->final_chroma, 2, h / 2, w / 2, 1, "frame context : final planes");
    if (k.sao) {
      get_zeroed_mem2D(&f->deblocked_luma, h, w, 1, "frame context : deblocked planes");
      get_zeroed_mem3D(&f->deblocked_chroma, 2, h / 2, w / 2, 1, "frame context : deblocked planes");
    }
    f->substream_sizes = new int32_t[size_t(rows)]();
    get_zeroed_mem2D(&f->luma_coefficients, t, n * n, 2, "frame context : coefficients");
    get_zeroed_mem3D(&f->chroma_coefficients, t, 2, (n / 2) * (n / 2), 2, "frame context : coefficients");
    interpolation_strip_alloc(&f->interpolation_planes, n, w + 2 * kLumaBorder);
    f->row_start_gates = new std::atomic<int32_t>[size_t(rows)]();
    f->ctu_done_events = new AutoResetEvent[size_t(t)];
    f->row_entropy_events = new AutoResetEvent[size_t(rows)];
  }
}

void free_thread_buffers(EncoderContext* c) {
  c->worker_scratch.clear();
  for (auto& coder : c->picture_coders) {
    coder->frame_scratch.workspace = nullptr;
    coder->frame_scratch.intra = nullptr;
    coder->frame_scratch.inter = nullptr;
  }
  free_ctu_decision_records(&c->workspaces, &c->intra_contexts, &c->inter_contexts);
  c->worker_records = 0;
  delete[] c->row_jobs;
  c->row_jobs = nullptr;
  delete[] c->row_job_args;
  c->row_job_args = nullptr;
  c->row_job_rows = 0;
  for (FrameContext& f : c->config.frame_contexts) {
    free_zeroed(f.recon_luma);
    free_zeroed(f.recon_chroma);
    free_zeroed(f.final_luma);
    free_zeroed(f.final_chroma);
    free_zeroed(f.deblocked_luma);
    free_zeroed(f.deblocked_chroma);
    delete[] f.substream_sizes;
    f.substream_sizes = nullptr;
    free_zeroed(f.luma_coefficients);
    free_zeroed(f.chroma_coefficients);
    interpolation_strip_free(&f.interpolation_planes);
    delete[] f.row_start_gates;
    f.row_start_gates = nullptr;
    delete[] f.ctu_done_events;
    f.ctu_done_events = nullptr;
    delete[] f.row_entropy_events;
    f.row_entropy_events = nullptr;
  }
}

void release_stores_left_unused(EncoderContext* c, int i) {
  const EncoderConfig& k = c->config;
  FrameContext* f = &c->config.frame_contexts[i];
  const int32_t w = k.aligned_width, h = k.aligned_height;
  // Without SAO only a filtered picture writes the final planes (with it,
  // every picture copies its deblocked rows into them); only a reference
  // completes rows through the strip.
  if (!k.sao && !picture_is_filtered(c->picture_coders[size_t(i)].get(), f)) {
    release_zeroed_range(f->final_luma[0], size_t(w) * size_t(h));
    release_zeroed_range(f->final_chroma[0][0], size_t(w / 2) * size_t(h / 2) * 2);
  }
  if (!picture_is_reference(f)) interpolation_strip_release(&f->interpolation_planes);
}

void release_input_row(const PictureCoder* coder, FrameContext* f, int row) {
  const size_t w = size_t(coder->config->aligned_width), h = size_t(coder->config->aligned_height);
  const size_t n = size_t(coder->config->ctu_size), y = size_t(row) * n;
  uint8_t* luma = f->picture->input;
  release_zeroed_range(luma + y * w, n * w);
  for (int c = 0; c < 2; ++c)
    release_zeroed_range(luma + w * h + size_t(c) * (w / 2) * (h / 2) + y / 2 * (w / 2), n / 2 * (w / 2));
}

void release_coefficient_row(const PictureCoder* coder, FrameContext* f, int row) {
  const size_t first = size_t(row) * size_t(f->slice.ctu_columns);
  const size_t per_ctu = size_t(coder->config->ctu_size) * size_t(coder->config->ctu_size);
  const size_t ctus = size_t(f->slice.ctu_columns);
  release_zeroed_range(f->luma_coefficients[first], per_ctu * ctus * sizeof(int16_t));
  release_zeroed_range(f->chroma_coefficients[first][0], per_ctu / 2 * ctus * sizeof(int16_t));
}

namespace {

// Rows r * N .. (r + 1) * N - 1 of a luma plane and the matching chroma rows
// of both chroma planes, all of them rows of one block.
void release_plane_rows(const EncoderConfig* k, uint8_t** luma, uint8_t*** chroma, int row) {
  const size_t w = size_t(k->aligned_width), n = size_t(k->ctu_size);
  release_zeroed_range(luma[size_t(row) * n], n * w);
  for (int c = 0; c < 2; ++c) release_zeroed_range(chroma[c][size_t(row) * n / 2], n / 2 * (w / 2));
}

}  // namespace

void release_reconstruction_row(const PictureCoder* coder, FrameContext* f, int row) {
  // A failed row hands its events on without waiting for the rows it
  // reads, so after a failure nothing is released under a late reader.
  const PictureSlot* s = f->slot.load();
  if (coder->keep_whole_picture || row < 0 || (s && s->coding_failed.load())) return;
  release_plane_rows(coder->config, f->recon_luma, f->recon_chroma, row);
}

void release_final_row(const PictureCoder* coder, FrameContext* f, int row) {
  if (coder->keep_whole_picture) return;
  release_plane_rows(coder->config, f->final_luma, f->final_chroma, row);
}

void setup_frame_contexts(EncoderContext* c, FrameContext* f) {
  EncoderConfig& k = c->config;
  SliceState& s = f->slice;
  const int32_t n = k.ctu_size;
  // What an earlier set-up left, freed with the counts it was made for.
  free_frame_context_records(f);
  s.nal_unit_type = kNalIdrWRadl;
  s.cb_qp_offset = k.pps.pps_cb_qp_offset;
  s.cr_qp_offset = k.pps.pps_cr_qp_offset;
  s.width = k.aligned_width;
  s.luma_stride = k.aligned_width + 2 * kLumaBorder;
  s.height = k.aligned_height;
  s.chroma_width = k.aligned_width / 2;
  k.chroma_stride = k.aligned_width / 2 + 2 * kChromaBorder;
  s.ctu_rows = k.ctu_rows;
  s.ctu_columns = k.ctu_columns;
  s.ctu_count = k.ctu_rows * k.ctu_columns;
  s.width_in_4x4 = k.aligned_width / 4;
  s.slice_end = s.ctu_count;

  // Tile-row CTU ranges, uniformly spaced as the PPS signals them.
  const int32_t tiles = std::clamp(k.tile_row_count, 1, kMaxTileRows);
  int32_t largest = 0;
  for (int j = 0; j < tiles; ++j) {
    k.tile_row_first_ctu[j] = s.ctu_columns * ((s.ctu_rows * j) / tiles);
    k.tile_row_last_ctu[j] = s.ctu_columns * ((s.ctu_rows + s.ctu_rows * j) / tiles) - 1;
    largest = std::max(largest, k.tile_row_last_ctu[j] - k.tile_row_first_ctu[j] + 1);
  }

  s.ctu_syntax = new CtuSyntaxRecord[size_t(s.ctu_count)]();
  alloc_ctu_syntax_records(s.ctu_syntax, s.ctu_count, k.log2_ctu_size);
  s.row_writers = new CabacWriter[size_t(s.ctu_rows)]();
  s.row_estimator_states = new CabacWriter[size_t(s.ctu_rows)]();
  // First capacities only: the writers grow a store that a row outgrows.
  if (k.wpp) {
    f->substream_count = s.ctu_rows;
    f->substream_capacity = n * n * s.ctu_columns * 3 / 2;
  } else {
    f->substream_count = 1;
    f->substream_capacity = n * n * largest;
  }
  f->substream_storage = new CabacByteBuffer[size_t(f->substream_count)]();
  for (int i = 0; i < f->substream_count; ++i)
    cabac_byte_buffer_init(&f->substream_storage[i], uint32_t(f->substream_capacity));
  s.substreams = new RbspWriter[size_t(f->substream_count)];
  const int32_t header_capacity = slice_header_capacity(s.ctu_rows);
  get_mem1Dnew(&f->slice_header_buffer, header_capacity, 1);
  s.slice_header_writer = new RbspWriter;
  rbsp_writer_init(s.slice_header_writer, f->slice_header_buffer, header_capacity);
  f->nal_writer = nal_writer_construct(new NalUnitWriter);
  f->reference_picture_set = new ShortTermRefPicSet;
  construct_short_term_ref_pic_set(f->reference_picture_set);
  f->sao_decided = new uint8_t[size_t(s.ctu_rows)]();
}

void free_frame_context_tables(EncoderContext* c) {
  for (FrameContext& f : c->config.frame_contexts) free_frame_context_records(&f);
}

int initialise_encoder(EncoderContext* c) {
  EncoderConfig& k = c->config;
  // Refused before anything is allocated: a B run longer than the pool and
  // the signalled picture buffer are built for, and a frame rate the
  // stream's timing cannot carry.
  if (k.longest_b_run > kMaxBRun && k.longest_b_run != kUnendingBRun) return E_FAIL;
  uint32_t units = 0, scale = 0;
  // (A rate of 0 or below signals no timing at all.)
  if (!c->imported_parameter_sets && !(k.frame_rate <= 0.0f) && !choose_timing(k.frame_rate, &units, &scale))
    return E_FAIL;

  c->thread_budget = k.frame_thread_count;
  choose_wpp_thread_counts(c, k.frame_thread_count, &k.frame_thread_count, &k.pool_thread_count);
  c->threads_exist = true;
  // A pattern of B letters alone has runs that only the picture manager
  // ends: it turns the newest B into a P once the run fills what the pool of
  // this thread budget leaves. The parameter sets describe those runs.
  if (k.longest_b_run == kUnendingBRun)
    k.longest_b_run = std::clamp(picture_pool_size(c->thread_budget, k.frame_thread_count, 0) - 3, 1, kMaxBRun);

  // The encoder's own parameter sets: POC LSB bits, the level choice, the
  // tile rows (without wavefront processing) and the records; or the
  // imported ones with the settings they imply, when they can carry this
  // stream.
  if (c->imported_parameter_sets) {
    if (!imported_parameter_sets_fit(c)) return E_FAIL;
    apply_imported_parameter_sets(c);
  } else {
    prepare_own_parameter_sets(&k);
  }

  alloc_thread_buffers(c);
  choose_search_ranges(k.aligned_width, k.aligned_height, k.frame_thread_count, &k.horizontal_search_range,
                       &k.downward_search_range);
  // An SPS that bounds the motion vectors bounds the search; the bound is
  // kept at 2 or more so that the range stays a whole number of samples.
  if (k.sps.vui_parameters_present_flag && k.sps.vui_parameters.bitstream_restriction_flag) {
    const VuiParameters& vui = k.sps.vui_parameters;
    const int b = std::clamp<int>(std::min(vui.log2_max_mv_length_horizontal, vui.log2_max_mv_length_vertical), 2, 13);
    k.horizontal_search_range = std::min(k.horizontal_search_range, int32_t(1) << (b - 2));
    k.downward_search_range = std::min(k.downward_search_range, k.horizontal_search_range);
  }
  k.mv_cost_tables = shared_mv_cost_tables();

  for (int i = 0; i < k.frame_thread_count; ++i) setup_frame_contexts(c, &k.frame_contexts[i]);

  const int32_t capacity =
      access_unit_capacity(k.bit_rate, k.max_bit_rate, k.frame_rate, k.aligned_width, k.aligned_height);
  picture_manager_setup(&c->picture_manager, c->thread_budget, k.frame_thread_count, k.longest_b_run, k.aligned_width,
                        k.aligned_height, capacity, k.b_pyramid);
  {
    std::lock_guard<CriticalSection> guard(c->output_lock);
    c->output_heap.clear();
    c->output_heap.reserve(size_t(c->picture_manager.pool_size));
  }

  c->picture_coders.clear();
  for (int i = 0; i < k.frame_thread_count; ++i) {
    c->picture_coders.push_back(std::make_unique<PictureCoder>(&k));
    PictureCoder* coder = c->picture_coders.back().get();
    coder->decide_ctu = c->ctu_decider ? c->ctu_decider : decide_ctu_cu_quadtree;
    coder->filter_every_picture = c->hooks.filter_every_picture;
    coder->keep_whole_picture = c->hooks.on_reconstruction != nullptr;
    coder->row_qp_seam = c->seams.row_qp;
    coder->row_qp_seam_user = c->seams.user;
    coder->quarter_planes = &c->picture_manager.quarter_planes;
    coder->frame_scratch.user = c->ctu_decider_user;
    coder->frame_scratch.workspace = &c->workspaces[k.pool_thread_count + i];
    coder->frame_scratch.intra = &c->intra_contexts[k.pool_thread_count + i];
    coder->frame_scratch.inter = &c->inter_contexts[k.pool_thread_count + i];
  }

  k.current_display_number = 0;
  k.last_idr_display_number = 0;
  k.last_i_display_number = 0;
  return start_threads(c) == 0 ? 0 : E_FAIL;
}

int open_rate_control(EncoderContext* c) {
  // Inactive without a bit rate: every picture then takes the fixed QP of
  // its type.
  const EncoderConfig& k = c->config;
  rate_control_init(&c->rate_control, k.ctu_columns * k.ctu_rows, &k);
  return 0;
}

void release_encoder(EncoderContext* c) {
  stop_frame_threads(c);
  dedicated_thread_stop(&c->output_thread);
  delete[] c->frame_threads;
  c->frame_threads = nullptr;
  c->frame_thread_records = 0;
  delete[] c->frame_thread_args;
  c->frame_thread_args = nullptr;
  // The frame threads have seen every row job done; the workers may still be
  // leaving the jobs' done events.
  thread_pool_wait_idle(&c->pool);
  free_thread_buffers(c);
  free_frame_context_tables(c);
  rate_control_release_preanalysis(&c->rate_control);
  // The split counts stay: a later Open without a new thread count splits
  // the frame-thread count again, as the thread budget it is.
  c->threads_exist = false;
}

}  // namespace zbhevc
