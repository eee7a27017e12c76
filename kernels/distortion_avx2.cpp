// SATD, SAD and SSE with AVX2.
//
// SAD and SSE: 32 bytes per step, two 16-wide rows or one row of a 32-wide
// group.
//
// SATD:
// The arithmetic of the SSSE3 entries (byte multiply-add with a sign pattern
// for the first horizontal stage, 16-bit vertical stages, pairwise maxima for
// the second horizontal stage), with each 128-bit lane taking its own group
// of four rows. 16 samples of a row: the row in both lanes, multiplied by
// (+1, +1) pairs in lane 0 and by (+1, -1) pairs in lane 1, so a lane holds
// the sums or the differences of four tiles side by side. 8 samples: lane 0
// takes rows y..y+3 and lane 1 rows y+4..y+7, each row in both halves of its
// lane; a group without a partner is loaded into both lanes and the sum
// halved, which is exact. Width 4 keeps the SSSE3 entry, whose one tile a
// step fills a 128-bit register.
#include <immintrin.h>

#include <cstring>

#include "kernels/distortion.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// Lane 0: (+1, +1) x 8; lane 1: (+1, -1) x 8.
inline __m256i sign_pattern16() {
  return _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                          1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
}
// +1 x 8, then (+1, -1) x 4 in each lane: a row's 8 samples in both halves
// of a lane give p0+p1, p2+p3, p4+p5, p6+p7, p0-p1, p2-p3, p4-p5, p6-p7.
inline __m256i sign_pattern8() {
  return _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1,  //
                          1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1);
}

inline __m256i broadcast8(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return _mm256_set1_epi64x(v);
}
// Row p0's 8 samples twice in lane 0, row p1's twice in lane 1.
inline __m256i rows8(const uint8_t* p0, const uint8_t* p1) {
  return _mm256_blend_epi32(broadcast8(p0), broadcast8(p1), 0xF0);
}
inline __m256i rows16(const uint8_t* p) { return _mm256_broadcastsi128_si256(loadu(p)); }

inline __m256i stage1(__m256i a, __m256i b, __m256i sign) {
  return _mm256_sub_epi16(_mm256_maddubs_epi16(a, sign), _mm256_maddubs_epi16(b, sign));
}

// Vertical stages and pairwise maxima of four first-stage rows: both words
// of each 32-bit lane hold the sum of the four maxima of its pair (at most
// 4 x 2040). The word swap runs beside the multiply-adds and maxima, not on
// their ports, as a shift would.
inline __m256i vertical16(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  const __m256i s01 = _mm256_add_epi16(r0, r1), d01 = _mm256_sub_epi16(r1, r0);
  const __m256i s23 = _mm256_add_epi16(r2, r3), d23 = _mm256_sub_epi16(r3, r2);
  const __m256i v0 = _mm256_abs_epi16(_mm256_add_epi16(s01, s23));
  const __m256i v1 = _mm256_abs_epi16(_mm256_sub_epi16(s23, s01));
  const __m256i v2 = _mm256_abs_epi16(_mm256_add_epi16(d01, d23));
  const __m256i v3 = _mm256_abs_epi16(_mm256_sub_epi16(d23, d01));
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                        2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i m0 = _mm256_max_epi16(v0, _mm256_shuffle_epi8(v0, swap));
  const __m256i m1 = _mm256_max_epi16(v1, _mm256_shuffle_epi8(v1, swap));
  const __m256i m2 = _mm256_max_epi16(v2, _mm256_shuffle_epi8(v2, swap));
  const __m256i m3 = _mm256_max_epi16(v3, _mm256_shuffle_epi8(v3, swap));
  return _mm256_add_epi16(_mm256_add_epi16(m0, m1), _mm256_add_epi16(m2, m3));
}

// The low words of `m` as 32-bit lane sums; the madd drops the high words.
inline __m256i low_words(__m256i m) { return _mm256_madd_epi16(m, _mm256_set1_epi32(1)); }

inline __m256i vertical(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  return low_words(vertical16(r0, r1, r2, r3));
}

inline uint32_t hsum256(__m256i v) {
  return hsum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// One 8-wide column; `rows` a multiple of 4.
uint32_t satd_col8(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int rows) {
  const __m256i sign = sign_pattern8();
  __m256i acc = _mm256_setzero_si256();
  int y = 0;
  for (; y + 8 <= rows; y += 8, a += 8 * sa, b += 8 * sb) {
    __m256i r[4];
    for (int i = 0; i < 4; ++i)
      r[i] = stage1(rows8(a + i * sa, a + (i + 4) * sa), rows8(b + i * sb, b + (i + 4) * sb), sign);
    acc = _mm256_add_epi32(acc, vertical(r[0], r[1], r[2], r[3]));
  }
  uint32_t sum = hsum256(acc);
  if (y < rows) {
    __m256i r[4];
    for (int i = 0; i < 4; ++i) r[i] = stage1(broadcast8(a + i * sa), broadcast8(b + i * sb), sign);
    sum += hsum256(vertical(r[0], r[1], r[2], r[3])) >> 1;
  }
  return sum;
}

uint32_t satd_8xh_avx2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return satd_col8(a, b, sa, sb, (h + 3) & ~3);
}

// Pairs pairs of 8-wide columns side by side; `rows` a multiple of 4.
template <int Pairs>
inline __m256i satd_col16(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int rows) {
  const __m256i sign = sign_pattern16();
  __m256i acc = _mm256_setzero_si256();
  // Four groups of rows add their maxima in 16 bits (at most 4 x 8160, within
  // the signed words the widening madd reads) before they widen.
  for (int c = 0; c < Pairs; ++c, a += 16, b += 16) {
    const uint8_t* pa = a;
    const uint8_t* pb = b;
    for (int y = 0; y < rows;) {
      __m256i m = _mm256_setzero_si256();
      for (int g = 0; g < 4 && y < rows; ++g, y += 4, pa += 4 * sa, pb += 4 * sb) {
        __m256i r[4];
        for (int i = 0; i < 4; ++i) r[i] = stage1(rows16(pa + i * sa), rows16(pb + i * sb), sign);
        m = _mm256_add_epi16(m, vertical16(r[0], r[1], r[2], r[3]));
      }
      acc = _mm256_add_epi32(acc, low_words(m));
    }
  }
  return acc;
}

// Cols 8-wide columns: pairs side by side, an odd last one on its own.
template <int Cols>
uint32_t satd_cols_avx2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  const int rows = Cols == 4 ? (h + 7) & ~7 : (h + 3) & ~3;
  uint32_t sum = hsum256(satd_col16<Cols / 2>(a, b, sa, sb, rows));
  if (Cols % 2) sum += satd_col8(a + 16 * (Cols / 2), b + 16 * (Cols / 2), sa, sb, rows);
  return sum;
}

inline __m256i loadu256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i loadu_rows(const uint8_t* row0, const uint8_t* row1) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(loadu(row0)), loadu(row1), 1);
}
inline uint32_t hsum256_epi64(__m256i v) {
  return hsum_epi64(_mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Two rows per step; an odd last row is measured alone.
uint32_t sad_16xh_avx2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m256i acc = _mm256_setzero_si256();
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(loadu_rows(a, a + sa), loadu_rows(b, b + sb)));
  uint32_t sum = hsum256_epi64(acc);
  if (y < h) sum += hsum_epi64(_mm_sad_epu8(loadu(a), loadu(b)));
  return sum;
}

// Groups 32-byte groups per row, then a 16-byte rest when Rest.
template <int Groups, bool Rest>
uint32_t sad_groups_avx2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m256i acc = _mm256_setzero_si256();
  __m128i rest = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb) {
    for (int g = 0; g < Groups; ++g)
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(loadu256(a + 32 * g), loadu256(b + 32 * g)));
    if (Rest) rest = _mm_add_epi64(rest, _mm_sad_epu8(loadu(a + 32 * Groups), loadu(b + 32 * Groups)));
  }
  return hsum256_epi64(acc) + hsum_epi64(rest);
}

// SSE: the byte magnitudes |a - b| (two saturating subtracts), widened to
// 16 bits and squared and added in pairs into 32-bit lanes.
inline __m256i sse32(__m256i acc, __m256i a, __m256i b) {
  const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_unpacklo_epi8(d, zero), hi = _mm256_unpackhi_epi8(d, zero);
  return _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
}

// Two rows per step; an odd last row is measured alone.
uint32_t sse_16xh_avx2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m256i acc = _mm256_setzero_si256();
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb) acc = sse32(acc, loadu_rows(a, a + sa), loadu_rows(b, b + sb));
  if (y < h) acc = sse32(acc, _mm256_zextsi128_si256(loadu(a)), _mm256_zextsi128_si256(loadu(b)));
  return hsum256(acc);
}

// Groups 32-byte groups per row, then a 16-byte rest when Rest.
template <int Groups, bool Rest>
uint32_t sse_groups_avx2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m256i acc = _mm256_setzero_si256();
  for (int y = 0; y < h; ++y, a += sa, b += sb) {
    for (int g = 0; g < Groups; ++g) acc = sse32(acc, loadu256(a + 32 * g), loadu256(b + 32 * g));
    if (Rest)
      acc = sse32(acc, _mm256_zextsi128_si256(loadu(a + 32 * Groups)), _mm256_zextsi128_si256(loadu(b + 32 * Groups)));
  }
  return hsum256(acc);
}

}  // namespace

void upgrade_distortion_kernels_avx2(DistortionKernels* t) {
  t->satd[distortion_width_index(8)] = satd_8xh_avx2;
  t->satd[distortion_width_index(16)] = satd_cols_avx2<2>;
  t->satd[distortion_width_index(24)] = satd_cols_avx2<3>;
  t->satd[distortion_width_index(32)] = satd_cols_avx2<4>;
  t->satd[distortion_width_index(48)] = satd_cols_avx2<6>;
  t->satd[distortion_width_index(64)] = satd_cols_avx2<8>;
  t->sad[distortion_width_index(16)] = sad_16xh_avx2;
  t->sse[distortion_width_index(16)] = sse_16xh_avx2;
  t->sse[distortion_width_index(32)] = sse_groups_avx2<1, false>;
  t->sse[distortion_width_index(48)] = sse_groups_avx2<1, true>;
  t->sse[distortion_width_index(64)] = sse_groups_avx2<2, false>;
  t->sad[distortion_width_index(32)] = sad_groups_avx2<1, false>;
  t->sad[distortion_width_index(48)] = sad_groups_avx2<1, true>;
  t->sad[distortion_width_index(64)] = sad_groups_avx2<2, false>;
}

}  // namespace zbhevc
