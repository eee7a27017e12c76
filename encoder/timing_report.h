// Per-type picture counts and coding times behind the diagnostic timing
// report, and the report's text.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "bitstream/slice_type.h"

namespace zbhevc {

struct TimingCounters {
  // Index 0 = total, 1 = I, 2 = P, 3 = B. Frame threads add concurrently.
  std::atomic<uint32_t> time_ms[4] = {};
  std::atomic<uint32_t> pictures[4] = {};
};

void timing_counters_reset(TimingCounters* t);
// Adds one coded picture of the slice type that took `ms`.
void timing_counters_add(TimingCounters* t, SliceType slice_type, uint32_t ms);
// Writes the four sections I, P, B, total and a closing newline.
void write_timing_report(FILE* f, const TimingCounters* t);

}  // namespace zbhevc
