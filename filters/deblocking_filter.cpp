// The four edge routines: per 4-line segment of an edge, the QP average and
// the beta and tC thresholds, then the luma segment filter (its on/off and
// strong/normal decisions included) and, on bS-2 edges of the 8-sample
// chroma grid, the chroma one, both from the deblocking kernel table.
#include <algorithm>

#include "bitstream/ctu_syntax_record.h"
#include "filters/deblocking.h"
#include "kernels/deblocking_kernels.h"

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

namespace {

int clip3(int lo, int hi, int v) { return std::clamp(v, lo, hi); }

// The segment filters and strides of one edge direction.
struct EdgeFilters {
  DeblockLumaFn luma;
  DeblockChromaFn chroma;
  ptrdiff_t luma_stride, chroma_stride;
};

// One segment between the 4x4 units P (px, py) and Q (qx, qy) of the
// current CTU with boundary strength bs > 0; `luma` points at q0 of the
// segment's first line, `chroma[c]` likewise (null: no chroma on this edge).
void filter_segment(const DeblockingContext* d, int px, int py, int qx, int qy, int bs, const EdgeFilters& f,
                    uint8_t* luma, uint8_t* const chroma[2]) {
  const CtuSyntaxRecord* r = d->ctu;
  const int qpl = (r->qp[padded_index_xy(qx, qy)] + r->qp[padded_index_xy(px, py)] + 1) >> 1;
  const int beta = kDeblockBeta[clip3(0, 51, qpl + d->beta_offset)];
  const int tc = kDeblockTc[clip3(0, 53, qpl + 2 * (bs - 1) + d->tc_offset)];
  if (beta > 0) f.luma(luma, f.luma_stride, beta, tc);
  if (bs != 2 || !chroma[0]) return;
  auto chroma_tc = [&](int offset) {
    return kDeblockTc[clip3(0, 53, deblock_chroma_qp(qpl + offset) + 2 + d->tc_offset)];
  };
  f.chroma(chroma[0], chroma[1], f.chroma_stride, chroma_tc(d->cb_qp_offset), chroma_tc(d->cr_qp_offset));
}

template <bool kIntra>
void vertical_edge(DeblockingContext* d, int e) {
  const int n = d->ctu_size;
  const int cols = d->slice->ctu_columns;
  const int cx = (d->ctu_index % cols) * n, cy = (d->ctu_index / cols) * n;
  const int x = cx + 8 * e;
  if (x == 0 || x >= d->luma_width) return;
  const DeblockingKernels& kernels = deblocking_kernels();
  const EdgeFilters filters{.luma = kernels.luma_vertical,
                            .chroma = kernels.chroma_vertical,
                            .luma_stride = d->luma_rows[1] - d->luma_rows[0],
                            .chroma_stride = d->chroma_rows[0][1] - d->chroma_rows[0][0]};
  const bool chroma_edge = (e & 1) == 0;
  for (int k = 0; k < n && cy + k < d->luma_height; k += 4) {
    const int mark = (k + 1) * n + 8 * e;
    if (!d->edge_map[mark]) continue;
    const int bs = kIntra ? 2 : boundary_strength(d, 2 * e - 1, k / 4, 2 * e, k / 4, d->transform_edge_map[mark] != 0);
    if (bs == 0) continue;
    uint8_t* chroma[2] = {nullptr, nullptr};
    if (chroma_edge)
      for (int c = 0; c < 2; ++c) chroma[c] = d->chroma_rows[c][(cy + k) / 2] + x / 2;
    filter_segment(d, 2 * e - 1, k / 4, 2 * e, k / 4, bs, filters, d->luma_rows[cy + k] + x, chroma);
  }
}

template <bool kIntra>
void horizontal_edge(DeblockingContext* d, int e) {
  const int n = d->ctu_size;
  const int cols = d->slice->ctu_columns;
  const int cx = (d->ctu_index % cols) * n, cy = (d->ctu_index / cols) * n;
  const int y = cy + 8 * e;
  if (y == 0 || y >= d->luma_height) return;
  const DeblockingKernels& kernels = deblocking_kernels();
  const EdgeFilters filters{.luma = kernels.luma_horizontal,
                            .chroma = kernels.chroma_horizontal,
                            .luma_stride = d->luma_rows[1] - d->luma_rows[0],
                            .chroma_stride = d->chroma_rows[0][1] - d->chroma_rows[0][0]};
  const bool chroma_edge = (e & 1) == 0;
  for (int k = 0; k < n && cx + k < d->luma_width; k += 4) {
    const int mark = 8 * e * n + k + 1;
    if (!d->edge_map[mark]) continue;
    const int bs = kIntra ? 2 : boundary_strength(d, k / 4, 2 * e - 1, k / 4, 2 * e, d->transform_edge_map[mark] != 0);
    if (bs == 0) continue;
    uint8_t* chroma[2] = {nullptr, nullptr};
    if (chroma_edge)
      for (int c = 0; c < 2; ++c) chroma[c] = d->chroma_rows[c][y / 2] + (cx + k) / 2;
    filter_segment(d, k / 4, 2 * e - 1, k / 4, 2 * e, bs, filters, d->luma_rows[y] + cx + k, chroma);
  }
}

}  // namespace

void deblock_vertical_edge_intra(DeblockingContext* context, int e) { vertical_edge<true>(context, e); }
void deblock_vertical_edge_inter(DeblockingContext* context, int e) { vertical_edge<false>(context, e); }
void deblock_horizontal_edge_intra(DeblockingContext* context, int e) { horizontal_edge<true>(context, e); }
void deblock_horizontal_edge_inter(DeblockingContext* context, int e) { horizontal_edge<false>(context, e); }

}  // namespace zbhevc
