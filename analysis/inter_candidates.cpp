/*
 * Builds the merge and AMVP motion candidates of a prediction unit from neighbouring and
 * collocated motion, and prices the merge candidates against the source. derive_spatial_neighbours
 * comes first, because its unit indices feed the list builders. The merge evaluators then walk a
 * finished list, return the cheapest cost with its index, and leave uni-predicted SATDs in the
 * context for the motion search of the same PU. store_merge_choice finally copies the chosen entry
 * from the context's merge arrays into the CU. Vectors travel as one packed 32-bit word, so a
 * single comparison covers both components.
 */
#include "analysis/inter_candidates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "analysis/cu_decision_records.h"
#include "kernels/distortion.h"
#include "kernels/interpolation.h"

namespace zbhevc {

namespace {

// Motion of one unit of the current picture's maps.
struct UnitMotion {
  // The reference index decides whether a list counts. Beside kRefIdxUnused the vector is
  // meaningless and may even be uninitialised, so test the index before reading it.
  uint8_t ref_idx[2];
  uint32_t mv[2];
};

// The unit may be negative for neighbours left of or above the CTU, so the map pointers must have
// valid entries before them. Each vector takes two array elements, hence 2 * unit, and the 4-byte
// copy takes both components at once.
UnitMotion unit_motion(const CuCandidate* cu, int32_t unit) {
  const CtuSyntaxRecord* r = cu->ctu;
  UnitMotion m;
  m.ref_idx[0] = r->ref_idx_l0[unit];
  m.ref_idx[1] = r->ref_idx_l1[unit];
  std::memcpy(&m.mv[0], r->mv_l0 + 2 * unit, 4);
  std::memcpy(&m.mv[1], r->mv_l1 + 2 * unit, 4);
  return m;
}

// Vectors are compared just for lists in use, so leftovers in an unused list cannot make equal
// motion look different.
bool same_motion(const UnitMotion& a, const UnitMotion& b) {
  for (int l = 0; l < 2; ++l) {
    if (a.ref_idx[l] != b.ref_idx[l]) return false;
    if (a.ref_idx[l] != kRefIdxUnused && a.mv[l] != b.mv[l]) return false;
  }
  return true;
}

// The index is not checked: callers must rule out kRefIdxUnused first.
int32_t ref_poc(const InterSliceReferences* refs, int list, int idx) {
  return list == 0 ? refs->l0_poc[idx] : refs->l1_poc[idx];
}

// Position and size of the PU in the picture.
struct PuGeometry {
  int x, y, w, h;
};

PuGeometry pu_geometry(const CuCandidate* cu, int pu) {
  return {cu->ctu_x + int(cu->x) + cu->pu_x[pu], cu->ctu_y + int(cu->y) + cu->pu_y[pu], cu->pu_width[pu],
          cu->pu_height[pu]};
}

bool available(const SpatialNeighbours* nb, int k) { return nb->unit[k] != kNeighbourUnavailable; }

// Merge availability: a neighbour inside the PU's merge estimation region is
// not a candidate.
bool merge_available(const InterSearchContext* ctx, const SpatialNeighbours* nb, int k, const PuGeometry& p) {
  if (!available(nb, k)) return false;
  const int s = ctx->log2_par_mrg_level;
  // With level 4 the regions are 16x16: a PU at x = 24 and a neighbour at x = 23 both give 1 after
  // the shift, so the neighbour is dropped if their rows agree as well.
  return !((p.x >> s) == (nb->x[k] >> s) && (p.y >> s) == (nb->y[k] >> s));
}

// Spatial merge candidates in order A1, B1, B0, A0, B2 with the decoder's
// pruning pairs; returns their count.
int spatial_merge_candidates(const InterSearchContext* ctx, const CuCandidate* cu, const SpatialNeighbours* nb,
                             const PuGeometry& p, UnitMotion* out) {
  const bool a1 = merge_available(ctx, nb, kNbA1, p);
  const bool b1 = merge_available(ctx, nb, kNbB1, p);
  const bool b0 = merge_available(ctx, nb, kNbB0, p);
  const bool a0 = merge_available(ctx, nb, kNbA0, p);
  const bool b2 = merge_available(ctx, nb, kNbB2, p);
  UnitMotion m[5];
  // Entries of unavailable neighbours stay uninitialised. The a1 and b1 tests ahead of each
  // comparison below keep them from being read.
  for (int k = 0; k < 5; ++k)
    if (available(nb, k)) m[k] = unit_motion(cu, nb->unit[k]);
  int n = 0;
  if (a1) out[n++] = m[kNbA1];
  if (b1 && !(a1 && same_motion(m[kNbA1], m[kNbB1]))) out[n++] = m[kNbB1];
  // Pruning looks at whether B1 is available, not at whether it entered the list: B0 equal to B1
  // is dropped even when B1 was itself dropped as a copy of A1.
  if (b0 && !(b1 && same_motion(m[kNbB1], m[kNbB0]))) out[n++] = m[kNbB0];
  if (a0 && !(a1 && same_motion(m[kNbA1], m[kNbA0]))) out[n++] = m[kNbA0];
  // B2 is a substitute for a missing candidate, so at most four spatial candidates come out.
  if (b2 && n < 4 && !(a1 && same_motion(m[kNbA1], m[kNbB2])) && !(b1 && same_motion(m[kNbB1], m[kNbB2])))
    out[n++] = m[kNbB2];
  return n;
}

// The decoder's collocated bottom-right, then centre position.
int temporal_candidate_at(const InterSearchContext* ctx, uint32_t* mv, const PuGeometry& p, int ctu_y, int list) {
  *mv = 0;
  if (!ctx->temporal_mvp) return 0;
  const int xbr = p.x + p.w, ybr = p.y + p.h;
  // The bottom-right position must lie in the current CTU row: with ctu_y = 64 and a CTU size of
  // 64, a PU ending at ybr = 128 fails the first test and falls through to the centre. The shifts
  // snap positions to a 16-sample grid, for example 40 to 32.
  if (ybr - ctu_y < ctx->ctu_size && xbr < ctx->picture_width && ybr < ctx->picture_height &&
      fetch_collocated_mv(ctx, mv, (xbr >> 4) << 4, (ybr >> 4) << 4, list))
    return 1;
  if (fetch_collocated_mv(ctx, mv, ((p.x + p.w / 2) >> 4) << 4, ((p.y + p.h / 2) >> 4) << 4, list)) return 1;
  *mv = 0;
  return 0;
}

// Zero merge candidates up to MaxNumMergeCand: reference index zeroIdx while
// it is below the active count, else 0.
void fill_zero_merge_candidates(const InterSearchContext* ctx, UnitMotion* list, int n, bool b_slice) {
  const InterSliceReferences* refs = ctx->refs;
  // In a B slice one index serves both lists, so it must be valid in each. With 3 and 2 active
  // references the zero candidates get indices 0, 1, 0, 0 and so on.
  const int count = b_slice ? std::min(refs->active_l0, refs->active_l1) : refs->active_l0;
  for (int zero = 0; n < ctx->merge_candidate_count; ++n, ++zero) {
    const uint8_t idx = uint8_t(zero < count ? zero : 0);
    list[n].ref_idx[0] = idx;
    list[n].ref_idx[1] = b_slice ? idx : kRefIdxUnused;
    list[n].mv[0] = list[n].mv[1] = 0;
  }
}

// The first number names the candidate giving list 0, the second the one giving list 1. The order
// lets a prefix serve shorter lists: with three candidates the first 3 * 2 = 6 pairs use just
// indices 0 to 2.
constexpr uint8_t kCombinedOrder[12][2] = {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1},
                                           {0, 3}, {3, 0}, {1, 3}, {3, 1}, {2, 3}, {3, 2}};

// A range of 64 admits vertical components up to 64, which is 16 whole samples down. Upward and
// horizontal motion is not limited here.
bool vector_in_range(const InterSearchContext* ctx, uint32_t mv) {
  // The downward range's sample count against the quarter-sample component:
  // merge vectors stay well inside the reference rows a CTU row waits for.
  return mv_y(mv) <= ctx->refs->search_range_downward;
}

// Whether merge candidate i predicts exactly as an earlier one: the same
// lists with the same vectors (the vector of an unused list is ignored).
// Such a candidate takes the same skips and the same price as the first.
bool repeats_earlier_p(const uint32_t* mv, const uint8_t* ref_idx, int i) {
  for (int j = 0; j < i; ++j)
    if (ref_idx[j] == ref_idx[i] && mv[j] == mv[i]) return true;
  return false;
}

bool repeats_earlier_b(const uint32_t mv[2][kMaxMergeCandidates], const uint8_t ref_idx[2][kMaxMergeCandidates],
                       int i) {
  for (int j = 0; j < i; ++j) {
    bool same = true;
    for (int l = 0; l < 2 && same; ++l)
      same = ref_idx[l][j] == ref_idx[l][i] && (ref_idx[l][i] == kRefIdxUnused || mv[l][j] == mv[l][i]);
    if (same) return true;
  }
  return false;
}

// Whether a list's block of the PU at (x, y) lies at the vector's own
// position, the one the motion search reads, rather than clamped into the
// block window.
bool reads_unclamped(const InterSearchContext* ctx, int x, int y, uint32_t mv) {
  const int px = x + (mv_x(mv) >> 2), py = y + (mv_y(mv) >> 2);
  return px >= ctx->block_min_x && px <= ctx->block_max_x && py >= ctx->block_min_y && py <= ctx->block_max_y;
}

// Source, planes and size tell which PU the entries belong to, and zeroing the counts drops those
// of the previous PU. It runs in fast mode too, where nothing is added afterwards and the lists
// stay empty.
void start_merge_satd(InterSearchContext* ctx, const uint8_t* src, const PuGeometry& p) {
  auto& m = ctx->merge_satd;
  m.source = src;
  m.plane[0] = ctx->planes[0][0];
  m.plane[1] = ctx->planes[1][0];
  m.width = p.w;
  m.height = p.h;
  m.count[0] = m.count[1] = 0;
}

// Keeps the SATD of a uni-predicted merge candidate of `list` for the motion
// search of the same PU.
void note_merge_satd(InterSearchContext* ctx, int list, uint32_t mv, uint32_t satd, const PuGeometry& p) {
  int32_t& n = ctx->merge_satd.count[list];
  // The SATD of a clamped block belongs to another position than the vector names, so it is not
  // kept. Entries beyond the array's capacity are dropped silently.
  if (n < kMaxMergeCandidates && reads_unclamped(ctx, p.x, p.y, mv)) ctx->merge_satd.entries[list][n++] = {mv, satd};
}

}  // namespace

void derive_spatial_neighbours(const InterSearchContext* ctx, SpatialNeighbours* out, const CuCandidate* cu, int pu) {
  const int xp = int(cu->x) + cu->pu_x[pu], yp = int(cu->y) + cu->pu_y[pu];
  const int w = cu->pu_width[pu], h = cu->pu_height[pu];
  // The rows are below-left, left, above-right, above and above-left, and their order fixes the
  // meaning of each index in the result. A 16x16 PU at (16, 16) in the CTU gives (15, 32), (15,
  // 31), (32, 15), (31, 15) and (15, 15).
  const int pos[5][2] = {
      {xp - 1, yp + h}, {xp - 1, yp + h - 1}, {xp + w, yp - 1}, {xp + w - 1, yp - 1}, {xp - 1, yp - 1}};
  const int32_t stride = ctx->refs->motion_map_stride;
  for (int k = 0; k < 5; ++k) {
    const int ux = pos[k][0] >> 2, uy = pos[k][1] >> 2;
    out->x[k] = cu->ctu_x + pos[k][0];
    out->y[k] = cu->ctu_y + pos[k][1];
    // Availability comes from the prediction-mode map alone, so undecided units must already hold
    // MODE_INTRA; setup_sub_cu marks those around a sub-CU. The mode map uses the padded index,
    // while the stored unit uses the motion map stride, so the two indices are not
    // interchangeable.
    out->unit[k] = cu->ctu->pred_mode[padded_index_xy(ux, uy)] == MODE_INTRA ? kNeighbourUnavailable : ux + uy * stride;
  }
}

int is_same_motion(const InterSearchContext*, const CuCandidate* cu, int32_t a, int32_t b) {
  return same_motion(unit_motion(cu, a), unit_motion(cu, b)) ? 1 : 0;
}

void scale_mv(uint32_t* mv, int tb, int td) {
  // Equal distances mean the same reference: the vector stands as it is. A
  // zero distance to the vector's own reference cannot occur in a valid
  // stream and is left unscaled rather than divided by.
  if (td == 0 || td == tb) return;
  // The factor is tb / td in 1/256 steps. For tb = 1 and td = 2, tx = 16385 / 2 = 8192 and scale =
  // 8224 >> 6 = 128, which is one half. A component of 10 becomes (1280 + 127) >> 8 = 5.
  td = std::clamp(td, -128, 127);
  tb = std::clamp(tb, -128, 127);
  const int tx = (16384 + std::abs(td) / 2) / td;
  const int scale = std::clamp((tb * tx + 32) >> 6, -4096, 4095);
  auto one = [scale](int v) {
    const int p = scale * v;
    // Rounding works on the magnitude and restores the sign afterwards, so -10 gives -5 just as 10
    // gives 5.
    const int r = (std::abs(p) + 127) >> 8;
    return std::clamp(p < 0 ? -r : r, -32768, 32767);
  };
  *mv = pack_mv(one(mv_x(*mv)), one(mv_y(*mv)));
}

int fetch_collocated_mv(const InterSearchContext* ctx, uint32_t* mv, int x, int y, int list) {
  const InterSliceReferences* refs = ctx->refs;
  *mv = 0;
  // Returns 0 with a zero vector when there is no collocated motion or the wanted list is empty;
  // the latter matters because ref_poc reads entry 0 below.
  if (!refs->col_ref_idx[0] || refs->l0_count < 1 || (list == 0 ? refs->l0_count : refs->l1_count) < 1) return 0;
  const int32_t unit = (y >> 2) * refs->motion_map_stride + (x >> 2);
  const uint8_t r0 = refs->col_ref_idx[0][unit], r1 = refs->col_ref_idx[1][unit];
  int col_list;
  if (r0 == kRefIdxUnused && r1 == kRefIdxUnused) return 0;
  if (r0 == kRefIdxUnused) {
    col_list = 1;
  } else if (r1 == kRefIdxUnused) {
    col_list = 0;
  } else {
    // Both lists: with no reference after the current picture the list being
    // derived, otherwise the one collocated_from_l0_flag names.
    bool backward = false;
    for (int i = 0; i < refs->l0_count; ++i) backward |= refs->l0_poc[i] > refs->current_poc;
    for (int i = 0; i < refs->l1_count; ++i) backward |= refs->l1_poc[i] > refs->current_poc;
    // The flag's value serves directly as the list number, so a flag of 1 takes the collocated
    // unit's list 1 vector.
    col_list = backward ? refs->collocated_from_l0 : list;
  }
  const uint8_t col_ref = col_list == 0 ? r0 : r1;
  std::memcpy(mv, refs->col_mv[col_list] + 2 * unit, 4);
  // Each list has 16 distances: list 1 with reference 2 reads entry 18. td spans the collocated
  // vector's own distance and tb the one to reference index 0, which is why callers pair the
  // result with index 0.
  const int td = refs->col_poc_distance[col_list * 16 + col_ref];
  const int tb = refs->current_poc - ref_poc(refs, list, 0);
  scale_mv(mv, tb, td);
  return 1;
}

int derive_temporal_mv_candidate(const InterSearchContext* ctx, uint32_t* mv, const CuCandidate* cu, int pu, int list) {
  return temporal_candidate_at(ctx, mv, pu_geometry(cu, pu), cu->ctu_y, list);
}

void build_merge_list_p(const InterSearchContext* ctx, uint32_t* mv, uint8_t* ref_idx, const CuCandidate* cu, int pu,
                        const SpatialNeighbours* nb) {
  const PuGeometry p = pu_geometry(cu, pu);
  UnitMotion list[kMaxMergeCandidates + 1];
  int n = spatial_merge_candidates(ctx, cu, nb, p, list);
  // Spatial candidates can already fill or exceed the list. With four found and a count of 3, the
  // temporal and zero steps add nothing and the final loop copies the first three.
  if (n < ctx->merge_candidate_count) {
    uint32_t col;
    if (temporal_candidate_at(ctx, &col, p, cu->ctu_y, 0)) {
      list[n].ref_idx[0] = 0;
      list[n].ref_idx[1] = kRefIdxUnused;
      list[n++].mv[0] = col;
    }
  }
  fill_zero_merge_candidates(ctx, list, n, false);
  for (int i = 0; i < ctx->merge_candidate_count; ++i) {
    mv[i] = list[i].mv[0];
    ref_idx[i] = list[i].ref_idx[0];
  }
}

void build_merge_list_b(const InterSearchContext* ctx, uint32_t mv[2][kMaxMergeCandidates],
                        uint8_t ref_idx[2][kMaxMergeCandidates], const CuCandidate* cu, int pu,
                        const SpatialNeighbours* nb) {
  const PuGeometry p = pu_geometry(cu, pu);
  const int max = ctx->merge_candidate_count;
  UnitMotion list[kMaxMergeCandidates + 1];
  int n = spatial_merge_candidates(ctx, cu, nb, p, list);
  if (n < max) {
    UnitMotion t{};
    // Both lists are fetched before the test, since one success suffices for a candidate; the list
    // that failed is marked unused.
    const int f0 = temporal_candidate_at(ctx, &t.mv[0], p, cu->ctu_y, 0);
    const int f1 = temporal_candidate_at(ctx, &t.mv[1], p, cu->ctu_y, 1);
    if (f0 || f1) {
      t.ref_idx[0] = f0 ? 0 : kRefIdxUnused;
      t.ref_idx[1] = f1 ? 0 : kRefIdxUnused;
      list[n++] = t;
    }
  }
  // Pairs are formed from the candidates present at this point, so combined ones are not combined
  // again. New entries go in from index original on and never overwrite their sources. With
  // original = 2 and max = 5, at most two are added and zero candidates fill the rest.
  const int original = std::min(n, max);
  n = original;
  if (ctx->slice_type == SliceType::kB && original > 1 && original < max) {
    const InterSliceReferences* refs = ctx->refs;
    for (int comb = 0; comb < original * (original - 1) && n < max; ++comb) {
      const UnitMotion& a = list[kCombinedOrder[comb][0]];
      const UnitMotion& b = list[kCombinedOrder[comb][1]];
      if (a.ref_idx[0] == kRefIdxUnused || b.ref_idx[1] == kRefIdxUnused) continue;
      // The same picture with the same vector on both sides would average a block with itself,
      // which is no more than uni-prediction.
      if (ref_poc(refs, 0, a.ref_idx[0]) == ref_poc(refs, 1, b.ref_idx[1]) && a.mv[0] == b.mv[1]) continue;
      list[n].ref_idx[0] = a.ref_idx[0];
      list[n].mv[0] = a.mv[0];
      list[n].ref_idx[1] = b.ref_idx[1];
      list[n++].mv[1] = b.mv[1];
    }
  }
  fill_zero_merge_candidates(ctx, list, n, true);
  for (int i = 0; i < max; ++i)
    for (int l = 0; l < 2; ++l) {
      ref_idx[l][i] = list[i].ref_idx[l];
      // Clears whatever vector an unused list inherited, so the output does not depend on
      // leftovers.
      mv[l][i] = list[i].ref_idx[l] == kRefIdxUnused ? 0 : list[i].mv[l];
    }
}

// Turns bi-predicted candidates into list 0 ones and leaves candidates using list 1 alone
// untouched. The list 1 vectors stay in the caller's array but no longer count. Entries that
// become equal this way are skipped by repeats_earlier_b.
void keep_list0_of_bi_merge_candidates(uint8_t ref_idx[2][kMaxMergeCandidates]) {
  for (int i = 0; i < kMaxMergeCandidates; ++i)
    if (ref_idx[0][i] != kRefIdxUnused) ref_idx[1][i] = kRefIdxUnused;
}

// Writes exactly two predictors for reference index 0 of the list: one from the left group, one
// from the above group, then the temporal candidate and zeros for places still free.
void build_amvp_list(const InterSearchContext* ctx, uint32_t* out, const CuCandidate* cu, const SpatialNeighbours* nb,
                     int pu, int list) {
  const InterSliceReferences* refs = ctx->refs;
  const int other = 1 - list;
  const int32_t cur = refs->current_poc, target = ref_poc(refs, list, 0);
  // Unscaled: the first neighbour of the group predicting from the target
  // picture in either list.
  auto unscaled = [&](const int* group, int count, uint32_t* mv) {
    for (int i = 0; i < count; ++i) {
      if (!available(nb, group[i])) continue;
      const UnitMotion m = unit_motion(cu, nb->unit[group[i]]);
      // The requested list goes first, but the other may serve too: what matters is that its
      // reference has the target's POC, whatever its index.
      for (int l : {list, other})
        if (m.ref_idx[l] != kRefIdxUnused && ref_poc(refs, l, m.ref_idx[l]) == target) {
          *mv = m.mv[l];
          return true;
        }
    }
    return false;
  };
  // Scaled: the first available neighbour's list-X vector, else its list-Y
  // vector, scaled to the target's distance.
  auto scaled = [&](const int* group, int count, uint32_t* mv) {
    for (int i = 0; i < count; ++i) {
      if (!available(nb, group[i])) continue;
      const UnitMotion m = unit_motion(cu, nb->unit[group[i]]);
      const int l = m.ref_idx[list] != kRefIdxUnused ? list : other;
      if (m.ref_idx[l] == kRefIdxUnused) continue;
      *mv = m.mv[l];
      // The first distance is the wanted one, the second the neighbour's own. If they are equal,
      // scale_mv leaves the vector unchanged.
      scale_mv(mv, cur - target, cur - ref_poc(refs, l, m.ref_idx[l]));
      return true;
    }
    return false;
  };
  const int group_a[2] = {kNbA0, kNbA1};
  const int group_b[3] = {kNbB0, kNbB1, kNbB2};
  uint32_t a = 0, b = 0;
  bool has_a = unscaled(group_a, 2, &a);
  if (!has_a) has_a = scaled(group_a, 2, &a);
  bool has_b = unscaled(group_b, 3, &b);
  // With no left neighbour at all, the unscaled above vector moves into the left slot and the
  // above slot is derived again by the scaled rule. Both may then yield the same vector, which the
  // comparison below removes.
  if (!available(nb, kNbA0) && !available(nb, kNbA1)) {
    if (has_b) {
      a = b;
      has_a = true;
    }
    has_b = scaled(group_b, 3, &b);
  }
  int n = 0;
  if (has_a) out[n++] = a;
  if (has_b && !(has_a && a == b)) out[n++] = b;
  // The collocated lookup is needed only when the spatial predictors left a place free, so out
  // never receives more than two entries.
  if (n < 2) {
    uint32_t col;
    if (derive_temporal_mv_candidate(ctx, &col, cu, pu, list)) out[n++] = col;
  }
  while (n < 2) out[n++] = 0;
}

// Direction 0 or 1 predicts from that list alone and 2 averages both; the vector of a list not
// used is ignored.
uint32_t compute_pu_prediction_cost(InterSearchContext* ctx, const uint8_t* src, int32_t src_stride, int width,
                                    int height, int direction, uint32_t mv0, uint32_t mv1, int x, int y, bool satd) {
  const uint8_t* block[2] = {nullptr, nullptr};
  const uint32_t mv[2] = {mv0, mv1};
  const int32_t stride = ctx->padded_luma_stride;
  for (int l = 0; l < 2; ++l) {
    if (direction != 2 && direction != l) continue;
    const int mx = mv_x(mv[l]), my = mv_y(mv[l]);
    // Just the whole-sample position is clamped; the fraction still selects the plane. The window
    // keeps the block read inside the padded reference.
    const int px = std::clamp(x + (mx >> 2), ctx->block_min_x, ctx->block_max_x);
    const int py = std::clamp(y + (my >> 2), ctx->block_min_y, ctx->block_max_y);
    // Each list has 16 planes, one per quarter-sample phase, starting 80 samples left of and above
    // the picture origin. For mv (-3, 6) the phases are 1 and 2, so plane 2 * 4 + 1 = 9 is read
    // one column left and one row down.
    block[l] = ctx->planes[l][(my & 3) * 4 + (mx & 3)] + ptrdiff_t(py + 80) * stride + px + 80;
  }
  const uint8_t* ref = block[direction == 1 ? 1 : 0];
  int32_t ref_stride = stride;
  if (direction == 2) {
    // The average goes to a context buffer with rows of 64, which the next bi-predicted call
    // overwrites.
    average_u8_blocks(ctx->bi_pred, block[0], block[1], 64, stride, width, height);
    ref = ctx->bi_pred;
    ref_stride = 64;
  }
  const uint8_t w = uint8_t(width), h = uint8_t(height);
  return satd ? satd_dispatch_by_width(src, ref, src_stride, ref_stride, w, h)
              : sad_dispatch_by_width(src, ref, src_stride, ref_stride, w, h);
}

uint32_t eval_merge_candidates_p(InterSearchContext* ctx, int* best, const CuCandidate* cu, int pu, const uint32_t* mv,
                                 const uint8_t* ref_idx) {
  const PuGeometry p = pu_geometry(cu, pu);
  const uint8_t* src = cu->src_luma + cu->pu_y[pu] * ctx->luma_width + cu->pu_x[pu];
  // If every candidate is skipped, this cost is returned with index 0, so the caller must check
  // the cost before using the index.
  uint32_t best_cost = kInterCostNone;
  *best = 0;
  start_merge_satd(ctx, src, p);
  for (int i = 0; i < ctx->merge_candidate_count; ++i) {
    // Only reference index 0 is predicted from.
    if (ref_idx[i] != 0 || !vector_in_range(ctx, mv[i])) continue;
    // A repeated candidate costs what its first occurrence cost, which it
    // cannot beat.
    if (repeats_earlier_p(mv, ref_idx, i)) continue;
    const uint32_t c =
        compute_pu_prediction_cost(ctx, src, ctx->luma_width, p.w, p.h, 0, mv[i], 0, p.x, p.y, !ctx->fast);
    // In fast mode the cost is a SAD, which must not be mixed into the SATD entries.
    if (!ctx->fast) note_merge_satd(ctx, 0, mv[i], c, p);
    // The strict comparison keeps the lower index on a tie.
    if (c < best_cost) {
      best_cost = c;
      *best = i;
    }
  }
  return best_cost;
}

uint32_t eval_merge_candidates_b(InterSearchContext* ctx, int* best, const CuCandidate* cu, int pu,
                                 const uint32_t mv[2][kMaxMergeCandidates],
                                 const uint8_t ref_idx[2][kMaxMergeCandidates]) {
  const PuGeometry p = pu_geometry(cu, pu);
  const uint8_t* src = cu->src_luma + cu->pu_y[pu] * ctx->luma_width + cu->pu_x[pu];
  uint32_t best_cost = kInterCostNone;
  *best = 0;
  start_merge_satd(ctx, src, p);
  for (int i = 0; i < ctx->merge_candidate_count; ++i) {
    const uint8_t r0 = ref_idx[0][i], r1 = ref_idx[1][i];
    // Each list must either be unused or use reference index 0; a candidate with another index on
    // one side is dropped whole, not reduced to the other side.
    if ((r0 != 0 && r0 != kRefIdxUnused) || (r1 != 0 && r1 != kRefIdxUnused)) continue;
    if (r0 != kRefIdxUnused && !ctx->refs->list0_usable) continue;
    if ((r0 == 0 && !vector_in_range(ctx, mv[0][i])) || (r1 == 0 && !vector_in_range(ctx, mv[1][i]))) continue;
    if (repeats_earlier_b(mv, ref_idx, i)) continue;
    const int direction = r1 == kRefIdxUnused ? 0 : r0 == kRefIdxUnused ? 1 : 2;
    const uint32_t c = compute_pu_prediction_cost(ctx, src, ctx->luma_width, p.w, p.h, direction, mv[0][i], mv[1][i],
                                                  p.x, p.y, !ctx->fast);
    // A bi-predicted cost belongs to a pair of vectors and says nothing about either one alone, so
    // it is not noted.
    if (!ctx->fast && direction != 2) note_merge_satd(ctx, direction, mv[direction][i], c, p);
    if (c < best_cost) {
      best_cost = c;
      *best = i;
    }
  }
  return best_cost;
}

// The index refers to the context's merge arrays, which must still hold the list that was
// evaluated for this PU.
void store_merge_choice(const InterSearchContext* ctx, CuCandidate* cu, int pu, int index) {
  const uint8_t r0 = ctx->merge_ref_idx[0][index], r1 = ctx->merge_ref_idx[1][index];
  cu->merge_idx[pu] = uint8_t(index);
  cu->ref_idx_l0[pu] = r0;
  cu->ref_idx_l1[pu] = r1;
  // An unused list keeps its old vector in the CU, so readers must go by the reference index or
  // inter_dir, which uses the 0, 1, 2 coding of compute_pu_prediction_cost.
  if (r0 != kRefIdxUnused) cu->mv_l0[pu] = ctx->merge_mv[0][index];
  if (r1 != kRefIdxUnused) cu->mv_l1[pu] = ctx->merge_mv[1][index];
  cu->inter_dir[pu] = uint8_t(r0 != kRefIdxUnused && r1 != kRefIdxUnused ? 2 : r1 != kRefIdxUnused ? 1 : 0);
}

}  // namespace zbhevc
