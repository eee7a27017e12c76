// Scalar models of the in-loop filters, written from the standard's
// equations and kept apart from the library: the deblocking of a whole
// picture (edges from the coding, transform and prediction blocks, boundary
// strength, all vertical edges of the picture before all horizontal ones)
// and the SAO of a whole picture from per-CTB parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/ctu_syntax_record.h"

namespace zbhevc_test {

// One coding unit of the picture (luma samples).
struct ModelCu {
  int x, y, size;
  int part_mode;  // zbhevc::PartMode
  bool intra;
};

// The motion of one 4x4 unit: `count` vectors, each with the POC of its
// reference picture (list 0 first).
struct ModelMotion {
  int count = 0;
  int poc[2] = {};
  int mv[2][2] = {};
};

struct DeblockModelInput {
  int width = 0, height = 0;  // coded size
  int ctu_size = 64;
  bool intra_slice = true;
  bool filter_across_slices = true;
  std::vector<int> slice_start_ctu_rows;  // CTU rows at which a slice starts
  int beta_offset_div2 = 0, tc_offset_div2 = 0;
  int cb_qp_offset = 0, cr_qp_offset = 0;
  std::vector<ModelCu> cus;
  // Per 4x4 luma unit, (width / 4) x (height / 4) raster: QpY, the luma
  // transform block's cbf, and the motion (inter units).
  std::vector<uint8_t> qp, cbf;
  std::vector<ModelMotion> motion;
};

// Deblocks the picture in place; planes of the given strides, the rows and
// columns outside the coded size untouched.
void model_deblock_picture(const DeblockModelInput& in, uint8_t* luma, int luma_stride, uint8_t* cb, uint8_t* cr,
                           int chroma_stride);

// The luma edge filtering of one 4-line segment (lines of p3..p0 q0..q3 at
// `q0` + line * along + i * across) for given beta and tC.
void model_filter_luma_segment(uint8_t* q0, int across, int along, int beta, int tc);

// SAO of a whole picture: `params` holds one set per CTB in raster order;
// `in` is the deblocked picture, `out` receives the result (a copy of `in`
// where SAO changes nothing).
struct SaoModelPlane {
  const uint8_t* in;
  uint8_t* out;
  int stride;
};
void model_sao_picture(int width, int height, int ctu_size, const std::vector<zbhevc::SaoCtuParams>& params,
                       const SaoModelPlane planes[3]);

}  // namespace zbhevc_test
