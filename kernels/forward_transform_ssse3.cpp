// Dead-zone quantisers with SSSE3.
#include <tmmintrin.h>

#include "kernels/forward_transform.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// Interleaving the low and high product halves rebuilds unsigned 32-bit products: 300 * 20000
// gives high 91 and low 36224, that is 6000000. The sum takes the magnitudes before the pack clips
// them.
inline __m128i quant8(__m128i c, __m128i q, __m128i off, __m128i qb, __m128i* sum) {
  __m128i a = _mm_abs_epi16(c);  // |-32768| reads as 32768 unsigned
  __m128i lo = _mm_mullo_epi16(a, q), hi = _mm_mulhi_epu16(a, q);
  __m128i m0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), off), qb);
  __m128i m1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), off), qb);
  *sum = _mm_add_epi32(*sum, _mm_add_epi32(m0, m1));
  // The sign step negates where c is negative and zeroes where c is 0, which agrees with the
  // portable version while offset is below 1 << qbits.
  return _mm_sign_epi16(_mm_packs_epi32(m0, m1), c);  // m < 2^31: the pack clips to 32767
}

template <int N>
int32_t quant_ssse3(int16_t* coef, int16_t* out, const int16_t* qm, int32_t os, uint32_t qbits, int32_t offset) {
  const __m128i off = _mm_set1_epi32(offset), qb = _mm_cvtsi32_si128(int(qbits));
  __m128i sum = _mm_setzero_si128();
  if constexpr (N == 4) {
    // One vector spans two coefficient rows, but these lie os apart in out, so each half is stored
    // separately: i = 8 fills rows 2 and 3.
    for (int i = 0; i < 16; i += 8) {
      __m128i l = quant8(loadu(coef + i), loadu(qm + i), off, qb, &sum);
      storeu(coef + i, l);
      storel(out + (i / 4) * os, l);
      storel(out + (i / 4 + 1) * os, _mm_unpackhi_epi64(l, l));
    }
  } else {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; x += 8) {
        __m128i l = quant8(loadu(coef + y * N + x), loadu(qm + y * N + x), off, qb, &sum);
        storeu(coef + y * N + x, l);
        storeu(out + y * os + x, l);
      }
  }
  return int32_t(hsum_epi32(sum));
}

}  // namespace

void upgrade_forward_transform_kernels_ssse3(ForwardTransformKernels* t) {
  t->quant[0] = quant_ssse3<4>;
  t->quant[1] = quant_ssse3<8>;
  t->quant[2] = quant_ssse3<16>;
  t->quant[3] = quant_ssse3<32>;
}

}  // namespace zbhevc
