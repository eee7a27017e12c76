// Distortion kernels, vector against scalar twin, per block shape.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/distortion.h"

using namespace zbhevc;

namespace {

// Times block distortion and variance functions on two shared random buffers. The function under
// test is a template argument, so one body serves the vector form and its scalar twin, and both
// see the same samples, stride and shapes. Results go to DoNotOptimize, which keeps the calls from
// being removed.
constexpr int kStride = 128;

struct Blocks {
  std::vector<uint8_t> a, b;
  const uint8_t* pa;
  const uint8_t* pb;
  // 80 rows cover the tallest block of 64. The 16 spare bytes pay for the alignment shift below,
  // which is at most 15.
  Blocks() : a(kStride * 80 + 16), b(kStride * 80 + 16) {
    std::mt19937 rng(1);
    for (auto& v : a) v = uint8_t(rng());
    for (auto& v : b) v = uint8_t(rng());
    // Rounds up to a 16-byte boundary: an address with remainder 5 moves by 11, and the outer % 16
    // turns a shift of 16 into 0 when the address is aligned already.
    pa = a.data() + (16 - reinterpret_cast<uintptr_t>(a.data()) % 16) % 16;
    pb = b.data() + (16 - reinterpret_cast<uintptr_t>(b.data()) % 16) % 16;
  }
};
const Blocks& blocks() {
  static const Blocks b;
  return b;
}

// Registers 8 * 5 - 1 = 39 shapes; 32x4 is left out.
void shapes(benchmark::internal::Benchmark* b) {
  for (int w : {4, 8, 12, 16, 24, 32, 48, 64})
    for (int h : {4, 8, 16, 32, 64})
      if (!(w == 32 && h == 4)) b->Args({w, h});
}

template <BlockDistortionFn Fn>
void BM_dispatch(benchmark::State& st) {
  const Blocks& k = blocks();
  const uint8_t w = uint8_t(st.range(0)), h = uint8_t(st.range(1));
  for (auto _ : st) benchmark::DoNotOptimize(Fn(k.pa, k.pb, kStride, kStride, w, h));
  st.SetItemsProcessed(st.iterations() * w * h);
}

BENCHMARK_TEMPLATE(BM_dispatch, sad_dispatch_by_width)->Name("sad/vector")->Apply(shapes);
BENCHMARK_TEMPLATE(BM_dispatch, sad_dispatch_by_width_scalar)->Name("sad/scalar")->Apply(shapes);
BENCHMARK_TEMPLATE(BM_dispatch, satd_dispatch_by_width)->Name("satd/vector")->Apply(shapes);
BENCHMARK_TEMPLATE(BM_dispatch, satd_dispatch_by_width_scalar)->Name("satd/scalar")->Apply(shapes);
BENCHMARK_TEMPLATE(BM_dispatch, sse_dispatch_by_width)->Name("sse/vector")->Apply(shapes);
BENCHMARK_TEMPLATE(BM_dispatch, sse_dispatch_by_width_scalar)->Name("sse/scalar")->Apply(shapes);

template <float (*Fn)(const uint8_t*, int32_t)>
void BM_variance(benchmark::State& st) {
  const Blocks& k = blocks();
  for (auto _ : st) benchmark::DoNotOptimize(Fn(k.pa, kStride));
}
BENCHMARK_TEMPLATE(BM_variance, variance_8x8)->Name("variance_8x8/vector");
BENCHMARK_TEMPLATE(BM_variance, variance_8x8_scalar)->Name("variance_8x8/scalar");
BENCHMARK_TEMPLATE(BM_variance, variance_16x16)->Name("variance_16x16/vector");
BENCHMARK_TEMPLATE(BM_variance, variance_16x16_scalar)->Name("variance_16x16/scalar");

}  // namespace
