/*
 * Turns a host's calls into work for one EncoderContext. Settings are stored first, Open applies
 * them and builds the pipeline, EncodeFrame picks a picture type from the GOP pattern and submits
 * the frame, and Flush and Close wind the pipeline down. The state runs from idle to open,
 * optionally to flushed, and returns to idle through Close; those four calls share api_lock_.
 * Several setters also pass their value straight to the context, but only while the encoder is
 * closed.
 */
#include "encoder/video_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "encoder/settings_store.h"
#include "zbhevc_reconstruction.h"

namespace zbhevc {

namespace {

// The lists differ in three ids: 0x3C11C and 0x3C200 appear only here, 0x1E003 only among the
// writable ones.
constexpr int kReadableProperties[] = {0x1C104, 0x1C106, 0x1C107, 0x1C108, 0x1C109, 0x1C10C, 0x1C10D, 0x1C10E, 0x1C112,
                                       0x1C115, 0x1C119, 0x1C122, 0x1C133, 0x1C135, 0x1E000, 0x1E001, 0x1E004, 0x2C130,
                                       0x2E004, 0x3C11C, 0x3C200, 0x42001, 0x42002, 0x42003, 0x42004};
constexpr int kWritableProperties[] = {0x1C104, 0x1C106, 0x1C107, 0x1C108, 0x1C109, 0x1C10C, 0x1C10D, 0x1C10E,
                                       0x1C112, 0x1C115, 0x1C119, 0x1C122, 0x1C133, 0x1C135, 0x1E000, 0x1E001,
                                       0x1E003, 0x1E004, 0x2C130, 0x2E004, 0x42001, 0x42002, 0x42003, 0x42004};

template <size_t N>
int listed(const int (&list)[N], int id) {
  return std::find(std::begin(list), std::end(list), id) != std::end(list) ? 1 : 0;
}

}  // namespace

// Starts the four switches from the context's defaults. Open applies all four whether or not the
// host set them, so zeros left here would override those defaults.
RUZOZVideoEncoder::RUZOZVideoEncoder() {
  wpp_ = context_.config.wpp;
  b_pyramid_ = context_.config.b_pyramid;
  sao_ = context_.config.sao;
  scaling_list_ = context_.config.scaling_lists;
}

RUZOZVideoEncoder::~RUZOZVideoEncoder() {
  // A host that deletes an open encoder still gets its threads stopped and
  // its buffers released.
  Close();
}

int RUZOZVideoEncoder::CanGetProperty(int property_id) { return listed(kReadableProperties, property_id); }
int RUZOZVideoEncoder::CanSetProperty(int property_id) { return listed(kWritableProperties, property_id); }

int RUZOZVideoEncoder::Open(int) {
  // Tested before the lock is taken: a callback waiting for api_lock_ while Close holds it and
  // stops the threads would never return.
  if (on_encoder_thread(&context_)) return E_FAIL;
  std::lock_guard<std::mutex> guard(api_lock_);
  // A flushed encoder is not closed either, so it needs Close before it can be opened again.
  if (!closed()) return E_FAIL;
  if (!frame_size_acceptable(width_, height_)) return E_FAIL;
  if (pattern_length_ <= 0 || !context_.output_callback) return E_FAIL;

  context_set_profile_level(&context_, profile_, level_, ptl_extra_byte_, tier_);
  context_set_interlaced(&context_, interlaced_);
  context_set_frame_size(&context_, width_, height_, 0, frame_rate_);
  context_set_fast_mode(&context_, preset_);
  if (!context_set_gop_pattern(&context_, gop_pattern_))
    context_size_for_pattern(&context_, gop_pattern_, pattern_length_);
  context_set_bit_rates(&context_, bit_rate_, max_bit_rate_);
  context_set_fixed_qps(&context_, qp_i_, qp_p_, qp_b_);
  // The host's switch enables the filter and the context's disables it, hence the inversion; any
  // nonzero host value means enabled.
  context_set_deblocking_disabled(&context_, deblocking_ == 0 ? 1 : 0);
  context_set_display_aspect_ratio(&context_, display_aspect_ratio_);
  context_set_wpp(&context_, wpp_);
  context_set_b_pyramid(&context_, b_pyramid_);
  context_set_sao(&context_, sao_);
  context_set_scaling_list(&context_, scaling_list_);

  timing_counters_reset(&timing_);
  context_.timing = &timing_;
  context_.failed.store(false);
  // Nothing raised while the pipeline is built leaves the encoder: what was
  // allocated is released and the encoder stays closed, ready for another
  // Open.
  bool opened = false;
  try {
    opened = initialise_encoder(&context_) == 0;
    if (opened) {
      // Applied again after initialisation, so that rate control opens on the host's figures
      // whatever building the pipeline did to them.
      context_set_bit_rates(&context_, bit_rate_, max_bit_rate_);
      opened = open_rate_control(&context_) == 0;
    }
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    release_encoder(&context_);
    release_picture_pool(&context_);
    return E_FAIL;
  }
  // EncodeFrame works from these copies, so a pattern, period or frame rate set during coding
  // cannot shift the letter sequence or the IDR spacing midway.
  std::memcpy(coding_pattern_, gop_pattern_, sizeof coding_pattern_);
  coding_pattern_length_ = pattern_length_;
  coding_idr_period_ms_ = idr_period_ms_;
  coding_frame_rate_ = frame_rate_;
  frame_counter_ = 0;
  frames_since_idr_ = 99999;
  state_.store(State::kOpen);

  uint32_t enable = 0;
  if (settings_read_dword(kTimingSettingsKey, "Enable", &enable) && enable != 0) timing_report_ = 1;
  if (!timing_report_) return 0;
  char path[256];
  if (settings_read_string(kTimingSettingsKey, "DumpFilePath", path, sizeof path) && path[0] != '\0')
    report_file_ = std::fopen(path, "a");
  // The report needs a file that could be opened. Without one it is switched off, and Open still
  // succeeds.
  if (!report_file_) timing_report_ = 0;
  return 0;
}

void RUZOZVideoEncoder::Close() {
  if (on_encoder_thread(&context_)) return;
  std::lock_guard<std::mutex> guard(api_lock_);
  close_locked();
}

// The caller holds api_lock_. Releasing the encoder comes first, so its threads have stopped
// adding to the counters when the report and the frame total are written. The total is stored even
// when no report is on, and a second call does nothing.
void RUZOZVideoEncoder::close_locked() {
  if (closed()) return;
  release_encoder(&context_);
  state_.store(State::kIdle);
  if (timing_report_ && report_file_) write_timing_report(report_file_, &timing_);
  settings_write_dword(kTimingSettingsKey, "Total Frame", timing_.pictures[0].load());
  if (report_file_) {
    std::fclose(report_file_);
    report_file_ = nullptr;
  }
}

void RUZOZVideoEncoder::Flush() {
  if (on_encoder_thread(&context_)) return;
  std::lock_guard<std::mutex> guard(api_lock_);
  if (state_.load() != State::kOpen) return;
  flush_and_stop_threads(&context_);
  // From here EncodeFrame refuses frames, while Close still has the buffers to release.
  state_.store(State::kFlushed);
}

int RUZOZVideoEncoder::EncodeFrame(const InputFrame* frame, int, int, int64_t timestamp) {
  if (on_encoder_thread(&context_)) return E_FAIL;
  std::lock_guard<std::mutex> guard(api_lock_);
  if (state_.load() != State::kOpen || !frame || !frame->data || coding_pattern_length_ <= 0) return E_FAIL;
  // The pattern repeats: with "IBBP", frame 5 takes index 5 % 4 = 1, a B.
  char letter = coding_pattern_[frame_counter_ % coding_pattern_length_];
  int result = 0;
  std::optional<SliceType> type;
  int idr = 0;
  uint8_t parameter_sets = 0;
  if (letter == 'I') {
    int period = int(float(coding_idr_period_ms_) * coding_frame_rate_ / 1000.0f);
    if (frames_since_idr_ + coding_pattern_length_ > period) {
      idr = 1;
      frames_since_idr_ = 0;
    }
    type = SliceType::kI;
    parameter_sets = 1;
  } else if (letter == 'P') {
    type = SliceType::kP;
  } else if (letter == 'B') {
    type = SliceType::kB;
  }
  if (type) {
    if (context_.hooks.on_submit) context_.hooks.on_submit(context_.hooks.user, *type, idr, parameter_sets, timestamp);
    result = submit_frame(&context_, frame, *type, idr, parameter_sets, timestamp);
  }
  // Both counters advance even when submission fails or the letter is not I, P or B and nothing is
  // submitted, so the pattern keeps its place. After an IDR the reset value 0 becomes 1 here, the
  // distance of the next frame.
  ++frames_since_idr_;
  ++frame_counter_;
  return result;
}

void RUZOZVideoEncoder::SetOutputCallback(void* user_data, OutputCallback callback) {
  // The output thread reads the callback under the output lock, which it
  // already holds when the callback itself calls here.
  if (on_encoder_thread(&context_)) {
    context_set_output_callback(&context_, user_data, callback);
  } else {
    std::lock_guard<CriticalSection> guard(context_.output_lock);
    context_set_output_callback(&context_, user_data, callback);
  }
  user_data_ = user_data;
}

int RUZOZVideoEncoder::SetGopPattern(const char* pattern) {
  if (!pattern) return 0;
  // Longer patterns are cut to leave room for the terminator. Clearing the whole buffer keeps
  // letters of an earlier, longer pattern out of GetGopPattern's copy. An empty pattern is
  // accepted here, but its length of 0 makes Open fail.
  size_t n = strnlen(pattern, kGopPatternCapacity - 1);
  std::memset(gop_pattern_, 0, sizeof gop_pattern_);
  std::memcpy(gop_pattern_, pattern, n);
  pattern_length_ = int32_t(n);
  if (closed()) context_set_gop_pattern(&context_, gop_pattern_);
  return 1;
}

int RUZOZVideoEncoder::GetGopPattern(char* buffer400) {
  if (!buffer400) return E_FAIL;
  // Copies the full capacity whatever the pattern's length, so the caller's buffer must hold
  // kGopPatternCapacity bytes. It returns the pattern last set, which may differ from the one
  // being coded.
  std::memcpy(buffer400, gop_pattern_, kGopPatternCapacity);
  return 0;
}

void RUZOZVideoEncoder::SetFrameRate(float fps) {
  // Zero, negative and NaN rates fail this comparison and leave the previous rate in place.
  if (fps > 0.0f) frame_rate_ = fps;
}

float RUZOZVideoEncoder::SetDisplayAspectRatio(float ratio) {
  display_aspect_ratio_ = ratio;
  if (closed()) context_set_display_aspect_ratio(&context_, ratio);
  return ratio;
}

int RUZOZVideoEncoder::SetBitRate(int bits_per_second) {
  // Only stored; the context receives it at Open, together with the maximum rate.
  bit_rate_ = bits_per_second;
  return bits_per_second;
}

void RUZOZVideoEncoder::SetFixedQps(int qp_i, int qp_p, int qp_b) {
  qp_i_ = qp_i;
  qp_p_ = qp_p;
  qp_b_ = qp_b;
}

int RUZOZVideoEncoder::SetFrameSize(int width, int height) {
  // Stored even if refused below, so a later Open fails rather than running with the previous
  // size.
  width_ = width;
  height_ = height;
  // A size Open would refuse is refused here too, before any arithmetic
  // on it.
  if (!frame_size_acceptable(width, height)) return E_FAIL;
  if (closed()) context_set_frame_size(&context_, width, height, 0, frame_rate_);
  return 0;
}

int RUZOZVideoEncoder::GetAlignedFrameSize(int* width, int* height) {
  if (!width || !height) return E_FAIL;
  // The answer comes from the context, so while the encoder is open it ignores a size set since
  // Open.
  context_get_aligned_frame_size(&context_, width, height);
  return 0;
}

int RUZOZVideoEncoder::SetInterlaced(int interlaced) {
  interlaced_ = interlaced != 0 ? 1 : 0;
  if (closed()) context_set_interlaced(&context_, interlaced_);
  return 1;
}

void RUZOZVideoEncoder::SetWpp(int enabled) {
  wpp_ = enabled;
  if (closed()) context_set_wpp(&context_, enabled);
}

void RUZOZVideoEncoder::SetBPyramid(int enabled) {
  b_pyramid_ = enabled;
  if (closed()) context_set_b_pyramid(&context_, enabled);
}

void RUZOZVideoEncoder::SetSao(int enabled) {
  sao_ = enabled;
  if (closed()) context_set_sao(&context_, enabled);
}

void RUZOZVideoEncoder::SetScalingList(int enabled) {
  scaling_list_ = enabled;
  if (closed()) context_set_scaling_list(&context_, enabled);
}

int RUZOZVideoEncoder::GetRefListCount(int* count) {
  if (!count) return E_FAIL;
  *count = context_get_ref_list_count(&context_);
  return 0;
}

int RUZOZVideoEncoder::SetProfileTierLevel(uint32_t word) {
  // The low byte is the tier flag, the next the level and the third the extra byte; the top byte
  // is ignored. 0x5D01 gives tier 1, level 93 and extra byte 0.
  tier_ = (word & 0xFF) != 0 ? 1 : 0;
  level_ = int32_t((word >> 8) & 0xFF);
  ptl_extra_byte_ = int32_t((word >> 16) & 0xFF);
  if (closed()) context_set_profile_level(&context_, profile_, level_, ptl_extra_byte_, tier_);
  return tier_;
}

int RUZOZVideoEncoder::CheckParameterSets(ParameterSetRequest* request) {
  // Unlike the import below, this is passed on while the encoder is open too.
  return check_parameter_sets(&context_, request);
}

int RUZOZVideoEncoder::ImportParameterSets(ParameterSetRequest* request) {
  // The running pipeline was built from the sets it has.
  if (!closed()) return 0;
  return import_parameter_sets(&context_, request);
}

int RUZOZVideoEncoder::FitThreadCountToMemory(int budget_mib, int width, int height, int flag, uint8_t byte_flag,
                                              int* estimate_mib) {
  if (byte_flag != 0 || flag != 0) return E_NOTIMPL;
  if (!frame_size_acceptable(width, height)) return E_FAIL;
  int estimate = 0;
  // Tries thread counts from the processor count downwards and keeps the first whose estimate is
  // strictly below the budget. With a budget of 500, an estimate of 500 for 7 threads is rejected
  // and 6 is tried next. The caller's estimate is overwritten on each try, so it ends with the
  // figure of the last count tried.
  for (int n = processor_count(); n >= 1; --n) {
    int32_t frames = n, pool = 1;
    choose_wpp_thread_counts(&context_, n, &frames, &pool);
    estimate = open_memory_estimate_mib(&context_, width, height, n, frames, pool);
    if (estimate_mib) *estimate_mib = estimate;
    if (estimate < budget_mib) return context_set_thread_count(&context_, n) ? 0 : E_FAIL;
  }
  // No count fitted: one thread is set anyway, and the result 1 tells this apart from 0 for a fit.
  context_set_thread_count(&context_, 1);
  return 1;
}

int RUZOZVideoEncoder::GetThreadCount(int* count) {
  if (!count) return E_FAIL;
  *count = context_get_thread_count(&context_);
  return 0;
}

bool set_reconstruction_observer(IMPEGVideoEncoder* encoder, ReconstructionObserver observer, void* user,
                                 bool filter_every_picture) {
  // The cast gives null for a null pointer or another implementation of the interface, and both
  // are refused below.
  auto* own = dynamic_cast<RUZOZVideoEncoder*>(encoder);
  // The frame threads read the observer while the encoder is open.
  if (!own || !own->closed()) return false;
  own->context()->hooks.user = user;
  own->context()->hooks.on_reconstruction = observer;
  own->context()->hooks.filter_every_picture = filter_every_picture;
  return true;
}

}  // namespace zbhevc

extern "C" ZBHEVC_EXPORT IMPEGVideoEncoder* CreateZBHEVCEncoder() {
  // The caller owns the object and gets null, not an exception, when its memory cannot be
  // allocated.
  return new (std::nothrow) zbhevc::RUZOZVideoEncoder();
}
