/*
 * Keeps picture counts and coding milliseconds in atomic slots and prints them as text. Each added
 * picture goes into its type's slot and also into slot 0, so the total section is read directly
 * rather than summed.
 */
#include "encoder/timing_report.h"

namespace zbhevc {

void timing_counters_reset(TimingCounters* t) {
  for (int i = 0; i < 4; ++i) {
    t->time_ms[i].store(0);
    t->pictures[i].store(0);
  }
}

void timing_counters_add(TimingCounters* t, SliceType slice_type, uint32_t ms) {
  const int index = slice_type == SliceType::kI ? 1 : slice_type == SliceType::kP ? 2 : 3;
  t->pictures[index].fetch_add(1);
  t->time_ms[index].fetch_add(ms);
  t->pictures[0].fetch_add(1);
  t->time_ms[0].fetch_add(ms);
}

void write_timing_report(FILE* f, const TimingCounters* t) {
  static const char* const headers[4] = {"--<I frame>--\n", "--<P frame>--\n", "--<B frame>--\n", "--< Total >--\n"};
  static const int order[4] = {1, 2, 3, 0};
  for (int s = 0; s < 4; ++s) {
    uint32_t count = t->pictures[order[s]].load();
    uint32_t time = t->time_ms[order[s]].load();
    std::fputs(headers[s], f);
    std::fprintf(f, "Number of coded frame : %d\n", int(count));
    std::fprintf(f, "Total time of coded frame : %d ms\n", int(time));
    // A type without pictures gets no average line, which avoids a division by zero. Three
    // pictures taking 100 ms print 33.33333 ms.
    if (count != 0) {
      float average = float(time) / float(count);
      std::fprintf(f, "Average time of each frame : %5.5f ms\n", double(average));
    }
  }
  std::fputs("\n", f);
}

}  // namespace zbhevc
