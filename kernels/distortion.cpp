#include "kernels/distortion.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstdlib>
#include <cstring>

namespace zbhevc {

namespace {

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load16u(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load16a(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline uint32_t hsum_epi64(__m128i v) {
  return uint32_t(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
}
inline uint32_t hsum_epi32(__m128i v) {
  v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x55));
  return uint32_t(_mm_cvtsi128_si32(v));
}

// SAD of `groups` aligned 16-byte groups per row (first block aligned).
template <int Groups>
uint32_t sad_groups(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int g = 0; g < Groups; ++g)
      acc = _mm_add_epi32(acc, _mm_sad_epu8(load16a(a + 16 * g), load16u(b + 16 * g)));
  return hsum_epi64(acc);
}

}  // namespace

uint32_t sad_64xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return sad_groups<4>(a, b, sa, sb, h);
}
uint32_t sad_48xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return sad_groups<3>(a, b, sa, sb, h);
}
uint32_t sad_32xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return sad_groups<2>(a, b, sa, sb, h);
}
uint32_t sad_16xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return sad_groups<1>(a, b, sa, sb, h);
}

uint32_t sad_24xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb) {
    acc = _mm_add_epi32(acc, _mm_sad_epu8(load16u(a), load16u(b)));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(load8(a + 16), load8(b + 16)));
  }
  return hsum_epi64(acc);
}

// Two rows side by side per step; an odd last row is measured alone.
uint32_t sad_8xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb) {
    __m128i x = _mm_unpacklo_epi64(load8(a), load8(a + sa));
    __m128i z = _mm_unpacklo_epi64(load8(b), load8(b + sb));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(x, z));
  }
  if (y < h) acc = _mm_add_epi32(acc, _mm_sad_epu8(load8(a), load8(b)));
  return hsum_epi64(acc);
}

uint32_t sad_4xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb) {
    __m128i x = _mm_unpacklo_epi32(load4(a), load4(a + sa));
    __m128i z = _mm_unpacklo_epi32(load4(b), load4(b + sb));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(x, z));
  }
  if (y < h) acc = _mm_add_epi32(acc, _mm_sad_epu8(load4(a), load4(b)));
  return uint32_t(_mm_cvtsi128_si32(acc));
}

uint32_t sad_12xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return sad_8xh(a, b, sa, sb, h) + sad_4xh(a + 8, b + 8, sa, sb, h);
}

const FixedWidthDistortionFn sad_kernel_table[8] = {sad_64xh, sad_48xh, sad_32xh, sad_24xh,
                                                    sad_16xh, sad_12xh, sad_8xh,  sad_4xh};

int sad_kernel_index(int width) {
  switch (width) {
    case 64: return 0;
    case 48: return 1;
    case 32: return 2;
    case 24: return 3;
    case 16: return 4;
    case 12: return 5;
    case 8: return 6;
    case 4: return 7;
    default: return -1;
  }
}

uint32_t sad_wxh_scalar(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int w, int h) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int x = 0; x < w; ++x) sum += uint32_t(std::abs(int(a[x]) - int(b[x])));
  return sum;
}

// ---------------------------------------------------------------------------
// SATD. A 4x4 tile's SATD is half the sum of the magnitudes of its Hadamard
// transform. The first horizontal stage is a byte multiply-add with a sign
// pattern; the two vertical stages are 16-bit adds; the second horizontal
// stage is replaced by max(|x|, |y|) = (|x + y| + |x - y|) / 2 over the pairs
// it would combine, which gives the halved sum directly.

namespace {

// +1 x 8, then (+1, -1) x 4: a row's 8 samples loaded into both halves give
// p0+p1, p2+p3, p4+p5, p6+p7, p0-p1, p2-p3, p4-p5, p6-p7.
alignas(16) const int8_t satd_sign_pattern_8wide[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                        1, -1, 1, -1, 1, -1, 1, -1};
alignas(16) const uint32_t satd_low_word_mask[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

inline __m128i satd_row8(const uint8_t* a, const uint8_t* b, __m128i sign) {
  __m128i x = load8(a), z = load8(b);
  x = _mm_unpacklo_epi64(x, x);
  z = _mm_unpacklo_epi64(z, z);
  return _mm_sub_epi16(_mm_maddubs_epi16(x, sign), _mm_maddubs_epi16(z, sign));
}

// The row holds tile A's 4 samples then tile B's 4 samples (two tiles stacked
// vertically), both blocks alike.
inline __m128i satd_row4x2(const uint8_t* a0, const uint8_t* a1, const uint8_t* b0,
                           const uint8_t* b1, __m128i sign) {
  __m128i x = _mm_unpacklo_epi32(load4(a0), load4(a1));
  __m128i z = _mm_unpacklo_epi32(load4(b0), load4(b1));
  x = _mm_unpacklo_epi64(x, x);
  z = _mm_unpacklo_epi64(z, z);
  return _mm_sub_epi16(_mm_maddubs_epi16(x, sign), _mm_maddubs_epi16(z, sign));
}

// Vertical stages and pairwise maxima of one group of 4 first-stage rows; the
// result holds 16-bit maxima in the low word of every 32-bit lane twice over
// (one 32-bit sum per lane after the madd with ones).
inline __m128i satd_vertical(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  __m128i s01 = _mm_add_epi16(r0, r1), d01 = _mm_sub_epi16(r1, r0);
  __m128i s23 = _mm_add_epi16(r2, r3), d23 = _mm_sub_epi16(r3, r2);
  __m128i v0 = _mm_abs_epi16(_mm_add_epi16(s01, s23));
  __m128i v1 = _mm_abs_epi16(_mm_sub_epi16(s23, s01));
  __m128i v2 = _mm_abs_epi16(_mm_add_epi16(d01, d23));
  __m128i v3 = _mm_abs_epi16(_mm_sub_epi16(d23, d01));
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(satd_low_word_mask));
  __m128i m0 = _mm_max_epi16(_mm_and_si128(v0, mask), _mm_srli_epi32(v0, 16));
  __m128i m1 = _mm_max_epi16(_mm_and_si128(v1, mask), _mm_srli_epi32(v1, 16));
  __m128i m2 = _mm_max_epi16(_mm_and_si128(v2, mask), _mm_srli_epi32(v2, 16));
  __m128i m3 = _mm_max_epi16(_mm_and_si128(v3, mask), _mm_srli_epi32(v3, 16));
  // Each 32-bit lane is at most 2040; four of them stay within 16 bits.
  return _mm_add_epi32(_mm_add_epi32(m0, m1), _mm_add_epi32(m2, m3));
}

// 8-wide column, height rounded up to a multiple of 4; sums in 32-bit lanes.
__m128i satd_8col(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  const __m128i sign = _mm_load_si128(reinterpret_cast<const __m128i*>(satd_sign_pattern_8wide));
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; y += 4, a += 4 * sa, b += 4 * sb) {
    __m128i r0 = satd_row8(a, b, sign);
    __m128i r1 = satd_row8(a + sa, b + sb, sign);
    __m128i r2 = satd_row8(a + 2 * sa, b + 2 * sb, sign);
    __m128i r3 = satd_row8(a + 3 * sa, b + 3 * sb, sign);
    acc = _mm_add_epi32(acc, satd_vertical(r0, r1, r2, r3));
  }
  return acc;
}

}  // namespace

static uint32_t satd_8xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  return hsum_epi32(satd_8col(a, b, sa, sb, h));
}

// Two vertically adjacent tiles per step; a lone last tile is paired with
// itself and its sum halved.
static uint32_t satd_4xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  const __m128i sign = _mm_load_si128(reinterpret_cast<const __m128i*>(satd_sign_pattern_8wide));
  __m128i acc = _mm_setzero_si128();
  int y = 0;
  for (; y + 8 <= ((h + 3) & ~3); y += 8, a += 8 * sa, b += 8 * sb) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i)
      r[i] = satd_row4x2(a + i * sa, a + (i + 4) * sa, b + i * sb, b + (i + 4) * sb, sign);
    acc = _mm_add_epi32(acc, satd_vertical(r[0], r[1], r[2], r[3]));
  }
  uint32_t sum = hsum_epi32(acc);
  if (y < h) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = satd_row4x2(a + i * sa, a + i * sa, b + i * sb, b + i * sb, sign);
    sum += hsum_epi32(satd_vertical(r[0], r[1], r[2], r[3])) >> 1;
  }
  return sum;
}

static uint32_t satd_cols(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int cols, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int c = 0; c < cols; ++c) acc = _mm_add_epi32(acc, satd_8col(a + 8 * c, b + 8 * c, sa, sb, h));
  return hsum_epi32(acc);
}

uint32_t satd_4x4(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) { return satd_4xh(a, b, sa, sb, 4); }
uint32_t satd_8x8(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) { return satd_8xh(a, b, sa, sb, 8); }
uint32_t satd_16x16(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) {
  return satd_cols(a, b, sa, sb, 2, 16);
}
uint32_t satd_32x32(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) {
  return satd_cols(a, b, sa, sb, 4, 32);
}

namespace {

uint32_t satd_tile_scalar(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) {
  int d[4][4], m[4][4];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) d[y][x] = int(a[y * sa + x]) - int(b[y * sb + x]);
  for (int y = 0; y < 4; ++y) {  // horizontal
    int s01 = d[y][0] + d[y][1], d01 = d[y][0] - d[y][1];
    int s23 = d[y][2] + d[y][3], d23 = d[y][2] - d[y][3];
    m[y][0] = s01 + s23; m[y][1] = s01 - s23; m[y][2] = d01 + d23; m[y][3] = d01 - d23;
  }
  uint32_t sum = 0;
  for (int x = 0; x < 4; ++x) {  // vertical
    int s01 = m[0][x] + m[1][x], d01 = m[0][x] - m[1][x];
    int s23 = m[2][x] + m[3][x], d23 = m[2][x] - m[3][x];
    sum += uint32_t(std::abs(s01 + s23) + std::abs(s01 - s23) + std::abs(d01 + d23) + std::abs(d01 - d23));
  }
  return sum >> 1;
}

}  // namespace

uint32_t satd_wxh_scalar(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int w, int h) {
  uint32_t sum = 0;
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) sum += satd_tile_scalar(a + y * sa + x, b + y * sb + x, sa, sb);
  return sum;
}

// ---------------------------------------------------------------------------
// SSE

namespace {

inline __m128i sse_acc16(__m128i acc, __m128i x, __m128i z) {
  const __m128i zero = _mm_setzero_si128();
  __m128i dl = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(z, zero));
  __m128i dh = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(z, zero));
  return _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dl, dl), _mm_madd_epi16(dh, dh)));
}
inline __m128i sse_acc8(__m128i acc, __m128i x, __m128i z) {
  const __m128i zero = _mm_setzero_si128();
  __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(z, zero));
  return _mm_add_epi32(acc, _mm_madd_epi16(d, d));
}

template <int Groups>
uint32_t sse_groups(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int g = 0; g < Groups; ++g) acc = sse_acc16(acc, load16a(a + 16 * g), load16a(b + 16 * g));
  return hsum_epi32(acc);
}

uint32_t sse_8xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb) acc = sse_acc8(acc, load8(a), load8(b));
  return hsum_epi32(acc);
}

uint32_t sse_4xh(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  __m128i acc = _mm_setzero_si128();
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb)
    acc = sse_acc8(acc, _mm_unpacklo_epi32(load4(a), load4(a + sa)),
                   _mm_unpacklo_epi32(load4(b), load4(b + sb)));
  if (y < h) acc = sse_acc8(acc, load4(a), load4(b));
  return hsum_epi32(acc);
}

}  // namespace

uint32_t sse_wxh_scalar(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int w, int h) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int x = 0; x < w; ++x) {
      int d = int(a[x]) - int(b[x]);
      sum += uint32_t(d * d);
    }
  return sum;
}

// ---------------------------------------------------------------------------
// Dispatchers

uint32_t sad_dispatch_by_width(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb,
                               uint8_t w, uint8_t h) {
  int i = sad_kernel_index(w);
  return i < 0 ? 0 : sad_kernel_table[i](a, b, sa, sb, h);
}

uint32_t satd_dispatch_by_width(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb,
                                uint8_t w, uint8_t h) {
  switch (w) {
    case 4: return satd_4xh(a, b, sa, sb, h);
    case 8: return satd_8xh(a, b, sa, sb, h);
    case 12: return satd_8xh(a, b, sa, sb, h) + satd_4xh(a + 8, b + 8, sa, sb, h);
    case 16: return satd_cols(a, b, sa, sb, 2, h);
    case 24: return satd_cols(a, b, sa, sb, 3, h);
    case 32: return satd_cols(a, b, sa, sb, 4, (h + 7) & ~7);
    case 48: return satd_cols(a, b, sa, sb, 6, h);
    case 64: return satd_cols(a, b, sa, sb, 8, h);
    default: return 0;
  }
}

uint32_t sse_dispatch_by_width(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb,
                               uint8_t w, uint8_t h) {
  switch (w) {
    case 4: return sse_4xh(a, b, sa, sb, h);
    case 8: return sse_8xh(a, b, sa, sb, h);
    case 12: return sse_8xh(a, b, sa, sb, h) + sse_4xh(a + 8, b + 8, sa, sb, h);
    case 16: return sse_groups<1>(a, b, sa, sb, h);
    case 24: return sse_groups<1>(a, b, sa, sb, h) + sse_8xh(a + 16, b + 16, sa, sb, h);
    case 32: return sse_groups<2>(a, b, sa, sb, h);
    case 48: return sse_groups<3>(a, b, sa, sb, h);
    case 64: return sse_groups<4>(a, b, sa, sb, h);
    default: return 0;
  }
}

namespace {
bool measured_width(int w) { return sad_kernel_index(w) >= 0; }
}  // namespace

uint32_t sad_dispatch_by_width_scalar(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb,
                                      uint8_t w, uint8_t h) {
  return measured_width(w) ? sad_wxh_scalar(a, b, sa, sb, w, h) : 0;
}
uint32_t satd_dispatch_by_width_scalar(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb,
                                       uint8_t w, uint8_t h) {
  if (!measured_width(w)) return 0;
  int rows = w == 32 ? (h + 7) & ~7 : (h + 3) & ~3;
  return satd_wxh_scalar(a, b, sa, sb, w, rows);
}
uint32_t sse_dispatch_by_width_scalar(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb,
                                      uint8_t w, uint8_t h) {
  return measured_width(w) ? sse_wxh_scalar(a, b, sa, sb, w, h) : 0;
}

// ---------------------------------------------------------------------------
// Variance: (Q - floor(S*S / N)) / N with exact integer sums; the difference
// is below 2^24, so the float conversion and the multiply are exact.

namespace {

float variance_from_sums(uint32_t s, uint32_t q, int log2n) {
  uint32_t v = q - ((s * s) >> log2n);
  return float(v) * (log2n == 6 ? 0.015625f : 0.00390625f);
}

}  // namespace

float variance_8x8(const uint8_t* p, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i s = zero, q = zero;
  for (int y = 0; y < 8; ++y, p += stride) {
    __m128i x = _mm_unpacklo_epi8(load8(p), zero);
    s = _mm_add_epi16(s, x);
    q = _mm_add_epi32(q, _mm_madd_epi16(x, x));
  }
  uint32_t ss = hsum_epi32(_mm_madd_epi16(s, _mm_set1_epi16(1)));
  return variance_from_sums(ss, hsum_epi32(q), 6);
}

float variance_16x16(const uint8_t* p, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i s = zero, q = zero;
  for (int y = 0; y < 16; ++y, p += stride) {
    __m128i v = load16a(p);
    __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    s = _mm_add_epi32(s, _mm_sad_epu8(v, zero));
    q = _mm_add_epi32(q, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  return variance_from_sums(hsum_epi64(s), hsum_epi32(q), 8);
}

static float variance_scalar(const uint8_t* p, int32_t stride, int n, int log2n) {
  uint32_t s = 0, q = 0;
  for (int y = 0; y < n; ++y, p += stride)
    for (int x = 0; x < n; ++x) {
      s += p[x];
      q += uint32_t(p[x]) * p[x];
    }
  return variance_from_sums(s, q, log2n);
}

float variance_8x8_scalar(const uint8_t* p, int32_t stride) { return variance_scalar(p, stride, 8, 6); }
float variance_16x16_scalar(const uint8_t* p, int32_t stride) { return variance_scalar(p, stride, 16, 8); }

}  // namespace zbhevc
