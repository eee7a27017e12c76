// The per-thread working state of the intra search: reference arrays,
// prediction buffers of the luma and chroma decisions, and the block being
// decided. A plain record without heap memory of its own.
#pragma once

#include <cstdint>

#include "kernels/intra_reference.h"

namespace zbhevc {

struct CtuDecisionSettings;
struct CuCandidate;
struct CuDecisionWorkspace;

struct IntraSearchContext {
  int32_t luma_stride;
  int32_t chroma_stride;
  uint8_t fast_decision;     // 1: SAD-based luma and chroma decisions
  uint8_t strong_smoothing;  // mirrored in refs.strong_smoothing
  uint8_t mpm[3];            // candModeList of the luma PU being decided
  CuDecisionWorkspace* workspace;
  alignas(16) uint8_t pred[4][32 * 32];            // working luma predictions, stride 32
  alignas(16) uint8_t pred4x4[35][16];             // every mode of one 4x4 block (2..17 transposed)
  alignas(16) uint8_t scratch4x4[16];              // transposed source, then a 4x4 reconstruction
  alignas(16) uint8_t spare4x4[16];                // the other 4x4 reconstruction
  alignas(16) int16_t winner_levels4x4[16];        // the 4x4 winner's levels while later candidates are coded
  alignas(16) uint8_t mpm_pred[3][32 * 32];        // prediction of each MPM by list position
  alignas(32) uint8_t pred8x8[35][64];             // every mode of one 8x8 block (batch order)
  alignas(16) uint8_t source8x8_t[64];             // the 8x8 source transposed
  alignas(16) uint8_t chroma_pred[2][5][32 * 32];  // Cb, Cr; by chroma candidate index
  alignas(16) uint8_t nxn_pred[32 * 32];           // the four NxN luma predictions, at their positions
  IntraRefArrays refs;                             // unfiltered and filtered arrays, current pair
  int16_t* coeff;                                  // current TU in the CTU's luma plane (stride CTU size)
  int32_t ctu_size;
  CuCandidate* cu;                   // the CU being decided
  uint32_t raster_index;             // of the current TU's first 4x4 unit in the CTU
  uint8_t luma_cbf, cb_cbf, cr_cbf;  // left by the decisions for their winner
  // The luma winner's reconstruction, its levels at coeff: at 4x4 always,
  // at the larger sizes when it was the last candidate coded (else null).
  const uint8_t* winner_rec;
  int32_t winner_rec_stride;
};

// Both strides 0, fast decision 0, strong smoothing 1, no bindings.
void init_intra_search_context(IntraSearchContext* ctx);

// Binds the context to the slice before a CTU row is decided: its
// fast-decision switch, CTU size and strong smoothing, and the plane strides
// of the workspace's binding (the planes its candidates point into).
void bind_intra_search_context(IntraSearchContext* ctx, const CtuDecisionSettings* settings,
                               CuDecisionWorkspace* workspace);

}  // namespace zbhevc
