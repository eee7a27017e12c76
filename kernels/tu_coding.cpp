/*
 * Codes one transform block from source and prediction samples to levels and reconstruction. A
 * single template holds the whole path, and the exported coders are instantiations of it that
 * differ in three compile-time flags. Coefficients travel through the context's two scratch
 * blocks, so calls that share a context must not overlap.
 */
#include "kernels/tu_coding.h"

#include "kernels/block_copy.h"
#include "kernels/forward_transform.h"
#include "kernels/inverse_transform.h"

namespace zbhevc {

namespace {

template <bool Luma, bool Intra, bool Butterfly>
int code_tu(const TuCodingContext* ctx, const uint8_t* src, const uint8_t* pred, uint8_t* rec, int16_t* coef_out,
            int32_t ss, int32_t ps, int32_t rs, int32_t cs, int32_t size, int32_t* level_sum) {
  // Cleared up front because the all-zero exit below returns without touching it again.
  if (level_sum) *level_sum = 0;
  int n;
  if constexpr (Luma)
    n = size == 4 ? 2 : size == 8 ? 3 : size == 16 ? 4 : 5;
  else
    n = size == 4 ? 2 : size == 8 ? 3 : 4;
  const int q6 = Luma ? ctx->qp->qp_div6 : ctx->qp->chroma_qp_div6;
  const int r6 = Luma ? ctx->qp->qp_mod6 : ctx->qp->chroma_qp_mod6;
  // Larger blocks use a smaller shift. With q6 = 4, a 4x4 block (n = 2) gets 23 and a 32x32 block
  // (n = 5) gets 20.
  const uint32_t qbits = uint32_t(21 + q6 - n);
  // The factor is in 1/512 units, hence the 9: at qbits = 23 the offset is 171 << 14, or 171/512
  // of 2^23. The smallest qbits is 16 (n = 5, q6 = 0), so the shift stays positive for any q6 >=
  // 0.
  const int32_t offset = (ctx->i_slice_rounding ? 171 : 85) << (qbits - 9);
  int16_t* c = ctx->coef_block;
  int16_t* t = ctx->stage1_block;
  // Takes effect only in the 4x4 cases; larger luma intra blocks use the DCT. The forward and
  // inverse switches must test the same flag, or the reconstruction would not match the levels.
  constexpr bool kDst = Luma && Intra;

  switch (n) {
    case 2:
      if (kDst)
        fdst_4x4(src, pred, c, ss, ps);
      else
        fdct_4x4(src, pred, c, ss, ps);
      break;
    case 3:
      fdct_8x8_stage1(src, pred, t, ss, ps);
      fdct_8x8_stage2(t, c);
      break;
    case 4:
      fdct_16x16_stage1(src, pred, t, ss, ps);
      // Butterfly matters from 16x16 up, so both variants run identical code for 4x4 and 8x8.
      if (Butterfly)
        fdct_16x16_stage2_butterfly(t, c);
      else
        fdct_16x16_stage2(t, c);
      break;
    default:
      fdct_32x32_stage1(src, pred, t, ss, ps);
      if (Butterfly)
        fdct_32x32_stage2_butterfly(t, c);
      else
        fdct_32x32_stage2(t, c);
      break;
  }

  const int16_t* qm = quant_matrix_for(&ctx->tables->quant_matrices, n, Intra, r6);
  int32_t sum;
  switch (n) {
    case 2:
      sum = quant_4x4(c, coef_out, qm, cs, qbits, offset);
      break;
    case 3:
      sum = quant_8x8(c, coef_out, qm, cs, qbits, offset);
      break;
    case 4:
      sum = quant_16x16(c, coef_out, qm, cs, qbits, offset);
      break;
    default:
      sum = quant_32x32(c, coef_out, qm, cs, qbits, offset);
      break;
  }
  const int nsize = 1 << n;
  // With no levels the residual is zero, so dequantisation and the inverse transform are skipped.
  if (sum == 0) {
    copy_block_u8(rec, pred, rs, ps, nsize, nsize);
    return 0;
  }

  const int16_t* dq = quant_matrix_for(&ctx->tables->dequant_matrices, n, Intra, r6);
  const int bd = n + 3;
  const InverseTransformKernels& inv = inverse_transform_kernels();
  // One net shift replaces a left shift by q6 and a right shift by bd. For 4x4, bd = 5: q6 = 6
  // shifts left by 1, q6 = 4 right by 1. The right-shift count is therefore at least 1.
  if (q6 >= bd)
    inv.dequant_shl[n - 2](c, dq, uint32_t(q6 - bd));
  else
    inv.dequant_shr[n - 2](c, dq, uint32_t(bd - q6));

  // These kernels take the prediction stride before the reconstruction stride, the reverse of
  // copy_block_u8 above.
  switch (n) {
    case 2:
      if (kDst)
        idst_4x4_add(c, pred, rec, ps, rs);
      else
        idct_4x4_add(c, pred, rec, ps, rs);
      break;
    case 3:
      idct_8x8_add(c, pred, rec, ps, rs);
      break;
    case 4:
      idct_16x16_add(c, pred, rec, ps, rs);
      break;
    default:
      idct_32x32_add(c, pred, rec, ps, rs);
      break;
  }
  if (level_sum) *level_sum = sum;
  return 1;
}

}  // namespace

#define ZBHEVC_TU_CODER(name, luma, intra, butterfly)                                                          \
  int name(const TuCodingContext* ctx, const uint8_t* s, const uint8_t* p, uint8_t* r, int16_t* c, int32_t ss, \
           int32_t ps, int32_t rs, int32_t cs, int32_t n, int32_t* sum) {                                      \
    return code_tu<luma, intra, butterfly>(ctx, s, p, r, c, ss, ps, rs, cs, n, sum);                           \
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

}  // namespace zbhevc
