// Interpolation stages of 8-bit samples with byte multiply-adds (SSSE3).
#include <tmmintrin.h>

#include "kernels/interpolation.h"
#include "kernels/interpolation_isa.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// Byte windows (s[i + k], s[i + k + 1]) for i = 0..7, k = 0, 2, 4, 6.
alignas(16) constexpr int8_t pair_shuffles[4][16] = {
    {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8},
    {2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10},
    {4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12},
    {6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14},
};

// k is a table row, not a sample offset: row 1 holds the window starting at byte 2.
inline __m128i load_shuffle(int k) { return loada(pair_shuffles[k]); }
// Byte pair (a, b) repeated eight times, for the unsigned-by-signed multiply-add.
inline __m128i byte_pair(int8_t a, int8_t b) {
  // The casts through uint8_t stop a negative a from sign-extending over b's byte: (-1, 4) becomes
  // 0x04FF, with a in the low byte as in the shuffled sample pairs.
  return _mm_set1_epi16(int16_t(uint16_t(uint8_t(a)) | uint16_t(uint16_t(uint8_t(b)) << 8)));
}

// Eight horizontal 8-tap sums (biased) from the 16 samples starting 3 left of
// the first output.
inline __m128i luma_hor8(const uint8_t* s, const __m128i taps[4], __m128i bias) {
  // Reads s[-3] to s[12]. The last window ends at byte 14, s[11], so one sample past the filter's
  // reach must be readable.
  __m128i v = loadu(s - 3);
  __m128i m0 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(0)), taps[0]);
  __m128i m1 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(1)), taps[1]);
  __m128i m2 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(2)), taps[2]);
  __m128i m3 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(3)), taps[3]);
  // Partial sums stay within the final range, so wrapping adds are exact.
  return _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(m0, m1), _mm_add_epi16(m2, m3)), bias);
}

}  // namespace

// fi indexes the tap table directly, so it must be a valid row.
void interp_luma_hor_u8_to_s16_ssse3(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  const __m128i taps[4] = {byte_pair(t[0], t[1]), byte_pair(t[2], t[3]), byte_pair(t[4], t[5]), byte_pair(t[6], t[7])};
  const __m128i bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < w; x += 8) {
      // A narrow last group still loads 16 samples and computes eight sums; only the store is
      // limited. With w = 12 the stores get 12 and then 4 as the remaining count.
      __m128i r = luma_hor8(src + x, taps, bias);
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

namespace {

void interp_chroma_hor_u8_to_s16_ssse3(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  // Bit w of kChromaWidthBits marks an accepted width. The range test comes first, so w is a shift
  // count only within 0 to 32. A rejected call leaves dst untouched.
  if (w < 0 || w > 32 || !((kChromaWidthBits >> w) & 1) || frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  const __m128i t01 = byte_pair(t[0], t[1]), t23 = byte_pair(t[2], t[3]);
  const __m128i sh0 = load_shuffle(0), sh1 = load_shuffle(1), bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < w; x += 8) {
      // The four taps cover s[-1] to s[2] around each output, hence the load one sample to the
      // left.
      __m128i v = loadu(src + x - 1);
      __m128i r = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(v, sh0), t01),
                                _mm_maddubs_epi16(_mm_shuffle_epi8(v, sh1), t23));
      r = _mm_sub_epi16(r, bias);
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

// Each output combines the rows at -1, 0, +1 and +2 strides, so one row above the block and two
// below it must be readable.
void interp_chroma_ver_u8_to_s16_ssse3(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  const __m128i t01 = byte_pair(t[0], t[1]), t23 = byte_pair(t[2], t[3]), bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i a = loadu(src + x - ss), b = loadu(src + x), c = loadu(src + x + ss), d = loadu(src + x + 2 * ss);
      // Interleaving two rows puts vertical neighbours side by side, so the byte multiply-add
      // works down the columns.
      __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), t01),
                                 _mm_maddubs_epi16(_mm_unpacklo_epi8(c, d), t23));
      __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), t01),
                                 _mm_maddubs_epi16(_mm_unpackhi_epi8(c, d), t23));
      storeu(dst + x, _mm_sub_epi16(lo, bias));
      storeu(dst + x + 8, _mm_sub_epi16(hi, bias));
    }
    // With w = 20, one pass of 16 runs above and one here with 4 outputs left.
    for (; x < w; x += 8) {
      __m128i a = loadl(src + x - ss), b = loadl(src + x), c = loadl(src + x + ss), d = loadl(src + x + 2 * ss);
      __m128i r = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), t01),
                                _mm_maddubs_epi16(_mm_unpacklo_epi8(c, d), t23));
      r = _mm_sub_epi16(r, bias);
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

}  // namespace

// Replaces three entries and leaves the others as they were. The CPU must support SSSE3 before
// these entries are called.
void upgrade_interpolation_kernels_ssse3(InterpolationKernels* t) {
  t->luma_hor_u8_to_s16 = interp_luma_hor_u8_to_s16_ssse3;
  t->chroma_hor_u8_to_s16 = interp_chroma_hor_u8_to_s16_ssse3;
  t->chroma_ver_u8_to_s16 = interp_chroma_ver_u8_to_s16_ssse3;
}

}  // namespace zbhevc
