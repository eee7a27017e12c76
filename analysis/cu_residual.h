// CU residual coding: every transform block of a coding unit through the
// transform-unit coders, with the cbf maps of the CTU's syntax record.
#pragma once

#include <cstdint>

#include "bitstream/ctu_syntax_record.h"
#include "kernels/tu_coding.h"

namespace zbhevc {

// The fields of a CU that its residual coding reads and writes; the CU
// decision fills it from its candidate and the CTU's syntax record.
struct CuResidualParams {
  // Planes at the CU's top-left sample.
  const uint8_t* src[3];  // luma, Cb, Cr source
  uint8_t* rec[3];        // luma, Cb, Cr reconstruction
  int32_t luma_stride;    // of source and reconstruction
  int32_t chroma_stride;
  const uint8_t* pred[3];  // luma prediction (stride 64), Cb and Cr (stride 32)
  int32_t size;            // CU size in luma samples
  int32_t x, y;            // luma position inside the CTU
  int32_t ctu_size;        // 16, 32 or 64
  int32_t max_tu_size;     // at most 32, at least ctu_size / 2
  int16_t* coef[3];        // CTU coefficient planes (strides ctu_size, ctu_size / 2)
  uint8_t* cbf_luma;       // unit (0, 0) of the CTU in the padded map (stride 32)
  uint8_t* cbf_cb;         // chroma 4x4 unit (0, 0) of the CTU, stride ctu_size / 8
  uint8_t* cbf_cr;
  PredMode pred_mode;
  uint8_t part_mode;   // PartMode
  uint8_t merge_flag;  // of PU 0
  // Results.
  uint8_t rqt_root_cbf;    // OR of every luma and chroma cbf of the CU
  uint8_t luma_tu_cbf[4];  // per luma TU in coding order
  uint8_t cu_skip_flag;
  uint8_t coded_residual;  // set (never cleared) by code_cu_residual_with_skip
};
inline constexpr int32_t kCbfLumaStride = 32;

// Codes every luma and chroma TU of the CU with the direct coders, fills the
// cbf maps, rqt_root_cbf, the TU cbf bytes and cu_skip_flag. An intra NxN CU's
// luma TUs (and, above 8x8, its chroma blocks) were coded by the intra
// decision; their cbfs are taken from the maps. Returns rqt_root_cbf.
uint8_t code_cu_residual(const TuCodingContext* ctx, CuResidualParams* cu);
// The same with the butterfly coders for the inter decisions; a CU already
// marked skip only gets its predictions copied and its cbf maps cleared.
void code_cu_residual_with_skip(const TuCodingContext* ctx, CuResidualParams* cu);

}  // namespace zbhevc
