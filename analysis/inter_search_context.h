// The per-thread working state of the inter search (InterSearchContext): the
// motion estimator, the references of the slice being coded, the candidate
// lists of the prediction unit being decided and the buffers its costs are
// computed in.
//
// Every inter prediction unit of the encoder uses reference index 0 of each
// list it uses; the candidate derivations, the motion search and the cost
// evaluation all rest on that.
#pragma once

#include <cstdint>

#include "analysis/inter_slice_references.h"
#include "analysis/motion_search.h"
#include "bitstream/slice_type.h"
#include "kernels/motion_compensation.h"

namespace zbhevc {

struct CuCandidate;
struct CuDecisionWorkspace;

inline constexpr int kMaxMergeCandidates = 5;
inline constexpr uint8_t kRefIdxUnused = 255;

// The coding of the inter decision's best shape that its pricing left outside
// the candidate records: the CU's reconstruction, levels and cbf maps, and the
// residual results of its record. Kept whenever a later shape or an intra try
// would overwrite them, so that the winner is put back by copies instead of
// being coded again.
struct InterWinnerCoding {
  alignas(16) uint8_t rec_luma[64 * 64];
  alignas(16) uint8_t rec_chroma[2][32 * 32];
  alignas(16) int16_t coef_luma[64 * 64];
  alignas(16) int16_t coef_chroma[2][32 * 32];
  uint8_t cbf_luma[16 * 16];
  uint8_t cbf_chroma[2][8 * 8];
  uint8_t rqt_root_cbf, luma_tu_cbf[4], cu_skip_flag;
  const CuCandidate* cu;  // the CU whose winner it holds; null when none
};

struct InterSearchContext {
  MotionSearchContext motion;
  const uint8_t* planes[2][16];  // quarter-sample luma planes of reference index 0 of each list
  const InterSliceReferences* refs;
  CuDecisionWorkspace* workspace;
  SliceType slice_type;              // kP or kB
  int32_t luma_width, chroma_width;  // strides of source and reconstruction
  int32_t padded_luma_stride, padded_chroma_stride;
  int32_t padded_height;
  int32_t picture_width, picture_height;  // the coded size
  int32_t ctu_size;
  int32_t block_min_x, block_max_x, block_min_y, block_max_y;  // integer position of a reference block
  CuCandidate* scratch = nullptr;                              // second candidate record, owned
  uint8_t single_mcl_flag;
  int16_t merge_candidate_count;  // MaxNumMergeCand
  int16_t log2_par_mrg_level;
  int32_t mv_rate[2];  // of the last motion search per list
  int32_t search_cost[2];
  uint32_t amvp[2][2];  // predictor candidates of the current PU, packed
  uint32_t merge_mv[2][kMaxMergeCandidates];
  uint8_t merge_ref_idx[2][kMaxMergeCandidates];  // kRefIdxUnused = list not used
  // SATDs the last merge evaluation measured for its uni-predicted
  // candidates of each list at unclamped positions, with the block they
  // belong to; the motion search of the same block and list takes them
  // instead of measuring them again.
  struct {
    const uint8_t* source;
    const uint8_t* plane[2];  // plane 0 of each list's reference
    int32_t width, height;
    KnownSatd entries[2][kMaxMergeCandidates];
    int32_t count[2];
  } merge_satd;
  MotionCompState mc;                         // the two 16-bit prediction buffers and the references
  alignas(16) uint8_t bi_pred[64 * 64 + 64];  // stride 64
  uint8_t fast;                               // the fast-decision switch
  uint8_t temporal_mvp;
  InterWinnerCoding winner;

  InterSearchContext() = default;
  InterSearchContext(const InterSearchContext&) = delete;
  InterSearchContext& operator=(const InterSearchContext&) = delete;
  ~InterSearchContext();
};

// Packed quarter-sample vectors: horizontal in the low 16 bits, vertical in
// the high 16 bits, each signed.
inline int16_t mv_x(uint32_t mv) { return int16_t(uint16_t(mv & 0xffffu)); }
inline int16_t mv_y(uint32_t mv) { return int16_t(uint16_t(mv >> 16)); }
inline uint32_t pack_mv(int x, int y) {
  return (uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16);
}

// Constructs the motion search part, clears every pointer, count and flag,
// allocates the scratch candidate and marks every merge reference index
// unused. free_inter_search_scratch releases the scratch candidate (the
// destructor does too).
void init_inter_search_context(InterSearchContext* ctx);
void free_inter_search_scratch(InterSearchContext* ctx);

// Binds the context to a slice (per CTU row, or per slice without wavefront
// processing): its references, the workspace of the same thread, the plane
// strides, the block window from the coded size, the fast switch, the merge
// settings and the temporal MVP flag; binds the motion search to the
// picture. Does nothing without references.
void bind_inter_search_context(InterSearchContext* ctx, const InterSliceReferences* refs,
                               CuDecisionWorkspace* workspace);

// Per CU: search ranges and iteration counts, the motion lambda of the
// workspace's QP and the window of the CU's CTU.
void setup_cu_motion_search(InterSearchContext* ctx, const CuCandidate* cu);

}  // namespace zbhevc
