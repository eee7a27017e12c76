// The deblocking filter of the encoder's own reconstruction, one CTU row at
// a time, so that its reference pictures equal what a decoder deblocks.
//
// Every decision comes from the CTU syntax records (depths, part modes,
// prediction modes, cbf_luma, QPs, rqt_root_cbf) and the picture's motion
// maps. The row order (all left CTU boundaries of the row, then per CTU the
// inner vertical edges, the top edge and the inner horizontal edges) equals
// filtering all vertical edges of the picture before all horizontal ones.
//
// Sizes: every border test uses the coded size (the SPS's), never the
// 64-aligned one of the buffers; the rows past the coded height and the
// columns past the coded width are never read for a decision nor written.
#pragma once

#include <cstdint>

#include "bitstream/slice_type.h"

namespace zbhevc {

struct CtuSyntaxRecord;

// What deblocking needs of the parameter sets and the configuration, copied
// into the context once per slice.
struct DeblockingSettings {
  int32_t width = 0;   // pic_width_in_luma_samples
  int32_t height = 0;  // pic_height_in_luma_samples
  int32_t ctu_size = 64;
  int32_t max_tu_size = 32;
  int32_t beta_offset_div2 = 0;
  int32_t tc_offset_div2 = 0;
  int32_t cb_qp_offset = 0;  // pps_cb_qp_offset
  int32_t cr_qp_offset = 0;
  // CTU addresses at which slices start (at least one entry).
  int32_t slice_start_count = 0;
  const int32_t* slice_starts = nullptr;
};

// What deblocking reads of the slice being coded.
struct DeblockingSlice {
  SliceType slice_type = SliceType::kI;
  uint8_t deblocking_disabled = 0;   // slice_deblocking_filter_disabled_flag
  uint8_t filter_across_slices = 1;  // slice_loop_filter_across_slices_enabled_flag
  int32_t ctu_columns = 0;
  int32_t ctu_rows = 0;
  const CtuSyntaxRecord* ctu_syntax = nullptr;  // one per CTU, raster order
  // Picture-level motion maps: per 4x4 unit of the picture, stride
  // motion_map_stride; reference index 255 for a list the unit does not use.
  int32_t motion_map_stride = 0;
  const uint8_t* ref_idx_map[2] = {};
  const int16_t* mv_map[2] = {};  // pairs (x, y), quarter samples
  // POC of the picture each reference index of each list names.
  int32_t ref_poc[2][16] = {};
};

struct DeblockingContext {
  const DeblockingSlice* slice;
  int32_t ctu_index;
  uint8_t** luma_rows;                            // one per picture row
  uint8_t** chroma_rows[2];                       // Cb, Cr
  int32_t luma_width, chroma_width, luma_width4;  // coded widths, luma / 4
  int32_t luma_height;                            // coded height
  int32_t slice_start_count;
  const int32_t* slice_starts;
  int32_t ctu_size, ctu_size4;
  int32_t max_tu_size;
  const CtuSyntaxRecord* ctu;
  // n x n marks of the current CTU, row-addressed; see deblocking_edges.cpp.
  uint8_t* edge_map;
  uint8_t* transform_edge_map;
  int32_t beta_offset, tc_offset;  // doubled
  int8_t cb_qp_offset, cr_qp_offset;
  uint8_t filter_across_slices;
};

void init_deblocking_context(DeblockingContext* context);
void free_deblocking_context(DeblockingContext* context);
// Once per slice: copies the settings and the slice's filter-across-slices
// flag, and reallocates both maps, cleared.
void configure_deblocking_context(DeblockingContext* context, const DeblockingSettings* settings,
                                  uint8_t filter_across_slices);

// Deblocks CTU row `ctu_row` in place in the given planes; nothing when the
// slice disables deblocking.
void deblock_ctu_row(DeblockingContext* context, uint8_t** luma_rows, uint8_t** const chroma_rows[2],
                     const DeblockingSlice* slice, int32_t ctu_row);
// One CTU (the context's CTU index): its edge maps, then its inner vertical
// edges, its top edge when allowed and its inner horizontal edges.
void deblock_ctu(DeblockingContext* context);

// Boundary strength (0, 1 or 2) of the segment between the 4x4 units P
// (left or above) and Q of a P or B slice. Units are given in the current
// CTU (x, y in 4x4 units; -1 for the column left of or the row above the
// CTU); `transform_edge` says whether the segment lies on a CU or transform
// edge.
int boundary_strength(const DeblockingContext* context, int px, int py, int qx, int qy, bool transform_edge);

// The edge routines: e indexes the 8-sample edges of the current CTU
// (0 <= e < CTU size / 8). Intra routines serve I slices (every segment bS
// 2), inter routines P and B slices.
void deblock_vertical_edge_intra(DeblockingContext* context, int e);
void deblock_vertical_edge_inter(DeblockingContext* context, int e);
void deblock_horizontal_edge_intra(DeblockingContext* context, int e);
void deblock_horizontal_edge_inter(DeblockingContext* context, int e);

// The threshold tables (index Q = 0..51 and 0..53) and the 4:2:0 chroma QP
// mapping for any qPi.
extern const uint8_t kDeblockBeta[52];
extern const uint8_t kDeblockTc[54];
int deblock_chroma_qp(int qpi);

}  // namespace zbhevc
