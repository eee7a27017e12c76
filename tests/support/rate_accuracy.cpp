/*
 * Encodes a generated clip at a chosen bit rate and describes in text where the result misses its
 * limits. check_rate_accuracy builds the clip, has run_rate encode it, then compares the average
 * rate with the target and, if a maximum is set, replays the access unit sizes through
 * lowest_buffer_fill. Both misses can appear in one message, while a failed clip, open or unit
 * count returns at once.
 */
#include "support/rate_accuracy.h"

#include <algorithm>
#include <cmath>

namespace zbhevc_test {

RateRun run_rate(const Clip& clip, const char* pattern, int bit_rate, int max_bit_rate, int threads, int wpp) {
  EncodeSettings s;
  s.pattern = pattern;
  s.width = clip.width;
  s.height = clip.height;
  s.frames = int(clip.frames.size());
  s.threads = threads;
  s.wpp = wpp;
  s.deblocking = 1;
  s.bit_rate = bit_rate;
  s.max_bit_rate = max_bit_rate;
  s.source = &clip;
  RateRun r;
  r.out = encode_frames(s);
  // 125000 bytes over 25 frames give 1000 kb/s. An empty clip keeps 0 and avoids the division by
  // zero.
  if (!clip.frames.empty()) r.kbps = double(r.out.stream.size()) * 8.0 * 25.0 / double(clip.frames.size()) / 1000.0;
  return r;
}

double lowest_buffer_fill(const EncodeOutcome& out, int max_bit_rate) {
  const double size = double(max_bit_rate), per_frame = double(max_bit_rate) / 25.0;
  double fill = 0.8 * size, lowest = fill;
  for (const auto& unit : out.units) {
    fill -= double(unit.size()) * 8.0;
    // The low point lies after a unit leaves and before the refill. With a maximum of 1000000, the
    // fill starts at 800000, so a first unit of 900000 bits records -100000.
    lowest = std::min(lowest, fill);
    fill = std::min(size, fill + per_frame);
  }
  return lowest;
}

std::string accuracy_name(const AccuracyCase& c) {
  return std::string(clip_content_name(c.content)) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         "_" + std::to_string(c.frames) + "f_" + c.pattern + "_" + std::to_string(c.bit_rate / 1000) + "k" +
         (c.max_bit_rate ? "_max" + std::to_string(c.max_bit_rate / 1000) + "k" : "");
}

void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << accuracy_name(c); }

std::string check_rate_accuracy(const AccuracyCase& c, int threads, int wpp) {
  std::string error;
  const Clip clip = make_clip(c.content, c.width, c.height, c.frames, &error);
  if (clip.frames.size() != size_t(c.frames)) return "no clip: " + error;
  const RateRun r = run_rate(clip, c.pattern, c.bit_rate, c.max_bit_rate, threads, wpp);
  if (!r.out.opened) return "Open failed";
  if (r.out.units.size() != size_t(c.frames)) return std::to_string(r.out.units.size()) + " access units";
  std::string result;
  const double target = c.bit_rate / 1000.0;
  // A target of 1000 kb/s accepts 950 to 1050.
  if (std::abs(r.kbps - target) > 0.05 * target)
    result += std::to_string(r.kbps) + " kb/s for " + std::to_string(target) + " kb/s; ";
  if (c.max_bit_rate) {
    const double lowest = lowest_buffer_fill(r.out, c.max_bit_rate);
    if (lowest < 0.0) result += "buffer underflow by " + std::to_string(-lowest) + " bits";
  }
  return result;
}

}  // namespace zbhevc_test
