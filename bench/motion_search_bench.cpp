// The block motion search over a textured reference: one search per
// iteration, for the block widths of the inter decision, with SATD (range 1:
// 0) or SAD-only (1) refinement. The source is the reference moved by a
// quarter-sample vector a few samples away from the start candidate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/motion_search.h"
#include "kernels/interpolation.h"

using namespace zbhevc;

namespace {

constexpr int kWidth = 512, kHeight = 256, kBorder = 80;
constexpr int kStride = kWidth + 2 * kBorder, kRows = kHeight + 2 * kBorder;

struct Reference {
  std::vector<std::vector<uint8_t>> planes =
      std::vector<std::vector<uint8_t>>(16, std::vector<uint8_t>(size_t(kStride) * kRows + 64));
  std::vector<std::vector<int16_t>> tmp =
      std::vector<std::vector<int16_t>>(4, std::vector<int16_t>(size_t(kStride) * kRows + 64));
  const uint8_t* pointers[16];

  Reference() {
    uint8_t* p0 = planes[0].data();
    for (int y = -kBorder; y < kHeight + kBorder; ++y)
      for (int x = -kBorder; x < kWidth + kBorder; ++x) {
        const int cx = std::min(std::max(x, 0), kWidth - 1), cy = std::min(std::max(y, 0), kHeight - 1);
        const double v = 128.0 + 70.0 * std::sin(cx / 9.0) * std::cos(cy / 11.0) + 40.0 * std::sin((cx + cy) / 23.0);
        p0[(y + kBorder) * kStride + x + kBorder] = uint8_t(std::lround(v));
      }
    uint8_t* out[16];
    int16_t* t[4];
    for (int i = 0; i < 16; ++i) out[i] = planes[size_t(i)].data();
    for (int i = 0; i < 4; ++i) t[i] = tmp[size_t(i)].data();
    build_quarter_planes_horizontal(out, t, kStride, 1, kRows - 1);
    build_quarter_planes_vertical(out, t, kStride, 4, kRows - 5);
    for (int i = 0; i < 16; ++i) pointers[i] = out[i];
  }
};

const Reference& reference() {
  static const Reference r;
  return r;
}

void BM_SearchMotionVector(benchmark::State& st) {
  const int size = int(st.range(0));
  const uint8_t sad_only = uint8_t(st.range(1));
  const Reference& ref = reference();
  static const std::unique_ptr<MvCostTables> tables = [] {
    auto t = std::make_unique<MvCostTables>();
    build_mv_cost_tables(t.get());
    return t;
  }();
  const int x = 192, y = 64;
  const MotionVector shift{4 * 5 + 1, -4 * 3 - 2};
  // The source picture holds the reference at the shift over the block.
  alignas(16) static uint8_t source[kHeight][kWidth];
  const uint8_t* match = ref.pointers[(shift.y & 3) * 4 + (shift.x & 3)] + (y + (shift.y >> 2) + kBorder) * kStride +
                         x + (shift.x >> 2) + kBorder;
  for (int r = 0; r < size; ++r) std::memcpy(&source[y + r][x], match + r * kStride, size_t(size));

  MotionSearchContext ctx;
  init_motion_search_context(&ctx);
  bind_motion_search_picture(&ctx, kWidth, kStride, tables.get(), sad_only);
  set_motion_search_params(&ctx, 2048, 2048, 2048, 16, kInterHalfIterations, kInterQuarterIterations);
  set_motion_search_lambda(&ctx, motion_lambda_for_qp(32));
  set_motion_search_window(&ctx, kWidth + 2 * kBorder, kHeight + 2 * kBorder, x, y, 64);
  set_motion_search_ref_planes(&ctx, ref.pointers);
  set_motion_search_block(&ctx, &source[y][x], x, y);
  const MotionVector candidates[2] = {{0, 0}, {8, -4}};
  MotionVector mv{};
  int32_t rate = 0;
  uint8_t index = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(search_motion_vector(&ctx, &rate, &mv, &index, candidates, 2, size, size));
    benchmark::ClobberMemory();
  }
  // Small blocks at this lambda may prefer a vector nearer the predictors.
  st.counters["found_shift"] = mv.x == shift.x && mv.y == shift.y ? 1 : 0;
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_SearchMotionVector)->ArgsProduct({{8, 16, 32, 64}, {0, 1}});

}  // namespace
