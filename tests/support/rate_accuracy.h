// Rate-controlled encodes of a clip and what they are held to: the average
// bit rate near the target, and a buffer of the maximum bit rate that never
// runs dry.
#pragma once

#include <ostream>
#include <string>

#include "support/clip_source.h"
#include "support/encoder_run.h"

namespace zbhevc_test {

struct RateRun {
  EncodeOutcome out;
  double kbps = 0;  // average, at 25 frames per second
};

// Encodes the clip at 25 frames per second with deblocking on.
RateRun run_rate(const Clip& clip, const char* pattern, int bit_rate, int max_bit_rate, int threads, int wpp);

// The lowest fill of a buffer of one second of the maximum rate, filled to
// 0.8 at the start, that receives max/25 bits per picture and gives up each
// access unit when it is decoded.
double lowest_buffer_fill(const EncodeOutcome& out, int max_bit_rate);

struct AccuracyCase {
  ClipContent content;
  int width, height, frames;
  const char* pattern;
  int bit_rate, max_bit_rate;
};
std::string accuracy_name(const AccuracyCase& c);
void PrintTo(const AccuracyCase& c, std::ostream* os);

// Makes the clip and encodes it with `threads` frame threads and wavefront
// processing on or off; empty when the average bit rate is within 5 % of the
// target and, with a maximum bit rate, the buffer never underflows; else what
// went wrong. With several threads the QPs, and so the rate, depend on the
// order in which pictures finish: only one thread without wavefront gives the
// same result on every run.
std::string check_rate_accuracy(const AccuracyCase& c, int threads, int wpp);

}  // namespace zbhevc_test
