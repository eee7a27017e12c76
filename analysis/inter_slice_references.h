// What a slice hands the inter search about its references: the POCs of
// every list entry (PicOrderCntVal, never the LSBs), the planes of reference
// index 0 of each list, the collocated picture's motion, and the merge and
// search settings. Filled by the slice's owner before the slice's first CTU
// and unchanged until its last; read by every thread deciding its CTUs.
#pragma once

#include <cstdint>

#include "kernels/motion_compensation.h"

namespace zbhevc {

struct MvCostTables;

struct InterSliceReferences {
  int32_t current_poc = 0;
  int32_t l0_count = 0, l1_count = 0;  // entries of the reference lists (at most 16)
  int32_t l0_poc[16] = {}, l1_poc[16] = {};
  int32_t active_l0 = 0, active_l1 = 0;  // num_ref_idx_lX_active of the slice
  McReferencePicture planes[2] = {};     // reference index 0 of list 0 and list 1
  int32_t padded_luma_stride = 0, padded_chroma_stride = 0;
  uint8_t temporal_mvp = 0;  // slice_temporal_mvp_enabled_flag
  // 0: prediction units use list 1 only. Leading pictures of a CRA picture
  // predict only from the CRA and what follows it in decoding order: a
  // decoder that takes the parameter sets repeated in the CRA's access unit
  // as the start of a new sequence no longer holds list 0's picture, which
  // precedes the CRA.
  uint8_t list0_usable = 1;
  uint8_t collocated_from_l0 = 1;  // collocated_from_l0_flag
  // The collocated picture (list 0, index 0): its maps (4x4 units, stride
  // motion_map_stride, 255 = list not used) and its POC distances,
  // [list * 16 + ref idx] = its POC - POC of that reference.
  const uint8_t* col_ref_idx[2] = {};
  const int16_t* col_mv[2] = {};
  const int32_t* col_poc_distance = nullptr;
  int32_t motion_map_stride = 0;
  int32_t max_num_merge_cand = 5;  // MaxNumMergeCand
  int32_t log2_par_mrg_level = 2;  // Log2ParMrgLevel
  uint8_t amp_enabled = 1;         // amp_enabled_flag
  int32_t log2_min_cu_size = 3;
  int32_t search_range_horizontal = 2048;  // whole samples
  int32_t search_range_downward = 2048;
  int32_t hexagon_range = 16;
  const MvCostTables* mv_cost_tables = nullptr;
};

}  // namespace zbhevc
