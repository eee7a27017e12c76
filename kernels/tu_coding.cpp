#include "kernels/tu_coding.h"

#include "kernels/block_copy.h"
#include "kernels/forward_transform.h"
#include "kernels/inverse_transform.h"

namespace zbhevc {

namespace {

constexpr int kLumaPredStride = 64;
constexpr int kChromaPredStride = 32;

template <bool Luma, bool Intra, bool Butterfly>
int code_tu(const TuCodingContext* ctx, const uint8_t* src, const uint8_t* pred, uint8_t* rec,
            int16_t* coef_out, int32_t ss, int32_t ps, int32_t rs, int32_t cs, int32_t size,
            int32_t* level_sum) {
  if (level_sum) *level_sum = 0;
  int n;
  if constexpr (Luma)
    n = size == 4 ? 2 : size == 8 ? 3 : size == 16 ? 4 : 5;
  else
    n = size == 4 ? 2 : size == 8 ? 3 : 4;
  const int q6 = Luma ? ctx->qp->qp_div6 : ctx->qp->chroma_qp_div6;
  const int r6 = Luma ? ctx->qp->qp_mod6 : ctx->qp->chroma_qp_mod6;
  const uint32_t qbits = uint32_t(21 + q6 - n);
  const int32_t offset = (ctx->slice_type >= 2 ? 171 : 85) << (qbits - 9);
  int16_t* c = ctx->coef_block;
  int16_t* t = ctx->stage1_block;
  constexpr bool kDst = Luma && Intra;

  switch (n) {
    case 2:
      if (kDst) fdst_4x4(src, pred, c, ss, ps); else fdct_4x4(src, pred, c, ss, ps);
      break;
    case 3:
      fdct_8x8_stage1(src, pred, t, ss, ps);
      fdct_8x8_stage2(t, c);
      break;
    case 4:
      fdct_16x16_stage1(src, pred, t, ss, ps);
      if (Butterfly) fdct_16x16_stage2_butterfly(t, c); else fdct_16x16_stage2(t, c);
      break;
    default:
      fdct_32x32_stage1(src, pred, t, ss, ps);
      if (Butterfly) fdct_32x32_stage2_butterfly(t, c); else fdct_32x32_stage2(t, c);
      break;
  }

  const int16_t* qm = quant_matrix_for(&ctx->tables->quant_matrices, n, Intra, r6);
  int32_t sum;
  switch (n) {
    case 2: sum = quant_4x4(c, coef_out, qm, cs, qbits, offset); break;
    case 3: sum = quant_8x8(c, coef_out, qm, cs, qbits, offset); break;
    case 4: sum = quant_16x16(c, coef_out, qm, cs, qbits, offset); break;
    default: sum = quant_32x32(c, coef_out, qm, cs, qbits, offset); break;
  }
  const int nsize = 1 << n;
  if (sum == 0) {
    copy_block_u8(rec, pred, rs, ps, nsize, nsize);
    return 0;
  }

  const int16_t* dq = quant_matrix_for(&ctx->tables->dequant_matrices, n, Intra, r6);
  const int bd = n + 3;
  const InverseTransformKernels& inv = inverse_transform_kernels();
  if (q6 >= bd)
    inv.dequant_shl[n - 2](c, dq, uint32_t(q6 - bd));
  else
    inv.dequant_shr[n - 2](c, dq, uint32_t(bd - q6));

  switch (n) {
    case 2:
      if (kDst) idst_4x4_add(c, pred, rec, ps, rs); else idct_4x4_add(c, pred, rec, ps, rs);
      break;
    case 3: idct_8x8_add(c, pred, rec, ps, rs); break;
    case 4: idct_16x16_add(c, pred, rec, ps, rs); break;
    default: idct_32x32_add(c, pred, rec, ps, rs); break;
  }
  if (level_sum) *level_sum = sum;
  return 1;
}

}  // namespace

#define ZBHEVC_TU_CODER(name, luma, intra, butterfly)                                              \
  int name(const TuCodingContext* ctx, const uint8_t* s, const uint8_t* p, uint8_t* r, int16_t* c, \
           int32_t ss, int32_t ps, int32_t rs, int32_t cs, int32_t n, int32_t* sum) {              \
    return code_tu<luma, intra, butterfly>(ctx, s, p, r, c, ss, ps, rs, cs, n, sum);               \
  }
ZBHEVC_TU_CODER(code_tu_luma_inter, true, false, false)
ZBHEVC_TU_CODER(code_tu_luma_intra, true, true, false)
ZBHEVC_TU_CODER(code_tu_chroma_intra, false, true, false)
ZBHEVC_TU_CODER(code_tu_chroma_inter, false, false, false)
ZBHEVC_TU_CODER(code_tu_luma_inter_butterfly, true, false, true)
ZBHEVC_TU_CODER(code_tu_luma_intra_butterfly, true, true, true)
ZBHEVC_TU_CODER(code_tu_chroma_intra_butterfly, false, true, true)
ZBHEVC_TU_CODER(code_tu_chroma_inter_butterfly, false, false, true)
#undef ZBHEVC_TU_CODER

// ---------------------------------------------------------------------------
// CU residual coding

namespace {

uint8_t* luma_cbf_at(const CuResidualParams* cu, int x, int y) {
  return cu->cbf_luma + (y / 4) * kCbfLumaStride + x / 4;
}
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
  if (t > cu->max_tu_size) t = cu->max_tu_size;
  const bool nxn_intra = cu->pred_mode == 1 && cu->part_mode == PART_NxN;
  const int cstride = chroma_map_stride(cu);

  if (nxn_intra) {
    // The intra decision coded these luma TUs; their cbfs are in the map.
    cu->rqt_root_cbf |= any_set(luma_cbf_at(cu, cu->x, cu->y), kCbfLumaStride, s / 4) ? 1 : 0;
    if (s > 8) {
      // Above 8x8 the chroma blocks were coded during the decision as well.
      const int off = (cu->y / 8) * cstride + cu->x / 8;
      if (any_set(cu->cbf_cb + off, cstride, s / 8) | any_set(cu->cbf_cr + off, cstride, s / 8))
        cu->rqt_root_cbf = 1;
      return;
    }
  } else {
    int i = 0;
    for (int ty = 0; ty < s; ty += t)
      for (int tx = 0; tx < s; tx += t, ++i) {
        const int cx = cu->x + tx, cy = cu->y + ty;
        const int b = coders.luma(ctx, cu->src[0] + ty * cu->luma_stride + tx,
                                  cu->pred[0] + ty * kLumaPredStride + tx,
                                  cu->rec[0] + ty * cu->luma_stride + tx,
                                  cu->coef[0] + cy * cu->ctu_size + cx, cu->luma_stride,
                                  kLumaPredStride, cu->luma_stride, cu->ctu_size, t, nullptr);
        cu->rqt_root_cbf |= uint8_t(b);
        if (i < 4) cu->luma_tu_cbf[i] = uint8_t(b);
        fill_square_u8(luma_cbf_at(cu, cx, cy), uint8_t(b), kCbfLumaStride, uint32_t(t / 4));
      }
  }

  const int tc = t / 2 < 4 ? 4 : t / 2;
  const int cs = s / 2;
  const int plane_stride = cu->ctu_size / 2;
  for (int comp = 1; comp <= 2; ++comp) {
    uint8_t* map = comp == 1 ? cu->cbf_cb : cu->cbf_cr;
    for (int ty = 0; ty < cs; ty += tc)
      for (int tx = 0; tx < cs; tx += tc) {
        const int px = cu->x / 2 + tx, py = cu->y / 2 + ty;
        const int b = coders.chroma(ctx, cu->src[comp] + ty * cu->chroma_stride + tx,
                                    cu->pred[comp] + ty * kChromaPredStride + tx,
                                    cu->rec[comp] + ty * cu->chroma_stride + tx,
                                    cu->coef[comp] + py * plane_stride + px, cu->chroma_stride,
                                    kChromaPredStride, cu->chroma_stride, plane_stride, tc, nullptr);
        cu->rqt_root_cbf |= uint8_t(b);
        fill_square_u8(map + (py / 4) * cstride + px / 4, uint8_t(b), uint32_t(cstride), uint32_t(tc / 4));
      }
  }
}

void set_skip_flag(CuResidualParams* cu) {
  cu->cu_skip_flag = (cu->pred_mode == 0 && cu->rqt_root_cbf == 0 && cu->part_mode == 0 && cu->merge_flag == 1) ? 1 : 0;
}

}  // namespace

uint8_t code_cu_residual(const TuCodingContext* ctx, CuResidualParams* cu) {
  const bool intra = cu->pred_mode == 1;
  code_cu_blocks(ctx, cu, {intra ? code_tu_luma_intra : code_tu_luma_inter,
                           intra ? code_tu_chroma_intra : code_tu_chroma_inter});
  set_skip_flag(cu);
  return cu->rqt_root_cbf;
}

void code_cu_residual_with_skip(const TuCodingContext* ctx, CuResidualParams* cu) {
  const int s = cu->size;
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
  const bool intra = cu->pred_mode == 1;
  code_cu_blocks(ctx, cu, {intra ? code_tu_luma_intra_butterfly : code_tu_luma_inter_butterfly,
                           intra ? code_tu_chroma_intra_butterfly : code_tu_chroma_inter_butterfly});
  if (cu->rqt_root_cbf) cu->coded_residual = 1;
  set_skip_flag(cu);
}

}  // namespace zbhevc
