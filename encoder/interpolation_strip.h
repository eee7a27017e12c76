// The 16-bit intermediates of the quarter-sample planes, kept for one band of
// rows instead of a whole picture.
//
// The horizontal pass of a band writes the full-sample and horizontal
// intermediates of its rows; the vertical pass reads them three rows above
// and four rows below each output row. A band that continues the previous
// one therefore needs only the seven rows above its first row from the
// earlier band: they move to the top of the strip, and the strip holds the
// tallest band plus those seven rows. The results equal a pass over
// picture-sized intermediates row for row.
#pragma once

#include <cstdint>

namespace zbhevc {

// Rows of the previous band that the vertical pass of the next one reads.
inline constexpr int kStripCarriedRows = 7;

struct InterpolationStrip {
  int16_t* planes[4] = {};  // full sample, then horizontal phases 1 to 3
  int64_t plane_elements = 0;
  // Padded rows [first_row, end_row) of the current band hold horizontal
  // results; strip row 0 is padded row first_row.
  int32_t first_row = 0;
  int32_t end_row = 0;
  int32_t stride = 0;
};

// Rows a strip needs for the bands of reference completion with CTUs of
// `ctu_size`: a CTU row or a border, with the rows it carries.
int32_t interpolation_strip_rows(int32_t ctu_size);
// Bytes interpolation_strip_alloc takes for planes of `stride` samples.
int64_t interpolation_strip_bytes(int32_t ctu_size, int32_t stride);

// Allocates the four planes (raising the out-of-memory text on failure);
// interpolation_strip_free releases them and leaves the strip empty.
void interpolation_strip_alloc(InterpolationStrip* strip, int32_t ctu_size, int32_t stride);
void interpolation_strip_free(InterpolationStrip* strip);
// Gives the planes' pages back to the system while the strip is idle (its
// next band starts it afresh); the planes stay allocated.
void interpolation_strip_release(InterpolationStrip* strip);
// Rows of `stride` samples the strip holds at once: the tallest band a
// horizontal pass may continue with is this minus kStripCarriedRows.
int32_t interpolation_strip_capacity(const InterpolationStrip* strip, int stride);

// Horizontal phases (planes 1 to 3) and the intermediates of padded rows
// [first, end) of planes of `stride`. A band that starts where the strip's
// band ends, with the same stride, continues it; any other band starts the
// strip afresh.
void strip_quarter_planes_horizontal(uint8_t* const planes[16], InterpolationStrip* strip, int stride, int first,
                                     int end);
// Vertical phases (planes 4 to 15) of padded rows [first, end), from the
// intermediates of rows first - 3 .. end + 3, which the strip must hold
// (from a horizontal pass with the same stride).
void strip_quarter_planes_vertical(uint8_t* const planes[16], const InterpolationStrip* strip, int stride, int first,
                                   int end);

}  // namespace zbhevc
