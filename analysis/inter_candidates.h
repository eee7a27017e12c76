// Merge and AMVP candidate lists of a prediction unit, the temporal
// (collocated) candidate and vector scaling, derived exactly as a decoder
// derives them so that a chosen merge_idx or mvp_lX_flag means the same to
// every decoder; and the pricing and storing of merge candidates.
//
// Neighbours are read from the CTU's padded prediction-mode map (1 marks a
// unit that is intra, outside the picture or the slice, or not yet coded) and
// from the current picture's motion maps. The target reference index is
// always 0.
#pragma once

#include <cstdint>

#include "analysis/inter_search_context.h"

namespace zbhevc {

struct CuCandidate;

inline constexpr int32_t kNeighbourUnavailable = INT32_MIN;

// Positions of SpatialNeighbours::unit.
enum SpatialNeighbour : int { kNbA0 = 0, kNbA1 = 1, kNbB0 = 2, kNbB1 = 3, kNbB2 = 4 };

// Each entry: the neighbour's 4x4 unit in the picture's motion maps relative
// to the CTU's first unit (x + y * motion map stride), or
// kNeighbourUnavailable. `x`, `y` are its luma positions in the picture.
struct SpatialNeighbours {
  int32_t unit[5];
  int32_t x[5], y[5];
};

void derive_spatial_neighbours(const InterSearchContext* ctx, SpatialNeighbours* out, const CuCandidate* cu, int pu);

// Merge lists of MaxNumMergeCand entries for the PU's position and size.
// A neighbour that must not be a merge candidate (the one inside the first PU
// of a two-PU shape) is passed unavailable. The P list also gives the list-0
// reference index of each entry.
void build_merge_list_p(const InterSearchContext* ctx, uint32_t* mv, uint8_t* ref_idx, const CuCandidate* cu, int pu,
                        const SpatialNeighbours* nb);
void build_merge_list_b(const InterSearchContext* ctx, uint32_t mv[2][kMaxMergeCandidates],
                        uint8_t ref_idx[2][kMaxMergeCandidates], const CuCandidate* cu, int pu,
                        const SpatialNeighbours* nb);

// 8x4 and 4x8 PUs are not bi-predicted: every bi-predictive candidate of a
// finished merge list keeps only its list-0 half, as a decoder takes it.
void keep_list0_of_bi_merge_candidates(uint8_t ref_idx[2][kMaxMergeCandidates]);

void build_amvp_list(const InterSearchContext* ctx, uint32_t* out, const CuCandidate* cu, const SpatialNeighbours* nb,
                     int pu, int list);

// 1 with the collocated vector for reference index 0 of `list`, else 0 with
// a zero vector (always without temporal motion-vector prediction).
int derive_temporal_mv_candidate(const InterSearchContext* ctx, uint32_t* mv, const CuCandidate* cu, int pu, int list);
// The collocated vector at the 4x4 unit covering the luma position (x, y).
int fetch_collocated_mv(const InterSearchContext* ctx, uint32_t* mv, int x, int y, int list);

// Scales by the POC distances tb (to the target reference) over td (to the
// vector's own reference); unchanged when td is 0 or equals tb.
void scale_mv(uint32_t* mv, int tb, int td);

// 1 when two units of the picture's motion maps (relative to the CTU's first
// unit) hold the same motion: reference indices and the vectors of the lists
// in use.
int is_same_motion(const InterSearchContext* ctx, const CuCandidate* cu, int32_t a, int32_t b);

// Prediction cost of every merge candidate in order; the first strictly
// lowest wins. Candidates whose vertical component exceeds the downward
// search range (compared as in the search settings, unscaled), that name
// another reference than index 0, or (B) that use list 0 where the slice
// does not allow it, are not priced. kInterCostNone when none
// was priced.
uint32_t eval_merge_candidates_p(InterSearchContext* ctx, int* best, const CuCandidate* cu, int pu, const uint32_t* mv,
                                 const uint8_t* ref_idx);
uint32_t eval_merge_candidates_b(InterSearchContext* ctx, int* best, const CuCandidate* cu, int pu,
                                 const uint32_t mv[2][kMaxMergeCandidates],
                                 const uint8_t ref_idx[2][kMaxMergeCandidates]);

// Merge index, reference indices, vectors and inter direction of merge
// candidate `index` of the context's lists into PU `pu`.
void store_merge_choice(const InterSearchContext* ctx, CuCandidate* cu, int pu, int index);

// Distortion of a PU predicted with the given direction and vectors against
// the source (SATD when `satd`, else SAD), the reference blocks read from
// the quarter-sample planes with their position clamped to the block window.
uint32_t compute_pu_prediction_cost(InterSearchContext* ctx, const uint8_t* src, int32_t src_stride, int width,
                                    int height, int direction, uint32_t mv0, uint32_t mv1, int x, int y, bool satd);

}  // namespace zbhevc
