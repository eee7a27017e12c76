// The encoder object handed to hosts: keeps the host's settings as they
// arrive, applies them to its EncoderContext at Open, turns each submitted
// frame into a picture type by the GOP pattern, and owns the timing report.
//
// Settings that shape what Open builds reach the context at once only while
// the encoder is closed; while it is open they are kept for the next Open,
// so the running pipeline never sees sizes or switches it was not built for.
// Open, EncodeFrame, Flush and Close run one at a time (one lock), and are
// refused on the encoder's own threads (from inside the output callback),
// where they would wait for themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "encoder/encoder_context.h"
#include "zbhevc.h"

namespace zbhevc {

inline constexpr char kTimingSettingsKey[] = "SoftWare\\Morvane\\TimingBench\\Settings";

class RUZOZVideoEncoder final : public IMPEGVideoEncoder {
 public:
  RUZOZVideoEncoder();
  ~RUZOZVideoEncoder() override;

  int CanGetProperty(int property_id) override;
  int CanSetProperty(int property_id) override;
  int Open(int unused) override;
  void Close() override;
  void Flush() override;
  int ReturnZero6() override { return 0; }
  int EncodeFrame(const InputFrame* frame, int unused1, int unused2, int64_t timestamp) override;
  void SetOutputCallback(void* user_data, OutputCallback callback) override;
  int ReturnZero9() override { return 0; }
  int ReturnZero10() override { return 0; }
  int ReturnZero11() override { return 0; }
  int SetGopPattern(const char* pattern) override;
  int GetGopPattern(char* buffer400) override;
  void SetFrameRate(float fps) override;
  float SetDisplayAspectRatio(float ratio) override;
  int SetBitRate(int bits_per_second) override;
  void SetFixedQps(int qp_i, int qp_p, int qp_b) override;
  int SetFrameSize(int width, int height) override;
  int ReturnZero19() override { return 0; }
  int GetAlignedFrameSize(int* width, int* height) override;
  void SetPreset(int preset) override { preset_ = preset; }
  int GetPreset() override { return preset_; }
  int ReturnZero23() override { return 0; }
  int SetInterlaced(int interlaced) override;
  void SetMaxBitRate(int max_bits_per_second, int) override { max_bit_rate_ = max_bits_per_second; }
  int SetGopLength(int length) override { return context_set_gop_length(&context_, length); }
  void SetReservedValue(int) override {}
  void NoOp28() override {}
  void NoOp29() override {}
  void SetDeblocking(int enabled) override { deblocking_ = enabled; }
  void NoOp31() override {}
  void SetIdrPeriod(int milliseconds) override { idr_period_ms_ = milliseconds; }
  void NoOp33() override {}
  void NoOp34() override {}
  void NoOp35() override {}
  void NoOp36() override {}
  int GetRefListCount(int* count) override;
  int SetModeSelector(int selector) override { return context_set_mode_selector(&context_, selector); }
  int SetProfileTierLevel(uint32_t word) override;
  void SetWpp(int enabled) override;
  void SetBPyramid(int enabled) override;
  void SetSao(int enabled) override;
  void SetScalingList(int enabled) override;
  int CheckParameterSets(ParameterSetRequest* request) override;
  int ImportParameterSets(ParameterSetRequest* request) override;
  int ReturnFail46() override { return E_FAIL; }
  int ReturnZero47() override { return 0; }
  int ReturnZero48() override { return 0; }
  int ReturnZero49() override { return 0; }
  void SetReservedFlag(int value) override { context_set_reserved_flag(&context_, value); }
  int SetThreadCount(int count) override { return context_set_thread_count(&context_, count); }
  int FitThreadCountToMemory(int budget_mib, int width, int height, int flag, uint8_t byte_flag,
                             int* estimate_mib) override;
  int GetThreadCount(int* count) override;
  int ReturnFail54() override { return E_FAIL; }
  void NoOp55() override {}
  void NoOp56() override {}
  void NoOp57() override {}
  void NoOp58() override {}
  void NoOp59() override {}
  void NoOp60() override {}

  // Internal access for tests and the host's reconstruction output.
  EncoderContext* context() { return &context_; }
  const TimingCounters& timing() const { return timing_; }
  bool timing_report_on() const { return timing_report_ != 0; }
  bool closed() const { return state_.load() == State::kIdle; }

 private:
  enum class State { kIdle, kOpen, kFlushed };

  void close_locked();

  void* user_data_ = nullptr;
  float frame_rate_ = 29.97f;
  int32_t width_ = 0, height_ = 0;
  int32_t bit_rate_ = 0;
  int32_t max_bit_rate_ = 0;
  int32_t frame_counter_ = 0;
  int32_t frames_since_idr_ = 0;
  int32_t idr_period_ms_ = 3000;
  int32_t interlaced_ = 0;
  int32_t qp_i_ = 28, qp_p_ = 29, qp_b_ = 30;
  char gop_pattern_[kGopPatternCapacity] = {};
  int32_t pattern_length_ = 0;
  int32_t preset_ = 0;
  int32_t deblocking_ = 1;
  int32_t profile_ = 1;
  int32_t level_ = 30;
  int32_t ptl_extra_byte_ = 0;
  uint8_t tier_ = 1;
  float display_aspect_ratio_ = 0.0f;
  // The switches as the host last set them (the context's defaults until
  // then).
  int32_t wpp_ = 0, b_pyramid_ = 0, sao_ = 0, scaling_list_ = 0;
  // What EncodeFrame follows: the pattern, IDR period and frame rate as
  // Open took them.
  char coding_pattern_[kGopPatternCapacity] = {};
  int32_t coding_pattern_length_ = 0;
  int32_t coding_idr_period_ms_ = 0;
  float coding_frame_rate_ = 0.0f;
  EncoderContext context_;
  int32_t timing_report_ = 0;
  TimingCounters timing_;
  FILE* report_file_ = nullptr;
  std::atomic<State> state_{State::kIdle};
  std::mutex api_lock_;
};

}  // namespace zbhevc
