/*
 * Derives the merge candidates and the two motion vector predictors of a prediction unit by the
 * HEVC rules, from the motion and decoding state held in a Picture. Both lists draw on the
 * neighbours to the left and above, then on the collocated picture through temporal_candidate, and
 * are filled up with zero vectors. The order of the steps is part of the result, since a candidate
 * is known by its place in the list. The picture is only read, so its maps must already describe
 * the moment at which the unit is coded.
 */
#include "support/inter_candidate_model.h"

#include <algorithm>
#include <cstdlib>

namespace zbhevc::model {

namespace {

int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

int ref_poc(const Picture& p, int list, int idx) { return list == 0 ? p.l0_poc[size_t(idx)] : p.l1_poc[size_t(idx)]; }

// Distance scaling of a vector: tb the distance to the target reference, td
// to the vector's own.
Mv scale(Mv mv, int tb, int td) {
  // td must not be zero, as it divides below. With tb 2 and td 4, tx is 4096 and f is 128, a
  // factor of one half in units of 1/256, so a component of 10 becomes 5.
  td = clip3(-128, 127, td);
  tb = clip3(-128, 127, tb);
  const int tx = (16384 + (std::abs(td) >> 1)) / td;
  const int f = clip3(-4096, 4095, (tb * tx + 32) >> 6);
  auto one = [f](int v) {
    const int s = f * v;
    // The magnitude is rounded and the sign put back afterwards, so opposite vectors scale to
    // opposite results. Exact halves go towards zero: 3 at factor 128 gives 1, and -3 gives -1.
    return clip3(-32768, 32767, (s < 0 ? -1 : 1) * ((std::abs(s) + 127) >> 8));
  };
  return {one(mv.x), one(mv.y)};
}

bool in_picture(const Picture& p, int x, int y) { return x >= 0 && y >= 0 && x < p.width && y < p.height; }

// Availability of a neighbouring prediction block.
bool pb_available(const Picture& p, const PredictionUnit& u, int xn, int yn) {
  // Neighbours inside the unit's own coding block are judged by partition order, without asking
  // the decoded map.
  const bool same_cb = u.x_cb <= xn && xn < u.x_cb + u.n_cb_s && u.y_cb <= yn && yn < u.y_cb + u.n_cb_s;
  bool available;
  if (!same_cb) {
    // The bounds test comes first because it guards the index into the map.
    available = in_picture(p, xn, yn) && p.decoded[size_t(p.unit(xn, yn))];
  } else if ((u.n_pb_w << 1) == u.n_cb_s && (u.n_pb_h << 1) == u.n_cb_s && u.part_idx == 1 && u.y_cb + u.n_pb_h <= yn &&
             u.x_cb + u.n_pb_w > xn) {
    // The second of four square partitions, at the upper right, has the third one at its lower
    // left, and that is coded later.
    available = false;
  } else {
    available = true;
  }
  // An intra block carries no motion to borrow, even when it is already decoded.
  if (available && p.intra[size_t(p.unit(xn, yn))]) available = false;
  return available;
}

const UnitMotion& motion_at(const Picture& p, int x, int y) { return p.motion[size_t(p.unit(x, y))]; }

bool same_motion(const UnitMotion& a, const UnitMotion& b) {
  for (int l = 0; l < 2; ++l) {
    if (a.ref_idx[l] != b.ref_idx[l]) return false;
    // Vectors count only for lists in use; a leftover vector in an unused list does not make two
    // motions differ.
    if (a.ref_idx[l] >= 0 && !(a.mv[l] == b.mv[l])) return false;
  }
  return true;
}

MergeCandidate as_candidate(const UnitMotion& m) {
  MergeCandidate c;
  for (int l = 0; l < 2; ++l) {
    c.ref_idx[l] = m.ref_idx[l];
    c.mv[l] = m.mv[l];
  }
  return c;
}

// Collocated vector of list X at a position (already rounded to the 16x16
// grid) for reference index 0.
bool collocated(const Picture& p, int x, int y, int list, Mv* out) {
  const UnitMotion& c = p.col_motion[size_t(p.unit(x, y))];
  if (c.ref_idx[0] < 0 && c.ref_idx[1] < 0) return false;
  int col_list;
  if (c.ref_idx[0] < 0) {
    col_list = 1;
  } else if (c.ref_idx[1] < 0) {
    col_list = 0;
  } else {
    // With both lists in use, the requested list is taken if no reference follows the current
    // picture in output order. Otherwise collocated_from_l0 picks the list: 1 when set, 0 when
    // not.
    bool no_backward = true;
    for (int poc : p.l0_poc) no_backward = no_backward && poc <= p.poc;
    for (int poc : p.l1_poc) no_backward = no_backward && poc <= p.poc;
    col_list = no_backward ? list : (p.collocated_from_l0 ? 1 : 0);
  }
  const Mv mv = c.mv[col_list];
  // The vector is stretched by the ratio of the two POC distances: if the collocated picture 16
  // refers to 8 and the current picture 8 to 4, the distances are 8 and 4, and the vector is
  // halved.
  const int col_diff = p.col_poc - p.col_ref_poc[col_list][size_t(c.ref_idx[col_list])];
  const int cur_diff = p.poc - ref_poc(p, list, 0);
  *out = col_diff == cur_diff ? mv : scale(mv, cur_diff, col_diff);
  return true;
}

}  // namespace

bool temporal_candidate(const Picture& p, const PredictionUnit& u, int list, Mv* out) {
  *out = {};
  if (!p.temporal_mvp) return false;
  const int xbr = u.x_pb + u.n_pb_w, ybr = u.y_pb + u.n_pb_h;
  // The bottom right position counts only within the coding block's own CTB row. With 64x64 CTBs,
  // a block at y 32 whose unit ends at 64 fails this and falls back to the centre. The picture
  // bounds are checked before collocated indexes its map.
  if ((u.y_cb >> p.log2_ctb) == (ybr >> p.log2_ctb) && ybr < p.height && xbr < p.width &&
      collocated(p, (xbr >> 4) << 4, (ybr >> 4) << 4, list, out))
    return true;
  const int xc = u.x_pb + (u.n_pb_w >> 1), yc = u.y_pb + (u.n_pb_h >> 1);
  if (collocated(p, (xc >> 4) << 4, (yc >> 4) << 4, list, out)) return true;
  *out = {};
  return false;
}

std::vector<MergeCandidate> merge_list(const Picture& p, const PredictionUnit& original) {
  PredictionUnit u = original;
  // Above parallel merge level 2, all units of an 8x8 coding block share the list of the whole
  // block. Setting part_idx to 0 also turns off the second-partition exclusions below.
  if (p.log2_par_mrg_level > 2 && u.n_cb_s == 8) {
    u.x_pb = u.x_cb;
    u.y_pb = u.y_cb;
    u.n_pb_w = u.n_pb_h = u.n_cb_s;
    u.part_idx = 0;
  }
  const int s = p.log2_par_mrg_level;
  // Neighbours in the same merge region count as unavailable, so units of one region do not depend
  // on each other. At level 4 the region is 16x16, and x 16 to 31 fall together.
  auto in_region = [&](int xn, int yn) { return (u.x_pb >> s) == (xn >> s) && (u.y_pb >> s) == (yn >> s); };
  const int xa1 = u.x_pb - 1, ya1 = u.y_pb + u.n_pb_h - 1;
  const int xb1 = u.x_pb + u.n_pb_w - 1, yb1 = u.y_pb - 1;
  const int xb0 = u.x_pb + u.n_pb_w, yb0 = u.y_pb - 1;
  const int xa0 = u.x_pb - 1, ya0 = u.y_pb + u.n_pb_h;
  const int xb2 = u.x_pb - 1, yb2 = u.y_pb - 1;

  std::vector<MergeCandidate> list;
  // For the second part of a vertical split, the left neighbour is the first part; merging with it
  // would only reproduce an unsplit block. The above neighbour is excluded likewise for horizontal
  // splits.
  bool a1 = pb_available(p, u, xa1, ya1);
  if (in_region(xa1, ya1) || ((u.part_mode == 2 || u.part_mode == 6 || u.part_mode == 7) && u.part_idx == 1))
    a1 = false;
  if (a1) list.push_back(as_candidate(motion_at(p, xa1, ya1)));

  bool b1 = pb_available(p, u, xb1, yb1);
  if (in_region(xb1, yb1) || ((u.part_mode == 1 || u.part_mode == 4 || u.part_mode == 5) && u.part_idx == 1))
    b1 = false;
  // b1 stays true when its motion duplicates a1 and only flag_b1 drops. The later comparisons
  // refer to the neighbour itself, whether or not it entered the list.
  const bool flag_b1 = b1 && !(a1 && same_motion(motion_at(p, xa1, ya1), motion_at(p, xb1, yb1)));
  if (flag_b1) list.push_back(as_candidate(motion_at(p, xb1, yb1)));

  bool b0 = pb_available(p, u, xb0, yb0);
  if (in_region(xb0, yb0)) b0 = false;
  const bool flag_b0 = b0 && !(b1 && same_motion(motion_at(p, xb1, yb1), motion_at(p, xb0, yb0)));
  if (flag_b0) list.push_back(as_candidate(motion_at(p, xb0, yb0)));

  bool a0 = pb_available(p, u, xa0, ya0);
  if (in_region(xa0, ya0)) a0 = false;
  const bool flag_a0 = a0 && !(a1 && same_motion(motion_at(p, xa1, ya1), motion_at(p, xa0, ya0)));
  if (flag_a0) list.push_back(as_candidate(motion_at(p, xa0, ya0)));

  // The corner neighbour is a reserve: it enters only when the other four have not all been
  // listed.
  bool b2 = pb_available(p, u, xb2, yb2);
  if (in_region(xb2, yb2)) b2 = false;
  const bool flag_b2 = b2 && !(a1 && same_motion(motion_at(p, xa1, ya1), motion_at(p, xb2, yb2))) &&
                       !(b1 && same_motion(motion_at(p, xb1, yb1), motion_at(p, xb2, yb2))) &&
                       int(a1) + int(flag_b1) + int(flag_b0) + int(flag_a0) != 4;
  if (flag_b2) list.push_back(as_candidate(motion_at(p, xb2, yb2)));

  MergeCandidate col;
  const bool col0 = temporal_candidate(p, u, 0, &col.mv[0]);
  // In HEVC's numbering slice type 0 is B and 1 is P, so the second list is tried for B slices
  // only.
  const bool col1 = p.slice_type == 0 && temporal_candidate(p, u, 1, &col.mv[1]);
  if (col0 || col1) {
    col.ref_idx[0] = col0 ? 0 : -1;
    col.ref_idx[1] = col1 ? 0 : -1;
    if (!col0) col.mv[0] = {};
    if (!col1) col.mv[1] = {};
    list.push_back(col);
  }

  const int max = p.max_num_merge_cand;
  const int orig = int(list.size());
  // Pairs the list 0 motion of one candidate with the list 1 motion of another. The bound orig *
  // (orig - 1) keeps the table indices within the original candidates: 3 of them allow 6 pairs,
  // with indices 0 to 2.
  if (p.slice_type == 0 && orig > 1 && orig < max) {
    static const int l0_idx[12] = {0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3};
    static const int l1_idx[12] = {1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2};
    for (int comb = 0; comb < orig * (orig - 1) && int(list.size()) < max; ++comb) {
      const MergeCandidate l0 = list[size_t(l0_idx[comb])];
      const MergeCandidate l1 = list[size_t(l1_idx[comb])];
      // A pair with the same picture and the same vector on both sides is skipped, as it would
      // predict no differently from one list alone.
      if (l0.ref_idx[0] >= 0 && l1.ref_idx[1] >= 0 &&
          (ref_poc(p, 0, l0.ref_idx[0]) != ref_poc(p, 1, l1.ref_idx[1]) || !(l0.mv[0] == l1.mv[1]))) {
        MergeCandidate c;
        c.ref_idx[0] = l0.ref_idx[0];
        c.mv[0] = l0.mv[0];
        c.ref_idx[1] = l1.ref_idx[1];
        c.mv[1] = l1.mv[1];
        list.push_back(c);
      }
    }
  }
  const int num_ref = p.slice_type == 1 ? p.active_l0 : std::min(p.active_l0, p.active_l1);
  // Zero vectors step through the reference indices and then stay at 0: with two references, the
  // indices run 0, 1, 0, 0.
  for (int zero = 0; int(list.size()) < max; ++zero) {
    MergeCandidate c;
    c.ref_idx[0] = zero < num_ref ? zero : 0;
    c.ref_idx[1] = p.slice_type == 1 ? -1 : c.ref_idx[0];
    list.push_back(c);
  }
  // The spatial and temporal steps do not look at the maximum, so a small one leaves a surplus to
  // cut off here.
  list.resize(size_t(max));
  // Tests the original size, not the one widened for parallel merging: 8x4 and 4x8 units may not
  // be predicted from two lists, so they keep list 0 only.
  if (original.n_pb_w + original.n_pb_h == 12)
    for (MergeCandidate& c : list)
      if (c.ref_idx[0] >= 0 && c.ref_idx[1] >= 0) c.ref_idx[1] = -1;
  return list;
}

std::array<Mv, 2> mvp_list(const Picture& p, const PredictionUnit& u, int x) {
  const int y = 1 - x;
  const int target = ref_poc(p, x, 0);
  const int xa[2] = {u.x_pb - 1, u.x_pb - 1}, ya[2] = {u.y_pb + u.n_pb_h, u.y_pb + u.n_pb_h - 1};
  const int xb[3] = {u.x_pb + u.n_pb_w, u.x_pb + u.n_pb_w - 1, u.x_pb - 1};
  const int yb[3] = {u.y_pb - 1, u.y_pb - 1, u.y_pb - 1};
  bool avail_a[2], avail_b[3];
  for (int k = 0; k < 2; ++k) avail_a[k] = pb_available(p, u, xa[k], ya[k]);
  for (int k = 0; k < 3; ++k) avail_b[k] = pb_available(p, u, xb[k], yb[k]);
  // True once a left neighbour is available, whatever its motion refers to. It decides below
  // whether the above neighbours may fill the left place and have their vectors scaled.
  const bool is_scaled = avail_a[0] || avail_a[1];

  // The neighbour's vector for the target picture in list X, else in list Y.
  auto same_picture = [&](const UnitMotion& m, Mv* out) {
    if (m.ref_idx[x] >= 0 && ref_poc(p, x, m.ref_idx[x]) == target) {
      *out = m.mv[x];
      return true;
    }
    if (m.ref_idx[y] >= 0 && ref_poc(p, y, m.ref_idx[y]) == target) {
      *out = m.mv[y];
      return true;
    }
    return false;
  };
  // The neighbour's list-X vector, else its list-Y vector, scaled to the
  // target's distance (a vector of the target picture itself stands).
  auto scaled = [&](const UnitMotion& m, Mv* out) {
    // Relies on the neighbour using at least one list, since an index of -1 would be looked up
    // otherwise; pb_available has already ruled out intra blocks.
    const int l = m.ref_idx[x] >= 0 ? x : y;
    const int own = ref_poc(p, l, m.ref_idx[l]);
    *out = own == target ? m.mv[l] : scale(m.mv[l], p.poc - target, p.poc - own);
  };

  bool flag_a = false;
  Mv mv_a;
  // Both left positions are tried for an unscaled vector before either is scaled, so an exact
  // match at the second beats a scaled one at the first.
  for (int k = 0; k < 2 && !flag_a; ++k)
    if (avail_a[k]) flag_a = same_picture(motion_at(p, xa[k], ya[k]), &mv_a);
  for (int k = 0; k < 2 && !flag_a; ++k)
    if (avail_a[k]) {
      scaled(motion_at(p, xa[k], ya[k]), &mv_a);
      flag_a = true;
    }

  bool flag_b = false;
  Mv mv_b;
  for (int k = 0; k < 3 && !flag_b; ++k)
    if (avail_b[k]) flag_b = same_picture(motion_at(p, xb[k], yb[k]), &mv_b);
  // With no left neighbour, the above vector takes the left place and the above positions are
  // searched again with scaling allowed. If that finds the same vector, the duplicate is removed
  // below and the temporal candidate gets a chance.
  if (!is_scaled && flag_b) {
    flag_a = true;
    mv_a = mv_b;
  }
  if (!is_scaled) {
    flag_b = false;
    for (int k = 0; k < 3 && !flag_b; ++k)
      if (avail_b[k]) {
        scaled(motion_at(p, xb[k], yb[k]), &mv_b);
        flag_b = true;
      }
  }

  std::vector<Mv> list;
  if (flag_a) list.push_back(mv_a);
  if (flag_b) list.push_back(mv_b);
  if (list.size() == 2 && list[0] == list[1]) list.pop_back();
  // Two different spatial predictors fill the list, so the collocated picture is consulted only
  // when one is lacking.
  if (list.size() < 2) {
    Mv col;
    if (temporal_candidate(p, u, x, &col)) list.push_back(col);
  }
  while (list.size() < 2) list.push_back({});
  return {list[0], list[1]};
}

}  // namespace zbhevc::model
