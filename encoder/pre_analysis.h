// The half-resolution pre-analysis: every submitted picture's luma reduced
// 2:1 into its bordered half-resolution plane, and, when an I or P picture's
// frame QP is chosen, a cost per CTU-sized area of it (the intra cost of its
// half-resolution block; on P pictures also an 8x8 motion search against the
// L0 reference's plane, whose vectors seed the picture's L0 motion map). One
// set of search records per frame thread, so pictures on different frame
// threads are analysed at once.
#pragma once

#include <cstdint>

#include "encoder/interpolation_strip.h"

namespace zbhevc {

struct EncoderConfig;
struct IntraSearchContext;
struct MotionSearchContext;
struct MvCostTables;
struct PictureSlot;
struct StorablePicture;

struct PreAnalysis {
  const EncoderConfig* config = nullptr;
  MotionSearchContext* motion_contexts = nullptr;  // context_count of them
  IntraSearchContext* intra_contexts = nullptr;    // context_count of them, 16-byte aligned
  int32_t width = 0, width_again = 0, height = 0;  // W, W, H (64-aligned)
  int32_t half_width = 0;
  int32_t half_stride = 0;  // of p_low_y_buf
  int32_t half_height = 0;
  int32_t padded_half_height = 0;  // H/2 + 160
  int32_t context_count = 0;

  PreAnalysis(int32_t w, int32_t w_again, int32_t h, int32_t frame_threads, const MvCostTables* cost_tables,
              const EncoderConfig* config);
  ~PreAnalysis();
  PreAnalysis(const PreAnalysis&) = delete;
  PreAnalysis& operator=(const PreAnalysis&) = delete;
};

// Builds and pads p_low_y_buf of the slot's picture from its input luma.
void build_half_res_luma(PictureSlot* slot);
// Each output sample averages a 2x2 source square: the vertical pairs
// first, then the two results, every average rounding up. Rows are written
// in groups of 8 samples, so up to 7 samples past `width` (into a border).
void downscale_luma_2to1(uint8_t* dst, const uint8_t* src, int32_t src_stride, int32_t dst_stride, int32_t width,
                         int32_t height);
// Extends every row sideways by its edge samples, then the padded first and
// last rows into the borders above and below. `origin` is sample (0, 0).
void pad_half_res_plane(PictureSlot* slot, uint8_t* origin, int32_t stride, int32_t width, int32_t height,
                        int32_t horizontal_border, int32_t vertical_border);

// The picture's cost: the sum of its interior blocks' costs (the blocks of
// the CTU grid's first and last rows and columns left out; 0 without an
// interior block). With `per_row` the border blocks are costed too and each
// row's sum goes into the picture's row costs. A P picture with an L0
// reference also has its 8x8 motion searched, which seeds its L0 vector map;
// `motion_qp` chooses that search's lambda.
int32_t preanalysis_frame_cost(PreAnalysis* pa, StorablePicture* picture, const StorablePicture* l0_reference,
                               bool per_row, int32_t frame_thread, int32_t motion_qp);
// One block's cost (its intra cost + 5) at `block` of the picture's
// half-resolution plane, block column j and row i; `reference` (the L0
// reference's plane at the same origin, or null) enables the motion search.
int32_t preanalysis_block_cost(PreAnalysis* pa, StorablePicture* picture, const uint8_t* block,
                               const uint8_t* reference, int32_t stride, int32_t column, int32_t row,
                               int32_t frame_thread, int32_t motion_qp);
// The 15 quarter-sample phases of a half-resolution plane (plane 0, the
// source) into planes 1 to 15, laid out as the reference planes are: the
// horizontal ones over padded rows 1 .. rows - 2, the vertical ones over
// rows 4 .. rows - 6, band by band through the strip's intermediates.
void preanalysis_build_subpel_planes(uint8_t* const planes[16], InterpolationStrip* strip, int32_t stride,
                                     int32_t rows);

}  // namespace zbhevc
