// Block motion search over the 16 pre-interpolated quarter-sample planes of a
// reference picture: a quarter-sample check of the start candidates, an
// integer hexagon search, an 8-point square refinement, then half- and
// quarter-sample cross refinement. Every price is the block distortion plus
// the vector's rate from the motion-vector cost tables (lambda applied).
//
// The search reads no sample outside what reference completion builds: the
// integer window keeps a block's reference area within 76 samples left,
// right and below and 75 above the coded picture, minus a margin that covers
// the largest distance the hexagon, square and sub-sample steps may go past
// the window (checked below for every iteration count the encoder uses).
#pragma once

#include <cstdint>

#include "analysis/mv_cost_tables.h"

namespace zbhevc {

// A motion vector in quarter samples. Packed into 32 bits as the CTU records
// keep it: x in the low half, y in the high half.
struct MotionVector {
  int16_t x, y;
};

inline uint32_t pack_mv(MotionVector v) { return uint32_t(uint16_t(v.x)) | (uint32_t(uint16_t(v.y)) << 16); }
inline MotionVector unpack_mv(uint32_t packed) {
  return {int16_t(uint16_t(packed & 0xFFFF)), int16_t(uint16_t(packed >> 16))};
}

// Rate of a vector that no predictor can code: its difference to every
// predictor leaves the range of mvd_coding (-32768..32767) in a component.
// Large enough that no decision takes it, small enough that sums of a few
// prediction costs cannot overflow.
inline constexpr int32_t kUncodableMvRate = 1 << 28;
// Cost of a search without candidates before anything is priced.
inline constexpr int32_t kNoSearchCost = 2147483647;

// The SATD of the block at a quarter-sample vector, measured before the
// search (the merge evaluation prices the same block at the same vectors).
struct KnownSatd {
  uint32_t mv;  // packed
  uint32_t satd;
};

struct MotionSearchContext {
  int32_t source_stride;                                   // stride of the source block (the picture's luma width)
  int32_t padded_stride;                                   // stride of the reference planes
  int32_t horizontal_range, upward_range, downward_range;  // quarter samples
  int32_t padded_width, padded_height;                     // coded picture size plus both borders
  const uint8_t* planes[16];  // plane (mv.y & 3) * 4 + (mv.x & 3); picture (0, 0) at 80 rows, 80 columns
  const uint8_t* source_block;
  int16_t block_x, block_y;            // block position in the picture
  int16_t max_x, max_y, min_x, min_y;  // integer-sample vector window
  int32_t margin;                      // integer samples kept free inside the window for the steps that go past it
  int32_t hexagon_step_limit;
  const MvCostTables* cost_tables;
  // The table of the motion lambda and the two predictors the vector rate
  // is measured against. Looked up with the difference clamped to the
  // table, since a predictor may lie anywhere in the 16-bit range.
  const int16_t* cost_table;
  MotionVector predictors[2];
  int32_t motion_lambda;
  int32_t half_iterations, quarter_iterations;
  uint8_t sad_only;  // 1: every step with SAD; 0: quarter-sample steps with SATD
  // SATDs of the current block that the refinement takes instead of
  // measuring them again; set per block.
  const KnownSatd* known_satd;
  int32_t known_satd_count;
};

// ---- Set-up ----

// Clears every field.
void init_motion_search_context(MotionSearchContext* ctx);
// The picture being coded: source stride, reference plane stride, the cost
// tables and the SAD-only switch.
void bind_motion_search_picture(MotionSearchContext* ctx, int32_t source_stride, int32_t padded_stride,
                                const MvCostTables* cost_tables, uint8_t sad_only);
// Ranges in whole samples (stored in quarter samples), the hexagon range
// (hexagon step limit = range / 2) and the refinement iteration counts;
// margin = (2 * half + quarter + 14) / 4.
void set_motion_search_params(MotionSearchContext* ctx, int32_t horizontal_range, int32_t upward_range,
                              int32_t downward_range, int32_t hexagon_range, int32_t half_iterations,
                              int32_t quarter_iterations);
// Selects the cost table of a lambda; only the lambdas of kMotionLambdaByQp
// have one.
void set_motion_search_lambda(MotionSearchContext* ctx, int32_t lambda);
// The integer vector window shared by every block inside the size x size
// square at (x, y) (the inter decision passes its CTU). padded_width and
// padded_height are the coded picture size of the reference (the SPS size,
// the size its borders were padded from) plus 160.
void set_motion_search_window(MotionSearchContext* ctx, int32_t padded_width, int32_t padded_height, int32_t x,
                              int32_t y, int32_t size);
void set_motion_search_ref_planes(MotionSearchContext* ctx, const uint8_t* const planes[16]);
void set_motion_search_block(MotionSearchContext* ctx, const uint8_t* source_block, int32_t x, int32_t y);
// SATDs of the block set by set_motion_search_block, each measured with the
// SATD of the block's width against the plane of its vector at the block
// position plus the vector's integer part, exactly where the search reads.
// They stand until the next call; a count of 0 clears them.
void set_motion_search_known_satd(MotionSearchContext* ctx, const KnownSatd* known, int32_t count);

// ---- Vector rate ----

// The two predictors (AMVP candidates 0 and 1) that the rate is measured
// against, in the table of the context's lambda.
void bind_mv_cost_arrays(MotionSearchContext* ctx, MotionVector predictor0, MotionVector predictor1);
// Rate of the vector (x, y) against the cheaper of the two predictors.
int32_t compute_mv_cost(const MotionSearchContext* ctx, int32_t x, int32_t y);
// Index of the predictor that codes (x, y) more cheaply (1 only when strictly
// cheaper, ties to 0), never one whose difference leaves the mvd range in a
// component; returns that rate, kUncodableMvRate when neither predictor can
// code the vector.
int32_t choose_mvp_index(const MotionSearchContext* ctx, uint8_t* index, int32_t x, int32_t y);

// ---- Search ----

// Searches the block set by set_motion_search_block (width x height) from
// the start candidates (candidates 0 and 1 are also the predictors; with no
// candidates the search starts at the zero vector against zero predictors).
// Writes the vector, its predictor index and its rate (kUncodableMvRate when
// no predictor can code it, and the cost then includes that rate); returns
// the cost.
int32_t search_motion_vector(MotionSearchContext* ctx, int32_t* mv_rate, MotionVector* mv, uint8_t* mvp_index,
                             const MotionVector* candidates, int32_t candidate_count, int32_t width, int32_t height);
// Half- then quarter-sample cross refinement of *mv whose cost is `cost`;
// returns the new cost (SATD-based after the quarter steps unless SAD-only).
int32_t refine_subpel_motion(MotionSearchContext* ctx, MotionVector* mv, int32_t cost, int32_t width, int32_t height);

// ---- Window reach ----

// Samples past each edge of the coded picture that the window lets a block
// reach before the margin: its first column 76 left, its last column 76
// right, its first row 75 above, its last row 76 below.
inline constexpr int32_t kWindowReachLeft = 76, kWindowReachRight = 76;
inline constexpr int32_t kWindowReachAbove = 75, kWindowReachBelow = 76;
// Samples past each edge that reference completion makes final in the
// fractional planes: horizontal phases (8 taps from 3 left to 4 right of the
// full-sample border of 80) and vertical phases (built down to 74 rows
// below the picture).
inline constexpr int32_t kFractionalLeft = 77, kFractionalRight = 76;
inline constexpr int32_t kFractionalAbove = 76, kFractionalBelow = 75;
// The border of the reference luma planes.
inline constexpr int32_t kLumaPlaneBorder = 80;

// How far, in quarter samples, the final vector may lie past the integer
// window: the hexagon leaves the window by at most 2 samples (it stops once
// outside), the square by one more, and each refinement step moves 2 (half)
// or 1 (quarter) quarter samples.
constexpr int32_t motion_search_overshoot(int32_t half_iterations, int32_t quarter_iterations) {
  return 4 * 3 + 2 * half_iterations + quarter_iterations;
}
// The margin of these counts: (2 * half + quarter + 14) / 4, raised where
// that would let the steps past the window read outside the planes that
// reference completion writes. A vector's integer part is floored, so past a
// lower edge a partial sample counts as a whole one; past an upper edge the
// farthest fractional position lies one quarter sample short of the
// overshoot, and the farthest full-sample position needs only the border.
constexpr int32_t motion_search_required_margin(int32_t half_iterations, int32_t quarter_iterations) {
  const int32_t o = motion_search_overshoot(half_iterations, quarter_iterations);
  const int32_t low = (o + 3) / 4, high = (o - 1) / 4, full = o / 4;
  int32_t m = kWindowReachBelow + full - kLumaPlaneBorder;
  if (kWindowReachLeft + low - kFractionalLeft > m) m = kWindowReachLeft + low - kFractionalLeft;
  if (kWindowReachAbove + low - kFractionalAbove > m) m = kWindowReachAbove + low - kFractionalAbove;
  if (kWindowReachRight + high - kFractionalRight > m) m = kWindowReachRight + high - kFractionalRight;
  if (kWindowReachBelow + high - kFractionalBelow > m) m = kWindowReachBelow + high - kFractionalBelow;
  return m;
}
constexpr int32_t motion_search_margin(int32_t half_iterations, int32_t quarter_iterations) {
  const int32_t m = (2 * half_iterations + quarter_iterations + 14) / 4;
  const int32_t required = motion_search_required_margin(half_iterations, quarter_iterations);
  return m > required ? m : required;
}
constexpr bool motion_search_margin_suffices(int32_t half_iterations, int32_t quarter_iterations) {
  return (2 * half_iterations + quarter_iterations + 14) / 4 >=
         motion_search_required_margin(half_iterations, quarter_iterations);
}

// The inter decision's counts and the half-resolution pre-analysis's: for
// them the plain formula suffices.
inline constexpr int32_t kInterHalfIterations = 2, kInterQuarterIterations = 2;
inline constexpr int32_t kPreAnalysisHalfIterations = 1, kPreAnalysisQuarterIterations = 1;
static_assert(motion_search_margin_suffices(kInterHalfIterations, kInterQuarterIterations));
static_assert(motion_search_margin_suffices(kPreAnalysisHalfIterations, kPreAnalysisQuarterIterations));

}  // namespace zbhevc
