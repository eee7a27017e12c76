// Interpolation kernels: vector form against its scalar twin, per block
// width, plus one padded picture row band of the quarter-sample planes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/interpolation.h"
#include "kernels/motion_compensation.h"

using namespace zbhevc;

namespace {

// Times interpolation kernels on square blocks, with a bool template parameter choosing the vector
// or the scalar form at compile time. The benchmarks share one set of random buffers: sources are
// read at the wide picture stride or as packed blocks, and results go to separate output buffers,
// so the input stays the same throughout. ClobberMemory after each call makes the compiler treat
// the output as used. The last benchmark has its own planes and times the two quarter-sample
// passes over a band of rows.
constexpr int kStride = 2080;  // a 1920-wide picture's padded luma row

struct Buffers {
  std::vector<uint8_t> u8 = std::vector<uint8_t>(size_t(kStride) * 80 + 64);
  std::vector<int16_t> s16 = std::vector<int16_t>(size_t(kStride) * 80 + 64);
  std::vector<int16_t> a16 = std::vector<int16_t>(size_t(kStride) * 80 + 64);
  std::vector<uint8_t> out8 = std::vector<uint8_t>(size_t(kStride) * 80 + 64);
  std::vector<int16_t> out16 = std::vector<int16_t>(size_t(kStride) * 80 + 64);
  Buffers() {
    std::mt19937 rng(1);
    for (auto& v : u8) v = uint8_t(rng());
    // Values run from -15000 to 14999, which leaves headroom inside 16 bits.
    for (auto& v : s16) v = int16_t(int(rng() % 30000) - 15000);
    for (auto& v : a16) v = int16_t(int(rng() % 30000) - 15000);
  }
  // Starts at row 8, column 8, so that filter taps can read above and to the left of the block. A
  // 64-row block then ends at row 72 of 80, which leaves 8 rows for the taps below.
  const uint8_t* src8() const { return u8.data() + 8 * kStride + 8; }
  const int16_t* src16() const { return s16.data() + 8 * kStride + 8; }
};

// One instance is built on first use and shared, so the vector and scalar runs read the same
// samples.
Buffers& buffers() {
  static Buffers b;
  return b;
}

// The output is packed at stride 64, which is also the widest block registered. The final argument
// 1 picks the quarter-sample position.
template <bool Vector>
void BM_LumaHor(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? interp_luma_hor_u8_to_s16 : interp_luma_hor_u8_to_s16_c)(b.out16.data(), b.src8(), 64, kStride, w, w,
                                                                       1);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

template <bool Vector>
void BM_LumaVerU8(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? interp_luma_ver_s16_to_u8 : interp_luma_ver_s16_to_u8_c)(b.out8.data(), b.src16(), 64, kStride, w, w,
                                                                       1);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

template <bool Vector>
void BM_LumaVerS16(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? interp_luma_ver_s16_to_s16 : interp_luma_ver_s16_to_s16_c)(b.out16.data(), b.src16(), 64, kStride, w,
                                                                         w, 1);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

// The output stride is 32, so blocks wider than 32 must not be registered for the chroma kernels:
// their rows would overlap.
template <bool Vector>
void BM_ChromaHor(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? interp_chroma_hor_u8_to_s16 : interp_chroma_hor_u8_to_s16_c)(b.out16.data(), b.src8(), 32, kStride, w,
                                                                           w, 3);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

template <bool Vector>
void BM_ChromaVerS16(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? interp_chroma_ver_s16_to_s16 : interp_chroma_ver_s16_to_s16_c)(b.out16.data(), b.src16(), 32, kStride,
                                                                             w, w, 5);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

// Both inputs are read as packed blocks of stride 64, the layout the horizontal and vertical
// 16-bit luma benchmarks write.
template <bool Vector>
void BM_AverageS16(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? average_s16_to_u8 : average_s16_to_u8_c)(b.out8.data(), b.s16.data(), b.a16.data(), 64, 64, 64, w, w);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

template <bool Vector>
void BM_RoundS16(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? round_s16_to_u8 : round_s16_to_u8_c)(b.out8.data(), b.s16.data(), 64, 64, w, w);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

// The second source starts 7 bytes after the first, so the two can't both be aligned and an
// unaligned load is part of the measurement.
template <bool Vector>
void BM_AverageU8(benchmark::State& st) {
  const int w = int(st.range(0));
  Buffers& b = buffers();
  for (auto _ : st) {
    (Vector ? average_u8_blocks : average_u8_blocks_c)(b.out8.data(), b.u8.data(), b.u8.data() + 7, 64, kStride, w, w);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * w);
}

// One CTU row band of a 1920-wide picture: the passes of the quarter-sample
// recipe (range 0: both, 1: horizontal, 2: vertical), vector kernels only.
void BM_QuarterPlanesBand(benchmark::State& st) {
  // Value 0 passes both tests below and runs the two passes in order, horizontal first, since the
  // vertical pass builds on its rows.
  const int passes = int(st.range(0));
  const int rows = 64 + 16;
  std::vector<std::vector<uint8_t>> p(16, std::vector<uint8_t>(size_t(kStride) * rows + 64, 100));
  std::vector<std::vector<int16_t>> t(4, std::vector<int16_t>(size_t(kStride) * rows + 64));
  uint8_t* planes[16];
  int16_t* tmp[4];
  for (int i = 0; i < 16; ++i) planes[i] = p[i].data();
  for (int i = 0; i < 4; ++i) tmp[i] = t[i].data();
  for (auto _ : st) {
    // Covers 64 + 7 = 71 rows from row 4. The 8-tap vertical filter reads 3 rows above and 4 below
    // its position, so output rows 7 to 70 need input rows 4 to 74.
    if (passes != 2) build_quarter_planes_horizontal(planes, tmp, kStride, 4, 4 + 64 + 7);
    if (passes != 1) build_quarter_planes_vertical(planes, tmp, kStride, 7, 7 + 64);
    benchmark::ClobberMemory();
  }
  // Counts one plane's worth of samples, 2080 * 64, whichever passes run, so the rates of the
  // three variants compare as times do.
  st.SetItemsProcessed(st.iterations() * kStride * 64);
}

// Registers both forms of a benchmark under one name, for example "BM_LumaHor/vector" and
// "BM_LumaHor/scalar". The last line has no semicolon; the use supplies it.
#define ZB_TWINS(name) \
  BENCHMARK_TEMPLATE(name, true)->Name(#name "/vector")->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64); \
  BENCHMARK_TEMPLATE(name, false)->Name(#name "/scalar")->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)
ZB_TWINS(BM_LumaHor);
ZB_TWINS(BM_LumaVerU8);
ZB_TWINS(BM_LumaVerS16);
ZB_TWINS(BM_AverageS16);
ZB_TWINS(BM_RoundS16);
ZB_TWINS(BM_AverageU8);
#undef ZB_TWINS
// Same macro without width 64, because the chroma benchmarks write at stride 32.
#define ZB_TWINS(name) \
  BENCHMARK_TEMPLATE(name, true)->Name(#name "/vector")->Arg(4)->Arg(8)->Arg(16)->Arg(32); \
  BENCHMARK_TEMPLATE(name, false)->Name(#name "/scalar")->Arg(4)->Arg(8)->Arg(16)->Arg(32)
ZB_TWINS(BM_ChromaHor);
ZB_TWINS(BM_ChromaVerS16);
#undef ZB_TWINS
BENCHMARK(BM_QuarterPlanesBand)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
