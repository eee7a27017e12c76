// transform_tree(), transform_unit() and residual_coding() over a bin sink,
// and the coefficient scans shared by writer and estimator.
//
// The transform tree is the shallow one the encoder builds: a TU is split
// only where the CU's partition or the maximum TB size forces it, and
// split_transform_flag (not priced by the estimator) carries that choice.
#pragma once

#include <cstdint>

#include "bitstream/cabac_writer.h"

namespace zbhevc {

// One transform block reordered into scan order, sub-block by sub-block.
struct ResidualScan {
  int16_t levels[64][16];  // per sub-block in sub-block scan order, 16 levels in scan order
  int8_t last_pos[64];     // last nonzero scan position of each sub-block, -1 when all zero
  uint8_t sub_x[64];       // (xS, yS) of each sub-block
  uint8_t sub_y[64];
  uint8_t csbf[9][9];  // [yS][xS]: 1 = sub-block has a nonzero level; guard row/column 0
  int last_sub_block;  // index of the last coded sub-block, -1 for an all-zero block
  int last_x;          // position of the last significant coefficient in the TB
  int last_y;
};

// Reorders the TB at `block` (row stride `stride`) for scanIdx 0 diagonal,
// 1 horizontal, 2 vertical.
void scan_tu_coefficients(const int16_t* block, int stride, int log2_size, int scan_idx, ResidualScan* scan);

// scanIdx of a TB (H.265 7.4.9.11): mode-dependent for intra luma 4x4/8x8 and
// intra chroma 4x4, otherwise diagonal.
int residual_scan_idx(const CabacWriter* w, int cu_unit, int tu_unit, int log2_size, int c_idx);

template <class Sink>
void code_transform_tree(CabacWriter* w, int cu_unit, int log2_cb_size);
template <class Sink>
void code_residual_coding(CabacWriter* w, const int16_t* block, int stride, int log2_size, int c_idx, int scan_idx);
// residual_coding() priced without a reordered copy of the block: the same
// cost, the same context states and the same residual state as
// code_residual_coding<CabacEstimateSink>, from per-sub-block significance
// masks. The estimating transform tree and the intra luma estimate use it.
void estimate_residual_coding(CabacWriter* w, const int16_t* block, int stride, int log2_size, int c_idx, int scan_idx);
template <class Sink>
void code_coeff_abs_level_remaining(CabacWriter* w, uint32_t value, int k);

inline void write_transform_tree(CabacWriter* w, int cu_unit, int log2_cb_size) {
  code_transform_tree<CabacWriteSink>(w, cu_unit, log2_cb_size);
}

}  // namespace zbhevc
