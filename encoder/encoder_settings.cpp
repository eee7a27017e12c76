// Setters and getters of the encoder context.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/encoder_context.h"
#include "encoder/parameter_set_import.h"

namespace zbhevc {

namespace {

// Adding m - 1 before the truncating division carries any remainder into the next multiple: 1080
// with m = 64 gives 1143 / 64 * 64 = 1088, and 1088 stays 1088. This holds for v >= 0 and m > 0.
int round_up(int v, int m) { return (v + m - 1) / m * m; }
int clamp_qp(int qp) { return std::clamp(qp, 0, 51); }

}  // namespace

void context_set_output_callback(EncoderContext* c, void* user_data, OutputCallback callback) {
  c->user_data = user_data;
  c->output_callback = callback;
}

// The return value is the tier as stored, cut to its low eight bits, so 0x101 is kept and returned
// as 1.
int context_set_profile_level(EncoderContext* c, int profile, int level, int extra_byte, int tier) {
  c->config.profile = profile;
  c->config.level = level;
  c->config.ptl_extra_byte = extra_byte;
  c->config.tier = tier & 0xFF;
  return c->config.tier;
}

void context_set_interlaced(EncoderContext* c, int interlaced) { c->config.interlaced = interlaced; }

bool frame_size_acceptable(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxFrameDimension && height <= kMaxFrameDimension;
}

void context_set_frame_size(EncoderContext* c, int width, int height, int, float frame_rate) {
  EncoderConfig& k = c->config;
  // Sizes Open refuses are kept in range here so that nothing derived from
  // them overflows; Open then refuses them.
  width = std::clamp(width, 0, kMaxFrameDimension);
  height = std::clamp(height, 0, kMaxFrameDimension);
  // Buffers follow the 64-aligned size, while the CTU counts follow the even size. 1920x1080 gives
  // an aligned height of 1088, a luma stride of 2080 and, with 64-sample CTUs, 30 columns and 17
  // rows. ctu_size is a divisor below, so it must hold its final nonzero value before this call.
  k.aligned_width = round_up(width, 64);
  k.aligned_height = round_up(height, 64);
  k.even_width = round_up(width, 2);
  k.even_height = round_up(height, 2);
  k.chroma_width = k.aligned_width / 2;
  k.luma_stride = k.aligned_width + 160;
  // One and a half bytes per aligned luma sample; submit_frame copies exactly this many bytes from
  // the caller's frame. The division is exact because the aligned height is even.
  k.frame_bytes = k.aligned_width * 3 * k.aligned_height / 2;
  k.ctu_columns = (k.even_width + k.ctu_size - 1) / k.ctu_size;
  k.ctu_rows = (k.even_height + k.ctu_size - 1) / k.ctu_size;
  k.frame_rate = frame_rate;
}

void context_set_fast_mode(EncoderContext* c, int preset) { c->config.fast_decision = preset < 6 ? 1 : 0; }

// Longest run of B when the pattern repeats without end. "BBPB" has a leading run of 2 and a
// trailing run of 1, which join to 3. A pattern of B alone returns 0, because a run is only
// counted when another letter ends it.
int cyclic_longest_b_run(const char* pattern, int length) {
  int longest = 0, run = 0, leading = -1;
  for (int i = 0; i < length; ++i) {
    if (pattern[i] == 'B') {
      ++run;
      continue;
    }
    if (leading < 0) leading = run;
    longest = std::max(longest, run);
    run = 0;
  }
  // A trailing run continues into the leading run of the next repetition.
  if (leading >= 0) longest = std::max(longest, run + leading);
  return longest;
}

// Returns 1 once the pattern is stored, or 0 with the configuration unchanged: every check comes
// before the first write.
int context_set_gop_pattern(EncoderContext* c, const char* pattern) {
  if (!pattern) return 0;
  // A longer pattern is cut to one less than the capacity, which leaves a terminating zero after
  // the copy below.
  int length = int(strnlen(pattern, kGopPatternCapacity - 1));
  if (length == 0) return 0;
  bool has_i = false;
  for (int i = 0; i < length; ++i) {
    char ch = pattern[i];
    if (ch == 'I')
      has_i = true;
    else if (ch != 'P' && ch != 'B')
      return 0;
  }
  if (!has_i) return 0;
  EncoderConfig& k = c->config;
  std::memset(k.gop_pattern, 0, sizeof k.gop_pattern);
  std::memcpy(k.gop_pattern, pattern, size_t(length));
  k.gop_length = length;
  k.longest_b_run = cyclic_longest_b_run(pattern, length);
  // Multiplying first keeps the fraction of a pattern: length 12 with idr_period 2500 gives 30,
  // where dividing first would give 24. idr_period must therefore be set earlier.
  k.poc_span = length * k.idr_period / 1000;
  return 1;
}

// Sizes the GOP without storing the pattern. length still counts the dropped letters: "BXBP" gives
// a gop_length of 4 and a longest B run of 2.
void context_size_for_pattern(EncoderContext* c, const char* pattern, int length) {
  // Letters other than I, P and B drop their frames, so B runs on either side
  // of them join.
  std::string submitted;
  for (int i = 0; i < length; ++i)
    if (pattern[i] == 'I' || pattern[i] == 'P' || pattern[i] == 'B') submitted.push_back(pattern[i]);
  EncoderConfig& k = c->config;
  k.gop_length = length;
  const bool anchors = submitted.find_first_of("IP") != std::string::npos;
  k.longest_b_run = anchors ? cyclic_longest_b_run(submitted.c_str(), int(submitted.size())) : kUnendingBRun;
  k.poc_span = length * k.idr_period / 1000;
}

int context_set_gop_length(EncoderContext*, int length) { return std::abs(length); }

void context_set_bit_rates(EncoderContext* c, int bit_rate, int max_bit_rate) {
  c->config.bit_rate = bit_rate;
  c->config.max_bit_rate = max_bit_rate;
}

// These apply while rate control is inactive; otherwise choose_frame_qp_and_lambda_scale replaces
// them with the picture's own QP.
void context_set_fixed_qps(EncoderContext* c, int qp_i, int qp_p, int qp_b) {
  c->fixed_qp_i = clamp_qp(qp_i);
  c->fixed_qp_p = clamp_qp(qp_p);
  c->fixed_qp_b = clamp_qp(qp_b);
}

void context_set_display_aspect_ratio(EncoderContext* c, float ratio) { c->config.display_aspect_ratio = ratio; }
void context_set_deblocking_disabled(EncoderContext* c, uint8_t disabled) { c->config.deblocking_disabled = disabled; }
void context_set_reserved_flag(EncoderContext*, int) {}

// Refused once threads exist, since start_threads sizes its arrays from this count. Zero means one
// frame thread per processor, up to the limit. The pool count goes back to 1, so a larger pool has
// to be set afterwards.
int context_set_thread_count(EncoderContext* c, int n) {
  if (n < 0 || c->threads_exist) return 0;
  c->config.frame_thread_count = n == 0 ? std::min(processor_count(), kMaxFrameThreads) : std::min(n, kMaxFrameThreads);
  c->config.pool_thread_count = 1;
  return 1;
}

int context_set_mode_selector(EncoderContext*, int selector) { return selector >= 0 && selector <= 5 ? 1 : 0; }

// Only the low byte is kept, here and in the next three setters, so 256 stores 0.
void context_set_wpp(EncoderContext* c, int value) { c->config.wpp = uint8_t(value & 0xFF); }
void context_set_b_pyramid(EncoderContext* c, int value) { c->config.b_pyramid = uint8_t(value & 0xFF); }
void context_set_sao(EncoderContext* c, int value) { c->config.sao = uint8_t(value & 0xFF); }
void context_set_scaling_list(EncoderContext* c, int value) { c->config.scaling_lists = uint8_t(value & 0xFF); }

void context_get_aligned_frame_size(const EncoderContext* c, int* width, int* height) {
  *width = c->config.aligned_width;
  *height = c->config.aligned_height;
}

int context_get_thread_count(const EncoderContext* c) { return c->config.frame_thread_count; }

// Counts the lists with a nonzero default size in the imported PPS: sizes 3 and 0 give 1. Without
// imported sets the answer is 2.
int context_get_ref_list_count(const EncoderContext* c) {
  if (!c->imported_parameter_sets || !c->imported_sets) return 2;
  const PicParameterSet& pps = c->imported_sets->pps;
  return (pps.num_ref_idx_l0_default_active != 0) + (pps.num_ref_idx_l1_default_active != 0);
}

// With wpp off neither output is written, so the caller must initialise both. Above 6 the frame
// threads are half of n rounded up and the pool twice n: 7 gives 4 and 14.
void choose_wpp_thread_counts(const EncoderContext* c, int n, int32_t* frame_threads, int32_t* pool_threads) {
  if (!c->config.wpp) return;
  if (n <= 1) {
    *frame_threads = 1;
    *pool_threads = 1;
  } else if (n == 2) {
    *frame_threads = 2;
    *pool_threads = 6;
  } else if (n <= 5) {
    *frame_threads = 3;
    *pool_threads = 2 * n;
  } else if (n == 6) {
    *frame_threads = 4;
    *pool_threads = 12;
  } else {
    *frame_threads = (n + 1) / 2;
    *pool_threads = 2 * n;
  }
}

}  // namespace zbhevc
