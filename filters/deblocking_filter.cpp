// The four edge routines: per 4-line segment of an edge, the QP average, the
// beta and tC thresholds, the luma on/off, strong/normal decisions and the
// filters, and the chroma filter on bS-2 edges of the 8-sample chroma grid.
#include <algorithm>
#include <cstdlib>

#include "bitstream/ctu_syntax_record.h"
#include "filters/deblocking.h"
#include "filters/deblocking_kernels.h"

namespace zbhevc {

const uint8_t kDeblockBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                                  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                                  34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
const uint8_t kDeblockTc[54] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 2,  2,  2,  2,  3,  3,  3,  3,  4,
                                4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24};

int deblock_chroma_qp(int qpi) {
  static const uint8_t kMiddle[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  if (qpi < 30) return qpi;
  if (qpi > 43) return qpi - 6;
  return kMiddle[qpi - 30];
}

void deblock_luma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int beta, int tc) {
  auto at = [&](int line, int i) -> uint8_t& { return q0[line * along + i * across]; };
  // i >= 0: q_i; i < 0: p_(-1-i).
  auto second_difference = [&](int line, int side) {
    const int s0 = side < 0 ? -1 : 0, d = side < 0 ? -1 : 1;
    return std::abs(at(line, s0 + 2 * d) - 2 * at(line, s0 + d) + at(line, s0));
  };
  const int dp0 = second_difference(0, -1), dp3 = second_difference(3, -1);
  const int dq0 = second_difference(0, 1), dq3 = second_difference(3, 1);
  if (dp0 + dq0 + dp3 + dq3 >= beta) return;
  auto strong_capable = [&](int line, int dpq) {
    return 2 * dpq < (beta >> 2) &&
           std::abs(at(line, -4) - at(line, -1)) + std::abs(at(line, 0) - at(line, 3)) < (beta >> 3) &&
           std::abs(at(line, -1) - at(line, 0)) < ((5 * tc + 1) >> 1);
  };
  if (strong_capable(0, dp0 + dq0) && strong_capable(3, dp3 + dq3)) {
    for (int line = 0; line < 4; ++line) {
      const int p0 = at(line, -1), p1 = at(line, -2), p2 = at(line, -3), p3 = at(line, -4);
      const int q0v = at(line, 0), q1 = at(line, 1), q2 = at(line, 2), q3 = at(line, 3);
      auto clip = [&](int value, int x) { return uint8_t(std::clamp(value, x - 2 * tc, x + 2 * tc)); };
      at(line, -1) = clip((p2 + 2 * p1 + 2 * p0 + 2 * q0v + q1 + 4) >> 3, p0);
      at(line, -2) = clip((p2 + p1 + p0 + q0v + 2) >> 2, p1);
      at(line, -3) = clip((2 * p3 + 3 * p2 + p1 + p0 + q0v + 4) >> 3, p2);
      at(line, 0) = clip((p1 + 2 * p0 + 2 * q0v + 2 * q1 + q2 + 4) >> 3, q0v);
      at(line, 1) = clip((p0 + q0v + q1 + q2 + 2) >> 2, q1);
      at(line, 2) = clip((p0 + q0v + q1 + 3 * q2 + 2 * q3 + 4) >> 3, q2);
    }
    return;
  }
  const int side_threshold = (beta + (beta >> 1)) >> 3;
  const bool dep = dp0 + dp3 < side_threshold, deq = dq0 + dq3 < side_threshold;
  const int tc2 = tc >> 1;
  for (int line = 0; line < 4; ++line) {
    const int p0 = at(line, -1), p1 = at(line, -2), p2 = at(line, -3);
    const int q0v = at(line, 0), q1 = at(line, 1), q2 = at(line, 2);
    // Arithmetic right shifts of negative values round towards minus
    // infinity, as the filter requires.
    int delta = (9 * (q0v - p0) - 3 * (q1 - p1) + 8) >> 4;
    if (std::abs(delta) >= 10 * tc) continue;
    delta = std::clamp(delta, -tc, tc);
    at(line, -1) = uint8_t(std::clamp(p0 + delta, 0, 255));
    at(line, 0) = uint8_t(std::clamp(q0v - delta, 0, 255));
    if (dep) {
      const int dp = std::clamp((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1, -tc2, tc2);
      at(line, -2) = uint8_t(std::clamp(p1 + dp, 0, 255));
    }
    if (deq) {
      const int dq = std::clamp((((q2 + q0v + 1) >> 1) - q1 - delta) >> 1, -tc2, tc2);
      at(line, 1) = uint8_t(std::clamp(q1 + dq, 0, 255));
    }
  }
}

void deblock_chroma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int tc) {
  for (int line = 0; line < lines; ++line) {
    uint8_t* s = q0 + line * along;
    const int p0 = s[-across], p1 = s[-2 * across], q0v = s[0], q1 = s[across];
    const int delta = std::clamp((4 * (q0v - p0) + p1 - q1 + 4) >> 3, -tc, tc);
    s[-across] = uint8_t(std::clamp(p0 + delta, 0, 255));
    s[0] = uint8_t(std::clamp(q0v - delta, 0, 255));
  }
}

namespace {

int clip3(int lo, int hi, int v) { return std::clamp(v, lo, hi); }

// One segment between the 4x4 units P (px, py) and Q (qx, qy) of the
// current CTU with boundary strength bs > 0; `luma` points at q0 of the
// segment's first line, `chroma[c]` likewise (null: no chroma on this edge).
void filter_segment(const DeblockingContext* d, int px, int py, int qx, int qy, int bs, uint8_t* luma, ptrdiff_t across,
                    ptrdiff_t along, uint8_t* const chroma[2], ptrdiff_t chroma_across, ptrdiff_t chroma_along) {
  const CtuSyntaxRecord* r = d->ctu;
  const int qpl = (r->qp[padded_index_xy(qx, qy)] + r->qp[padded_index_xy(px, py)] + 1) >> 1;
  const int beta = kDeblockBeta[clip3(0, 51, qpl + d->beta_offset)];
  const int tc = kDeblockTc[clip3(0, 53, qpl + 2 * (bs - 1) + d->tc_offset)];
  if (beta > 0) deblock_luma_segment(luma, across, along, beta, tc);
  if (bs != 2 || !chroma[0]) return;
  const int offsets[2] = {d->cb_qp_offset, d->cr_qp_offset};
  for (int c = 0; c < 2; ++c) {
    const int qpc = deblock_chroma_qp(qpl + offsets[c]);
    deblock_chroma_segment(chroma[c], chroma_across, chroma_along, 2, kDeblockTc[clip3(0, 53, qpc + 2 + d->tc_offset)]);
  }
}

template <bool kIntra>
void vertical_edge(DeblockingContext* d, int e) {
  const int n = d->ctu_size;
  const int cols = d->slice->ctu_columns;
  const int cx = (d->ctu_index % cols) * n, cy = (d->ctu_index / cols) * n;
  const int x = cx + 8 * e;
  if (x == 0 || x >= d->luma_width) return;
  const ptrdiff_t luma_stride = d->luma_rows[1] - d->luma_rows[0];
  const ptrdiff_t chroma_stride = d->chroma_rows[0][1] - d->chroma_rows[0][0];
  const bool chroma_edge = (e & 1) == 0;
  for (int k = 0; k < n && cy + k < d->luma_height; k += 4) {
    const int mark = (k + 1) * n + 8 * e;
    if (!d->edge_map[mark]) continue;
    const int bs = kIntra ? 2 : boundary_strength(d, 2 * e - 1, k / 4, 2 * e, k / 4, d->transform_edge_map[mark] != 0);
    if (bs == 0) continue;
    uint8_t* chroma[2] = {nullptr, nullptr};
    if (chroma_edge)
      for (int c = 0; c < 2; ++c) chroma[c] = d->chroma_rows[c][(cy + k) / 2] + x / 2;
    filter_segment(d, 2 * e - 1, k / 4, 2 * e, k / 4, bs, d->luma_rows[cy + k] + x, 1, luma_stride, chroma, 1,
                   chroma_stride);
  }
}

template <bool kIntra>
void horizontal_edge(DeblockingContext* d, int e) {
  const int n = d->ctu_size;
  const int cols = d->slice->ctu_columns;
  const int cx = (d->ctu_index % cols) * n, cy = (d->ctu_index / cols) * n;
  const int y = cy + 8 * e;
  if (y == 0 || y >= d->luma_height) return;
  const ptrdiff_t luma_stride = d->luma_rows[1] - d->luma_rows[0];
  const ptrdiff_t chroma_stride = d->chroma_rows[0][1] - d->chroma_rows[0][0];
  const bool chroma_edge = (e & 1) == 0;
  for (int k = 0; k < n && cx + k < d->luma_width; k += 4) {
    const int mark = 8 * e * n + k + 1;
    if (!d->edge_map[mark]) continue;
    const int bs = kIntra ? 2 : boundary_strength(d, k / 4, 2 * e - 1, k / 4, 2 * e, d->transform_edge_map[mark] != 0);
    if (bs == 0) continue;
    uint8_t* chroma[2] = {nullptr, nullptr};
    if (chroma_edge)
      for (int c = 0; c < 2; ++c) chroma[c] = d->chroma_rows[c][y / 2] + (cx + k) / 2;
    filter_segment(d, k / 4, 2 * e - 1, k / 4, 2 * e, bs, d->luma_rows[y] + cx + k, luma_stride, 1, chroma,
                   chroma_stride, 1);
  }
}

}  // namespace

void deblock_vertical_edge_intra(DeblockingContext* context, int e) { vertical_edge<true>(context, e); }
void deblock_vertical_edge_inter(DeblockingContext* context, int e) { vertical_edge<false>(context, e); }
void deblock_horizontal_edge_intra(DeblockingContext* context, int e) { horizontal_edge<true>(context, e); }
void deblock_horizontal_edge_inter(DeblockingContext* context, int e) { horizontal_edge<false>(context, e); }

}  // namespace zbhevc
