/*
 * Portable interpolation kernels, the table that selects them or faster versions, and drivers that
 * chain them into whole blocks and planes. Samples are lifted to biased 16-bit values, filtered
 * horizontally, then vertically, and only the final stage removes the bias and clips to 8 bits.
 * The drivers call through the process-wide table, so they use the selected kernels.
 * Two-dimensional cases need extra first-stage rows above and below the block, which the block
 * drivers keep in a stack buffer and the plane builders in the caller's tmp planes.
 */
#include "kernels/interpolation.h"

#include <algorithm>
#include <cstddef>

namespace zbhevc {

namespace {

inline uint8_t clip_u8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

void luma_fullpel_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h) {
  // Results span -8192..8128; a sample of 100 becomes 6400 - 8192 = -1792.
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) dst[x] = int16_t((src[x] << 6) - kInterpBias);
}

void interp_luma_hor_u8_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 8; ++k) s += t[k] * src[x + k - 3];
      dst[x] = int16_t(s - kInterpBias);
    }
}

// Since the taps add up to 64, the bias survives the shift exactly: a flat input of -1792 comes
// out as -1792. For input from the horizontal stage the result stays within -25022..24958, so the
// clamp does not act.
void interp_luma_ver_s16_to_s16_c(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 8; ++k) s += t[k] * src[x + (k - 3) * ss];
      dst[x] = int16_t(std::clamp(s >> 6, -32768, 32767));
    }
}

void interp_luma_ver_s16_to_u8_c(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 8; ++k) s += t[k] * src[x + (k - 3) * ss];
      // The taps add up to 64, so the bias contributes 64 * 8192 to the sum.
      dst[x] = clip_u8((s + 64 * kInterpBias + 2048) >> 12);
    }
}

void interp_chroma_hor_u8_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  // The range test on w comes first because shifting by a negative count or by 64 and more is
  // undefined. A rejected call, such as w = 10, leaves dst as it was.
  if (w < 0 || w > 32 || !((kChromaWidthBits >> w) & 1) || frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 4; ++k) s += t[k] * src[x + k - 1];
      dst[x] = int16_t(s - kInterpBias);
    }
}

void interp_chroma_ver_u8_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 4; ++k) s += t[k] * src[x + (k - 1) * ss];
      dst[x] = int16_t(s - kInterpBias);
    }
}

void interp_chroma_ver_s16_to_s16_c(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int frac) {
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 4; ++k) s += t[k] * src[x + (k - 1) * ss];
      dst[x] = int16_t(std::clamp(s >> 6, -32768, 32767));
    }
}

void round_s16_to_u8_c(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h) {
  // Filters overshoot near edges, so the clip is needed on both sides. For -1792, 6432 >> 6 gives
  // 100.
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) dst[x] = clip_u8((src[x] + kInterpBias + 32) >> 6);
}

void average_s16_to_u8_c(uint8_t* dst, const int16_t* a, const int16_t* b, int ds, int sa, int sb, int w, int h) {
  // Both inputs carry the bias, so it is added back twice: -1792 and 4608, the samples 100 and
  // 200, give 19264 >> 7 = 150.
  for (int y = 0; y < h; ++y, dst += ds, a += sa, b += sb)
    for (int x = 0; x < w; ++x) dst[x] = clip_u8((a[x] + b[x] + 2 * kInterpBias + 64) >> 7);
}

// Matches the 16-bit average for unfiltered samples, because (64a + 64b + 64) >> 7 equals (a + b +
// 1) >> 1. Both sources share one stride.
void average_u8_blocks_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int ss, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += ss, b += ss)
    for (int x = 0; x < w; ++x) dst[x] = uint8_t((a[x] + b[x] + 1) >> 1);
}

}  // namespace

InterpolationKernels make_interpolation_kernels(CpuLevel level) {
  InterpolationKernels t{
      .luma_fullpel_to_s16 = luma_fullpel_to_s16_c,
      .luma_hor_u8_to_s16 = interp_luma_hor_u8_to_s16_c,
      .luma_ver_s16_to_s16 = interp_luma_ver_s16_to_s16_c,
      .luma_ver_s16_to_u8 = interp_luma_ver_s16_to_u8_c,
      .chroma_hor_u8_to_s16 = interp_chroma_hor_u8_to_s16_c,
      .chroma_ver_u8_to_s16 = interp_chroma_ver_u8_to_s16_c,
      .chroma_ver_s16_to_s16 = interp_chroma_ver_s16_to_s16_c,
      .round_s16_to_u8 = round_s16_to_u8_c,
      .average_s16_to_u8 = average_s16_to_u8_c,
      .average_u8_blocks = average_u8_blocks_c,
  };
  if (level >= CpuLevel::Sse2) upgrade_interpolation_kernels_sse2(&t);
  if (level >= CpuLevel::Ssse3) upgrade_interpolation_kernels_ssse3(&t);
  if (level >= CpuLevel::Avx2) upgrade_interpolation_kernels_avx2(&t);
  return t;
}

// ---------------------------------------------------------------------------
// Block drivers
// ---------------------------------------------------------------------------

void interp_luma_block_s16(int16_t* dst, const uint8_t* plane, int ds, int ps, int x, int y, int fx, int fy, int w,
                           int h) {
  // Negative x and y are valid as long as the filter's reach stays inside the 80-sample padding.
  // The luma tap table has no row for the full-sample position, hence fx - 1 and fy - 1 below.
  const uint8_t* src = plane + std::ptrdiff_t(y + 80) * ps + x + 80;
  if (fy == 0) {
    if (fx == 0)
      luma_fullpel_to_s16(dst, src, ds, ps, w, h);
    else
      interp_luma_hor_u8_to_s16(dst, src, ds, ps, w, h, fx - 1);
    return;
  }
  // Rows y - 3 .. y + h + 3 of the first stage; 64 elements a row, with
  // slack for the vertical kernel's over-read of the last row.
  alignas(16) int16_t buf[(64 + 7) * 64 + 16];
  // The vertical filter reaches three rows up and four down, so h = 8 needs 15 first-stage rows.
  // Row 3 of buf then corresponds to row y. With fx == 0 the samples are still converted, because
  // the vertical kernel takes biased input.
  const uint8_t* top = src - 3 * std::ptrdiff_t(ps);
  if (fx == 0)
    luma_fullpel_to_s16(buf, top, 64, ps, w, h + 7);
  else
    interp_luma_hor_u8_to_s16(buf, top, 64, ps, w, h + 7, fx - 1);
  interp_luma_ver_s16_to_s16(dst, buf + 3 * 64, ds, 64, w, h, fy - 1);
}

void interp_chroma_block_s16(int16_t* dst, const uint8_t* plane, int ds, int ps, int x, int y, int fx, int fy, int w,
                             int h) {
  const uint8_t* src = plane + std::ptrdiff_t(y + 40) * ps + x + 40;
  // Four taps reach one row up and two down, hence h + 3 rows and a start at buf + 32. Chroma
  // fractions are passed unchanged, as the tap table keeps an identity row 0. Whenever fx is
  // nonzero, w must be a chroma prediction width, or the horizontal kernel writes nothing.
  if (fx && fy) {
    alignas(16) int16_t buf[(32 + 3) * 32 + 16];
    interp_chroma_hor_u8_to_s16(buf, src - ps, 32, ps, w, h + 3, fx);
    interp_chroma_ver_s16_to_s16(dst, buf + 32, ds, 32, w, h, fy);
  } else if (fx) {
    interp_chroma_hor_u8_to_s16(dst, src, ds, ps, w, h, fx);
  } else if (fy) {
    interp_chroma_ver_u8_to_s16(dst, src, ds, ps, w, h, fy);
  } else {
    // The full-sample conversion is the same shift and bias for both components, so chroma borrows
    // the luma kernel.
    luma_fullpel_to_s16(dst, src, ds, ps, w, h);
  }
}

// ---------------------------------------------------------------------------
// Quarter-sample planes
// ---------------------------------------------------------------------------

namespace {
// Rows per step, so that one step's planes stay in cache between passes.
constexpr int kPlaneRowStep = 8;
}  // namespace

void build_quarter_planes_horizontal(uint8_t* const planes[16], int16_t* const tmp[4], int stride, int first_row,
                                     int end_row) {
  for (int r = first_row; r < end_row; r += kPlaneRowStep) {
    // The last step may be shorter: rows 3 to 19 are done as 8, 8 and 1.
    int n = std::min(kPlaneRowStep, end_row - r);
    std::ptrdiff_t off = std::ptrdiff_t(r) * stride;
    const uint8_t* src = planes[0] + off;
    luma_fullpel_to_s16(tmp[0] + off, src, stride, stride, stride, n);
    for (int f = 1; f <= 3; ++f) {
      // The unrounded values stay in tmp for the vertical pass, while the 8-bit plane is derived
      // from them; this order is required.
      interp_luma_hor_u8_to_s16(tmp[f] + off, src, stride, stride, stride, n, f - 1);
      round_s16_to_u8(planes[f] + off, tmp[f] + off, stride, stride, stride, n);
    }
  }
}

// Filtering starts from the unrounded tmp rows, so these planes are rounded only once. When the
// passes alternate in bands, the horizontal one must already have reached end_row + 4 as its own
// exclusive end.
void build_quarter_planes_vertical(uint8_t* const planes[16], const int16_t* const tmp[4], int stride, int first_row,
                                   int end_row) {
  for (int r = first_row; r < end_row; r += kPlaneRowStep) {
    int n = std::min(kPlaneRowStep, end_row - r);
    std::ptrdiff_t off = std::ptrdiff_t(r) * stride;
    for (int fy = 1; fy <= 3; ++fy)
      for (int fx = 0; fx < 4; ++fx)
        interp_luma_ver_s16_to_u8(planes[4 * fy + fx] + off, tmp[fx] + off, stride, stride, stride, n, fy - 1);
  }
}

}  // namespace zbhevc
