#include "analysis/inter_cu_decision.h"

#include <cstring>
#include <utility>

#include "analysis/cu_commit.h"
#include "analysis/cu_modes.h"
#include "analysis/inter_search_context.h"
#include "analysis/pu_motion_compensation.h"
#include "analysis/pu_motion_search.h"
#include "bitstream/cabac_estimator.h"

namespace zbhevc {

namespace {

// PU geometry of a shape in quarters of the CU size: width, height, x, y of
// PU 0 and PU 1.
struct ShapeLayout {
  uint8_t part_mode;
  uint8_t pu_count;
  uint8_t pu[2][4];
  MergeListUse second;  // how PU 1's merge list leaves out the neighbour inside PU 0
};

constexpr ShapeLayout kShapes[8] = {
    {PART_2Nx2N, 1, {{4, 4, 0, 0}, {0, 0, 0, 0}}, MergeListUse::kBuild},
    {PART_2NxN, 2, {{4, 2, 0, 0}, {4, 2, 0, 2}}, MergeListUse::kBuildWithoutB1},
    {PART_Nx2N, 2, {{2, 4, 0, 0}, {2, 4, 2, 0}}, MergeListUse::kBuildWithoutA1},
    {PART_NxN, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}}, MergeListUse::kBuild},
    {PART_2NxnU, 2, {{4, 1, 0, 0}, {4, 3, 0, 1}}, MergeListUse::kBuildWithoutB1},
    {PART_2NxnD, 2, {{4, 3, 0, 0}, {4, 1, 0, 3}}, MergeListUse::kBuildWithoutB1},
    {PART_nLx2N, 2, {{1, 4, 0, 0}, {3, 4, 1, 0}}, MergeListUse::kBuildWithoutA1},
    {PART_nRx2N, 2, {{3, 4, 0, 0}, {1, 4, 3, 0}}, MergeListUse::kBuildWithoutA1},
};

void set_shape(CuCandidate* cu, const ShapeLayout& s) {
  const int q = cu->size / 4;
  cu->part_mode = s.part_mode;
  cu->pu_count = s.pu_count;
  for (int i = 0; i < s.pu_count; ++i) {
    cu->pu_width[i] = uint8_t(s.pu[i][0] * q);
    cu->pu_height[i] = uint8_t(s.pu[i][1] * q);
    cu->pu_x[i] = uint8_t(s.pu[i][2] * q);
    cu->pu_y[i] = uint8_t(s.pu[i][3] * q);
  }
}

// Makes PU 0's motion visible to PU 1's derivation at PU 0's bottom-right
// unit, the only unit of PU 0 that PU 1's neighbours reach.
void publish_first_pu(const InterSearchContext* ctx, CuCandidate* cu) {
  CtuSyntaxRecord* r = cu->ctu;
  const int ux = (int(cu->x) + cu->pu_x[0] + cu->pu_width[0]) / 4 - 1;
  const int uy = (int(cu->y) + cu->pu_y[0] + cu->pu_height[0]) / 4 - 1;
  r->pred_mode[padded_index_xy(ux, uy)] = MODE_INTER;
  const int32_t unit = ux + uy * ctx->refs->motion_map_stride;
  const bool b = ctx->slice_type == SliceType::kB;
  r->ref_idx_l0[unit] = cu->ref_idx_l0[0];
  r->ref_idx_l1[unit] = b ? cu->ref_idx_l1[0] : kRefIdxUnused;
  const uint32_t zero = 0;
  std::memcpy(r->mv_l0 + 2 * unit, cu->ref_idx_l0[0] != kRefIdxUnused ? &cu->mv_l0[0] : &zero, 4);
  std::memcpy(r->mv_l1 + 2 * unit, b && cu->ref_idx_l1[0] != kRefIdxUnused ? &cu->mv_l1[0] : &zero, 4);
}

// Runs the handler of a shape: geometry, then each PU's decision.
void run_shape(InterSearchContext* ctx, CuCandidate* cu, int shape) {
  const ShapeLayout& s = kShapes[shape];
  set_shape(cu, s);
  const bool b = ctx->slice_type == SliceType::kB;
  auto decide = [&](int pu, MergeListUse use) {
    return b ? decide_pu_b(ctx, cu, pu, use) : decide_pu_p(ctx, cu, pu, use);
  };
  if (s.pu_count == 1) {
    decide(0, MergeListUse::kBuild);
    return;
  }
  const bool single = ctx->single_mcl_flag != 0;
  decide(0, single ? MergeListUse::kReuse : MergeListUse::kBuild);
  publish_first_pu(ctx, cu);
  decide(1, single ? MergeListUse::kReuse : s.second);
}

void predict_cu(InterSearchContext* ctx, CuCandidate* cu) {
  for (int i = 0; i < cu->pu_count; ++i) motion_compensate_pu(&ctx->mc, cu, i);
}

void start_decision(InterSearchContext* ctx, CuCandidate* cu) {
  if (ctx->slice_type != SliceType::kB) set_motion_search_ref_planes(&ctx->motion, ctx->planes[0]);
  setup_cu_motion_search(ctx, cu);
  cu->pred_mode = MODE_INTER;
}

// The parts of the CTU's buffers the residual coding of a CU writes: its
// reconstruction, its levels and its cbf map entries.
struct CuCodingAreas {
  uint8_t* rec[3];
  int32_t rec_stride[3];
  int16_t* coef[3];
  int32_t coef_stride[3];
  uint8_t* cbf[3];
  int32_t cbf_stride[3];
};

CuCodingAreas coding_areas(const CuDecisionWorkspace* w, const CuCandidate* cu) {
  CuResidualParams p;
  fill_cu_residual_params(w, cu, &p);
  const int32_t chroma_cbf_stride = p.ctu_size / 8;
  const int32_t chroma_cbf = (p.y / 8) * chroma_cbf_stride + p.x / 8;
  return {
      .rec = {p.rec[0], p.rec[1], p.rec[2]},
      .rec_stride = {p.luma_stride, p.chroma_stride, p.chroma_stride},
      .coef = {p.coef[0] + p.y * p.ctu_size + p.x, p.coef[1] + (p.y / 2) * (p.ctu_size / 2) + p.x / 2,
               p.coef[2] + (p.y / 2) * (p.ctu_size / 2) + p.x / 2},
      .coef_stride = {p.ctu_size, p.ctu_size / 2, p.ctu_size / 2},
      .cbf = {p.cbf_luma + (p.y / 4) * kCbfLumaStride + p.x / 4, p.cbf_cb + chroma_cbf, p.cbf_cr + chroma_cbf},
      .cbf_stride = {kCbfLumaStride, chroma_cbf_stride, chroma_cbf_stride},
  };
}

// n x n samples, levels or map entries, n a power of two from 1 to 64: rows
// of a constant size, which the compiler copies with a few vector moves, at
// any alignment.
template <typename T, int N>
void copy_rows(T* dst, const T* src, int32_t dst_stride, int32_t src_stride) {
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, sizeof(T) * N);
}
template <typename T>
void copy_square(T* dst, const T* src, int32_t dst_stride, int32_t src_stride, int n) {
  switch (n) {
    case 1:
      return copy_rows<T, 1>(dst, src, dst_stride, src_stride);
    case 2:
      return copy_rows<T, 2>(dst, src, dst_stride, src_stride);
    case 4:
      return copy_rows<T, 4>(dst, src, dst_stride, src_stride);
    case 8:
      return copy_rows<T, 8>(dst, src, dst_stride, src_stride);
    case 16:
      return copy_rows<T, 16>(dst, src, dst_stride, src_stride);
    case 32:
      return copy_rows<T, 32>(dst, src, dst_stride, src_stride);
    default:
      return copy_rows<T, 64>(dst, src, dst_stride, src_stride);
  }
}

// Copies the coding of cu between the CTU's buffers and the kept coding:
// into the kept coding when `keep`, else back.
void move_winner_coding(InterSearchContext* ctx, const CuCandidate* cu, bool keep) {
  InterWinnerCoding* k = &ctx->winner;
  const CuCodingAreas a = coding_areas(ctx->workspace, cu);
  auto move = [keep](auto* area, int32_t area_stride, auto* kept, int32_t kept_stride, int n) {
    if (keep)
      copy_square(kept, area, kept_stride, area_stride, n);
    else
      copy_square(area, kept, area_stride, kept_stride, n);
  };
  const int s = cu->size, c = s / 2;
  move(a.rec[0], a.rec_stride[0], k->rec_luma, 64, s);
  move(a.coef[0], a.coef_stride[0], k->coef_luma, 64, s);
  move(a.cbf[0], a.cbf_stride[0], k->cbf_luma, 16, s / 4);
  for (int i = 0; i < 2; ++i) {
    move(a.rec[1 + i], a.rec_stride[1 + i], k->rec_chroma[i], 32, c);
    move(a.coef[1 + i], a.coef_stride[1 + i], k->coef_chroma[i], 32, c);
    move(a.cbf[1 + i], a.cbf_stride[1 + i], k->cbf_chroma[i], 8, s / 8);
  }
}

// Keeps the coding that pricing `priced` (a record of `cu`) left in the CTU's
// buffers, as the coding of cu's winner.
void keep_winner_coding(InterSearchContext* ctx, const CuCandidate* cu, const CuCandidate* priced) {
  move_winner_coding(ctx, cu, true);
  InterWinnerCoding* k = &ctx->winner;
  k->rqt_root_cbf = priced->rqt_root_cbf;
  std::memcpy(k->luma_tu_cbf, priced->luma_tu_cbf, 4);
  k->cu_skip_flag = priced->cu_skip_flag;
  k->cu = cu;
}

// Rate-distortion cost of the shape the work record holds: prediction,
// residual (a merge 2Nx2N CU without residual becomes skip), commit and the
// coding_unit() rate from the record's estimator, which stays the entry state:
// the shape is priced on a copy, kept in `after`.
double price_shape(InterSearchContext* ctx, CuCandidate* work, CabacEstimator* after) {
  CuDecisionWorkspace* w = ctx->workspace;
  predict_cu(ctx, work);
  CuResidualParams p;
  fill_cu_residual_params(w, work, &p);
  code_cu_residual_with_skip(&w->tu, &p);
  work->rqt_root_cbf = p.rqt_root_cbf;
  std::memcpy(work->luma_tu_cbf, p.luma_tu_cbf, 4);
  work->cu_skip_flag = p.cu_skip_flag;
  copy_estimator(after, &work->estimator);
  if (p.coded_residual) after->residual_coded = 1;
  const double distortion = cu_distortion(w, work);
  const uint64_t before = whole_bits(after);
  commit_cu_decision(w, work, after->residual_coded);
  estimate_coding_unit(after, int(work->raster_index), w->log2_ctu_size - work->depth);
  return distortion + double(whole_bits(after) - before) * w->qp.lambda;
}

double decide_inter_cu(InterSearchContext* ctx, CuCandidate* cu, InterCuOutcome* outcome) {
  start_decision(ctx, cu);
  ctx->winner.cu = nullptr;
  // The second record starts as the first without its predictions: every
  // shape predicts all of its PUs, which tile the CU, before the pricing
  // reads them.
  CuCandidate* scratch = ctx->scratch;
  copy_cu_candidate_modes(scratch, cu);
  copy_estimator(&scratch->estimator, &cu->estimator);
  uint8_t shapes[8];
  int count = list_partition_candidates(ctx, shapes, cu->size);
  ctx->single_mcl_flag = ctx->log2_par_mrg_level > 2 && cu->size == 8;
  double best_cost = kCostNotAvailable;
  CuCandidate* best = cu;
  CuCandidate* work = scratch;
  const bool all_shapes = count == 7;
  InterCuOutcome unused;
  InterCuOutcome* out = outcome ? outcome : &unused;
  // The estimator states after the best shape and after the one being
  // priced, swapped with the records.
  CabacEstimator trial;
  CabacEstimator* best_after = &out->after;
  CabacEstimator* work_after = &trial;
  bool best_in_place = false;
  for (int i = 0; i < count; ++i) {
    const int shape = shapes[i];
    // Pricing overwrites the coding of the best shape so far.
    if (best_in_place) keep_winner_coding(ctx, cu, best);
    // No shape inherits the skip decision of the one before.
    work->cu_skip_flag = 0;
    run_shape(ctx, work, shape);
    const double cost = price_shape(ctx, work, work_after);
    best_in_place = cost < best_cost;
    if (best_in_place) {
      std::swap(best, work);
      std::swap(best_after, work_after);
      best_cost = cost;
    }
    if (shape == PART_2Nx2N && best->rqt_root_cbf == 0) {
      const bool on_predictor =
          best->mv_l0[0] == best->mvp_l0[0] && (ctx->slice_type != SliceType::kB || best->mv_l1[0] == best->mvp_l1[0]);
      if (best->merge_flag[0] == 1 || on_predictor) break;
    }
    if (i == 2 && all_shapes) {
      // The asymmetric shapes refine the best of the first three.
      if (best->part_mode == PART_2Nx2N) break;
      const bool horizontal = best->part_mode == PART_2NxN;
      shapes[3] = horizontal ? PART_2NxnU : PART_nLx2N;
      shapes[4] = horizontal ? PART_2NxnD : PART_nRx2N;
      count = 5;
    }
  }
  // Both records still hold the entry estimator, so the winner brings over
  // its modes and the prediction of its square only.
  if (best != cu && best_cost != kCostNotAvailable) {
    copy_cu_candidate_modes(cu, best);
    copy_cu_prediction(cu, best);
  }
  if (best_after != &out->after) copy_estimator(&out->after, best_after);
  out->in_place = best_in_place;
  // A winner with coded residual is compared with intra next, whose coding
  // overwrites it.
  if (best_in_place && cu->rqt_root_cbf == 1) keep_winner_coding(ctx, cu, cu);
  return best_cost;
}

void decide_inter_cu_fast(InterSearchContext* ctx, CuCandidate* cu) {
  start_decision(ctx, cu);
  ctx->winner.cu = nullptr;
  ctx->single_mcl_flag = 0;
  run_shape(ctx, cu, PART_2Nx2N);
  predict_cu(ctx, cu);
}

}  // namespace

int list_partition_candidates(const InterSearchContext* ctx, uint8_t* shapes, int size) {
  int n = 0;
  shapes[n++] = PART_2Nx2N;
  if (ctx->fast) return n;
  shapes[n++] = PART_2NxN;
  shapes[n++] = PART_Nx2N;
  // Inter NxN (only possible above a minimum CU size of 8) is never tried.
  if (ctx->refs->amp_enabled && (1 << ctx->refs->log2_min_cu_size) < size) {
    shapes[n++] = PART_2NxnU;
    shapes[n++] = PART_2NxnD;
    shapes[n++] = PART_nLx2N;
    shapes[n++] = PART_nRx2N;
  }
  return n;
}

double decide_inter_cu_p(InterSearchContext* ctx, CuCandidate* cu, InterCuOutcome* outcome) {
  return decide_inter_cu(ctx, cu, outcome);
}
double decide_inter_cu_b(InterSearchContext* ctx, CuCandidate* cu, InterCuOutcome* outcome) {
  return decide_inter_cu(ctx, cu, outcome);
}
void decide_inter_cu_p_fast(InterSearchContext* ctx, CuCandidate* cu) { decide_inter_cu_fast(ctx, cu); }
void decide_inter_cu_b_fast(InterSearchContext* ctx, CuCandidate* cu) { decide_inter_cu_fast(ctx, cu); }

bool restore_inter_winner(InterSearchContext* ctx, CuCandidate* cu, const InterCuOutcome* outcome) {
  const InterWinnerCoding* k = &ctx->winner;
  if (k->cu != cu) return false;
  move_winner_coding(ctx, cu, false);
  cu->rqt_root_cbf = k->rqt_root_cbf;
  std::memcpy(cu->luma_tu_cbf, k->luma_tu_cbf, 4);
  cu->cu_skip_flag = k->cu_skip_flag;
  commit_cu_decision(ctx->workspace, cu, outcome->after.residual_coded);
  return true;
}

void motion_compensate_cu(InterSearchContext* ctx, CuCandidate* cu) { predict_cu(ctx, cu); }

}  // namespace zbhevc
