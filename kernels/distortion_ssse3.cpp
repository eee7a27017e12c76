// SATD with SSSE3.
//
// The first horizontal stage of each 4x4 Hadamard transform is a byte
// multiply-add with a sign pattern; the two vertical stages are 16-bit adds;
// the second horizontal stage is replaced by max(|x|, |y|) =
// (|x + y| + |x - y|) / 2 over the pairs it would combine, which gives the
// halved sum directly.
#include <pmmintrin.h>
#include <tmmintrin.h>
#include <cstring>

#include "kernels/distortion.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// +1 x 8, then (+1, -1) x 4: a row's 8 samples loaded into both halves give
// p0+p1, p2+p3, p4+p5, p6+p7, p0-p1, p2-p3, p4-p5, p6-p7.
alignas(16) const int8_t satd_sign_pattern_8wide[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1};
alignas(16) const uint32_t satd_low_word_mask[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// A row's 8 samples in both halves, by one duplicating load.
inline __m128i load_dup8(const uint8_t* p) {
  // Through memcpy: rows need not be 8-byte aligned, which the double
  // pointer of the duplicating load would promise.
  double row;
  std::memcpy(&row, p, sizeof row);
  return _mm_castpd_si128(_mm_set1_pd(row));
}

inline __m128i satd_row8(const uint8_t* a, const uint8_t* b, __m128i sign) {
  return _mm_sub_epi16(_mm_maddubs_epi16(load_dup8(a), sign), _mm_maddubs_epi16(load_dup8(b), sign));
}

// The 4 rows of a 4-wide tile, 4 samples each; one load when they are
// contiguous, as in the 4x4 prediction buffers of the intra search.
inline __m128i tile_rows4(const uint8_t* p, int32_t stride) {
  if (stride == 4) return loadu(p);
  const __m128i r01 = _mm_unpacklo_epi32(load32(p), load32(p + stride));
  const __m128i r23 = _mm_unpacklo_epi32(load32(p + 2 * stride), load32(p + 3 * stride));
  return _mm_unpacklo_epi64(r01, r23);
}

// SATD of one 4x4 tile, as four 32-bit lanes to be added. The first stage
// multiplies all four rows at once, by (+1, +1) pairs into p0+p1, p2+p3 and
// by (+1, -1) pairs into p0-p1, p2-p3; interleaving the two gives each row's
// four values in one 64-bit half, so both vertical stages are adds and
// subtracts of halves.
inline __m128i satd_tile4(__m128i a, __m128i b) {
  const __m128i plus = _mm_set1_epi8(1), minus = _mm_set1_epi16(int16_t(0xFF01));
  const __m128i s = _mm_sub_epi16(_mm_maddubs_epi16(a, plus), _mm_maddubs_epi16(b, plus));
  const __m128i d = _mm_sub_epi16(_mm_maddubs_epi16(a, minus), _mm_maddubs_epi16(b, minus));
  const __m128i r01 = _mm_unpacklo_epi32(s, d), r23 = _mm_unpackhi_epi32(s, d);  // rows 0 | 1, rows 2 | 3
  const __m128i e = _mm_add_epi16(r01, r23), o = _mm_sub_epi16(r01, r23);        // r0+r2 | r1+r3, r0-r2 | r1-r3
  const __m128i lo = _mm_unpacklo_epi64(e, o), hi = _mm_unpackhi_epi64(e, o);
  const __m128i v0 = _mm_abs_epi16(_mm_add_epi16(lo, hi)), v1 = _mm_abs_epi16(_mm_sub_epi16(lo, hi));
  // The low word of each 32-bit lane takes the pair's maximum; the madd
  // drops the high words.
  const __m128i m = _mm_add_epi16(_mm_max_epi16(v0, _mm_srli_epi32(v0, 16)), _mm_max_epi16(v1, _mm_srli_epi32(v1, 16)));
  return _mm_madd_epi16(m, _mm_set1_epi32(1));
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
  const __m128i mask = loada(satd_low_word_mask);
  __m128i m0 = _mm_max_epi16(_mm_and_si128(v0, mask), _mm_srli_epi32(v0, 16));
  __m128i m1 = _mm_max_epi16(_mm_and_si128(v1, mask), _mm_srli_epi32(v1, 16));
  __m128i m2 = _mm_max_epi16(_mm_and_si128(v2, mask), _mm_srli_epi32(v2, 16));
  __m128i m3 = _mm_max_epi16(_mm_and_si128(v3, mask), _mm_srli_epi32(v3, 16));
  // Each 32-bit lane is at most 2040; four of them stay within 16 bits.
  return _mm_add_epi32(_mm_add_epi32(m0, m1), _mm_add_epi32(m2, m3));
}

// 8-wide column, height rounded up to a multiple of 4; sums in 32-bit lanes.
__m128i satd_8col(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int h) {
  const __m128i sign = loada(satd_sign_pattern_8wide);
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

uint32_t satd_8xh_ssse3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return hsum_epi32(satd_8col(a, b, sa, sb, h));
}

// One tile per 4-row step.
uint32_t satd_4xh_ssse3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; y += 4, a += 4 * sa, b += 4 * sb)
    acc = _mm_add_epi32(acc, satd_tile4(tile_rows4(a, sa), tile_rows4(b, sb)));
  return hsum_epi32(acc);
}

uint32_t satd_cols(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int cols, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int c = 0; c < cols; ++c) acc = _mm_add_epi32(acc, satd_8col(a + 8 * c, b + 8 * c, sa, sb, h));
  return hsum_epi32(acc);
}

uint32_t satd_12xh_ssse3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return satd_8xh_ssse3(a, b, sa, sb, h) + satd_4xh_ssse3(a + 8, b + 8, sa, sb, h);
}

template <int Cols>
uint32_t satd_cols_ssse3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return satd_cols(a, b, sa, sb, Cols, Cols == 4 ? (h + 7) & ~7 : h);
}

}  // namespace

void upgrade_distortion_kernels_ssse3(DistortionKernels* t) {
  const FixedWidthDistortionFn satd[kDistortionWidthCount] = {
      satd_4xh_ssse3,     satd_8xh_ssse3,     satd_12xh_ssse3,    satd_cols_ssse3<2>,
      satd_cols_ssse3<3>, satd_cols_ssse3<4>, satd_cols_ssse3<6>, satd_cols_ssse3<8>};
  for (int i = 0; i < kDistortionWidthCount; ++i) t->satd[i] = satd[i];
}

}  // namespace zbhevc
