/*
 * Sends the blocks of a coding unit through the transform-unit coders and folds each block's coded
 * flag into rqt_root_cbf, from which the skip flag is then derived. Both entry points share one
 * walk over the blocks; they differ in the coders they hand it and in how they treat a CU already
 * marked skip. Source, prediction and reconstruction pointers start at the CU, while coefficient
 * planes and cbf maps start at the CTU, so offsets into the latter must add the CU position.
 */
#include "analysis/cu_residual.h"

#include "kernels/block_copy.h"

namespace zbhevc {

namespace {

constexpr int kLumaPredStride = 64;
constexpr int kChromaPredStride = 32;

// The map has one byte per 4x4 luma unit: a CU at x = 16, y = 8 starts at byte 2 * 32 + 4 = 68.
uint8_t* luma_cbf_at(const CuResidualParams* cu, int x, int y) {
  return cu->cbf_luma + (y / 4) * kCbfLumaStride + x / 4;
}
// A 4x4 chroma block spans 8x8 luma samples, so a 64 CTU has 8 bytes per map row.
int chroma_map_stride(const CuResidualParams* cu) { return cu->ctu_size / 8; }

// OR of a square of map entries.
uint8_t any_set(const uint8_t* map, int stride, int count) {
  uint8_t v = 0;
  for (int j = 0; j < count; ++j)
    for (int i = 0; i < count; ++i) v |= map[j * stride + i];
  return v;
}

struct CoderSet {
  TuCoderFn luma, chroma;
};

void code_cu_blocks(const TuCodingContext* ctx, CuResidualParams* cu, CoderSet coders) {
  cu->rqt_root_cbf = 0;
  const int s = cu->size;
  int t = cu->part_mode == 0 ? s : s / 2;
  // A 64x64 CU with part_mode 0 and max_tu_size 32 is thus walked as four 32x32 TUs, and a
  // partitioned 32x32 CU as four 16x16 ones.
  if (t > cu->max_tu_size) t = cu->max_tu_size;
  const bool nxn_intra = cu->pred_mode == MODE_INTRA && cu->part_mode == PART_NxN;
  const int cstride = chroma_map_stride(cu);

  if (nxn_intra) {
    // The intra decision coded these luma TUs; their cbfs are in the map.
    cu->rqt_root_cbf |= any_set(luma_cbf_at(cu, cu->x, cu->y), kCbfLumaStride, s / 4) ? 1 : 0;
    if (s > 8) {
      // Above 8x8 the chroma blocks were coded during the decision as well.
      const int off = (cu->y / 8) * cstride + cu->x / 8;
      if (any_set(cu->cbf_cb + off, cstride, s / 8) | any_set(cu->cbf_cr + off, cstride, s / 8)) cu->rqt_root_cbf = 1;
      return;
    }
  } else {
    int i = 0;
    for (int ty = 0; ty < s; ty += t)
      for (int tx = 0; tx < s; tx += t, ++i) {
        const int cx = cu->x + tx, cy = cu->y + ty;
        const int b = coders.luma(ctx, cu->src[0] + ty * cu->luma_stride + tx, cu->pred[0] + ty * kLumaPredStride + tx,
                                  cu->rec[0] + ty * cu->luma_stride + tx, cu->coef[0] + cy * cu->ctu_size + cx,
                                  cu->luma_stride, kLumaPredStride, cu->luma_stride, cu->ctu_size, t, nullptr);
        cu->rqt_root_cbf |= uint8_t(b);
        if (i < 4) cu->luma_tu_cbf[i] = uint8_t(b);
        fill_square_u8(luma_cbf_at(cu, cx, cy), uint8_t(b), kCbfLumaStride, uint32_t(t / 4));
      }
  }

  // Chroma blocks never shrink below 4x4. An 8x8 CU with 4x4 luma TUs gets tc = 4 = cs, hence a
  // single block per component; this is also where an 8x8 intra NxN CU has its chroma coded.
  const int tc = t / 2 < 4 ? 4 : t / 2;
  const int cs = s / 2;
  const int plane_stride = cu->ctu_size / 2;
  for (int comp = 1; comp <= 2; ++comp) {
    uint8_t* map = comp == 1 ? cu->cbf_cb : cu->cbf_cr;
    for (int ty = 0; ty < cs; ty += tc)
      for (int tx = 0; tx < cs; tx += tc) {
        const int px = cu->x / 2 + tx, py = cu->y / 2 + ty;
        const int b = coders.chroma(
            ctx, cu->src[comp] + ty * cu->chroma_stride + tx, cu->pred[comp] + ty * kChromaPredStride + tx,
            cu->rec[comp] + ty * cu->chroma_stride + tx, cu->coef[comp] + py * plane_stride + px, cu->chroma_stride,
            kChromaPredStride, cu->chroma_stride, plane_stride, tc, nullptr);
        cu->rqt_root_cbf |= uint8_t(b);
        fill_square_u8(map + (py / 4) * cstride + px / 4, uint8_t(b), uint32_t(cstride), uint32_t(tc / 4));
      }
  }
}

void set_skip_flag(CuResidualParams* cu) {
  // A skipped CU carries just a merge index, so it must be one merged inter PU without any coded
  // block. This has to run after rqt_root_cbf is final.
  cu->cu_skip_flag =
      (cu->pred_mode == MODE_INTER && cu->rqt_root_cbf == 0 && cu->part_mode == 0 && cu->merge_flag == 1) ? 1 : 0;
}

}  // namespace

uint8_t code_cu_residual(const TuCodingContext* ctx, CuResidualParams* cu) {
  const bool intra = cu->pred_mode == MODE_INTRA;
  code_cu_blocks(
      ctx, cu, {intra ? code_tu_luma_intra : code_tu_luma_inter, intra ? code_tu_chroma_intra : code_tu_chroma_inter});
  set_skip_flag(cu);
  return cu->rqt_root_cbf;
}

void code_cu_residual_with_skip(const TuCodingContext* ctx, CuResidualParams* cu) {
  const int s = cu->size;
  // This path returns early and leaves rqt_root_cbf, luma_tu_cbf and coded_residual as the caller
  // had them.
  if (cu->cu_skip_flag == 1) {
    copy_block_u8(cu->rec[0], cu->pred[0], cu->luma_stride, kLumaPredStride, s, s);
    copy_block_u8(cu->rec[1], cu->pred[1], cu->chroma_stride, kChromaPredStride, s / 2, s / 2);
    copy_block_u8(cu->rec[2], cu->pred[2], cu->chroma_stride, kChromaPredStride, s / 2, s / 2);
    fill_square_u8(luma_cbf_at(cu, cu->x, cu->y), 0, kCbfLumaStride, uint32_t(s / 4));
    const int cstride = chroma_map_stride(cu);
    const int off = (cu->y / 8) * cstride + cu->x / 8;
    fill_square_u8(cu->cbf_cb + off, 0, uint32_t(cstride), uint32_t(s / 8));
    fill_square_u8(cu->cbf_cr + off, 0, uint32_t(cstride), uint32_t(s / 8));
    return;
  }
  const bool intra = cu->pred_mode == MODE_INTRA;
  code_cu_blocks(ctx, cu,
                 {intra ? code_tu_luma_intra_butterfly : code_tu_luma_inter_butterfly,
                  intra ? code_tu_chroma_intra_butterfly : code_tu_chroma_inter_butterfly});
  if (cu->rqt_root_cbf) cu->coded_residual = 1;
  set_skip_flag(cu);
}

}  // namespace zbhevc
