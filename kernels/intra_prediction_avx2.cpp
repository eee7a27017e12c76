// Intra kernels with AVX2.
#include <immintrin.h>

#include "kernels/intra_prediction.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

inline __m256i loadu256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// SATD of 4x4 blocks against one reference, four blocks a register: both
// 128-bit lanes hold row r of two blocks as [A B A B], blocks i and i + 2 in
// the low lane, i + 1 and i + 3 in the high one. The multiply-add with the
// sign pattern is the first horizontal Hadamard stage (pair sums in the low
// half of a lane, pair differences in the high half), two rounds of 16-bit
// butterflies the vertical stages, and max(|x|, |y|) = (|x + y| + |x - y|) / 2
// over the pairs of a 32-bit lane the second horizontal stage together with
// the halving of the sum.
alignas(16) constexpr int8_t kSatdSign[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1};

inline __m256i lane_max(__m256i v) {
  v = _mm256_abs_epi16(v);
  return _mm256_max_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(v, 16));
}

// Costs of the four 16-byte blocks at b, in order; q: the reference rows
// under the sign pattern.
inline __m128i satd_quad(const uint8_t (*b)[16], const __m256i q[4], __m256i sign) {
  const __m256i v01 = loadu256(b[0]), v23 = loadu256(b[2]);
  const __m256i lo = _mm256_unpacklo_epi32(v01, v23), hi = _mm256_unpackhi_epi32(v01, v23);
  const __m256i d0 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi64(lo, lo), sign), q[0]);
  const __m256i d1 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi64(lo, lo), sign), q[1]);
  const __m256i d2 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi64(hi, hi), sign), q[2]);
  const __m256i d3 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi64(hi, hi), sign), q[3]);
  const __m256i s01 = _mm256_add_epi16(d0, d1), m01 = _mm256_sub_epi16(d0, d1);
  const __m256i s23 = _mm256_add_epi16(d2, d3), m23 = _mm256_sub_epi16(d2, d3);
  __m256i m = _mm256_add_epi32(
      _mm256_add_epi32(lane_max(_mm256_add_epi16(s01, s23)), lane_max(_mm256_sub_epi16(s01, s23))),
      _mm256_add_epi32(lane_max(_mm256_add_epi16(m01, m23)), lane_max(_mm256_sub_epi16(m01, m23))));
  m = _mm256_add_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_unpacklo_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
}

void satd_4x4_batch_avx2(uint32_t* costs, const uint8_t (*blocks)[16], int32_t count, const uint8_t* ref,
                         int32_t ref_stride) {
  const __m256i sign = _mm256_broadcastsi128_si256(loada(kSatdSign));
  __m256i q[4];
  for (int r = 0; r < 4; ++r) {
    int32_t row;
    std::memcpy(&row, ref + r * ref_stride, 4);
    q[r] = _mm256_maddubs_epi16(_mm256_set1_epi32(row), sign);
  }
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) storeu(costs + i, satd_quad(blocks + i, q, sign));
  if (i < count) {
    // The last one to three blocks, through a copy so nothing past them is read.
    alignas(32) uint8_t tail[4][16] = {};
    alignas(16) uint32_t c[4];
    std::memcpy(tail, blocks + i, size_t(count - i) * 16);
    storea(c, satd_quad(tail, q, sign));
    std::memcpy(costs + i, c, size_t(count - i) * sizeof(uint32_t));
  }
}

}  // namespace

void upgrade_intra_kernels_avx2(IntraKernels* t) { t->satd_4x4_batch = satd_4x4_batch_avx2; }

}  // namespace zbhevc
