// Time of the merge evaluation of one prediction unit and of the inter
// decision of one CU and of one whole CTU of a P or B slice, on a textured
// picture whose reference is the same texture moved by a few samples.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/cu_quadtree.h"
#include "analysis/inter_candidates.h"
#include "analysis/inter_cu_decision.h"
#include "support/inter_cu_fixture.h"

using namespace zbhevc;

namespace {

// Times inter decisions at three depths: the merge step of one prediction unit, one 32x32 CU, and
// a whole CTU. The three share a fixture built from slice type, QP and the fast flag, and set it
// up outside the timed loop. Inside the loop they redo what a decision consumes, such as the
// neighbours, the CU's estimator or the CTU state, so that iterations start alike. Here the 32x32
// candidate is cut down to one 2Nx2N unit of the requested size at the CU's origin.
void BM_MergeEvaluation(benchmark::State& state) {
  InterCuFixture b(state.range(0) ? SliceType::kB : SliceType::kP, 32, uint8_t(state.range(2)));
  const int size = int(state.range(1));
  CuCandidate* cu = b.first_32x32();
  cu->size = uint8_t(size);
  cu->part_mode = PART_2Nx2N;
  cu->pu_count = 1;
  cu->pu_width[0] = cu->pu_height[0] = uint8_t(size);
  cu->pu_x[0] = cu->pu_y[0] = 0;
  InterSearchContext* ctx = b.inter.get();
  for (auto _ : state) {
    // Neighbours and the merge list are derived again in each iteration, so the time covers list
    // building as well as the evaluation.
    SpatialNeighbours nb;
    derive_spatial_neighbours(ctx, &nb, cu, 0);
    int best = 0;
    if (state.range(0)) {
      build_merge_list_b(ctx, ctx->merge_mv, ctx->merge_ref_idx, cu, 0, &nb);
      benchmark::DoNotOptimize(eval_merge_candidates_b(ctx, &best, cu, 0, ctx->merge_mv, ctx->merge_ref_idx));
    } else {
      // A P slice has a single reference list, so the entry 0 arrays are passed, where the B path
      // hands over both lists.
      build_merge_list_p(ctx, ctx->merge_mv[0], ctx->merge_ref_idx[0], cu, 0, &nb);
      benchmark::DoNotOptimize(eval_merge_candidates_p(ctx, &best, cu, 0, ctx->merge_mv[0], ctx->merge_ref_idx[0]));
    }
  }
  state.SetLabel(std::string(state.range(0) ? "B" : "P") + (state.range(2) ? " SAD" : " SATD"));
}

void BM_InterCuDecision(benchmark::State& state) {
  InterCuFixture b(state.range(0) ? SliceType::kB : SliceType::kP, int(state.range(1)), uint8_t(state.range(2)));
  CuCandidate* cu = b.first_32x32();
  // The decision works on the CU's own estimator. The saved copy is put back before each run, so
  // that contexts and bit counts left by one run do not feed the next.
  const CabacEstimator entry = cu->estimator;
  for (auto _ : state) {
    cu->estimator = entry;
    cu->cu_skip_flag = 0;
    if (state.range(2)) {
      if (state.range(0))
        decide_inter_cu_b_fast(b.inter.get(), cu);
      else
        decide_inter_cu_p_fast(b.inter.get(), cu);
      // The fast call's result is not taken from a return value, so a field of the CU is kept
      // alive instead.
      benchmark::DoNotOptimize(cu->pred_luma[0]);
    } else {
      benchmark::DoNotOptimize(state.range(0) ? decide_inter_cu_b(b.inter.get(), cu)
                                              : decide_inter_cu_p(b.inter.get(), cu));
    }
  }
  state.SetLabel(std::string(state.range(0) ? "B 32x32" : "P 32x32") + (state.range(2) ? " fast" : " full"));
}

void BM_InterCtuDecision(benchmark::State& state) {
  InterCuFixture b(state.range(0) ? SliceType::kB : SliceType::kP, int(state.range(1)), uint8_t(state.range(2)));
  for (auto _ : state) {
    // prepare() runs inside the timed loop, so its cost is part of the CTU figure.
    b.prepare();
    benchmark::DoNotOptimize(decide_coding_quadtree(b.w.get(), b.intra.get(), b.inter.get(), 0));
  }
  state.SetLabel(std::string(state.range(0) ? "B" : "P") + (state.range(2) ? " fast" : " full"));
}

}  // namespace

// Runs 2 * 3 * 2 = 12 combinations; the argument order has to match the state.range() indices used
// in the body.
BENCHMARK(BM_MergeEvaluation)
    ->ArgNames({"b", "size", "fast"})
    ->ArgsProduct({{0, 1}, {8, 16, 32}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterCuDecision)
    ->ArgNames({"b", "qp", "fast"})
    ->ArgsProduct({{0, 1}, {22, 37}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterCtuDecision)
    ->ArgNames({"b", "qp", "fast"})
    ->ArgsProduct({{0, 1}, {22, 37}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
