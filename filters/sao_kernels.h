// The per-sample SAO kernels over a region of one plane given by row
// tables: `in` holds the deblocked samples (only read), `out` receives the
// filtered ones. Both tables address planes of the same geometry.
#pragma once

#include <cstdint>

namespace zbhevc {

// Every sample d of the region becomes clip(d + table[d >> 3]).
void sao_band_region(uint8_t* const* out, uint8_t* const* in, int x0, int y0, int width, int height,
                     const int32_t* table);
// Edge offset of class 0..3 (neighbours left/right, above/below,
// above-left/below-right, above-right/below-left): every sample whose two
// neighbours lie inside the picture of the given size becomes
// clip(c + table[category]) with table[0] = 0.
void sao_edge_region(uint8_t* const* out, uint8_t* const* in, int x0, int y0, int width, int height, int picture_width,
                     int picture_height, int eo_class, const int32_t* table);

}  // namespace zbhevc
