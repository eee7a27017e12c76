// [1 2 1] smoothing of intra reference sides with SSE2.
#include "kernels/intra_reference.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// Each output byte is (side[k-1] + 2 * side[k] + side[k+1] + 2) >> 2, so side[-1] through
// side[Len] must be readable. The buffers must not overlap: the next step loads side[k+15] again
// and needs it unsmoothed.
template <int Len>
void smooth_side_sse2(uint8_t* out, const uint8_t* side) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (int k = 0; k < Len; k += 16) {
    __m128i a = loadu(side + k - 1);
    __m128i b = loadu(side + k);
    __m128i c = loadu(side + k + 1);
    // Sums reach 4 * 255 + 2 = 1022, hence the 16-bit lanes. Neighbours 10, 20, 40 give 92 >> 2 =
    // 23.
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(c, zero)),
                               _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(b, zero), 1), two));
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(c, zero)),
                               _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(b, zero), 1), two));
    storeu(out + k, _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
  }
}

}  // namespace

void upgrade_intra_reference_kernels_sse2(IntraReferenceKernels* t) {
  t->smooth_side[0] = smooth_side_sse2<16>;
  t->smooth_side[1] = smooth_side_sse2<32>;
  t->smooth_side[2] = smooth_side_sse2<64>;
}

}  // namespace zbhevc
