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

// The fixed seed gives the writer and estimator benchmarks the same contexts and bins, so their
// rates can be compared.
struct BinSet {
  std::vector<uint8_t> ctx, bin;
  explicit BinSet(size_t n) : ctx(n), bin(n) {
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) {
      ctx[i] = uint8_t(rng() % kCabacContextCount);
      // About one bin in five is 1.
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
    // Every pass restarts the writer on the same buffer and resets the contexts, so passes do
    // equal work and output does not pile up.
    cabac_writer_start(&p, &w, &buffer, 0);
    init_cabac_contexts(&p, &w, 0);
    for (size_t i = 0; i < bins.ctx.size(); ++i) cabac_encode_bin(&w, bins.ctx[i], bins.bin[i]);
    cabac_encode_flush(&w);
    benchmark::DoNotOptimize(w.write_ptr);
  }
  // Items are bins, 65536 a pass; the flush is timed with them.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(bins.ctx.size()));
  cabac_byte_buffer_free(&buffer);
}
BENCHMARK(BM_WriterRegularBins);

void BM_EstimatorRegularBins(benchmark::State& state) {
  const CtuWriteParams p = cabac_params(SliceType::kI, 27);
  BinSet bins(1 << 16);
  CabacWriter e;
  std::memset(&e, 0, sizeof(e));
  // Started once, without a byte buffer, because this loop only sums estimated bits. The contexts
  // are still reset in each pass, as coding bins adapts them.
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
  // Masked to 8 bits to match the length passed with each value below.
  for (uint32_t& v : values) v = rng() & 0xFF;
  for (auto _ : state) {
    // No context setup here: bypass bins are coded without context models.
    cabac_writer_start(&p, &w, &buffer, 0);
    for (uint32_t v : values) cabac_encode_bypass_bits(&w, v, 8);
    cabac_encode_flush(&w);
    benchmark::DoNotOptimize(w.write_ptr);
  }
  // Each value counts as 8 bins, so a pass is 16384 * 8 = 131072 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()) * 8);
  cabac_byte_buffer_free(&buffer);
}
BENCHMARK(BM_WriterBypassBits);

// residual_coding() of luma blocks of log2 size range(1), dense (range(0) = 1:
// levels in most low-frequency positions) or sparse (a few levels, most of
// them 1): the writer, the writer's syntax priced over the estimator sink,
// and the estimating twin that the decisions use. 64 different blocks of
// every size tile a plane of stride 64, so no branch history repeats within
// a pass.
struct ResidualBlocks {
  static constexpr int kStride = 64;
  static constexpr int kCount = 64;
  std::vector<int16_t> coeff = std::vector<int16_t>(kCount * 32 * 32, 0);  // room for 64 blocks of 32x32
  // These point into coeff, which must not be resized afterwards; a copy of the struct would still
  // point into the original's storage.
  std::vector<const int16_t*> blocks;
  ResidualBlocks(bool dense, int size) {
    std::mt19937 rng(11);
    const int per_row = kStride / size;
    for (int b = 0; b < kCount; ++b) {
      // Blocks are laid out left to right, then down. At size 16 there are 4 per row, so block 5
      // starts at 1 * 16 * 64 + 16 = 1040. At size 32 the 64 blocks fill the plane exactly.
      int16_t* block = coeff.data() + (b / per_row) * size * kStride + (b % per_row) * size;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          // Levels thin out away from the origin. For a dense 4x4 block the chance falls from 7 in
          // 8 at (0, 0) to 1 in 8 at (3, 3); for a sparse one from 1 in 8 to 1 in 32.
          const bool nonzero = dense ? int(rng() % uint32_t(2 * size)) > x + y : rng() % uint32_t(8 + 4 * (x + y)) == 0;
          // Three quarters of the magnitudes are 1; the rest are drawn from 1 to 24 when dense and
          // 1 to 4 when sparse.
          const int magnitude = rng() % 4 ? 1 : 1 + int(rng() % (dense ? 24 : 4));
          block[y * kStride + x] = int16_t(nonzero ? (rng() % 2 ? magnitude : -magnitude) : 0);
        }
      // Forces a nonzero first level, so no block is empty: residual_coding() has to find a last
      // significant coefficient.
      block[0] = int16_t(1 + rng() % 20);
      blocks.push_back(block);
    }
  }
};

// Runs one coding callable over all blocks with identical setup, so the three benchmarks differ
// only in that call. Taking the callable as a template type lets it be inlined.
template <class Code>
void residual_bench(benchmark::State& state, Code code) {
  const int log2_size = int(state.range(1));
  const ResidualBlocks blocks(state.range(0) != 0, 1 << log2_size);
  const CtuWriteParams p = cabac_params(SliceType::kI, 27);
  CtuSyntaxRecord ctu;
  alloc_ctu_syntax_record(&ctu, 6);
  CabacByteBuffer buffer;
  cabac_byte_buffer_init(&buffer, 1 << 22);
  CabacWriter w;
  std::memset(&w, 0, sizeof(w));
  for (auto _ : state) {
    cabac_writer_start(&p, &w, &buffer, 0);
    init_cabac_contexts(&p, &w, 0);
    // Bound again in every pass, after the writer has been restarted.
    cabac_writer_bind_ctu(&w, &ctu, blocks.coeff.data(), nullptr, nullptr);
    for (const int16_t* block : blocks.blocks) code(&w, block, ResidualBlocks::kStride, log2_size);
    // Both results are kept alive because the loop serves writing as well as estimating callables.
    benchmark::DoNotOptimize(w.estimated_bits);
    benchmark::DoNotOptimize(w.write_ptr);
  }
  // Items are blocks, not bins or coefficients, so rates of different sizes are not directly
  // comparable.
  state.SetItemsProcessed(int64_t(state.iterations()) * ResidualBlocks::kCount);
  cabac_byte_buffer_free(&buffer);
  free_ctu_syntax_record(&ctu);
}

void BM_ResidualWrite(benchmark::State& state) {
  residual_bench(state, [](CabacWriter* w, const int16_t* c, int stride, int log2) {
    code_residual_coding<CabacWriteSink>(w, c, stride, log2, 0, 0);
  });
}
void BM_ResidualWriterSyntaxEstimate(benchmark::State& state) {
  residual_bench(state, [](CabacWriter* w, const int16_t* c, int stride, int log2) {
    code_residual_coding<CabacEstimateSink>(w, c, stride, log2, 0, 0);
  });
}
void BM_ResidualEstimate(benchmark::State& state) {
  residual_bench(state, [](CabacWriter* w, const int16_t* c, int stride, int log2) {
    estimate_residual_coding(w, c, stride, log2, 0, 0);
  });
}
// {dense, log2 size}
#define ZBHEVC_RESIDUAL_ARGS ArgsProduct({{0, 1}, {2, 3, 4, 5}})
// The product gives eight runs per benchmark, sparse and dense for sizes 4x4 to 32x32.
BENCHMARK(BM_ResidualWrite)->ZBHEVC_RESIDUAL_ARGS;
BENCHMARK(BM_ResidualWriterSyntaxEstimate)->ZBHEVC_RESIDUAL_ARGS;
BENCHMARK(BM_ResidualEstimate)->ZBHEVC_RESIDUAL_ARGS;
#undef ZBHEVC_RESIDUAL_ARGS

}  // namespace
