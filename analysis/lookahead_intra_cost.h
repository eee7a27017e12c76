// The intra cost of the half-resolution pre-analysis: per 8x8 sub-block of a
// block, the lowest SATD among the 35 intra modes, predicted from the source
// samples around the sub-block with every neighbour counted as available. No
// transform, no rate and no reconstruction: the cheapest measure there is.
#pragma once

#include <cstdint>

namespace zbhevc {

struct IntraSearchContext;

// Gives a context the stride of the plane the lookahead costs read.
void set_intra_search_stride(IntraSearchContext* ctx, int32_t luma_stride);

// Sum over the 8x8 sub-blocks (raster order) of the size x size block at
// `block` (in a plane of the context's luma stride) of their lowest SATD;
// 0 when size is 0. The plane must hold one row above, one column left and
// 8 samples past the right and bottom edge of the block.
uint32_t compute_lookahead_intra_cost(IntraSearchContext* ctx, const uint8_t* block, int32_t size);

// The lowest SATD of the 8x8 block at `block` over the 35 modes, from the
// context's reference arrays (already built for the block); writes the mode
// that gave it. Ties keep the mode tried first: DC, then the angular modes
// on the unfiltered arrays, then planar, 2, 18 and 34 on the smoothed ones.
uint32_t search_intra_8x8_satd(IntraSearchContext* ctx, const uint8_t* block, int32_t stride, uint8_t* out_mode);

}  // namespace zbhevc
