/*
 * Writes the modes of one CU into the maps that later syntax pricing and neighbour derivation
 * read. Three addressings are in play: padded CTU maps, plain CTU raster maps and picture-wide
 * motion maps, each with its own stride. The fields common to both prediction types go first, then
 * an intra CU returns early and an inter CU fills its maps per prediction unit.
 */
#include "analysis/cu_commit.h"

#include "kernels/block_copy.h"

namespace zbhevc {

namespace {

constexpr uint32_t kPaddedStride = 32;

// Picture-map index of a unit of the CTU (the record's picture-map pointers
// sit at the CTU's first unit).
inline uint32_t picture_map_index(uint32_t raster, uint32_t units_per_row, uint32_t map_stride) {
  // With 16 units per CTU row, raster 35 is row 2, column 3, which gives 2 * map_stride + 3.
  return (raster / units_per_row) * map_stride + raster % units_per_row;
}

}  // namespace

void commit_cu_decision(const CuDecisionWorkspace* w, const CuCandidate* cu, uint8_t coded_residual) {
  CtuSyntaxRecord* r = cu->ctu;
  const uint32_t n = uint32_t(cu->size) / 4;
  const uint32_t units = uint32_t(ctu_units_per_row(r->log2_ctu_size));
  const uint32_t raster = cu->raster_index;
  const int p = padded_index(r->log2_ctu_size, int(raster));

  fill_square_u8(r->depth + p, cu->depth, kPaddedStride, n);
  fill_square_u8(r->part_mode + raster, cu->part_mode, units, n);
  fill_square_u8(r->pred_mode + p, cu->pred_mode, kPaddedStride, n);
  fill_square_u8(r->qp + p, uint8_t(coded_residual ? w->qp.qp : int32_t(w->qp_predictor)), kPaddedStride, n);

  const uint32_t mstride = uint32_t(w->motion_map_stride);
  const uint32_t m = picture_map_index(raster, units, mstride);
  if (cu->pred_mode == MODE_INTRA) {
    if (cu->part_mode == PART_NxN) {
      const uint32_t h = n / 2;
      // Bit 1 of i picks the lower half and bit 0 the right half. An 8x8 CU has n = 2 and h = 1,
      // so its four modes land at p, p + 1, p + 32 and p + 33.
      for (uint32_t i = 0; i < 4; ++i)
        fill_square_u8(r->intra_mode + p + (i >> 1) * h * kPaddedStride + (i & 1) * h, cu->intra_luma_modes[i],
                       kPaddedStride, h);
    } else {
      fill_square_u8(r->intra_mode + p, cu->intra_luma_modes[0], kPaddedStride, n);
    }
    // The chroma map has one entry per 8x8 luma block: in a 64x64 CTU, a CU at (16, 8) starts at
    // entry 1 * 8 + 2 = 10.
    const uint32_t cstride = units / 2 > 0 ? units / 2 : 1;
    const uint32_t c = (cu->y / 8) * cstride + cu->x / 8;
    fill_square_u8(r->chroma_mode + c, cu->chroma_mode, cstride, n / 2 > 0 ? n / 2 : 1);
    if (w->slice_type == SliceType::kI) return;
    // An inter mode tried earlier may have left its skip flag and references here, so intra
    // overwrites them. The vectors stay as they were; index 255 alone marks a list as unused.
    fill_square_u8(r->skip + p, 0, kPaddedStride, n);
    fill_square_u8(r->ref_idx_l0 + m, 255, mstride, n);
    fill_square_u8(r->ref_idx_l1 + m, 255, mstride, n);
    return;
  }

  fill_square_u8(r->skip + p, cu->cu_skip_flag, kPaddedStride, n);
  // Mode 1 is DC, which HEVC assumes for a neighbour that is not intra when it derives the most
  // probable modes.
  fill_square_u8(r->intra_mode + p, 1, kPaddedStride, n);
  r->rqt_root_cbf[raster] = cu->rqt_root_cbf;
  for (int i = 0; i < cu->pu_count; ++i) {
    const uint32_t pw = cu->pu_width[i] / 4u, ph = cu->pu_height[i] / 4u;
    // For a 32x32 CU at raster 0 in a 64x64 CTU, a second unit at pu_y = 16 starts at raster 4 *
    // 16 = 64.
    const uint32_t pr = raster + (cu->pu_y[i] / 4u) * units + cu->pu_x[i] / 4u;
    const uint32_t pm = picture_map_index(pr, units, mstride);
    fill_rect_u8(r->merge_flag + pr, cu->merge_flag[i], units, pw, ph);
    fill_rect_u8(r->merge_idx + pr, cu->merge_idx[i], units, pw, ph);
    fill_rect_u8(r->inter_dir + pr, cu->inter_dir[i], units, pw, ph);
    fill_rect_u8(r->ref_idx_l0 + pm, cu->ref_idx_l0[i], mstride, pw, ph);
    fill_rect_u8(r->ref_idx_l1 + pm, cu->ref_idx_l1[i], mstride, pw, ph);
    // Vector maps hold (x, y) pairs of 16-bit values, written as whole words.
    uint32_t* mv0 = reinterpret_cast<uint32_t*>(r->mv_l0) + pm;
    uint32_t* mv1 = reinterpret_cast<uint32_t*>(r->mv_l1) + pm;
    // An unused list gets zero vectors, while its predictor and predictor flag are not written.
    if (cu->ref_idx_l0[i] == 255) {
      fill_rect_u32(mv0, 0, mstride, pw, ph);
    } else {
      fill_rect_u8(r->mvp_l0_flag + pr, cu->mvp_l0_flag[i], units, pw, ph);
      fill_rect_u32(mv0, cu->mv_l0[i], mstride, pw, ph);
      fill_rect_u32(reinterpret_cast<uint32_t*>(r->mvp_l0) + pr, cu->mvp_l0[i], units, pw, ph);
    }
    if (cu->ref_idx_l1[i] == 255) {
      fill_rect_u32(mv1, 0, mstride, pw, ph);
    } else {
      fill_rect_u8(r->mvp_l1_flag + pr, cu->mvp_l1_flag[i], units, pw, ph);
      fill_rect_u32(mv1, cu->mv_l1[i], mstride, pw, ph);
      fill_rect_u32(reinterpret_cast<uint32_t*>(r->mvp_l1) + pr, cu->mvp_l1[i], units, pw, ph);
    }
  }
}

}  // namespace zbhevc
