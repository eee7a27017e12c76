// The quarter-sample planes of one padded picture row band, at the process's
// kernel level.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kernels/interpolation.h"

using namespace zbhevc;

namespace {

constexpr int kStride = 2080;  // a 1920-wide picture's padded luma row

// One CTU row band of a 1920-wide picture: the passes of the quarter-sample
// recipe (range 0: both, 1: horizontal, 2: vertical).
void BM_QuarterPlanesBand(benchmark::State& st) {
  const int passes = int(st.range(0));
  const int rows = 64 + 16;
  std::vector<std::vector<uint8_t>> p(16, std::vector<uint8_t>(size_t(kStride) * rows + 64, 100));
  std::vector<std::vector<int16_t>> t(4, std::vector<int16_t>(size_t(kStride) * rows + 64));
  uint8_t* planes[16];
  int16_t* tmp[4];
  for (int i = 0; i < 16; ++i) planes[i] = p[i].data();
  for (int i = 0; i < 4; ++i) tmp[i] = t[i].data();
  for (auto _ : st) {
    if (passes != 2) build_quarter_planes_horizontal(planes, tmp, kStride, 4, 4 + 64 + 7);
    if (passes != 1) build_quarter_planes_vertical(planes, tmp, kStride, 7, 7 + 64);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kStride * 64);
}

BENCHMARK(BM_QuarterPlanesBand)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
