// Edge maps, boundary strength and the row driver of the deblocking filter.
//
// Edge maps: one byte per luma sample of the CTU (row-addressed, stride n),
// 1 on an edge. A vertical edge at column x is marked in every row it spans
// and a horizontal edge at row y in every column it spans, in the same
// array. The vertical segment of rows k..k+3 at column x is present when
// row k + 1, column x holds 1; the horizontal segment of columns k..k+3 at
// row y when row y, column k + 1 does. Edges lie on multiples of 4 and
// segments start on multiples of 4, so a probe never meets a mark of the
// other direction. The edge map holds CU, transform and prediction-unit
// edges, the transform edge map CU and transform edges only.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitstream/ctu_syntax_record.h"
#include "filters/deblocking.h"

namespace zbhevc {

namespace {

// Unit i of a z-scan: its bits alternate x (even) and y (odd).
void z_order_unit(int i, int* x, int* y) {
  int ux = 0, uy = 0;
  for (int b = 0; b < 8; ++b) {
    ux |= ((i >> (2 * b)) & 1) << b;
    uy |= ((i >> (2 * b + 1)) & 1) << b;
  }
  *x = ux;
  *y = uy;
}

void mark_column(uint8_t* map, int n, int x, int y0, int height) {
  for (int y = y0; y < y0 + height; ++y) map[y * n + x] = 1;
}
void mark_row(uint8_t* map, int n, int y, int x0, int width) { std::memset(map + y * n + x0, 1, size_t(width)); }

void clear_maps(DeblockingContext* d) {
  const size_t bytes = size_t(d->ctu_size) * size_t(d->ctu_size);
  std::memset(d->edge_map, 0, bytes);
  std::memset(d->transform_edge_map, 0, bytes);
}

// Marks the CU, transform and prediction-unit edges of the current CTU.
void build_edge_maps(DeblockingContext* d, bool intra_slice) {
  const CtuSyntaxRecord* r = d->ctu;
  const int n = d->ctu_size, n4 = d->ctu_size4;
  const int cols = d->slice->ctu_columns;
  const int cx = (d->ctu_index % cols) * n, cy = (d->ctu_index / cols) * n;
  // Units at or past the coded size lie outside the picture: their map
  // entries are stale and they mark nothing.
  const int inside_w = std::min(n, d->luma_width - cx), inside_h = std::min(n, d->luma_height - cy);
  for (int i = 0; i < n4 * n4;) {
    int ux, uy;
    z_order_unit(i, &ux, &uy);
    const int x0 = 4 * ux, y0 = 4 * uy;
    if (x0 >= inside_w || y0 >= inside_h) {
      ++i;
      continue;
    }
    const int size = n >> r->depth[padded_index_xy(ux, uy)];
    const int part = r->part_mode[uy * n4 + ux];
    uint8_t* maps[2] = {d->edge_map, d->transform_edge_map};
    for (uint8_t* m : maps) {
      mark_column(m, n, x0, y0, size);
      mark_row(m, n, y0, x0, size);
    }
    const int t = std::min(part == PART_2Nx2N ? size : size / 2, d->max_tu_size);
    for (int o = t; o < size; o += t)
      for (uint8_t* m : maps) {
        mark_row(m, n, y0 + o, x0, size);
        mark_column(m, n, x0 + o, y0, size);
      }
    uint8_t* e = d->edge_map;
    const bool only_amp = intra_slice || r->rqt_root_cbf[uy * n4 + ux] != 0;
    if (!only_amp) {
      if (part == PART_2NxN || part == PART_NxN) mark_row(e, n, y0 + size / 2, x0, size);
      if (part == PART_Nx2N || part == PART_NxN) mark_column(e, n, x0 + size / 2, y0, size);
    }
    if (part == PART_2NxnU) mark_row(e, n, y0 + size / 4, x0, size);
    if (part == PART_2NxnD) mark_row(e, n, y0 + 3 * size / 4, x0, size);
    if (part == PART_nLx2N) mark_column(e, n, x0 + size / 4, y0, size);
    if (part == PART_nRx2N) mark_column(e, n, x0 + 3 * size / 4, y0, size);
    i += (size / 4) * (size / 4);
  }
}

bool top_edge_allowed(const DeblockingContext* d) {
  const int cols = d->slice->ctu_columns;
  const int row = d->ctu_index / cols;
  if (row == 0) return false;
  if (d->filter_across_slices) return true;
  for (int j = 0; j < d->slice_start_count; ++j)
    if (d->slice_starts[j] / cols == row) return false;
  return true;
}

// The motion of one 4x4 unit: its vectors' pictures (by POC) and vectors.
struct UnitMotion {
  int count = 0;
  int32_t poc[2] = {};
  const int16_t* mv[2] = {};
};

UnitMotion unit_motion(const DeblockingSlice* s, int index) {
  UnitMotion m;
  for (int l = 0; l < 2; ++l) {
    const uint8_t ref = s->ref_idx_map[l] ? s->ref_idx_map[l][index] : 255;
    if (ref == 255) continue;
    m.poc[m.count] = s->ref_poc[l][ref & 15];
    m.mv[m.count] = s->mv_map[l] + 2 * index;
    ++m.count;
  }
  return m;
}

bool far_apart(const int16_t* a, const int16_t* b) { return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4; }

}  // namespace

int boundary_strength(const DeblockingContext* d, int px, int py, int qx, int qy, bool transform_edge) {
  const CtuSyntaxRecord* r = d->ctu;
  const int pi = padded_index_xy(px, py), qi = padded_index_xy(qx, qy);
  if (r->pred_mode[pi] == MODE_INTRA || r->pred_mode[qi] == MODE_INTRA) return 2;
  if (transform_edge && (r->cbf_luma[pi] || r->cbf_luma[qi])) return 1;
  const DeblockingSlice* s = d->slice;
  const int n = d->ctu_size;
  const int ux = (d->ctu_index % s->ctu_columns) * n / 4, uy = (d->ctu_index / s->ctu_columns) * n / 4;
  const UnitMotion p = unit_motion(s, (uy + py) * s->motion_map_stride + ux + px);
  const UnitMotion q = unit_motion(s, (uy + qy) * s->motion_map_stride + ux + qx);
  if (p.count != q.count) return 1;
  if (p.count == 1) return p.poc[0] != q.poc[0] || far_apart(p.mv[0], q.mv[0]) ? 1 : 0;
  if (p.count != 2) return 0;
  const bool straight = p.poc[0] == q.poc[0] && p.poc[1] == q.poc[1];
  const bool crossed = p.poc[0] == q.poc[1] && p.poc[1] == q.poc[0];
  if (!straight && !crossed) return 1;
  if (p.poc[0] != p.poc[1]) {
    // Two pictures: each vector against the one to the same picture.
    if (straight) return far_apart(p.mv[0], q.mv[0]) || far_apart(p.mv[1], q.mv[1]) ? 1 : 0;
    return far_apart(p.mv[0], q.mv[1]) || far_apart(p.mv[1], q.mv[0]) ? 1 : 0;
  }
  // Both vectors of both units to one picture: filtered only when neither
  // pairing matches.
  const bool straight_differs = far_apart(p.mv[0], q.mv[0]) || far_apart(p.mv[1], q.mv[1]);
  const bool crossed_differs = far_apart(p.mv[0], q.mv[1]) || far_apart(p.mv[1], q.mv[0]);
  return straight_differs && crossed_differs ? 1 : 0;
}

void init_deblocking_context(DeblockingContext* d) { std::memset(d, 0, sizeof(*d)); }

void free_deblocking_context(DeblockingContext* d) {
  delete[] d->edge_map;
  delete[] d->transform_edge_map;
  d->edge_map = d->transform_edge_map = nullptr;
}

void configure_deblocking_context(DeblockingContext* d, const DeblockingSettings* k, uint8_t filter_across_slices) {
  d->luma_width = k->width;
  d->chroma_width = k->width / 2;
  d->luma_width4 = 4 * k->width;
  d->luma_height = k->height;
  d->beta_offset = 2 * k->beta_offset_div2;
  d->tc_offset = 2 * k->tc_offset_div2;
  d->cb_qp_offset = int8_t(k->cb_qp_offset);
  d->cr_qp_offset = int8_t(k->cr_qp_offset);
  d->slice_start_count = k->slice_start_count;
  d->slice_starts = k->slice_starts;
  d->ctu_size = k->ctu_size;
  d->ctu_size4 = k->ctu_size / 4;
  d->max_tu_size = k->max_tu_size;
  d->filter_across_slices = filter_across_slices;
  free_deblocking_context(d);
  const size_t bytes = size_t(k->ctu_size) * size_t(k->ctu_size);
  d->edge_map = new uint8_t[bytes]();
  d->transform_edge_map = new uint8_t[bytes]();
}

void deblock_ctu(DeblockingContext* d) {
  const DeblockingSlice* s = d->slice;
  const bool intra = s->slice_type == SliceType::kI;
  d->ctu = &s->ctu_syntax[d->ctu_index];
  clear_maps(d);
  build_edge_maps(d, intra);
  const int edges = d->ctu_size / 8;
  auto vertical = intra ? deblock_vertical_edge_intra : deblock_vertical_edge_inter;
  auto horizontal = intra ? deblock_horizontal_edge_intra : deblock_horizontal_edge_inter;
  for (int e = 1; e < edges; ++e) vertical(d, e);
  if (top_edge_allowed(d)) horizontal(d, 0);
  for (int e = 1; e < edges; ++e) horizontal(d, e);
}

void deblock_ctu_row(DeblockingContext* d, uint8_t** luma_rows, uint8_t** const chroma_rows[2],
                     const DeblockingSlice* slice, int32_t ctu_row) {
  d->luma_rows = luma_rows;
  d->chroma_rows[0] = chroma_rows[0];
  d->chroma_rows[1] = chroma_rows[1];
  d->slice = slice;
  if (slice->deblocking_disabled) return;
  const int n = d->ctu_size;
  const int first = ctu_row * slice->ctu_columns, last = first + slice->ctu_columns - 1;
  // Every left CTU boundary of the row first: a CU edge and a transform edge
  // over the rows inside the picture.
  clear_maps(d);
  const int rows = std::min(n, d->luma_height - ctu_row * n);
  mark_column(d->edge_map, n, 0, 0, rows);
  mark_column(d->transform_edge_map, n, 0, 0, rows);
  const bool intra = slice->slice_type == SliceType::kI;
  for (int a = first + 1; a <= last; ++a) {
    d->ctu_index = a;
    d->ctu = &slice->ctu_syntax[a];
    if (intra)
      deblock_vertical_edge_intra(d, 0);
    else
      deblock_vertical_edge_inter(d, 0);
  }
  for (int a = first; a <= last; ++a) {
    d->ctu_index = a;
    deblock_ctu(d);
  }
}

}  // namespace zbhevc
