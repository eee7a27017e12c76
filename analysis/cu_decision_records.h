// The state of the CU quadtree decision of one CTU: CuCandidate, the working
// record of one coding unit while its modes are tried, and
// CuDecisionWorkspace, the per-worker container with the QP-derived values of
// the CTU and one candidate per quadtree depth. Neither owns heap memory; the
// workspace points into buffers owned by the frame context.
#pragma once

#include <cstdint>

#include "analysis/ctu_decision.h"
#include "analysis/cu_residual.h"
#include "bitstream/cabac_estimator.h"
#include "bitstream/ctu_syntax_record.h"
#include "kernels/qp_lambda.h"
#include "kernels/quant_tables.h"

namespace zbhevc {

// Marks a cost that was not tried or is not allowed.
inline constexpr double kCostNotAvailable = 2147483647.0;
inline constexpr uint32_t kInterCostNone = 2147483647u;
inline constexpr int kMaxCuDepths = 4;

// Positions of CuCandidate::available.
enum CuNeighbour : int {
  kNeighbourLeft = 0,
  kNeighbourAbove = 1,
  kNeighbourAboveRight = 2,
  kNeighbourAboveLeft = 3,
  kNeighbourBelowLeft = 4,
};

struct CuCandidate {
  // Planes at the CU's top-left sample. Source and reconstruction share the
  // workspace's luma and chroma strides.
  const uint8_t* src_luma;
  const uint8_t* src_cb;
  const uint8_t* src_cr;
  uint8_t* rec_luma;
  uint8_t* rec_cb;
  uint8_t* rec_cr;
  uint8_t size;          // 64, 32, 16 or 8
  uint8_t depth;         // size = CTU size >> depth
  uint32_t x, y;         // luma position inside the CTU
  int32_t ctu_x, ctu_y;  // luma position of the CTU in the picture
  uint8_t qp;
  uint32_t raster_index;  // (y / 4) * (CTU size / 4) + x / 4
  CtuSyntaxRecord* ctu;
  uint8_t available[5];  // by CuNeighbour; 1 = usable for prediction
  int32_t above_extent;  // usable samples of the row above, from the left edge (<= 2 * size)
  int32_t left_extent;   // usable samples of the left column, from the top edge (<= 2 * size)
  // Predictions, each addressed at the CU's position inside the CTU
  // (luma at y * 64 + x, chroma at (y / 2) * 32 + x / 2).
  alignas(16) uint8_t pred_luma[64 * 64];
  alignas(16) uint8_t pred_cb[32 * 32];
  alignas(16) uint8_t pred_cr[32 * 32];
  PredMode pred_mode;
  uint8_t part_mode;  // PartMode
  uint8_t intra_luma_modes[4];
  uint8_t chroma_mode;  // coded intra_chroma_pred_mode 0..4
  uint8_t cu_skip_flag;
  uint8_t merge_flag[4];
  uint8_t merge_idx[4];
  uint8_t inter_dir[4];   // 0 L0, 1 L1, 2 bi
  uint8_t ref_idx_l0[4];  // 255 = list not used
  uint8_t ref_idx_l1[4];
  uint8_t mvp_l0_flag[4];
  uint8_t mvp_l1_flag[4];
  // Quarter-sample vectors: horizontal in the low 16 bits, vertical in the
  // high 16 bits, each signed; equal motions are equal words.
  uint32_t mv_l0[4];
  uint32_t mv_l1[4];
  uint32_t mvp_l0[4];
  uint32_t mvp_l1[4];
  uint8_t pu_count;
  uint8_t pu_width[4], pu_height[4], pu_x[4], pu_y[4];  // luma samples, x and y inside the CU
  uint8_t rqt_root_cbf;
  uint8_t luma_tu_cbf[4];
  uint32_t best_inter_2nx2n_cost;  // kInterCostNone until an inter 2Nx2N was priced
  // The rate state before this CU (on entry of its decision) and after the
  // choice that wins. `residual_coded` is the CTU's coded-residual flag.
  CabacEstimator estimator;
};

struct CuDecisionWorkspace {
  int32_t worker_index;
  uint32_t ctu_index;
  uint32_t qp_predictor;  // qPY_PREV of the CTU
  QpLambdaState qp;
  CuCandidate candidates[kMaxCuDepths];  // [0] is the CTU
  int16_t* coeff_luma;                   // CTU plane, stride CTU size
  int16_t* coeff_chroma[2];              // Cb, Cr planes, stride CTU size / 2
  alignas(16) int16_t transform_scratch1[1024];
  alignas(16) int16_t transform_scratch2[1024];

  // The slice being decided, bound by bind_cu_decision_workspace.
  SliceType slice_type;
  int32_t luma_stride;  // of the source and reconstruction planes
  int32_t chroma_stride;
  int32_t motion_map_stride;  // 4x4 units per row of the picture's motion maps
  int32_t pic_width;          // coded size (pic_width/height_in_luma_samples)
  int32_t pic_height;
  int32_t ctu_size;
  int32_t log2_ctu_size;
  int32_t max_depth;  // log2 CTU size - log2 minimum CU size
  int32_t max_tu_size;
  uint8_t fast_decision;
  StorablePicture* reference_l0;  // reference index 0 of each list (P and B)
  StorablePicture* reference_l1;
  TuCodingContext tu;  // QP, quantiser tables, rounding of the slice type, the scratch blocks
};

// Clears every field and invalidates the QP state (done once at allocation).
void init_cu_decision_workspace(CuDecisionWorkspace* w, int32_t worker_index);

// Binds the workspace to a slice: its type, plane strides, coded picture
// size, coding constants, fast-decision switch, quantiser tables and
// references.
void bind_cu_decision_workspace(CuDecisionWorkspace* w, const CtuDecisionSettings* settings);

// The decision half of the CTU set-up from the task the row pass prepared:
// CTU index and QP predictor, the QP state, every depth's candidate at the
// CTU origin with the CTU's record and QP, the depth-0 availability and
// extents (coded picture size), the coefficient planes and the depth-0
// estimator as a copy of the task's.
void setup_ctu_decision(CuDecisionWorkspace* w, const CtuDecisionTask* task);

// Copies the parts of a candidate that the residual coders read into their
// parameter record.
void fill_cu_residual_params(const CuDecisionWorkspace* w, const CuCandidate* cu, CuResidualParams* p);
// Codes the CU's residual with the direct coders (code_cu_residual) and
// copies the results (rqt_root_cbf, TU cbfs, skip flag) back. Returns
// rqt_root_cbf.
uint8_t code_candidate_residual(CuDecisionWorkspace* w, CuCandidate* cu);

inline uint64_t whole_bits(const CabacEstimator* e) { return e->estimated_bits >> 15; }

// Copies of a candidate for the inter decision's second record, which need
// not move the 6 KB of prediction planes whole. copy_cu_candidate_modes
// copies every field except the predictions and the estimator;
// copy_cu_prediction the predictions of the CU's own square (the rest of the
// planes belongs to other CUs of the same depth, which predict before they
// read).
void copy_cu_candidate_modes(CuCandidate* dst, const CuCandidate* src);
void copy_cu_prediction(CuCandidate* dst, const CuCandidate* src);

}  // namespace zbhevc
