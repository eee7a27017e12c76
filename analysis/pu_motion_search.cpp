/*
 * Decides how one PU is inter predicted, working through the shared search context. The entry
 * points for P and B first derive the predictor and merge lists into the context, then price the
 * merge candidates, and search for a vector only when merging is not already cheap. A list search
 * leaves its rate and cost in the context and its vector in the candidate, where the bi-prediction
 * choice picks them up, so both lists must be searched for the same PU before that choice. The
 * searches overwrite candidate fields even when merging wins, hence the merge result is stored
 * last.
 */
#include "analysis/pu_motion_search.h"

#include <algorithm>
#include <cstring>

#include "analysis/cu_decision_records.h"
#include "analysis/inter_candidates.h"

namespace zbhevc {

namespace {

// Two AMVP vectors, the zero vector and the CTU seed take at most four places, so at least five
// remain for merge vectors.
constexpr int kMaxStartCandidates = 9;

// Merge costs up to this are taken without a search (P: above it a search
// runs; B: from it).
constexpr uint32_t kMergeGoodEnough = 10;

// Gathers start vectors, runs the search on one list and records the winner. The AMVP predictors
// lead the start list in their own order, and the returned mvp index is applied to amvp, so they
// must keep the first two places even when equal.
int32_t search_list(InterSearchContext* ctx, CuCandidate* cu, int pu, int list) {
  const uint32_t* amvp = ctx->amvp[list];
  uint32_t start[kMaxStartCandidates];
  int n = 0;
  auto listed = [&](uint32_t v) { return std::find(start, start + n, v) != start + n; };
  start[n++] = amvp[0];
  start[n++] = amvp[1];
  if (amvp[0] != 0 && amvp[1] != 0) start[n++] = 0;
  if (list == 0 && cu->x == 0 && cu->y == 0) {
    // The CTU's first list-0 vector: the pre-analysis seed before the CTU's
    // first commit, afterwards what a larger CU of this CTU left there.
    uint32_t seed;
    std::memcpy(&seed, cu->ctu->mv_l0, 4);
    // A zero seed needs no place: zero is already listed, either as a predictor or by the step
    // above.
    if (seed != 0 && seed != amvp[0] && seed != amvp[1]) start[n++] = seed;
  }
  for (int i = 0; i < ctx->merge_candidate_count && n < kMaxStartCandidates; ++i) {
    // The result is stored with reference index 0, so merge vectors pointing to another picture
    // are no useful start.
    if (ctx->merge_ref_idx[list][i] != 0) continue;
    if (!listed(ctx->merge_mv[list][i])) start[n++] = ctx->merge_mv[list][i];
  }
  MotionVector candidates[kMaxStartCandidates];
  for (int i = 0; i < n; ++i) candidates[i] = unpack_mv(start[i]);

  const int x = int(cu->x) + cu->pu_x[pu], y = int(cu->y) + cu->pu_y[pu];
  const uint8_t* src = cu->src_luma + cu->pu_y[pu] * ctx->luma_width + cu->pu_x[pu];
  set_motion_search_block(&ctx->motion, src, cu->ctu_x + x, cu->ctu_y + y);
  if (ctx->slice_type == SliceType::kB) set_motion_search_ref_planes(&ctx->motion, ctx->planes[list]);
  // The merge evaluation of this PU measured some of the SATDs the
  // refinement needs; those of another block do not apply.
  const auto& known = ctx->merge_satd;
  // Stored SATDs hold only for the same source pointer, block size and reference plane. The last
  // test matters for P, where the planes are not bound here and must already be those of this
  // list.
  const bool same_block = known.source == src && known.width == cu->pu_width[pu] && known.height == cu->pu_height[pu] &&
                          known.plane[list] == ctx->planes[list][0] && ctx->motion.planes[0] == ctx->planes[list][0];
  set_motion_search_known_satd(&ctx->motion, known.entries[list], same_block ? known.count[list] : 0);
  int32_t rate = 0;
  MotionVector mv{};
  uint8_t mvp = 0;
  const int32_t cost =
      search_motion_vector(&ctx->motion, &rate, &mv, &mvp, candidates, n, cu->pu_width[pu], cu->pu_height[pu]);
  // Detach the entries so that a later search of another block cannot pick them up.
  set_motion_search_known_satd(&ctx->motion, nullptr, 0);
  ctx->mv_rate[list] = rate;
  ctx->search_cost[list] = cost;
  if (list == 0) {
    cu->mv_l0[pu] = pack_mv(mv);
    cu->mvp_l0[pu] = amvp[mvp];
    cu->mvp_l0_flag[pu] = mvp;
    cu->ref_idx_l0[pu] = 0;
  } else {
    cu->mv_l1[pu] = pack_mv(mv);
    cu->mvp_l1[pu] = amvp[mvp];
    cu->mvp_l1_flag[pu] = mvp;
    cu->ref_idx_l1[pu] = 0;
  }
  return cost;
}

// Neighbours, AMVP lists and (unless reused) the merge list of the PU.
void derive_pu_lists(InterSearchContext* ctx, CuCandidate* cu, int pu, MergeListUse merge) {
  SpatialNeighbours nb;
  derive_spatial_neighbours(ctx, &nb, cu, pu);
  const int lists = ctx->slice_type == SliceType::kB ? 2 : 1;
  for (int l = 0; l < lists; ++l) build_amvp_list(ctx, ctx->amvp[l], cu, &nb, pu, l);
  if (merge == MergeListUse::kReuse) return;
  // Removed only after the AMVP lists are built, so the neighbour still serves as a vector
  // predictor. Merging with it could give both halves the same motion, which 2Nx2N already covers.
  if (merge == MergeListUse::kBuildWithoutB1) nb.unit[kNbB1] = kNeighbourUnavailable;
  if (merge == MergeListUse::kBuildWithoutA1) nb.unit[kNbA1] = kNeighbourUnavailable;
  if (ctx->slice_type == SliceType::kB) {
    build_merge_list_b(ctx, ctx->merge_mv, ctx->merge_ref_idx, cu, pu, &nb);
  } else {
    build_merge_list_p(ctx, ctx->merge_mv[0], ctx->merge_ref_idx[0], cu, pu, &nb);
    std::memset(ctx->merge_ref_idx[1], kRefIdxUnused, sizeof(ctx->merge_ref_idx[1]));
  }
}

}  // namespace

int32_t search_pu_motion_p(InterSearchContext* ctx, CuCandidate* cu, int pu) { return search_list(ctx, cu, pu, 0); }

int32_t search_pu_motion_list(InterSearchContext* ctx, CuCandidate* cu, int pu, int list) {
  return search_list(ctx, cu, pu, list);
}

// Compares the costs left by the two list searches, then prices both vectors together. Ties keep
// the earlier choice: list 0 before list 1, and one list before bi-prediction. The unused list
// keeps its vector; only its reference index marks it unused.
int32_t choose_bi_prediction(InterSearchContext* ctx, CuCandidate* cu, int pu) {
  int32_t cost = ctx->search_cost[0];
  cu->inter_dir[pu] = 0;
  cu->ref_idx_l0[pu] = 0;
  cu->ref_idx_l1[pu] = kRefIdxUnused;
  if (ctx->search_cost[1] < cost) {
    cost = ctx->search_cost[1];
    cu->inter_dir[pu] = 1;
    cu->ref_idx_l0[pu] = kRefIdxUnused;
    cu->ref_idx_l1[pu] = 0;
  }
  const int w = cu->pu_width[pu], h = cu->pu_height[pu];
  // Only 8x4 and 4x8 sum to 12, and HEVC forbids bi-prediction for them; 8x8 gives 16 and is
  // tried.
  if (w + h != 12) {
    const int x = cu->ctu_x + int(cu->x) + cu->pu_x[pu], y = cu->ctu_y + int(cu->y) + cu->pu_y[pu];
    const uint8_t* src = cu->src_luma + cu->pu_y[pu] * ctx->luma_width + cu->pu_x[pu];
    // Summed in 64 bits so the additions cannot overflow. With rates 20 and 24 and distortion 300,
    // bi costs 344 and beats 350 but not 344.
    const int64_t bi =
        int64_t(ctx->mv_rate[0]) + ctx->mv_rate[1] +
        compute_pu_prediction_cost(ctx, src, ctx->luma_width, w, h, 2, cu->mv_l0[pu], cu->mv_l1[pu], x, y, !ctx->fast);
    if (bi < cost) {
      cost = int32_t(bi);
      cu->inter_dir[pu] = 2;
      cu->ref_idx_l0[pu] = 0;
      cu->ref_idx_l1[pu] = 0;
    }
  }
  return cost;
}

uint32_t decide_pu_p(InterSearchContext* ctx, CuCandidate* cu, int pu, MergeListUse merge) {
  derive_pu_lists(ctx, cu, pu, merge);
  int index = 0;
  const uint32_t merge_cost = eval_merge_candidates_p(ctx, &index, cu, pu, ctx->merge_mv[0], ctx->merge_ref_idx[0]);
  uint32_t kept = merge_cost;
  cu->merge_flag[pu] = 1;
  if (merge_cost > kMergeGoodEnough) {
    const int32_t search = search_pu_motion_p(ctx, cu, pu);
    if (uint32_t(search) < merge_cost) {
      cu->merge_flag[pu] = 0;
      kept = uint32_t(search);
    }
  }
  // Must follow the search, which has put its own vector in mv_l0 even if it lost.
  if (cu->merge_flag[pu]) {
    cu->merge_idx[pu] = uint8_t(index);
    cu->mv_l0[pu] = ctx->merge_mv[0][index];
  }
  cu->inter_dir[pu] = 0;
  cu->ref_idx_l0[pu] = 0;
  cu->ref_idx_l1[pu] = kRefIdxUnused;
  if (cu->part_mode == PART_2Nx2N) cu->best_inter_2nx2n_cost = kept;
  return kept;
}

uint32_t decide_pu_b(InterSearchContext* ctx, CuCandidate* cu, int pu, MergeListUse merge) {
  derive_pu_lists(ctx, cu, pu, merge);
  // Halves of a size 8 CU may not be bi-predicted, so the candidates are cut to list 0 before they
  // are priced.
  if (cu->size == 8 && cu->pu_count == 2) keep_list0_of_bi_merge_candidates(ctx->merge_ref_idx);
  int index = 0;
  const uint32_t merge_cost = eval_merge_candidates_b(ctx, &index, cu, pu, ctx->merge_mv, ctx->merge_ref_idx);
  uint32_t kept = merge_cost;
  cu->merge_flag[pu] = 1;
  if (merge_cost >= kMergeGoodEnough) {
    int32_t search;
    if (ctx->refs->list0_usable) {
      search_pu_motion_list(ctx, cu, pu, 0);
      search_pu_motion_list(ctx, cu, pu, 1);
      search = choose_bi_prediction(ctx, cu, pu);
    } else {
      search = search_pu_motion_list(ctx, cu, pu, 1);
      // The record's list-0 fields hold whatever this worker decided last,
      // possibly in another picture; the candidate comparisons read them,
      // so a list-1 PU carries none.
      cu->inter_dir[pu] = 1;
      cu->ref_idx_l0[pu] = kRefIdxUnused;
      cu->mv_l0[pu] = 0;
      cu->mvp_l0[pu] = 0;
      cu->mvp_l0_flag[pu] = 0;
    }
    // A tie keeps merge.
    if (uint32_t(search) < merge_cost) {
      cu->merge_flag[pu] = 0;
      kept = uint32_t(search);
    }
  }
  if (cu->merge_flag[pu]) store_merge_choice(ctx, cu, pu, index);
  if (cu->part_mode == PART_2Nx2N) cu->best_inter_2nx2n_cost = kept;
  return kept;
}

}  // namespace zbhevc
