// The chroma segment filter with SSE2: the two lines of Cb and the two of
// Cr of a segment are the four 16-bit lanes of one vector per sample
// position (or, on a vertical edge, the four 64-bit groups p1 p0 q0 q1 of
// two vectors), each line with its component's tC.
#include "kernels/deblocking_kernels.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

inline __m128i load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return _mm_cvtsi32_si128(v);
}

inline void store16(uint8_t* p, uint32_t v) {
  const uint16_t w = uint16_t(v);
  std::memcpy(p, &w, 2);
}

// Lines 0 and 1 take tc_cb, lines 2 and 3 tc_cr.
inline __m128i line_tc(int tc_cb, int tc_cr) {
  return _mm_setr_epi16(int16_t(tc_cb), int16_t(tc_cb), int16_t(tc_cr), int16_t(tc_cr), int16_t(tc_cb), int16_t(tc_cb),
                        int16_t(tc_cr), int16_t(tc_cr));
}

void chroma_vertical_sse2(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, int tc_cb, int tc_cr) {
  // Lines are rows; each line's p1 p0 q0 q1 are the four bytes from q0 - 1.
  const __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(cb - 2), load32(cb - 2 + stride)),
                                       _mm_unpacklo_epi32(load32(cr - 2), load32(cr - 2 + stride)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);  // lines 0, 1 and 2, 3
  // 4 (q0 - p0) + p1 - q1 as the sum of a line's two 32-bit halves.
  const __m128i weights = _mm_setr_epi16(1, -4, 4, -1, 1, -4, 4, -1);
  const __m128 mlo = _mm_castsi128_ps(_mm_madd_epi16(lo, weights));
  const __m128 mhi = _mm_castsi128_ps(_mm_madd_epi16(hi, weights));
  const __m128i sum =
      _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(mlo, mhi, 0x88)), _mm_castps_si128(_mm_shuffle_ps(mlo, mhi, 0xDD)));
  __m128i delta = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(4)), 3);
  delta = _mm_packs_epi32(delta, delta);
  const __m128i tc = line_tc(tc_cb, tc_cr);
  delta = _mm_min_epi16(_mm_max_epi16(delta, _mm_sub_epi16(zero, tc)), tc);
  // Per line 0, delta, -delta, 0 over p1 p0 q0 q1.
  const __m128i pairs = _mm_unpacklo_epi16(delta, delta);
  const __m128i middle = _mm_setr_epi16(0, -1, -1, 0, 0, -1, -1, 0), negate = _mm_setr_epi16(0, 0, -1, 0, 0, 0, -1, 0);
  auto update = [&](__m128i line, __m128i d) {
    const __m128i m = _mm_and_si128(d, middle);
    return _mm_add_epi16(line, _mm_sub_epi16(_mm_xor_si128(m, negate), negate));
  };
  const __m128i out =
      _mm_packus_epi16(update(lo, _mm_unpacklo_epi32(pairs, pairs)), update(hi, _mm_unpackhi_epi32(pairs, pairs)));
  alignas(16) uint32_t lines[4];
  storea(lines, out);
  store16(cb - 1, lines[0] >> 8);
  store16(cb - 1 + stride, lines[1] >> 8);
  store16(cr - 1, lines[2] >> 8);
  store16(cr - 1 + stride, lines[3] >> 8);
}

void chroma_horizontal_sse2(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, int tc_cb, int tc_cr) {
  // Lines are columns: row i holds two lines of each component.
  const __m128i zero = _mm_setzero_si128();
  auto row = [&](int i) {
    return _mm_unpacklo_epi8(_mm_unpacklo_epi16(load16(cb + i * stride), load16(cr + i * stride)), zero);
  };
  const __m128i p1 = row(-2), p0 = row(-1), q0 = row(0), q1 = row(1);
  __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), _mm_set1_epi16(4)),
      3);
  const __m128i tc = line_tc(tc_cb, tc_cr);
  delta = _mm_min_epi16(_mm_max_epi16(delta, _mm_sub_epi16(zero, tc)), tc);
  const __m128i out = _mm_packus_epi16(_mm_add_epi16(p0, delta), _mm_sub_epi16(q0, delta));  // p0 and q0 lines
  const uint32_t p = uint32_t(_mm_cvtsi128_si32(out)), q = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
  store16(cb - stride, p);
  store16(cr - stride, p >> 16);
  store16(cb, q);
  store16(cr, q >> 16);
}

}  // namespace

void upgrade_deblocking_kernels_sse2(DeblockingKernels* t) {
  t->chroma_vertical = chroma_vertical_sse2;
  t->chroma_horizontal = chroma_horizontal_sse2;
}

}  // namespace zbhevc
