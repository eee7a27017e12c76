// SATD and SAD with AVX2.
//
// SAD: 32 bytes per step, two 16-wide rows or one row of a 32-wide group.
//
// SATD:
// The arithmetic of the SSSE3 entries (byte multiply-add with a sign pattern
// for the first horizontal stage, 16-bit vertical stages, pairwise maxima for
// the second horizontal stage), with each 128-bit lane taking its own group
// of four 8-sample rows: two 8-wide columns side by side, or one column's
// rows y..y+3 and y+4..y+7. A group without a partner is loaded into both
// lanes and the sum halved, which is exact. Widths below 16 keep the SSSE3
// entries, which the lane shuffles here would not beat.
#include <immintrin.h>

#include "kernels/distortion.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// +1 x 8, then (+1, -1) x 4 in each lane: a row's 8 samples in both halves
// of a lane give p0+p1, p2+p3, p4+p5, p6+p7, p0-p1, p2-p3, p4-p5, p6-p7.
inline __m256i sign_pattern() {
  return _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1,  //
                          1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1);
}

// First stage of one row pair: `a` and `b` hold lane 0's 8 samples in their
// low half and lane 1's in their high half.
inline __m256i stage1(__m128i a, __m128i b, __m256i sign) {
  const __m256i x = _mm256_permute4x64_epi64(_mm256_castsi128_si256(a), 0x50);
  const __m256i z = _mm256_permute4x64_epi64(_mm256_castsi128_si256(b), 0x50);
  return _mm256_sub_epi16(_mm256_maddubs_epi16(x, sign), _mm256_maddubs_epi16(z, sign));
}

// Vertical stages and pairwise maxima of four first-stage rows; 32-bit lane
// sums (each at most 4 x 2040).
inline __m256i vertical(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  const __m256i s01 = _mm256_add_epi16(r0, r1), d01 = _mm256_sub_epi16(r1, r0);
  const __m256i s23 = _mm256_add_epi16(r2, r3), d23 = _mm256_sub_epi16(r3, r2);
  const __m256i v0 = _mm256_abs_epi16(_mm256_add_epi16(s01, s23));
  const __m256i v1 = _mm256_abs_epi16(_mm256_sub_epi16(s23, s01));
  const __m256i v2 = _mm256_abs_epi16(_mm256_add_epi16(d01, d23));
  const __m256i v3 = _mm256_abs_epi16(_mm256_sub_epi16(d23, d01));
  const __m256i mask = _mm256_set1_epi32(0xFFFF);
  const __m256i m0 = _mm256_max_epi16(_mm256_and_si256(v0, mask), _mm256_srli_epi32(v0, 16));
  const __m256i m1 = _mm256_max_epi16(_mm256_and_si256(v1, mask), _mm256_srli_epi32(v1, 16));
  const __m256i m2 = _mm256_max_epi16(_mm256_and_si256(v2, mask), _mm256_srli_epi32(v2, 16));
  const __m256i m3 = _mm256_max_epi16(_mm256_and_si256(v3, mask), _mm256_srli_epi32(v3, 16));
  return _mm256_add_epi32(_mm256_add_epi32(m0, m1), _mm256_add_epi32(m2, m3));
}

inline uint32_t hsum256(__m256i v) {
  return hsum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Four rows of a group; Row(i, sa) and Row(i, sb) give the 128-bit loads of
// row i of each block.
template <typename Row>
inline __m256i group(Row row, __m256i sign) {
  return vertical(stage1(row(0, true), row(0, false), sign), stage1(row(1, true), row(1, false), sign),
                  stage1(row(2, true), row(2, false), sign), stage1(row(3, true), row(3, false), sign));
}

// One 8-wide column; `rows` a multiple of 4.
__m256i satd_col8(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int rows, uint32_t* halved) {
  const __m256i sign = sign_pattern();
  __m256i acc = _mm256_setzero_si256();
  int y = 0;
  for (; y + 8 <= rows; y += 8, a += 8 * sa, b += 8 * sb)
    acc = _mm256_add_epi32(acc, group(
                                    [&](int i, bool first) {
                                      return first ? _mm_unpacklo_epi64(loadl(a + i * sa), loadl(a + (i + 4) * sa))
                                                   : _mm_unpacklo_epi64(loadl(b + i * sb), loadl(b + (i + 4) * sb));
                                    },
                                    sign));
  if (y < rows)
    *halved += hsum256(group(
                   [&](int i, bool first) {
                     const __m128i r = first ? loadl(a + i * sa) : loadl(b + i * sb);
                     return _mm_unpacklo_epi64(r, r);
                   },
                   sign)) >>
               1;
  return acc;
}

// `pairs` pairs of 8-wide columns side by side; `rows` a multiple of 4.
__m256i satd_col16(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, int pairs, int rows) {
  const __m256i sign = sign_pattern();
  __m256i acc = _mm256_setzero_si256();
  for (int c = 0; c < pairs; ++c, a += 16, b += 16) {
    const uint8_t* pa = a;
    const uint8_t* pb = b;
    for (int y = 0; y < rows; y += 4, pa += 4 * sa, pb += 4 * sb)
      acc = _mm256_add_epi32(
          acc, group([&](int i, bool first) { return first ? loadu(pa + i * sa) : loadu(pb + i * sb); }, sign));
  }
  return acc;
}

// Cols 8-wide columns: pairs side by side, an odd last one on its own.
template <int Cols>
uint32_t satd_cols_avx2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  const int rows = Cols == 4 ? (h + 7) & ~7 : (h + 3) & ~3;
  __m256i acc = satd_col16(a, b, sa, sb, Cols / 2, rows);
  uint32_t halved = 0;
  if (Cols % 2) acc = _mm256_add_epi32(acc, satd_col8(a + 16 * (Cols / 2), b + 16 * (Cols / 2), sa, sb, rows, &halved));
  return hsum256(acc) + halved;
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

}  // namespace

void upgrade_distortion_kernels_avx2(DistortionKernels* t) {
  t->satd[distortion_width_index(16)] = satd_cols_avx2<2>;
  t->satd[distortion_width_index(24)] = satd_cols_avx2<3>;
  t->satd[distortion_width_index(32)] = satd_cols_avx2<4>;
  t->satd[distortion_width_index(48)] = satd_cols_avx2<6>;
  t->satd[distortion_width_index(64)] = satd_cols_avx2<8>;
  t->sad[distortion_width_index(16)] = sad_16xh_avx2;
  t->sad[distortion_width_index(32)] = sad_groups_avx2<1, false>;
  t->sad[distortion_width_index(48)] = sad_groups_avx2<1, true>;
  t->sad[distortion_width_index(64)] = sad_groups_avx2<2, false>;
}

}  // namespace zbhevc
