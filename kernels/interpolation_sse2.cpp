// Interpolation stages without byte multiply-adds, rounding and averaging
// with SSE2.
#include "kernels/interpolation.h"
#include "kernels/interpolation_isa.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// Tap pairs (t0, t1), (t2, t3), (t4, t5), (t6, t7) of each luma fraction as
// 16-bit lanes, each pair four times: the vertical kernels multiply-add
// interleaved row pairs with them.
#define ZB_PAIR(a, b) a, b, a, b, a, b, a, b
// Indexed [fi][k]: entry k weights rows 2k - 3 and 2k - 2 relative to the output row. Each
// fraction's taps sum to 64, which the later shifts by 6 and 12 rely on, and row 2 is row 0
// mirrored. Only fi 0..2 has a row here.
alignas(16) constexpr int16_t luma_tap_pair_vectors[3][4][8] = {
    {{ZB_PAIR(-1, 4)}, {ZB_PAIR(-10, 58)}, {ZB_PAIR(17, -5)}, {ZB_PAIR(1, 0)}},
    {{ZB_PAIR(-1, 4)}, {ZB_PAIR(-11, 40)}, {ZB_PAIR(40, -11)}, {ZB_PAIR(4, -1)}},
    {{ZB_PAIR(0, 1)}, {ZB_PAIR(-5, 17)}, {ZB_PAIR(58, -10)}, {ZB_PAIR(4, -1)}},
};
#undef ZB_PAIR

// The uint16_t casts keep a negative a from spreading its sign bits over b: (-1, 4) becomes
// 0x0004FFFF. a sits in the low word, matching the first operand of the unpack.
inline __m128i word_pair(int a, int b) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

// 32-bit vertical 8-tap sums of 8 (or, with half, 4) columns of 16-bit rows.
struct Sum32 {
  // Columns 0-3 in lo and 4-7 in hi, so one _mm_packs_epi32(lo, hi) restores the column order.
  __m128i lo, hi;
};
inline Sum32 luma_ver8(const int16_t* s, int stride, int frac, bool half) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    // Pairs start at rows -3, -1, 1 and 3, so an output row reads from 3 rows above it to 4 below;
    // the source needs that margin around the block.
    const int16_t* r = s + (2 * k - 3) * stride;
    __m128i a = half ? loadl(r) : loadu(r);
    __m128i b = half ? loadl(r + stride) : loadu(r + stride);
    __m128i t = loada(luma_tap_pair_vectors[frac][k]);
    // The 32-bit sums cannot overflow: the absolute taps add up to at most 112, and 112 * 32768 is
    // about 3.7 million.
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), t));
    // With half, hi stays zero and the callers' columns 4-7 carry no samples; they set half only
    // when at most 4 columns remain.
    if (!half) hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), t));
  }
  return {lo, hi};
}

inline Sum32 chroma_ver8(const int16_t* s, int stride, __m128i t01, __m128i t23) {
  // Four taps over rows -1..2. All 8 columns are loaded whatever the block width, so the source
  // must be readable up to the next multiple of 8 columns.
  __m128i a = loadu(s - stride), b = loadu(s), c = loadu(s + stride), d = loadu(s + 2 * stride);
  __m128i lo =
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t01), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t23));
  __m128i hi =
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t01), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t23));
  return {lo, hi};
}

}  // namespace

void luma_fullpel_to_s16_sse2(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i v = loadu(src + x);
      // Pixels 0..255 map to -8192..8128, centred so that they and the filter overshoot fit 16
      // bits; pixel 128 becomes 0.
      storeu(dst + x, _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 6), bias));
      storeu(dst + x + 8, _mm_sub_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 6), bias));
    }
    for (; x < w; x += 8) {
      __m128i r = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(loadl(src + x), zero), 6), bias);
      // The vector holds 8 columns while w - x can be larger: w = 12 passes 12 and then 4.
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void interp_luma_ver_s16_to_s16_sse2(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < w; x += 8) {
      bool half = w - x <= 4;
      Sum32 s = luma_ver8(src + x, ss, fi, half);
      // The taps sum to 64, so the shift by 6 restores the input scale and the bias passes through
      // unchanged: a flat area of -8192 stays -8192. Nothing is added for rounding at this stage.
      __m128i r = _mm_packs_epi32(_mm_srai_epi32(s.lo, 6), _mm_srai_epi32(s.hi, 6));
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void interp_luma_ver_s16_to_u8_sse2(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  // 64 * kInterpBias cancels the bias, which the filter gain has scaled by 64, and 2048 is half of
  // the final 1 << 12. A flat area of 0 gives 526336 >> 12 = 128, the pixel it came from.
  const __m128i round = _mm_set1_epi32(64 * kInterpBias + 2048);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      Sum32 a = luma_ver8(src + x, ss, fi, false);
      Sum32 b = luma_ver8(src + x + 8, ss, fi, false);
      // One shift by 12 covers the filter gain and the 6-bit sample scale together, so the result
      // is rounded only once. The signed pack and then the unsigned one clamp to 0..255.
      __m128i ra = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a.lo, round), 12),
                                   _mm_srai_epi32(_mm_add_epi32(a.hi, round), 12));
      __m128i rb = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(b.lo, round), 12),
                                   _mm_srai_epi32(_mm_add_epi32(b.hi, round), 12));
      storeu(dst + x, _mm_packus_epi16(ra, rb));
    }
    for (; x < w; x += 8) {
      Sum32 a = luma_ver8(src + x, ss, fi, w - x <= 4);
      __m128i r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a.lo, round), 12),
                                  _mm_srai_epi32(_mm_add_epi32(a.hi, round), 12));
      r = _mm_packus_epi16(r, r);
      store_u8_upto8(dst + x, r, w - x);
    }
  }
}

void interp_chroma_ver_s16_to_s16_sse2(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int frac) {
  // Any other fraction leaves dst untouched.
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  const __m128i t01 = word_pair(t[0], t[1]), t23 = word_pair(t[2], t[3]);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < w; x += 8) {
      Sum32 s = chroma_ver8(src + x, ss, t01, t23);
      __m128i r = _mm_packs_epi32(_mm_srai_epi32(s.lo, 6), _mm_srai_epi32(s.hi, 6));
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void round_s16_to_u8_sse2(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h) {
  // (v + 8192 + 32) >> 6 == ((v + 32) >> 6) + 128; the saturating add only
  // saturates where the sample clips to 255 anyway.
  const __m128i r32 = _mm_set1_epi16(32), c128 = _mm_set1_epi16(128);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      // Traced: 8128 gives 8160 >> 6 = 127, then 255; -8192 gives -8160 >> 6 = -128, then 0.
      // Adding 8192 + 32 to the words directly would overflow for v above 24543.
      __m128i a = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(loadu(src + x), r32), 6), c128);
      __m128i b = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(loadu(src + x + 8), r32), 6), c128);
      storeu(dst + x, _mm_packus_epi16(a, b));
    }
    for (; x < w; x += 8) {
      __m128i a = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(loadu(src + x), r32), 6), c128);
      a = _mm_packus_epi16(a, a);
      store_u8_upto8(dst + x, a, w - x);
    }
  }
}

namespace {

// ((a + b + 16384 + 64) >> 7) as ((sat(a + b) + 64) >> 7) + 128: the 16-bit
// saturation only occurs where the exact sample lies outside 0..255, so the
// clipped result is exact.
inline __m128i average8(__m128i a, __m128i b) {
  const __m128i r64 = _mm_set1_epi16(64), c128 = _mm_set1_epi16(128);
  // Inputs 0 and 64 (pixels 128 and 129) give 128 >> 7 = 1, then 129, so ties round up. The
  // arithmetic shift floors negative sums: two inputs of -8192 give -16320 >> 7 = -128, then 0.
  return _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(a, b), r64), 7), c128);
}

}  // namespace

void average_s16_to_u8_sse2(uint8_t* dst, const int16_t* a, const int16_t* b, int ds, int sa, int sb, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += sa, b += sb) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i lo = average8(loadu(a + x), loadu(b + x));
      __m128i hi = average8(loadu(a + x + 8), loadu(b + x + 8));
      storeu(dst + x, _mm_packus_epi16(lo, hi));
    }
    for (; x < w; x += 8) {
      // The tail still reads 8 words from both sources; only the store is limited to the remaining
      // columns.
      __m128i r = average8(loadu(a + x), loadu(b + x));
      r = _mm_packus_epi16(r, r);
      store_u8_upto8(dst + x, r, w - x);
    }
  }
}

void average_u8_blocks_sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int ss, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += ss, b += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) storeu(dst + x, _mm_avg_epu8(loadu(a + x), loadu(b + x)));
    for (; x + 8 <= w; x += 8) storel(dst + x, _mm_avg_epu8(loadl(a + x), loadl(b + x)));
    // Same round-up as _mm_avg_epu8: 10 and 11 give 11. Going one by one below 8 columns keeps
    // reads and writes within w.
    for (; x < w; ++x) dst[x] = uint8_t((a[x] + b[x] + 1) >> 1);
  }
}

// Leaves luma_hor_u8_to_s16 as it was, since this level has no version of it. Run it before
// upgrade_interpolation_kernels_avx2, which sets the same pointers; in the reverse order these
// narrower entries would replace the wide ones.
void upgrade_interpolation_kernels_sse2(InterpolationKernels* t) {
  t->luma_fullpel_to_s16 = luma_fullpel_to_s16_sse2;
  t->luma_ver_s16_to_s16 = interp_luma_ver_s16_to_s16_sse2;
  t->luma_ver_s16_to_u8 = interp_luma_ver_s16_to_u8_sse2;
  t->chroma_ver_s16_to_s16 = interp_chroma_ver_s16_to_s16_sse2;
  t->round_s16_to_u8 = round_s16_to_u8_sse2;
  t->average_s16_to_u8 = average_s16_to_u8_sse2;
  t->average_u8_blocks = average_u8_blocks_sse2;
}

}  // namespace zbhevc
