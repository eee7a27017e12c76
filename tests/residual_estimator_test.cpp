// The estimating residual_coding() against the writer's syntax code priced
// over the estimator sink: on random blocks of every TB shape the encoder
// codes, both must add the same cost, leave every context in the same state
// and end with the same greater-1 state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cabac_estimator.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/residual_writer.h"
#include "support/cabac_context_name.h"
#include "support/cabac_params.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

struct TbShape {
  int log2_size;
  int c_idx;
  int scan_idx;
};

// Every TB shape and scan the syntax allows: mode-dependent scans only for
// luma 4x4 and 8x8 and chroma 4x4.
constexpr TbShape kShapes[] = {
    {.log2_size = 2, .c_idx = 0, .scan_idx = 0}, {.log2_size = 2, .c_idx = 0, .scan_idx = 1},
    {.log2_size = 2, .c_idx = 0, .scan_idx = 2}, {.log2_size = 3, .c_idx = 0, .scan_idx = 0},
    {.log2_size = 3, .c_idx = 0, .scan_idx = 1}, {.log2_size = 3, .c_idx = 0, .scan_idx = 2},
    {.log2_size = 4, .c_idx = 0, .scan_idx = 0}, {.log2_size = 5, .c_idx = 0, .scan_idx = 0},
    {.log2_size = 2, .c_idx = 1, .scan_idx = 0}, {.log2_size = 2, .c_idx = 2, .scan_idx = 1},
    {.log2_size = 2, .c_idx = 1, .scan_idx = 2}, {.log2_size = 3, .c_idx = 2, .scan_idx = 0},
    {.log2_size = 4, .c_idx = 1, .scan_idx = 0},
};

// Level patterns that reach the different branches of the syntax.
enum class Pattern {
  kSparse,       // a few small levels anywhere
  kDense,        // most low-frequency positions, mixed magnitudes
  kHuge,         // magnitudes up to the int16 limits: long escape codes
  kDcOnly,       // last position (0, 0)
  kCornerOnly,   // the last position at the far corner, nothing else
  kOnePerBlock,  // one level at position 0 of each sub-block: inferred DC flags
  kFull,         // every level nonzero: nine and more per sub-block
  kSmallDense,   // magnitudes 1 to 3 nearly everywhere: long greater-1 runs on each context
  kNearEscape,   // magnitudes about the largest one priced from a table (63) and beyond
  kCount,
};

const char* pattern_name(Pattern p) {
  static const char* const kNames[] = {"sparse",        "dense", "huge",        "dc-only",    "corner-only",
                                       "one-per-block", "full",  "small-dense", "near-escape"};
  return kNames[int(p)];
}

void fill(std::mt19937* rng, Pattern p, int size, int16_t* tb, int stride) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(*rng); };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int v = 0;
      switch (p) {
        case Pattern::kSparse:
          v = pick(0, 11) == 0 ? pick(-3, 3) : 0;
          break;
        case Pattern::kDense:
          v = pick(0, 2 * size) > x + y ? pick(-30, 30) : 0;
          break;
        case Pattern::kHuge:
          v = pick(0, 3) == 0 ? pick(-32768, 32767) : pick(-2, 2);
          break;
        case Pattern::kOnePerBlock:
          v = (x % 4 == 0 && y % 4 == 0 && pick(0, 1)) ? pick(-4, 4) : 0;
          break;
        case Pattern::kFull:
          v = pick(1, 40) * (pick(0, 1) ? 1 : -1);
          break;
        case Pattern::kSmallDense:
          v = pick(0, 7) ? pick(1, 3) * (pick(0, 1) ? 1 : -1) : 0;
          break;
        case Pattern::kNearEscape:
          v = pick(0, 1) ? pick(55, 70) * (pick(0, 1) ? 1 : -1) : pick(-3, 3);
          break;
        default:
          break;
      }
      tb[y * stride + x] = int16_t(v);
    }
  if (p == Pattern::kDcOnly)
    tb[0] = int16_t(pick(1, 300) * (pick(0, 1) ? 1 : -1));
  else if (p == Pattern::kCornerOnly)
    tb[(size - 1) * stride + size - 1] = int16_t(pick(-5, 5) | 1);
  else
    tb[pick(0, size - 1) * stride + pick(0, size - 1)] |= 1;  // coded block flag 1
}

// Valid context states, skewed and equiprobable alike (low byte 0 is never
// reached by a regular bin).
void random_contexts(std::mt19937* rng, CabacContextStates* s) {
  for (uint16_t& st : s->state) st = uint16_t((((*rng)() & 1) << 8) | (1 + (*rng)() % 63));
}

TEST(ResidualEstimator, EqualsWriterSyntaxPricedOnRandomBlocks) {
  std::mt19937 rng(2026);
  constexpr int kStride = 64;
  // The TB sits inside a plane of nonzero guard levels: reading outside the
  // block would change the result.
  std::vector<int16_t> plane(size_t(kStride) * 48);
  for (const TbShape& shape : kShapes)
    for (int hiding = 0; hiding < 2; ++hiding)
      for (int p = 0; p < int(Pattern::kCount); ++p)
        for (int round = 0; round < 12; ++round) {
          CtuWriteParams params = cabac_params(SliceType::kB, 32);
          params.sign_data_hiding_enabled_flag = uint8_t(hiding);
          for (int16_t& v : plane) v = int16_t(int(rng() % 7) - 3);
          int16_t* tb = plane.data() + 8 * kStride + 12;
          const int size = 1 << shape.log2_size;
          fill(&rng, Pattern(p), size, tb, kStride);
          CabacWriter reference;
          std::memset(&reference, 0, sizeof(reference));
          cabac_writer_start(&params, &reference, nullptr, 0);
          random_contexts(&rng, &reference.contexts);
          reference.estimated_bits = rng() & 0x7FFF;
          reference.greater1_ctx = int32_t(rng() % 4);
          reference.last_greater1_flag = int32_t(rng() % 2);
          CabacWriter fast = reference;
          code_residual_coding<CabacEstimateSink>(&reference, tb, kStride, shape.log2_size, shape.c_idx,
                                                  shape.scan_idx);
          estimate_residual_coding(&fast, tb, kStride, shape.log2_size, shape.c_idx, shape.scan_idx);
          SCOPED_TRACE(::testing::Message()
                       << size << "x" << size << " cIdx " << shape.c_idx << " scanIdx " << shape.scan_idx
                       << " sign hiding " << hiding << " " << pattern_name(Pattern(p)) << " round " << round);
          ASSERT_EQ(fast.estimated_bits, reference.estimated_bits);
          for (int i = 0; i < kCabacContextCount; ++i)
            ASSERT_EQ(fast.contexts.state[i], reference.contexts.state[i]) << cabac_context_name(i);
          ASSERT_EQ(fast.greater1_ctx, reference.greater1_ctx);
          ASSERT_EQ(fast.last_greater1_flag, reference.last_greater1_flag);
        }
}

}  // namespace
