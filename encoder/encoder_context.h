// The encoder's whole working state, embedded in the encoder object, and the
// small operations through which the interface sets and reads it.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/ctu_decision.h"
#include "common/platform.h"
#include "common/thread_pool.h"
#include "encoder/encoder_config.h"
#include "encoder/picture_manager.h"
#include "encoder/rate_control.h"
#include "encoder/test_hooks.h"
#include "encoder/timing_report.h"
#include "zbhevc.h"

namespace zbhevc {

struct PictureSlot;
struct EncoderContext;
// Per-worker records of the CU decision and the searches; their owners
// allocate them (alloc_thread_buffers).
struct CuDecisionWorkspace;
struct IntraSearchContext;
struct InterSearchContext;
struct ImportedParameterSets;

struct FrameThreadArg {
  int32_t index = 0;
  EncoderContext* context = nullptr;
};

struct RowJobArg {
  EncoderContext* context = nullptr;
  int32_t frame_thread = 0;
  int32_t row = 0;
};

// Internal observation and fault-injection points of the pipeline, for tests.
struct PipelineSeams {
  void* user = nullptr;
  // After each picture's serial set-up, on its frame thread, in coding order.
  void (*on_setup)(void* user, const FrameContext* f, const PictureSlot* s) = nullptr;
  // Asked before a stage of the picture on frame thread `frame_thread` runs;
  // a nonzero answer makes the stage fail. Stages: 0 picture set-up (row
  // -1), 1 row decision, 2 row entropy pass.
  int (*fail_stage)(void* user, int stage, int frame_thread, int coding_number, int row) = nullptr;
  // With rate control active: the QP of CTU row `row` of the picture with
  // this POC, given the one rate control chose. It must stay within 10..51
  // and the cu_qp_delta range around the row's predicted QP.
  int (*row_qp)(void* user, int32_t poc, int32_t row, int32_t qp) = nullptr;
};

struct EncoderContext {
  OutputCallback output_callback = nullptr;
  void* user_data = nullptr;
  EncoderConfig config;

  int32_t fixed_qp_i = 28;
  int32_t fixed_qp_p = 26;
  int32_t fixed_qp_b = 26;

  // Built at Open with the frame-thread count of that Open.
  std::vector<std::unique_ptr<PictureCoder>> picture_coders;
  RateControl rate_control;
  PictureManager picture_manager;
  DedicatedThread* frame_threads = nullptr;  // frame_thread_records of them
  int32_t frame_thread_records = 0;
  DedicatedThread output_thread;
  FrameThreadArg* frame_thread_args = nullptr;
  int32_t next_coding_number_to_output = 0;  // output thread only
  // Pictures whose serial set-up has finished: picture n's turn comes when
  // it equals n.
  std::atomic<int32_t> pictures_started{0};
  ThreadPool pool;
  // One of each per pool worker, then one per frame thread (worker_records
  // of them).
  CuDecisionWorkspace* workspaces = nullptr;
  IntraSearchContext* intra_contexts = nullptr;
  InterSearchContext* inter_contexts = nullptr;
  int32_t worker_records = 0;
  // The CTU decision every picture coder runs (copied into the coders at
  // Open; null: the CU quadtree decision, decide_ctu_cu_quadtree) and what
  // its scratch records carry as `user`. Tests may set their own before
  // Open.
  CtuDecider ctu_decider = nullptr;
  void* ctu_decider_user = nullptr;
  // One per pool worker, by worker index.
  std::vector<CtuWorkerScratch> worker_scratch;
  // Row jobs and their arguments, [frame thread][CTU row], row_job_rows per
  // frame thread.
  PoolJob* row_jobs = nullptr;
  RowJobArg* row_job_args = nullptr;
  int32_t row_job_rows = 0;
  // The frame-thread setting as it was before Open split it between frame
  // threads and pool workers. The split count stays after Close: a later
  // Open without a new SetThreadCount takes it as its budget and splits it
  // again (with wavefront processing 12 becomes 6, then 4, then 3).
  int32_t thread_budget = 0;

  // Caller-supplied parameter sets.
  uint8_t imported_parameter_sets = 0;
  int32_t raw_vps_length = 0, raw_sps_length = 0, raw_pps_length = 0;
  uint8_t* raw_vps = nullptr;
  uint8_t* raw_sps = nullptr;
  uint8_t* raw_pps = nullptr;
  uint8_t reemit_vps = 0, reemit_sps = 0, reemit_pps = 0;
  // The records parsed at import, as they were; Open works on copies.
  std::unique_ptr<ImportedParameterSets> imported_sets;

  CriticalSection output_lock;
  std::vector<PictureSlot*> output_heap;

  // True while Open has created the frame threads (or their records).
  bool threads_exist = false;
  // Set by any encoder thread that fails; the pipeline then refuses work.
  std::atomic<bool> failed{false};

  // Counts and times of coded pictures for the timing report; null when the
  // report is off.
  TimingCounters* timing = nullptr;
  TestHooks hooks;
  PipelineSeams seams;

  EncoderContext();
  ~EncoderContext();
  EncoderContext(const EncoderContext&) = delete;
  EncoderContext& operator=(const EncoderContext&) = delete;
};

// Settings.
void context_set_output_callback(EncoderContext* c, void* user_data, OutputCallback callback);
int context_set_profile_level(EncoderContext* c, int profile, int level, int extra_byte, int tier);
void context_set_interlaced(EncoderContext* c, int interlaced);
void context_set_frame_size(EncoderContext* c, int width, int height, int unused, float frame_rate);
void context_set_fast_mode(EncoderContext* c, int preset);
int context_set_gop_pattern(EncoderContext* c, const char* pattern);
int context_set_gop_length(EncoderContext* c, int length);
void context_set_bit_rates(EncoderContext* c, int bit_rate, int max_bit_rate);
void context_set_fixed_qps(EncoderContext* c, int qp_i, int qp_p, int qp_b);
void context_set_display_aspect_ratio(EncoderContext* c, float ratio);
void context_set_deblocking_disabled(EncoderContext* c, uint8_t disabled);
void context_set_reserved_flag(EncoderContext* c, int value);
int context_set_thread_count(EncoderContext* c, int n);
int context_set_mode_selector(EncoderContext* c, int selector);
void context_set_wpp(EncoderContext* c, int value);
void context_set_b_pyramid(EncoderContext* c, int value);
void context_set_sao(EncoderContext* c, int value);
void context_set_scaling_list(EncoderContext* c, int value);
void context_get_aligned_frame_size(const EncoderContext* c, int* width, int* height);
// The frame-thread count: the setting until Open; from an Open with
// wavefront processing on, the frame threads Open split from it (which the
// next Open takes as its budget).
int context_get_thread_count(const EncoderContext* c);
int context_get_ref_list_count(const EncoderContext* c);
// Splits n processors between frame threads and pool workers when wavefront
// processing is on; writes nothing while it is off.
void choose_wpp_thread_counts(const EncoderContext* c, int n, int32_t* frame_threads, int32_t* pool_threads);

// Width and height that Open accepts: 1 to kMaxFrameDimension each.
bool frame_size_acceptable(int width, int height);

// Longest run of B pictures Open accepts: the pool holds the run with its two
// anchors, and the signalled picture buffer (the run and two anchors) stays
// within the 16 pictures a decoder provides.
inline constexpr int32_t kMaxBRun = ZBHEVC_MAX_B_RUN;
// The longest B run of a pattern without I or P letters: its runs end only
// where the picture manager closes them (Open settles the length).
inline constexpr int32_t kUnendingBRun = INT32_MAX;

// True on the encoder's own frame and output threads, where the output
// callback and the reconstruction hook run.
bool on_encoder_thread(const EncoderContext* c);

// Sizes the pipeline for a pattern the context refused (a letter that drops
// its frame, or no I) but that EncodeFrame still follows.
void context_size_for_pattern(EncoderContext* c, const char* pattern, int length);
// Longest run of B letters of a pattern repeated end to end.
int cyclic_longest_b_run(const char* pattern, int length);

// The Open, submission and end-of-stream work of the pipeline. Each returns
// 0 on success or E_FAIL; submission and the end of the stream report E_FAIL
// once any encoder thread has failed.
int initialise_encoder(EncoderContext* c);
int open_rate_control(EncoderContext* c);
int submit_frame(EncoderContext* c, const InputFrame* frame, SliceType picture_type, int idr, uint8_t parameter_sets,
                 int64_t timestamp);
int flush_and_stop_threads(EncoderContext* c);
void release_encoder(EncoderContext* c);
// After a failed Open: the picture pool and the picture coders, which
// otherwise persist until the next Open.
void release_picture_pool(EncoderContext* c);
// Memory in MiB that Open takes for a width x height picture with the thread
// budget n split into these frame and pool threads, at the current settings.
int open_memory_estimate_mib(const EncoderContext* c, int32_t width, int32_t height, int32_t budget,
                             int32_t frame_threads, int32_t pool_threads);

// Caller-supplied parameter sets: check returns 0 or E_FAIL, import 1 or 0.
int check_parameter_sets(EncoderContext* c, ParameterSetRequest* request);
int import_parameter_sets(EncoderContext* c, ParameterSetRequest* request);

}  // namespace zbhevc
