// Slice parameters of the arithmetic-coder tests and benchmarks: 64x64 CTUs,
// coding blocks from 8x8, transform blocks 4x4 to 32x32, five merge
// candidates; everything else zero.
#pragma once

#include "bitstream/cabac_writer.h"

namespace zbhevc_test {

inline zbhevc::CtuWriteParams cabac_params(zbhevc::SliceType slice_type, int qp) {
  zbhevc::CtuWriteParams p{};
  p.slice_type = slice_type;
  p.slice_qp = qp;
  p.log2_ctu_size = 6;
  p.log2_min_cb_size = 3;
  p.log2_min_tb_size = 2;
  p.log2_max_tb_size = 5;
  p.max_num_merge_cand = 5;
  return p;
}

}  // namespace zbhevc_test
