// The seam between the CTU-row passes and the CTU decision: what the row pass
// hands over for one CTU (its records, neighbours, QP state and planes, and
// the settings of its slice) and the per-thread scratch the decision runs
// with. The encoder's own decision is decide_ctu_cu_quadtree
// (analysis/ctu_decider.h).
//
// Contract of a decider, called once per CTU in coding order of its row (the
// CTU above-right is decided and its record complete):
//  - `task->record` has been prepared by init_ctu_syntax_record (cleared maps,
//    the neighbours' edge units, QP map = task->qp). The decider fills depth
//    (255 for units outside the picture), part_mode, pred_mode, intra_mode,
//    chroma_mode, cbf_luma, cbf_cb, cbf_cr (which the preparation does not
//    clear), qp, skip and the merge and inter maps it uses, and the CTU's
//    entries of the picture's motion maps through record->ref_idx_lX/mv_lX.
//  - It writes the levels of every coded transform block into task->coeff
//    (luma and Cb arrive cleared, Cr does not) and the reconstruction of the
//    whole CTU, clipped to the picture, into task->recon.
//  - `task->estimator` is the row's estimator state, bound to the record and
//    the coefficient planes, with only the fraction of its bit counter kept.
//    The decider leaves it as the state after the CTU's syntax (all fields):
//    the next CTU of the row, and after the row's second CTU the next row,
//    continue from it. A decider that prices nothing may leave it untouched.
#pragma once

#include <cstdint>

#include "bitstream/slice_type.h"

namespace zbhevc {

struct CabacWriter;
struct CtuSyntaxRecord;
struct CuDecisionWorkspace;
struct IntraSearchContext;
struct InterSearchContext;
struct StorablePicture;
struct InterSliceReferences;

// Neighbour CTUs that lie in the picture, the slice and the tile.
struct CtuAvailability {
  uint8_t left = 0, above = 0, above_right = 0, above_left = 0;
};

// What the decision needs of the slice being coded; one record per slice,
// filled before its first CTU and unchanged until its last.
struct CtuDecisionSettings {
  SliceType slice_type = SliceType::kI;
  int32_t picture_width = 0, picture_height = 0;  // the coded size
  int32_t ctu_size = 64;
  int32_t log2_ctu_size = 6;
  int32_t log2_min_cu_size = 3;
  int32_t max_tu_size = 32;
  int32_t luma_stride = 0, chroma_stride = 0;  // of source and reconstruction
  int32_t motion_map_stride = 0;               // 4x4 units per row of the picture's motion maps
  double lambda_scale = 1.0;
  int32_t chroma_qp_offset = 0;  // pps_cb_qp_offset
  uint8_t fast_decision = 0;     // 1: SAD-based decisions
  uint8_t scaling_lists = 0;     // scaling_list_enabled_flag
  uint8_t strong_intra_smoothing = 1;
  StorablePicture* reference_l0 = nullptr;  // reference index 0 of each list (P and B)
  StorablePicture* reference_l1 = nullptr;
  // The references as the inter search reads them (P and B slices).
  const InterSliceReferences* inter_references = nullptr;
};

struct CtuDecisionTask {
  const CtuDecisionSettings* settings = nullptr;
  int32_t address = 0;  // CTU address in raster order
  int32_t column = 0, row = 0;
  int32_t x = 0, y = 0;           // luma position of the CTU's top-left sample
  int32_t width = 0, height = 0;  // of the CTU inside the coded picture
  int32_t qp = 26;                // QP of the CTU
  int32_t qp_y_prev = 26;         // qPY_PREV at the CTU's first quantisation group
  CtuAvailability availability;
  CtuSyntaxRecord* record = nullptr;
  int16_t* coeff[3] = {};  // strides ctu_size, ctu_size / 2, ctu_size / 2
  CabacWriter* estimator = nullptr;
  const uint8_t* source[3] = {};  // input copy at the CTU
  uint8_t* recon[3] = {};         // reconstruction planes at the CTU
};

// Per pool worker, and one per frame thread. `user` is what the encoder
// context's ctu_decider_user holds.
struct CtuWorkerScratch {
  void* user = nullptr;
  CuDecisionWorkspace* workspace = nullptr;
  IntraSearchContext* intra = nullptr;
  InterSearchContext* inter = nullptr;
};

using CtuDecider = void (*)(const CtuDecisionTask* task, CtuWorkerScratch* scratch);

}  // namespace zbhevc
