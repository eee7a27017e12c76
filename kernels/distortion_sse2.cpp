// SAD, SSE and variance with SSE2.
#include "kernels/distortion.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// SAD of Groups aligned 16-byte groups per row (first block aligned).
template <int Groups>
uint32_t sad_groups_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  // Each _mm_sad_epu8 leaves two sums of at most 8 * 255 = 2040 in the low bits of its 64-bit
  // halves. Even 255 rows of four groups stay near 2 million per half, so 32-bit adds never carry
  // out and hsum_epi64 can read the halves whole. The aligned load needs sa to be a multiple of 16
  // as well as an aligned first row.
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int g = 0; g < Groups; ++g) acc = _mm_add_epi32(acc, _mm_sad_epu8(loada(a + 16 * g), loadu(b + 16 * g)));
  return hsum_epi64(acc);
}

uint32_t sad_24xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb) {
    acc = _mm_add_epi32(acc, _mm_sad_epu8(loadu(a), loadu(b)));
    // The last 8 columns use an 8-byte load, so that no byte beyond column 23 is read from either
    // block.
    acc = _mm_add_epi32(acc, _mm_sad_epu8(loadl(a + 16), loadl(b + 16)));
  }
  return hsum_epi64(acc);
}

// Two rows side by side per step; an odd last row is measured alone.
uint32_t sad_8xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb) {
    // Packing two 8-byte rows into one register lets a single _mm_sad_epu8 measure both, one per
    // 64-bit half.
    __m128i x = _mm_unpacklo_epi64(loadl(a), loadl(a + sa));
    __m128i z = _mm_unpacklo_epi64(loadl(b), loadl(b + sb));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(x, z));
  }
  // For odd h the pointers already stand on the last row here. Loading a pair instead would read
  // and count a row below the block. With h = 0 neither branch runs and the sum is 0.
  if (y < h) acc = _mm_add_epi32(acc, _mm_sad_epu8(loadl(a), loadl(b)));
  return hsum_epi64(acc);
}

uint32_t sad_4xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb) {
    __m128i x = _mm_unpacklo_epi32(load32(a), load32(a + sa));
    __m128i z = _mm_unpacklo_epi32(load32(b), load32(b + sb));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(x, z));
  }
  if (y < h) acc = _mm_add_epi32(acc, _mm_sad_epu8(load32(a), load32(b)));
  // Two 4-byte rows fill just the low 8 bytes, so the whole sum sits in the low half of acc and no
  // horizontal add is needed.
  return uint32_t(_mm_cvtsi128_si32(acc));
}

uint32_t sad_12xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  // Columns 0 to 7 and 8 to 11 are measured in separate passes over all h rows, each handling an
  // odd last row itself.
  return sad_8xh_sse2(a, b, sa, sb, h) + sad_4xh_sse2(a + 8, b + 8, sa, sb, h);
}

inline __m128i sse_acc16(__m128i acc, __m128i x, __m128i z) {
  const __m128i zero = _mm_setzero_si128();
  // Differences lie in -255..255, so they need signed 16-bit lanes. The multiply-add squares them,
  // which drops the sign, and adds neighbours into 32 bits: differences 3 and -4 give 9 + 16 = 25.
  __m128i dl = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(z, zero));
  __m128i dh = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(z, zero));
  return _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dl, dl), _mm_madd_epi16(dh, dh)));
}
inline __m128i sse_acc8(__m128i acc, __m128i x, __m128i z) {
  const __m128i zero = _mm_setzero_si128();
  // Only the low 8 bytes of x and z count; whatever the upper halves hold is ignored.
  __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(z, zero));
  return _mm_add_epi32(acc, _mm_madd_epi16(d, d));
}

// Both blocks aligned.
template <int Groups>
uint32_t sse_groups_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  // A 32-bit lane grows by at most 4 * 255 * 255 = 260100 per group, so a 64x64 block, with 256
  // groups, stays far below overflow.
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int g = 0; g < Groups; ++g) acc = sse_acc16(acc, loada(a + 16 * g), loada(b + 16 * g));
  return hsum_epi32(acc);
}

uint32_t sse_8xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, a += sa, b += sb) acc = sse_acc8(acc, loadl(a), loadl(b));
  return hsum_epi32(acc);
}

uint32_t sse_4xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  __m128i acc = _mm_setzero_si128();
  int y = 0;
  // Two rows of 4 samples make up the 8 that sse_acc8 takes, halving the number of steps.
  for (; y + 2 <= h; y += 2, a += 2 * sa, b += 2 * sb)
    acc = sse_acc8(acc, _mm_unpacklo_epi32(load32(a), load32(a + sa)), _mm_unpacklo_epi32(load32(b), load32(b + sb)));
  if (y < h) acc = sse_acc8(acc, load32(a), load32(b));
  return hsum_epi32(acc);
}

uint32_t sse_12xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return sse_8xh_sse2(a, b, sa, sb, h) + sse_4xh_sse2(a + 8, b + 8, sa, sb, h);
}
uint32_t sse_24xh_sse2(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  return sse_groups_sse2<1>(a, b, sa, sb, h) + sse_8xh_sse2(a + 16, b + 16, sa, sb, h);
}

float variance_8x8_sse2(const uint8_t* p, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i s = zero, q = zero;
  for (int y = 0; y < 8; ++y, p += stride) {
    __m128i x = _mm_unpacklo_epi8(loadl(p), zero);
    // s keeps one 16-bit total per column, at most 8 * 255 = 2040, so it cannot overflow and stays
    // positive for the signed multiply-add after the loop.
    s = _mm_add_epi16(s, x);
    q = _mm_add_epi32(q, _mm_madd_epi16(x, x));
  }
  // Multiplying by 1 serves only to widen: it adds the eight column totals in pairs into four
  // 32-bit lanes.
  uint32_t ss = hsum_epi32(_mm_madd_epi16(s, _mm_set1_epi16(1)));
  return variance_from_sums(ss, hsum_epi32(q), 6);
}

float variance_16x16_sse2(const uint8_t* p, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i s = zero, q = zero;
  for (int y = 0; y < 16; ++y, p += stride) {
    __m128i v = loada(p);
    __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    // The SAD against zero is the plain sum of the bytes, which avoids adding up lo and hi
    // separately; q still needs the widened samples for squaring.
    s = _mm_add_epi32(s, _mm_sad_epu8(v, zero));
    q = _mm_add_epi32(q, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  return variance_from_sums(hsum_epi64(s), hsum_epi32(q), 8);
}

}  // namespace

void upgrade_distortion_kernels_sse2(DistortionKernels* t) {
  // Both lists must follow the order of kDistortionWidths, since callers index by
  // distortion_width_index and a swapped pair would measure the wrong width.
  const FixedWidthDistortionFn sad[kDistortionWidthCount] = {sad_4xh_sse2,       sad_8xh_sse2,      sad_12xh_sse2,
                                                             sad_groups_sse2<1>, sad_24xh_sse2,     sad_groups_sse2<2>,
                                                             sad_groups_sse2<3>, sad_groups_sse2<4>};
  const FixedWidthDistortionFn sse[kDistortionWidthCount] = {sse_4xh_sse2,       sse_8xh_sse2,      sse_12xh_sse2,
                                                             sse_groups_sse2<1>, sse_24xh_sse2,     sse_groups_sse2<2>,
                                                             sse_groups_sse2<3>, sse_groups_sse2<4>};
  // Every SAD and SSE slot is overwritten, so running this after a higher upgrade would undo it.
  // SATD slots are left as they were.
  for (int i = 0; i < kDistortionWidthCount; ++i) {
    t->sad[i] = sad[i];
    t->sse[i] = sse[i];
  }
  t->variance_8x8 = variance_8x8_sse2;
  t->variance_16x16 = variance_16x16_sse2;
}

}  // namespace zbhevc
