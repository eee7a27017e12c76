/*
 * Codes a CTU as DC intra prediction without chroma residual. The decision first fills the
 * record's depth map, splitting only where a node would cross the picture edge, then walks that
 * quadtree and writes each block's prediction into the reconstruction planes. Later blocks take
 * their references from those planes, so the map must be complete before the walk, and the walk
 * must keep z-scan order, on which the availability test relies.
 */
#include "encoder/ctu_decision.h"

#include <cstring>

#include "bitstream/ctu_syntax_record.h"
#include "kernels/intra_prediction.h"
#include "kernels/intra_reference.h"

namespace zbhevc {

namespace {

// Z-scan rank of a 4x4 unit inside its CTU (interleaved bits, x lowest).
int z_rank(int ux, int uy) {
  // Four bits per coordinate cover up to 16 units a side. Unit (3, 1) gives 1 + 4 from x and 2
  // from y, so rank 7.
  int r = 0;
  for (int b = 0; b < 4; ++b) r |= (((ux >> b) & 1) << (2 * b)) | (((uy >> b) & 1) << (2 * b + 1));
  return r;
}

// The smallest depth whose node around luma sample (px, py) of the CTU lies
// inside the picture, or the depth of the minimum CU.
int largest_fitting_depth(const CtuDecisionTask* t, int px, int py) {
  // With a 64 CTU, minimum CU 8 and 56 picture rows left, sample (0, 0) gets depth 1, since 64
  // rows do not fit but 32 do; sample (0, 48) fails at 64, 32 and 16 and stops at depth 3.
  for (int d = 0;; ++d) {
    const int log2 = t->log2_ctu_size - d;
    if (log2 <= t->log2_min_cu_size) return d;
    const int x0 = (px >> log2) << log2, y0 = (py >> log2) << log2;
    if (t->x + x0 + (1 << log2) <= t->picture_width && t->y + y0 + (1 << log2) <= t->picture_height) return d;
  }
}

void predict_dc_block(const CtuDecisionTask* t, int c, int bx, int by, int n) {
  IntraRefArrays refs;
  intra_ref_init(&refs, 0);
  build_intra_references(t, c, bx, by, n, &refs);
  const int stride = c ? t->chroma_stride : t->luma_stride;
  intra_pred_dc(&refs, t->recon[c] + by * stride + bx, stride, n, c == 0 ? 1 : 0);
}

void reconstruct_node(const CtuDecisionTask* t, int x0, int y0, int log2, int depth) {
  // Units outside the picture hold depth 255, which would ask for a split at every level, so the
  // recursion must end here.
  if (t->x + x0 >= t->picture_width || t->y + y0 >= t->picture_height) return;
  const int n = ctu_units_per_row(t->log2_ctu_size);
  const int unit = (y0 >> 2) * n + (x0 >> 2);
  if (t->record->depth[padded_index(t->log2_ctu_size, unit)] > depth) {
    const int h = 1 << (log2 - 1);
    for (int i = 0; i < 4; ++i) reconstruct_node(t, x0 + (i & 1) * h, y0 + (i >> 1) * h, log2 - 1, depth + 1);
    return;
  }
  // Transform units tile the CU at the largest transform size, in z-scan.
  const int tu = log2 < t->log2_max_tu_size ? log2 : t->log2_max_tu_size;
  // A 64 CU with 32 transforms gives 2 per side: k = 1 is the top right block, k = 2 the bottom
  // left.
  const int count = 1 << (log2 - tu);
  for (int k = 0; k < count * count; ++k) {
    int tx = 0, ty = 0;
    for (int b = 0; (1 << b) < count; ++b) {
      tx |= ((k >> (2 * b)) & 1) << b;
      ty |= ((k >> (2 * b + 1)) & 1) << b;
    }
    const int bx = x0 + (tx << tu), by = y0 + (ty << tu);
    predict_dc_block(t, 0, bx, by, 1 << tu);
    predict_dc_block(t, 1, bx / 2, by / 2, 1 << (tu - 1));
    predict_dc_block(t, 2, bx / 2, by / 2, 1 << (tu - 1));
  }
}

}  // namespace

bool intra_sample_available(const CtuDecisionTask* t, int px, int py, int ux, int uy) {
  const int ax = t->x + px, ay = t->y + py;
  if (ax < 0 || ay < 0 || ax >= t->picture_width || ay >= t->picture_height) return false;
  const int size = t->ctu_size;
  if (py < 0) {
    if (px < 0) return t->availability.above_left != 0;
    if (px < size) return t->availability.above != 0;
    return px < 2 * size && t->availability.above_right != 0;
  }
  // CTUs to the right and below, including below left, come later in coding order.
  if (py >= size || px >= size) return false;
  if (px < 0) return t->availability.left != 0;
  // Strictly smaller, so the current block's own first unit does not count as available.
  return z_rank(px >> 2, py >> 2) < z_rank(ux, uy);
}

void build_intra_references(const CtuDecisionTask* t, int c, int bx, int by, int n, IntraRefArrays* refs) {
  // Availability changes only at 4x4 luma units: every 4 luma or 2 chroma
  // samples.
  const int scale = c ? 2 : 1;
  const int step = 4 / scale;
  const int ux = (bx * scale) >> 2, uy = (by * scale) >> 2;
  auto available = [&](int x, int y) { return intra_sample_available(t, x * scale, y * scale, ux, uy); };
  // Each run ends at the first unavailable unit. An 8x8 luma block at (8, 0) with unit rank 4
  // finds left ranks 1 and 3, then 9, so left stays 8 of a possible 16.
  int left = 0, top = 0;
  while (left < 2 * n && available(bx - 1, by + left)) left += step;
  while (top < 2 * n && available(bx + top, by - 1)) top += step;
  const uint8_t corner = available(bx - 1, by - 1) ? 1 : 0;
  const int stride = c ? t->chroma_stride : t->luma_stride;
  intra_ref_build(refs, t->recon[c] + by * stride + bx, stride, n, corner, left > 0, left, top > 0, top);
}

void decide_ctu_intra_dc(PictureCoder*, const CtuDecisionTask* t, CtuWorkerScratch*) {
  CtuSyntaxRecord* r = t->record;
  const int n = ctu_units_per_row(t->log2_ctu_size);
  const int chroma_units = n * n / 4 > 0 ? n * n / 4 : 1;
  std::memset(r->part_mode, PART_2Nx2N, size_t(n * n));
  std::memset(r->chroma_mode, 4, size_t(chroma_units));
  std::memset(r->cbf_cb, 0, size_t(chroma_units));
  std::memset(r->cbf_cr, 0, size_t(chroma_units));
  for (int uy = 0; uy < n; ++uy)
    for (int ux = 0; ux < n; ++ux) {
      const bool inside = t->x + 4 * ux < t->picture_width && t->y + 4 * uy < t->picture_height;
      r->depth[padded_index_xy(ux, uy)] = uint8_t(inside ? largest_fitting_depth(t, 4 * ux, 4 * uy) : 255);
    }
  // pred_mode (intra), intra_mode (DC), cbf_luma, skip and the QP map are
  // as the record's preparation leaves them.
  reconstruct_node(t, 0, 0, t->log2_ctu_size, 0);
}

}  // namespace zbhevc
