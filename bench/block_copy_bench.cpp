// Block copy, fills and transposes, vector against scalar twin.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kernels/block_copy.h"

using namespace zbhevc;

namespace {

constexpr int kStride = 128;

// The kernel is a template argument, so each instance calls a function fixed at compile time, not
// through a runtime pointer.
template <void (*Fn)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t)>
void BM_copy(benchmark::State& st) {
  // The largest copy, 64x64 from src + 1, ends at index 1 + 63 * 128 + 63 = 8128, within the 8192
  // bytes.
  alignas(16) static uint8_t src[kStride * 64], dst[kStride * 64];
  const int w = int(st.range(0));
  for (auto _ : st) {
    // The offset of one byte makes the source unaligned while the destination stays aligned to 16.
    Fn(dst, src + 1, kStride, kStride, w, w);
    // Makes the stores count as observed, so the compiler cannot drop the repeated work.
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * w * w);
}
BENCHMARK_TEMPLATE(BM_copy, copy_block_u8)->Name("copy_block_u8/vector")->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_TEMPLATE(BM_copy, copy_block_u8_scalar)->Name("copy_block_u8/scalar")->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

template <void (*Fn)(uint8_t*, uint8_t, uint32_t, uint32_t, uint32_t)>
void BM_fill(benchmark::State& st) {
  // Width 32 fills the whole map, the largest square that fits.
  alignas(16) static uint8_t map[32 * 32];
  const uint32_t w = uint32_t(st.range(0));
  for (auto _ : st) {
    Fn(map, 1, 32, w, w);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_fill, fill_rect_u8)->Name("fill_rect_u8/vector")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_fill, fill_rect_u8_scalar)->Name("fill_rect_u8/scalar")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

// Same square sizes as the byte fill, but four times the bytes: a row of 32 entries is 128 bytes.
template <void (*Fn)(uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t)>
void BM_fill32(benchmark::State& st) {
  alignas(16) static uint32_t map[32 * 32];
  const uint32_t w = uint32_t(st.range(0));
  for (auto _ : st) {
    Fn(map, 1, 32, w, w);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_fill32, fill_rect_u32)->Name("fill_rect_u32/vector")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_fill32, fill_rect_u32_scalar)->Name("fill_rect_u32/scalar")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_transpose_inplace(benchmark::State& st) {
  // Each pass transposes the result of the one before.
  alignas(16) static uint8_t b[16];
  for (auto _ : st) {
    transpose_4x4_u8_inplace(b);
    benchmark::ClobberMemory();
  }
}
void BM_transpose_scalar(benchmark::State& st) {
  alignas(16) static uint8_t b[16], c[16];
  for (auto _ : st) {
    // Strides of 4 keep the rows packed, matching the 16-byte layout of the in-place variant.
    transpose_4x4_u8(c, b, 4, 4);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_transpose_inplace)->Name("transpose_4x4/vector_inplace");
BENCHMARK(BM_transpose_scalar)->Name("transpose_4x4/scalar");

}  // namespace
