// Throughput of the arithmetic coder and of the rate estimator, per bin and
// per transform block, writer against estimator.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cabac_estimator.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"
#include "bitstream/residual_writer.h"
#include "tests/support/cabac_params.h"

using namespace zbhevc;
using zbhevc_test::cabac_params;

namespace {

struct BinSet {
  std::vector<uint8_t> ctx, bin;
  explicit BinSet(size_t n) : ctx(n), bin(n) {
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) {
      ctx[i] = uint8_t(rng() % kCabacContextCount);
      bin[i] = uint8_t((rng() % 100) < 20);  // skewed, as real syntax is
    }
  }
};

void BM_WriterRegularBins(benchmark::State& state) {
  const CtuWriteParams p = cabac_params(SliceType::kI, 27);
  BinSet bins(1 << 16);
  CabacByteBuffer buffer;
  cabac_byte_buffer_init(&buffer, 1 << 20);
  CabacWriter w;
  for (auto _ : state) {
    cabac_writer_start(&p, &w, &buffer, 0);
    init_cabac_contexts(&p, &w, 0);
    for (size_t i = 0; i < bins.ctx.size(); ++i) cabac_encode_bin(&w, bins.ctx[i], bins.bin[i]);
    cabac_encode_flush(&w);
    benchmark::DoNotOptimize(w.write_ptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(bins.ctx.size()));
  cabac_byte_buffer_free(&buffer);
}
BENCHMARK(BM_WriterRegularBins);

void BM_EstimatorRegularBins(benchmark::State& state) {
  const CtuWriteParams p = cabac_params(SliceType::kI, 27);
  BinSet bins(1 << 16);
  CabacWriter e;
  std::memset(&e, 0, sizeof(e));
  cabac_writer_start(&p, &e, nullptr, 0);
  for (auto _ : state) {
    init_cabac_contexts(&p, &e, 0);
    for (size_t i = 0; i < bins.ctx.size(); ++i) CabacEstimateSink::bin(&e, bins.ctx[i], bins.bin[i]);
    benchmark::DoNotOptimize(e.estimated_bits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(bins.ctx.size()));
}
BENCHMARK(BM_EstimatorRegularBins);

void BM_WriterBypassBits(benchmark::State& state) {
  const CtuWriteParams p = cabac_params(SliceType::kI, 27);
  CabacByteBuffer buffer;
  cabac_byte_buffer_init(&buffer, 1 << 20);
  CabacWriter w;
  std::mt19937 rng(3);
  std::vector<uint32_t> values(1 << 14);
  for (uint32_t& v : values) v = rng() & 0xFF;
  for (auto _ : state) {
    cabac_writer_start(&p, &w, &buffer, 0);
    for (uint32_t v : values) cabac_encode_bypass_bits(&w, v, 8);
    cabac_encode_flush(&w);
    benchmark::DoNotOptimize(w.write_ptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()) * 8);
  cabac_byte_buffer_free(&buffer);
}
BENCHMARK(BM_WriterBypassBits);

// residual_coding() of 16x16 luma blocks, dense (range(0) = 1: levels in
// most low-frequency positions) or sparse (a few levels): writer vs estimator.
template <class Sink>
void residual_bench(benchmark::State& state) {
  const bool dense = state.range(0) != 0;
  const CtuWriteParams p = cabac_params(SliceType::kI, 27);
  CtuSyntaxRecord ctu;
  alloc_ctu_syntax_record(&ctu, 6);
  std::vector<int16_t> coeff(64 * 64, 0);
  std::mt19937 rng(11);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (dense ? int(rng() % 32) > x + y : rng() % 48 == 0) coeff[size_t(y * 64 + x)] = int16_t(int(rng() % 9) - 4);
  coeff[0] = 25;
  CabacByteBuffer buffer;
  cabac_byte_buffer_init(&buffer, 1 << 22);
  CabacWriter w;
  std::memset(&w, 0, sizeof(w));
  for (auto _ : state) {
    cabac_writer_start(&p, &w, &buffer, 0);
    init_cabac_contexts(&p, &w, 0);
    cabac_writer_bind_ctu(&w, &ctu, coeff.data(), nullptr, nullptr);
    for (int i = 0; i < 64; ++i) code_residual_coding<Sink>(&w, coeff.data(), 64, 4, 0, 0);
    benchmark::DoNotOptimize(w.estimated_bits);
    benchmark::DoNotOptimize(w.write_ptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 64);
  cabac_byte_buffer_free(&buffer);
  free_ctu_syntax_record(&ctu);
}

void BM_ResidualWrite16x16(benchmark::State& state) { residual_bench<CabacWriteSink>(state); }
void BM_ResidualEstimate16x16(benchmark::State& state) { residual_bench<CabacEstimateSink>(state); }
BENCHMARK(BM_ResidualWrite16x16)->Arg(0)->Arg(1);
BENCHMARK(BM_ResidualEstimate16x16)->Arg(0)->Arg(1);

}  // namespace
