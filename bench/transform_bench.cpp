// Transforms, quantisers, dequantisers and TU coders, vector against scalar
// twin, per block size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/forward_transform.h"
#include "kernels/inverse_transform.h"
#include "kernels/quant_tables.h"
#include "kernels/tu_coding.h"

using namespace zbhevc;

namespace {

// Distance in bytes between sample rows. It exceeds the widest block, so a 32-wide block reads 32
// bytes of a row and skips the other 32; the sample arrays hold 32 such rows.
constexpr int kStride = 64;

// Working set shared by the benchmarks through data(). The fixed seed makes each process start
// from the same samples and levels, so runs can be compared. The coefficient arrays hold 1024
// values, exactly one 32x32 block.
struct Data {
  alignas(16) uint8_t src[kStride * 32], pred[kStride * 32], rec[kStride * 32];
  alignas(16) int16_t stage1[1024], coef[1024], levels[1024], out[1024];
  Data() {
    std::mt19937 rng(3);
    for (auto& v : src) v = uint8_t(rng());
    for (auto& v : pred) v = uint8_t(rng());
    // Levels from -20 to 20. The cast to int comes before the subtraction because the generator's
    // result is unsigned and would wrap below zero.
    for (auto& v : levels) v = int16_t(int(rng() % 41) - 20);
    // Values from -10000 to 10000, which serve as input to the second stage and to the quantisers.
    for (auto& v : stage1) v = int16_t(int(rng() % 20001) - 10000);
  }
};
// One instance, built on the first call, so a benchmark that writes an array leaves its contents
// to those that run later.
Data& data() {
  static Data d;
  return d;
}

// Takes only 4, 8, 16 or 32; anything else yields 5. Callers subtract 2 to index their function
// tables, so 4 gives entry 0 and 32 gives entry 3.
int log2_of(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

// Forward transform of one block (stage 1 and the direct stage 2).
void BM_forward_vector(benchmark::State& st) {
  Data& d = data();
  const int n = int(st.range(0));
  for (auto _ : st) {
    // Size 4 goes from samples to coefficients in one call. The larger sizes pass through stage1,
    // so their first stage has to run before the second.
    switch (n) {
      case 4: fdct_4x4(d.src, d.pred, d.coef, kStride, kStride); break;
      case 8: fdct_8x8_stage1(d.src, d.pred, d.stage1, kStride, kStride); fdct_8x8_stage2(d.stage1, d.coef); break;
      case 16: fdct_16x16_stage1(d.src, d.pred, d.stage1, kStride, kStride); fdct_16x16_stage2(d.stage1, d.coef); break;
      default: fdct_32x32_stage1(d.src, d.pred, d.stage1, kStride, kStride); fdct_32x32_stage2(d.stage1, d.coef); break;
    }
    // Makes the compiler assume that memory has been read and changed, so that it neither drops
    // the stores nor merges iterations.
    benchmark::ClobberMemory();
  }
}
void BM_forward_scalar(benchmark::State& st) {
  Data& d = data();
  const int n = int(st.range(0));
  for (auto _ : st) {
    // Same split as in the vector version, so both twins do the same work for a given size.
    if (n == 4) {
      fdct_4x4_scalar(d.src, d.pred, d.coef, kStride, kStride);
    } else {
      fdct_stage1_scalar(n, d.src, d.pred, d.stage1, kStride, kStride);
      fdct_stage2_scalar(n, d.stage1, d.coef);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_forward_vector)->Name("fdct/vector")->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_forward_scalar)->Name("fdct/scalar")->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_fdst_vector(benchmark::State& st) {
  Data& d = data();
  for (auto _ : st) { fdst_4x4(d.src, d.pred, d.coef, kStride, kStride); benchmark::ClobberMemory(); }
}
void BM_fdst_scalar(benchmark::State& st) {
  Data& d = data();
  for (auto _ : st) { fdst_4x4_scalar(d.src, d.pred, d.coef, kStride, kStride); benchmark::ClobberMemory(); }
}
BENCHMARK(BM_fdst_vector)->Name("fdst_4x4/vector");
BENCHMARK(BM_fdst_scalar)->Name("fdst_4x4/scalar");

// Second stage only: direct against butterfly, vector and scalar.
void BM_stage2(benchmark::State& st) {
  Data& d = data();
  // The second argument picks the variant: 0 direct vector, 1 butterfly vector, 2 direct scalar, 3
  // butterfly scalar. The vector variants treat any size but 16 as 32, so {32, 1} runs
  // fdct_32x32_stage2_butterfly.
  const int n = int(st.range(0)), kind = int(st.range(1));
  for (auto _ : st) {
    if (kind == 0) (n == 16 ? fdct_16x16_stage2 : fdct_32x32_stage2)(d.stage1, d.coef);
    else if (kind == 1) (n == 16 ? fdct_16x16_stage2_butterfly : fdct_32x32_stage2_butterfly)(d.stage1, d.coef);
    else if (kind == 2) fdct_stage2_scalar(n, d.stage1, d.coef);
    else fdct_stage2_butterfly_scalar(n, d.stage1, d.coef);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_stage2)->Name("fdct_stage2/direct_vector")->Args({16, 0})->Args({32, 0});
BENCHMARK(BM_stage2)->Name("fdct_stage2/butterfly_vector")->Args({16, 1})->Args({32, 1});
BENCHMARK(BM_stage2)->Name("fdct_stage2/direct_scalar")->Args({16, 2})->Args({32, 2});
BENCHMARK(BM_stage2)->Name("fdct_stage2/butterfly_scalar")->Args({16, 3})->Args({32, 3});

void BM_quant(benchmark::State& st) {
  Data& d = data();
  const int n = int(st.range(0));
  // A second argument of 0 selects the vector kernel, 1 the scalar one; the registrations below
  // rely on this.
  const bool vec = st.range(1) == 0;
  // Looked up before the loop, so that the table selection is not part of the measured time.
  const int16_t* qm = quant_matrix_for(&select_quant_tables(0)->quant_matrices, log2_of(n), true, 3);
  using QuantFn = int32_t (*)(int16_t*, int16_t*, const int16_t*, int32_t, uint32_t, int32_t);
  // Ordered by log2 of the size, starting at 4x4; a 16x16 block has log2 4 and uses entry 2.
  const QuantFn fns[4] = {quant_4x4, quant_8x8, quant_16x16, quant_32x32};
  for (auto _ : st) {
    // The quantiser takes its coefficients through a non-const pointer, so they are loaded afresh
    // for each iteration. This copy is timed in both variants: 256 values for a 16x16 block.
    for (int i = 0; i < n * n; ++i) d.coef[i] = d.stage1[i];
    int32_t s = vec ? fns[log2_of(n) - 2](d.coef, d.out, qm, n, 22, 171 << 13)
                    : quant_scalar(n, d.coef, d.out, qm, n, 22, 171 << 13);
    // Uses the returned value, so the call cannot be discarded as having no effect.
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_quant)->Name("quant/vector")->Args({4, 0})->Args({8, 0})->Args({16, 0})->Args({32, 0});
BENCHMARK(BM_quant)->Name("quant/scalar")->Args({4, 1})->Args({8, 1})->Args({16, 1})->Args({32, 1});

void BM_dequant(benchmark::State& st) {
  Data& d = data();
  const int n = int(st.range(0));
  const bool vec = st.range(1) == 0;
  const int16_t* w = quant_matrix_for(&select_quant_tables(0)->dequant_matrices, log2_of(n), true, 3);
  using DequantFn = void (*)(int16_t*, const int16_t*, uint32_t);
  const DequantFn fns[4] = {dequant_4x4_shr, dequant_8x8_shr, dequant_16x16_shr, dequant_32x32_shr};
  for (auto _ : st) {
    // Dequantisation works in place on coef. Without this reload the second iteration would scale
    // the first one's output instead of the levels.
    for (int i = 0; i < n * n; ++i) d.coef[i] = d.levels[i];
    if (vec) fns[log2_of(n) - 2](d.coef, w, 2); else dequant_shr_scalar(n, d.coef, w, 2);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_dequant)->Name("dequant_shr/vector")->Args({4, 0})->Args({8, 0})->Args({16, 0})->Args({32, 0});
BENCHMARK(BM_dequant)->Name("dequant_shr/scalar")->Args({4, 1})->Args({8, 1})->Args({16, 1})->Args({32, 1});

void BM_inverse(benchmark::State& st) {
  Data& d = data();
  const int n = int(st.range(0));
  const bool vec = st.range(1) == 0;
  // Levels times 50 give coefficients from -1000 to 1000. Filling once is enough because the
  // inverse takes them as const and writes to rec, so every iteration sees the same input.
  for (int i = 0; i < 1024; ++i) d.coef[i] = int16_t(d.levels[i] * 50);
  using InvFn = void (*)(const int16_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
  const InvFn fns[4] = {idct_4x4_add, idct_8x8_add, idct_16x16_add, idct_32x32_add};
  for (auto _ : st) {
    if (vec) fns[log2_of(n) - 2](d.coef, d.pred, d.rec, kStride, kStride);
    else idct_add_scalar(n, d.coef, d.pred, d.rec, kStride, kStride);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_inverse)->Name("idct_add/vector")->Args({4, 0})->Args({8, 0})->Args({16, 0})->Args({32, 0});
BENCHMARK(BM_inverse)->Name("idct_add/scalar")->Args({4, 1})->Args({8, 1})->Args({16, 1})->Args({32, 1});

void BM_idst(benchmark::State& st) {
  Data& d = data();
  const bool vec = st.range(0) == 0;
  // A 4x4 block reads only the first 16 coefficients, so only those are set.
  for (int i = 0; i < 16; ++i) d.coef[i] = int16_t(d.levels[i] * 50);
  for (auto _ : st) {
    if (vec) idst_4x4_add(d.coef, d.pred, d.rec, kStride, kStride);
    else idst_4x4_add_scalar(d.coef, d.pred, d.rec, kStride, kStride);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_idst)->Name("idst_4x4_add/vector")->Arg(0);
BENCHMARK(BM_idst)->Name("idst_4x4_add/scalar")->Arg(1);

// A whole TU (forward, quantise, dequantise, inverse) at QP 22 and 37.
void BM_tu(benchmark::State& st) {
  Data& d = data();
  const int n = int(st.range(0));
  // The QP state is prepared once per run, outside the loop; the context below keeps a pointer to
  // it, so it must outlive the loop.
  QpLambdaState qp{};
  invalidate_qp_lambda_state(&qp);
  set_qp_lambda_state(&qp, int(st.range(1)), 1.0, 0);
  // Scratch handed to the coder through the context. Being static, it is reused by every size and
  // QP.
  alignas(16) static int16_t coef[1024], stage1[1024];
  TuCodingContext ctx{&qp, select_quant_tables(0), 0, coef, stage1};
  for (auto _ : st)
    benchmark::DoNotOptimize(code_tu_luma_inter(&ctx, d.src, d.pred, d.rec, d.out, kStride, kStride, kStride, n, n, nullptr));
}
// Registers each size with each QP, eight runs in all; the run {32, 37} reads 32 as range(0) and
// 37 as range(1).
BENCHMARK(BM_tu)->Name("code_tu_luma_inter")->ArgsProduct({{4, 8, 16, 32}, {22, 37}});

}  // namespace
