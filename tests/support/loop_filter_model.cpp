/*
 * Filters a whole picture with plain scalar code: deblocking in place, SAO from input planes to
 * output planes. Deblocking first collects block edges from the CU list into maps of 4x4 units,
 * then for each direction derives edge strengths and filters luma and chroma. Vertical edges of
 * the whole picture are done before horizontal ones, which therefore work on already changed
 * samples. SAO takes one parameter set per CTU in raster order and does not look at merge flags,
 * so the caller must have resolved them.
 */
#include "support/loop_filter_model.h"

#include <algorithm>
#include <cstdlib>

namespace zbhevc_test {

namespace {

// A beta of 0, at indices below 16, turns the luma filter off, since its test d >= beta then holds
// for any d.
const int kBetaTable[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                            8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                            34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
// Two entries longer than the beta table because strength 2 raises the index by 2: QP 51 reaches
// 53.
const int kTcTable[54] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  1,  1,  1,  1,  1,  1,  1,  1,
                          2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24};

int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
int Clip1(int v) { return Clip3(0, 255, v); }

// Table 8-10 (ChromaArrayType 1), extended below 0 and above 57 as the
// equations extend it.
int chroma_qp(int qpi) {
  static const int kMid[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  if (qpi < 30) return qpi;
  if (qpi >= 44) return qpi - 6;
  return kMid[qpi - 30];
}

// The values are ordered: mark() keeps the larger, so an edge of both kinds stays a transform
// edge, for which bs_of() also looks at coefficients.
enum EdgeKind : uint8_t { kNoEdge = 0, kPredictionEdge = 1, kTransformEdge = 2 };

struct Edges {
  int units_w, units_h;
  // Per 4x4 unit: its left (vertical) and top (horizontal) boundary.
  std::vector<uint8_t> vertical, horizontal;
  void mark(std::vector<uint8_t>& e, int x, int y, uint8_t kind) {
    uint8_t& v = e[size_t(y / 4) * units_w + x / 4];
    v = std::max(v, kind);
  }
};

// Transform block boundaries of one CU: split_transform_flag as the
// encoder's syntax leaves it (inferred: above the largest transform size,
// the intra NxN split and the inter split at depth 0 with
// max_transform_hierarchy_depth_inter 0).
void transform_edges(Edges* e, const ModelCu& cu, int x, int y, int size, int depth) {
  // A 64x64 2Nx2N CU splits once into 32x32; a 16x16 CU in two parts splits once into 8x8 because
  // depth is 0. Only inner boundaries are marked here, the CU's outline is left to the caller.
  const bool split = size > 32 || (depth == 0 && cu.part_mode != zbhevc::PART_2Nx2N);
  if (!split) return;
  const int h = size / 2;
  for (int i = 0; i < size; i += 4) {
    e->mark(e->vertical, x + h, y + i, kTransformEdge);
    e->mark(e->horizontal, x + i, y + h, kTransformEdge);
  }
  for (int j = 0; j < 4; ++j) transform_edges(e, cu, x + (j & 1) * h, y + (j >> 1) * h, h, depth + 1);
}

void prediction_edges(Edges* e, const ModelCu& cu) {
  const int s = cu.size;
  auto column = [&](int dx) {
    for (int i = 0; i < s; i += 4) e->mark(e->vertical, cu.x + dx, cu.y + i, kPredictionEdge);
  };
  auto row = [&](int dy) {
    for (int i = 0; i < s; i += 4) e->mark(e->horizontal, cu.x + i, cu.y + dy, kPredictionEdge);
  };
  // Asymmetric parts may fall off the 8x8 grid: 2NxnU puts its edge at row 4 in a 16x16 CU, which
  // the strength loop later drops, but at row 8 in a 32x32 CU.
  switch (cu.part_mode) {
    case zbhevc::PART_2NxN:
      row(s / 2);
      break;
    case zbhevc::PART_Nx2N:
      column(s / 2);
      break;
    case zbhevc::PART_NxN:
      row(s / 2);
      column(s / 2);
      break;
    case zbhevc::PART_2NxnU:
      row(s / 4);
      break;
    case zbhevc::PART_2NxnD:
      row(3 * s / 4);
      break;
    case zbhevc::PART_nLx2N:
      column(s / 4);
      break;
    case zbhevc::PART_nRx2N:
      column(3 * s / 4);
      break;
    default:
      break;
  }
}

// Vectors are in quarter samples, so 4 is one full sample: a difference of 3 in both components
// still counts as equal motion.
bool mv_differs(const int a[2], const int b[2]) { return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4; }

// Boundary filtering strength between the units holding p0 and q0.
int bs_of(const DeblockModelInput& in, const std::vector<uint8_t>& intra, int p, int q, bool transform_edge) {
  // The strongest case goes first: 2 next to intra, then 1 for coefficients at a transform edge.
  // Motion is compared only when neither applies.
  if (in.intra_slice || intra[size_t(p)] || intra[size_t(q)]) return 2;
  if (transform_edge && (in.cbf[size_t(p)] || in.cbf[size_t(q)])) return 1;
  const ModelMotion& a = in.motion[size_t(p)];
  const ModelMotion& b = in.motion[size_t(q)];
  // Different reference pictures or a different number of vectors.
  if (a.count != b.count) return 1;
  if (a.count == 1) {
    if (a.poc[0] != b.poc[0]) return 1;
    return mv_differs(a.mv[0], b.mv[0]) ? 1 : 0;
  }
  const bool same_set =
      (a.poc[0] == b.poc[0] && a.poc[1] == b.poc[1]) || (a.poc[0] == b.poc[1] && a.poc[1] == b.poc[0]);
  if (!same_set) return 1;
  if (a.poc[0] != a.poc[1]) {
    // Vectors compared per referenced picture.
    const int* bq0 = b.poc[0] == a.poc[0] ? b.mv[0] : b.mv[1];
    const int* bq1 = b.poc[0] == a.poc[0] ? b.mv[1] : b.mv[0];
    return mv_differs(a.mv[0], bq0) || mv_differs(a.mv[1], bq1) ? 1 : 0;
  }
  // Both vectors point into one picture, so either pairing may match and strength 1 needs both to
  // fail. Horizontal vectors {0, 8} against {8, 0} differ in order but match crosswise, which
  // gives 0.
  const bool c1 = mv_differs(a.mv[0], b.mv[0]) || mv_differs(a.mv[1], b.mv[1]);
  const bool c2 = mv_differs(a.mv[0], b.mv[1]) || mv_differs(a.mv[1], b.mv[0]);
  return c1 && c2 ? 1 : 0;
}

// One luma line accessor: P(i) = p_i, Q(i) = q_i.
struct Line {
  // q0 is the first sample past the edge and across the step over it: 1 for a vertical edge, the
  // stride for a horizontal one.
  uint8_t* q0;
  int across;
  int P(int i) const { return q0[-(i + 1) * across]; }
  int Q(int i) const { return q0[i * across]; }
  void setP(int i, int v) const { q0[-(i + 1) * across] = uint8_t(v); }
  void setQ(int i, int v) const { q0[i * across] = uint8_t(v); }
};

void chroma_filter_line(const Line& l, int tc) {
  const int p0 = l.P(0), p1 = l.P(1), q0 = l.Q(0), q1 = l.Q(1);
  // With p1 = p0 = 100, q0 = q1 = 108 and tc 4, delta is (32 - 8 + 4) >> 3 = 3, giving 103 and
  // 105.
  const int delta = Clip3(-tc, tc, ((((q0 - p0) * 4) + p1 - q1 + 4) >> 3));
  l.setP(0, Clip1(p0 + delta));
  l.setQ(0, Clip1(q0 - delta));
}

}  // namespace

void model_filter_luma_segment(uint8_t* q0, int across, int along, int beta, int tc) {
  const Line l0{q0, across}, l3{q0 + 3 * along, across};
  const int dp0 = std::abs(l0.P(2) - 2 * l0.P(1) + l0.P(0));
  const int dp3 = std::abs(l3.P(2) - 2 * l3.P(1) + l3.P(0));
  const int dq0 = std::abs(l0.Q(2) - 2 * l0.Q(1) + l0.Q(0));
  const int dq3 = std::abs(l3.Q(2) - 2 * l3.Q(1) + l3.Q(0));
  const int dpq0 = dp0 + dq0, dpq3 = dp3 + dq3;
  const int dp = dp0 + dp3, dq = dq0 + dq3;
  const int d = dpq0 + dpq3;
  if (d >= beta) return;  // dE = 0
  // The strong filter needs both outer lines to be flat and their step across the edge to be small
  // compared with tc.
  auto dsam = [&](const Line& l, int dpq) {
    return 2 * dpq < (beta >> 2) && std::abs(l.P(3) - l.P(0)) + std::abs(l.Q(0) - l.Q(3)) < (beta >> 3) &&
           std::abs(l.P(0) - l.Q(0)) < ((5 * tc + 1) >> 1);
  };
  const int dE = dsam(l0, dpq0) && dsam(l3, dpq3) ? 2 : 1;
  const bool dEp = dp < ((beta + (beta >> 1)) >> 3);
  const bool dEq = dq < ((beta + (beta >> 1)) >> 3);
  for (int k = 0; k < 4; ++k) {
    const Line l{q0 + k * along, across};
    // Copies taken before any write, as each output is computed from unfiltered samples.
    const int p[4] = {l.P(0), l.P(1), l.P(2), l.P(3)};
    const int q[4] = {l.Q(0), l.Q(1), l.Q(2), l.Q(3)};
    if (dE == 2) {
      // No Clip1 is needed: the filtered value is a weighted mean of samples, and the clip can
      // only pull it towards the old sample.
      l.setP(0, Clip3(p[0] - 2 * tc, p[0] + 2 * tc, (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3));
      l.setP(1, Clip3(p[1] - 2 * tc, p[1] + 2 * tc, (p[2] + p[1] + p[0] + q[0] + 2) >> 2));
      l.setP(2, Clip3(p[2] - 2 * tc, p[2] + 2 * tc, (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3));
      l.setQ(0, Clip3(q[0] - 2 * tc, q[0] + 2 * tc, (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3));
      l.setQ(1, Clip3(q[1] - 2 * tc, q[1] + 2 * tc, (p[0] + q[0] + q[1] + q[2] + 2) >> 2));
      l.setQ(2, Clip3(q[2] - 2 * tc, q[2] + 2 * tc, (p[0] + q[0] + q[1] + 3 * q[2] + 2 * q[3] + 4) >> 3));
      continue;
    }
    int delta = (9 * (q[0] - p[0]) - 3 * (q[1] - p[1]) + 8) >> 4;
    // A step this large is taken for picture content and left alone; with tc 0 the test holds for
    // any delta, so nothing changes.
    if (std::abs(delta) >= tc * 10) continue;
    delta = Clip3(-tc, tc, delta);
    l.setP(0, Clip1(p[0] + delta));
    l.setQ(0, Clip1(q[0] - delta));
    // The second sample moves by at most half of tc, and its correction uses delta after clipping.
    if (dEp) l.setP(1, Clip1(p[1] + Clip3(-(tc >> 1), tc >> 1, (((p[2] + p[0] + 1) >> 1) - p[1] + delta) >> 1)));
    if (dEq) l.setQ(1, Clip1(q[1] + Clip3(-(tc >> 1), tc >> 1, (((q[2] + q[0] + 1) >> 1) - q[1] - delta) >> 1)));
  }
}

void model_deblock_picture(const DeblockModelInput& in, uint8_t* luma, int luma_stride, uint8_t* cb, uint8_t* cr,
                           int chroma_stride) {
  const int uw = in.width / 4, uh = in.height / 4;
  Edges e{uw, uh, std::vector<uint8_t>(size_t(uw * uh)), std::vector<uint8_t>(size_t(uw * uh))};
  std::vector<uint8_t> intra(size_t(uw * uh));
  // Slices are given by their starting CTU rows, so only the top line of a listed row is a
  // boundary.
  auto slice_boundary_above = [&](int y) {
    if (y % in.ctu_size) return false;
    const int row = y / in.ctu_size;
    return std::find(in.slice_start_ctu_rows.begin(), in.slice_start_ctu_rows.end(), row) !=
           in.slice_start_ctu_rows.end();
  };
  // CUs must lie wholly inside the picture: neither the intra map nor the edge maps check bounds.
  for (const ModelCu& cu : in.cus) {
    for (int i = 0; i < cu.size; i += 4)
      for (int j = 0; j < cu.size; j += 4) intra[size_t((cu.y + i) / 4) * uw + (cu.x + j) / 4] = cu.intra;
    // Coding block edges: never the picture's left or top edge, and not a
    // slice's top edge unless filtering crosses slices.
    for (int i = 0; i < cu.size; i += 4) {
      if (cu.x > 0) e.mark(e.vertical, cu.x, cu.y + i, kTransformEdge);
      if (cu.y > 0 && (in.filter_across_slices || !slice_boundary_above(cu.y)))
        e.mark(e.horizontal, cu.x + i, cu.y, kTransformEdge);
    }
    transform_edges(&e, cu, cu.x, cu.y, cu.size, 0);
    prediction_edges(&e, cu);
  }

  const int offsets[2] = {in.cb_qp_offset, in.cr_qp_offset};
  uint8_t* chroma[2] = {cb, cr};
  for (int dir = 0; dir < 2; ++dir) {  // 0: vertical edges, 1: horizontal edges
    const std::vector<uint8_t>& edges = dir == 0 ? e.vertical : e.horizontal;
    std::vector<uint8_t> bs(size_t(uw * uh));
    for (int uy = 0; uy < uh; ++uy)
      for (int ux = 0; ux < uw; ++ux) {
        const int edge = edges[size_t(uy) * uw + ux];
        const int pos = dir == 0 ? ux : uy;
        if (edge == kNoEdge || (pos * 4) % 8 != 0) continue;
        // p stays in range because the picture's first column and row are never marked as edges.
        const int q = uy * uw + ux, p = dir == 0 ? q - 1 : q - uw;
        bs[size_t(q)] = uint8_t(bs_of(in, intra, p, q, edge == kTransformEdge));
      }
    auto qp_average = [&](int q) {
      const int p = dir == 0 ? q - 1 : q - uw;
      return (in.qp[size_t(q)] + in.qp[size_t(p)] + 1) >> 1;
    };
    // Luma: every 4-line segment of the 8x8 grid.
    for (int uy = 0; uy < uh; ++uy)
      for (int ux = 0; ux < uw; ++ux) {
        const int q = uy * uw + ux;
        const int b = bs[size_t(q)];
        if (b == 0) continue;
        const int qpl = qp_average(q);
        const int beta = kBetaTable[Clip3(0, 51, qpl + 2 * in.beta_offset_div2)];
        // An averaged QP of 30 without offsets gives tc 2 at strength 1 (index 30) and tc 3 at
        // strength 2 (index 32).
        const int tc = kTcTable[Clip3(0, 53, qpl + 2 * (b - 1) + 2 * in.tc_offset_div2)];
        uint8_t* q0 = luma + size_t(uy * 4) * luma_stride + ux * 4;
        if (dir == 0)
          model_filter_luma_segment(q0, 1, luma_stride, beta, tc);
        else
          model_filter_luma_segment(q0, luma_stride, 1, beta, tc);
      }
    // Chroma: edges on the 8-sample chroma grid, segments of four chroma
    // lines whose strength and QPs are those of their first luma line.
    for (int cy = 0; cy < in.height / 2; cy += dir == 0 ? 4 : 8)
      for (int cx = 0; cx < in.width / 2; cx += dir == 0 ? 8 : 4) {
        if ((dir == 0 ? cx : cy) == 0) continue;
        const int q = (2 * cy / 4) * uw + 2 * cx / 4;
        // Chroma is filtered only at strength 2, that is next to intra blocks or in an intra
        // slice; the + 2 in the tc index below is 2 * (strength - 1) for that case.
        if (bs[size_t(q)] != 2) continue;
        const int qpl = qp_average(q);
        for (int c = 0; c < 2; ++c) {
          const int qpc = chroma_qp(qpl + offsets[c]);
          const int tc = kTcTable[Clip3(0, 53, qpc + 2 + 2 * in.tc_offset_div2)];
          for (int k = 0; k < 4; ++k) {
            const int x = dir == 0 ? cx : cx + k, y = dir == 0 ? cy + k : cy;
            if (x >= in.width / 2 || y >= in.height / 2) continue;
            chroma_filter_line(Line{chroma[c] + size_t(y) * chroma_stride + x, dir == 0 ? 1 : chroma_stride}, tc);
          }
        }
      }
  }
}

void model_sao_picture(int width, int height, int ctu_size, const std::vector<zbhevc::SaoCtuParams>& params,
                       const SaoModelPlane planes[3]) {
  const int columns = (width + ctu_size - 1) / ctu_size;
  for (int c = 0; c < 3; ++c) {
    const SaoModelPlane& pl = planes[c];
    const int w = c ? width / 2 : width, h = c ? height / 2 : height, n = c ? ctu_size / 2 : ctu_size;
    // The copy comes first so that samples no CTU changes are already right in the output. Later
    // reads still go to the input, which must not share memory with the output, or neighbours
    // would be compared after their offset.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pl.out[size_t(y) * pl.stride + x] = pl.in[size_t(y) * pl.stride + x];
    for (size_t a = 0; a < params.size(); ++a) {
      const zbhevc::SaoCtuParams& s = params[a];
      const int type = s.type_idx[c == 2 ? 1 : c];
      if (type == 0) continue;
      // SaoOffsetVal: edge categories 1..4 with the signs of their class,
      // band offsets with their own signs.
      int offset_val[5] = {0, 0, 0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        const int v = s.offset_abs[c][i];
        offset_val[i + 1] = type == 1 ? (s.band_sign[c][i] ? -v : v) : (i < 2 ? v : -v);
      }
      int band_table[32] = {};
      for (int k = 0; k < 4; ++k) band_table[(k + s.band_position[c]) & 31] = k + 1;
      const int eo = s.eo_class[c == 2 ? 1 : c];
      const int hpos[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
      const int vpos[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
      const int x0 = int(a % size_t(columns)) * n, y0 = int(a / size_t(columns)) * n;
      for (int y = y0; y < std::min(y0 + n, h); ++y)
        for (int x = x0; x < std::min(x0 + n, w); ++x) {
          const int sample = pl.in[size_t(y) * pl.stride + x];
          int idx;
          if (type == 2) {
            bool outside = false;
            int sum = 0;
            for (int k = 0; k < 2; ++k) {
              const int xn = x + hpos[eo][k], yn = y + vpos[eo][k];
              if (xn < 0 || yn < 0 || xn >= w || yn >= h)
                outside = true;
              else {
                const int nb = pl.in[size_t(yn) * pl.stride + xn];
                sum += (sample > nb) - (sample < nb);
              }
            }
            if (outside) continue;
            idx = 2 + sum;
            // The sum runs from -2 at a local minimum to 2 at a local maximum. Indices 0 and 1
            // become 1 and 2, while the neutral 2 becomes 0, whose offset is 0.
            if (idx <= 2) idx = idx == 2 ? 0 : idx + 1;
          } else {
            idx = band_table[sample >> 3];
          }
          pl.out[size_t(y) * pl.stride + x] = uint8_t(Clip1(sample + offset_val[idx]));
        }
    }
  }
}

}  // namespace zbhevc_test
