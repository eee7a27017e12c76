// The TU coder (forward transform, quantiser, dequantiser, inverse
// transform) per block size and QP, at the process's kernel level.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/quant_tables.h"
#include "kernels/tu_coding.h"

using namespace zbhevc;

namespace {

constexpr int kStride = 64;

struct Data {
  alignas(16) uint8_t src[kStride * 32], pred[kStride * 32], rec[kStride * 32];
  alignas(16) int16_t out[1024];
  Data() {
    std::mt19937 rng(3);
    for (auto& v : src) v = uint8_t(rng());
    for (auto& v : pred) v = uint8_t(rng());
  }
};
Data& data() {
  static Data d;
  return d;
}

// A whole TU (forward, quantise, dequantise, inverse) at QP 22 and 37.
void BM_tu(benchmark::State& st) {
  Data& d = data();
  const int n = int(st.range(0));
  QpLambdaState qp{};
  invalidate_qp_lambda_state(&qp);
  set_qp_lambda_state(&qp, int(st.range(1)), 1.0, 0);
  alignas(16) static int16_t coef[1024], stage1[1024];
  TuCodingContext ctx{&qp, select_quant_tables(0), 0, coef, stage1};
  for (auto _ : st)
    benchmark::DoNotOptimize(
        code_tu_luma_inter(&ctx, d.src, d.pred, d.rec, d.out, kStride, kStride, kStride, n, n, nullptr));
}
BENCHMARK(BM_tu)->Name("code_tu_luma_inter")->ArgsProduct({{4, 8, 16, 32}, {22, 37}});

}  // namespace
