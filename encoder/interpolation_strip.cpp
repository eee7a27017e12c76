#include "encoder/interpolation_strip.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "common/memory.h"
#include "encoder/picture_store.h"
#include "kernels/interpolation.h"

namespace zbhevc {

namespace {

// Rows per kernel call: a few rows of all four intermediates stay in cache
// between the passes that write and read them.
constexpr int kRowsPerCall = 8;

// One row beyond the tallest band: the vertical kernels' vector loads may
// reach a few samples past the last row they use.
int64_t strip_plane_elements(int32_t ctu_size, int32_t stride) {
  return int64_t(interpolation_strip_rows(ctu_size) + 1) * stride;
}

}  // namespace

int32_t interpolation_strip_capacity(const InterpolationStrip* strip, int stride) {
  return stride > 0 ? int32_t(strip->plane_elements / stride) - 1 : 0;
}

int32_t interpolation_strip_rows(int32_t ctu_size) {
  // The bands of reference completion: the top border from padded row 1
  // (kLumaBorder - 1 rows, which carry nothing), each CTU row, and the
  // bottom border (kLumaBorder - 1 rows), with the rows they carry.
  return std::max(ctu_size, kLumaBorder - 1) + kStripCarriedRows;
}

int64_t interpolation_strip_bytes(int32_t ctu_size, int32_t stride) {
  return 4 * (strip_plane_elements(ctu_size, stride) * int64_t(sizeof(int16_t)) + int64_t(kZeroedBlockOverhead));
}

void interpolation_strip_alloc(InterpolationStrip* strip, int32_t ctu_size, int32_t stride) {
  interpolation_strip_free(strip);
  strip->plane_elements = strip_plane_elements(ctu_size, stride);
  try {
    for (auto& plane : strip->planes)
      plane = reinterpret_cast<int16_t*>(
          get_zeroed_block(size_t(strip->plane_elements) * sizeof(int16_t), "interpolation strip"));
  } catch (...) {
    interpolation_strip_free(strip);
    throw;
  }
}

void interpolation_strip_free(InterpolationStrip* strip) {
  for (auto& plane : strip->planes) {
    free_zeroed_block(plane);
    plane = nullptr;
  }
  *strip = InterpolationStrip{};
}

void interpolation_strip_release(InterpolationStrip* strip) {
  for (int16_t* plane : strip->planes)
    if (plane) release_zeroed_range(plane, size_t(strip->plane_elements) * sizeof(int16_t));
  strip->first_row = strip->end_row = 0;
}

void strip_quarter_planes_horizontal(uint8_t* const planes[16], InterpolationStrip* strip, int stride, int first,
                                     int end) {
  if (end <= first) return;
  const int32_t capacity = interpolation_strip_capacity(strip, stride);
  const bool continues = first == strip->end_row && stride == strip->stride && strip->end_row > strip->first_row;
  if (!continues) {
    strip->first_row = first;
    strip->end_row = first;
    strip->stride = stride;
  } else if (end - strip->first_row > capacity) {
    // Only the rows the next vertical pass reads above the band move up.
    const int32_t keep_from = std::max(strip->first_row, first - kStripCarriedRows);
    const size_t offset = size_t(keep_from - strip->first_row) * size_t(stride);
    const size_t count = size_t(first - keep_from) * size_t(stride);
    for (int16_t* plane : strip->planes) std::memmove(plane, plane + offset, count * sizeof(int16_t));
    strip->first_row = keep_from;
  }
  if (end - strip->first_row > capacity) throw std::length_error("interpolation band taller than its strip");
  for (int r = first; r < end; r += kRowsPerCall) {
    const int n = std::min(kRowsPerCall, end - r);
    const uint8_t* src = planes[0] + std::ptrdiff_t(r) * stride;
    const std::ptrdiff_t t = std::ptrdiff_t(r - strip->first_row) * stride;
    luma_fullpel_to_s16(strip->planes[0] + t, src, stride, stride, stride, n);
    for (int f = 1; f <= 3; ++f) {
      interp_luma_hor_u8_to_s16(strip->planes[f] + t, src, stride, stride, stride, n, f - 1);
      round_s16_to_u8(planes[f] + std::ptrdiff_t(r) * stride, strip->planes[f] + t, stride, stride, stride, n);
    }
  }
  strip->end_row = end;
}

void strip_quarter_planes_vertical(uint8_t* const planes[16], const InterpolationStrip* strip, int stride, int first,
                                   int end) {
  if (end <= first) return;
  // The 8 taps of output row y read intermediate rows y - 3 .. y + 4.
  if (stride != strip->stride || first - 3 < strip->first_row || end + 3 > strip->end_row)
    throw std::length_error("interpolation rows outside the strip");
  for (int r = first; r < end; r += kRowsPerCall) {
    const int n = std::min(kRowsPerCall, end - r);
    const std::ptrdiff_t t = std::ptrdiff_t(r - strip->first_row) * stride;
    for (int fy = 1; fy <= 3; ++fy)
      for (int fx = 0; fx < 4; ++fx)
        interp_luma_ver_s16_to_u8(planes[4 * fy + fx] + std::ptrdiff_t(r) * stride, strip->planes[fx] + t, stride,
                                  stride, stride, n, fy - 1);
  }
}

}  // namespace zbhevc
