#include "kernels/interpolation.h"

#include <emmintrin.h>
#include <pmmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zbhevc {

namespace {

// Tap pairs (t0, t1), (t2, t3), (t4, t5), (t6, t7) of each luma fraction as
// 16-bit lanes, each pair four times: the vertical kernels multiply-add
// interleaved row pairs with them.
#define ZB_PAIR(a, b) a, b, a, b, a, b, a, b
alignas(16) constexpr int16_t luma_tap_pair_vectors[3][4][8] = {
    {{ZB_PAIR(-1, 4)}, {ZB_PAIR(-10, 58)}, {ZB_PAIR(17, -5)}, {ZB_PAIR(1, 0)}},
    {{ZB_PAIR(-1, 4)}, {ZB_PAIR(-11, 40)}, {ZB_PAIR(40, -11)}, {ZB_PAIR(4, -1)}},
    {{ZB_PAIR(0, 1)}, {ZB_PAIR(-5, 17)}, {ZB_PAIR(58, -10)}, {ZB_PAIR(4, -1)}},
};
#undef ZB_PAIR

// Byte windows (s[i + k], s[i + k + 1]) for i = 0..7, k = 0, 2, 4, 6.
alignas(16) constexpr int8_t pair_shuffles[4][16] = {
    {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8},
    {2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10},
    {4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12},
    {6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14},
};

inline __m128i load_shuffle(int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(pair_shuffles[k])); }
inline __m128i load_pair_taps(int frac, int k) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(luma_tap_pair_vectors[frac][k]));
}
// Byte pair (a, b) repeated eight times, for the unsigned-by-signed multiply-add.
inline __m128i byte_pair(int8_t a, int8_t b) {
  return _mm_set1_epi16(int16_t(uint16_t(uint8_t(a)) | uint16_t(uint16_t(uint8_t(b)) << 8)));
}
inline __m128i word_pair(int a, int b) { return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16))); }

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadl(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void storel(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Stores the first n (< 8) 16-bit lanes.
inline void store_s16_partial(int16_t* d, __m128i v, int n) {
  if (n >= 4) {
    storel(d, v);
    v = _mm_srli_si128(v, 8);
    d += 4;
    n -= 4;
  }
  if (n >= 2) {
    int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(d, &w, 4);
    v = _mm_srli_si128(v, 4);
    d += 2;
    n -= 2;
  }
  if (n) d[0] = int16_t(_mm_cvtsi128_si32(v));
}

// Stores the first n (< 16) bytes.
inline void store_u8_partial(uint8_t* d, __m128i v, int n) {
  if (n >= 8) {
    storel(d, v);
    v = _mm_srli_si128(v, 8);
    d += 8;
    n -= 8;
  }
  if (n >= 4) {
    int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(d, &w, 4);
    v = _mm_srli_si128(v, 4);
    d += 4;
    n -= 4;
  }
  uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
  for (int i = 0; i < n; ++i) d[i] = uint8_t(w >> (8 * i));
}

// Stores min(n, 8) 16-bit lanes.
inline void store_s16_upto(int16_t* d, __m128i v, int n) {
  if (n >= 8)
    storeu(d, v);
  else
    store_s16_partial(d, v, n);
}

// Stores min(n, 8) bytes of the low half.
inline void store_u8_upto8(uint8_t* d, __m128i v, int n) {
  if (n >= 8)
    storel(d, v);
  else
    store_u8_partial(d, v, n);
}

inline uint8_t clip_u8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Eight horizontal 8-tap sums (biased) from the 16 samples starting 3 left of
// the first output.
inline __m128i luma_hor8(const uint8_t* s, const __m128i taps[4], __m128i bias) {
  __m128i v = loadu(s - 3);
  __m128i m0 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(0)), taps[0]);
  __m128i m1 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(1)), taps[1]);
  __m128i m2 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(2)), taps[2]);
  __m128i m3 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, load_shuffle(3)), taps[3]);
  // Partial sums stay within the final range, so wrapping adds are exact.
  return _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(m0, m1), _mm_add_epi16(m2, m3)), bias);
}

// 32-bit vertical 8-tap sums of 8 (or, with half, 4) columns of 16-bit rows.
struct Sum32 {
  __m128i lo, hi;
};
inline Sum32 luma_ver8(const int16_t* s, int stride, int frac, bool half) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const int16_t* r = s + (2 * k - 3) * stride;
    __m128i a = half ? loadl(r) : loadu(r);
    __m128i b = half ? loadl(r + stride) : loadu(r + stride);
    __m128i t = load_pair_taps(frac, k);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), t));
    if (!half) hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), t));
  }
  return {lo, hi};
}

inline Sum32 chroma_ver8(const int16_t* s, int stride, __m128i t01, __m128i t23) {
  __m128i a = loadu(s - stride), b = loadu(s), c = loadu(s + stride), d = loadu(s + 2 * stride);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t01), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t23));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t01), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t23));
  return {lo, hi};
}

bool is_chroma_width(int w) {
  switch (w) {
    case 2: case 4: case 6: case 8: case 12: case 16: case 24: case 32: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Scalar twins
// ---------------------------------------------------------------------------

void luma_fullpel_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) dst[x] = int16_t((src[x] << 6) - kInterpBias);
}

void interp_luma_hor_u8_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 8; ++k) s += t[k] * src[x + k - 3];
      dst[x] = int16_t(s - kInterpBias);
    }
}

void interp_luma_ver_s16_to_s16_c(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 8; ++k) s += t[k] * src[x + (k - 3) * ss];
      dst[x] = int16_t(std::clamp(s >> 6, -32768, 32767));
    }
}

void interp_luma_ver_s16_to_u8_c(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 8; ++k) s += t[k] * src[x + (k - 3) * ss];
      // The taps add up to 64, so the bias contributes 64 * 8192 to the sum.
      dst[x] = clip_u8((s + 64 * kInterpBias + 2048) >> 12);
    }
}

void interp_chroma_hor_u8_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  if (!is_chroma_width(w) || frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 4; ++k) s += t[k] * src[x + k - 1];
      dst[x] = int16_t(s - kInterpBias);
    }
}

void interp_chroma_ver_u8_to_s16_c(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 4; ++k) s += t[k] * src[x + (k - 1) * ss];
      dst[x] = int16_t(s - kInterpBias);
    }
}

void interp_chroma_ver_s16_to_s16_c(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int frac) {
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = 0; k < 4; ++k) s += t[k] * src[x + (k - 1) * ss];
      dst[x] = int16_t(std::clamp(s >> 6, -32768, 32767));
    }
}

void round_s16_to_u8_c(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, src += ss)
    for (int x = 0; x < w; ++x) dst[x] = clip_u8((src[x] + kInterpBias + 32) >> 6);
}

void average_s16_to_u8_c(uint8_t* dst, const int16_t* a, const int16_t* b, int ds, int sa, int sb, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += sa, b += sb)
    for (int x = 0; x < w; ++x) dst[x] = clip_u8((a[x] + b[x] + 2 * kInterpBias + 64) >> 7);
}

void average_u8_blocks_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int ss, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += ss, b += ss)
    for (int x = 0; x < w; ++x) dst[x] = uint8_t((a[x] + b[x] + 1) >> 1);
}

// ---------------------------------------------------------------------------
// Vector kernels
// ---------------------------------------------------------------------------

void luma_fullpel_to_s16(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i v = loadu(src + x);
      storeu(dst + x, _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 6), bias));
      storeu(dst + x + 8, _mm_sub_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 6), bias));
    }
    for (; x < w; x += 8) {
      __m128i r = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(loadl(src + x), zero), 6), bias);
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void interp_luma_hor_u8_to_s16(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  const __m128i taps[4] = {byte_pair(t[0], t[1]), byte_pair(t[2], t[3]), byte_pair(t[4], t[5]),
                           byte_pair(t[6], t[7])};
  const __m128i bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < w; x += 8) {
      __m128i r = luma_hor8(src + x, taps, bias);
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void interp_luma_ver_s16_to_s16(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < w; x += 8) {
      bool half = w - x <= 4;
      Sum32 s = luma_ver8(src + x, ss, fi, half);
      __m128i r = _mm_packs_epi32(_mm_srai_epi32(s.lo, 6), _mm_srai_epi32(s.hi, 6));
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void interp_luma_ver_s16_to_u8(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  const __m128i round = _mm_set1_epi32(64 * kInterpBias + 2048);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      Sum32 a = luma_ver8(src + x, ss, fi, false);
      Sum32 b = luma_ver8(src + x + 8, ss, fi, false);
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

void interp_chroma_hor_u8_to_s16(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  if (!is_chroma_width(w) || frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  const __m128i t01 = byte_pair(t[0], t[1]), t23 = byte_pair(t[2], t[3]);
  const __m128i sh0 = load_shuffle(0), sh1 = load_shuffle(1), bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < w; x += 8) {
      __m128i v = loadu(src + x - 1);
      __m128i r = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(v, sh0), t01),
                                _mm_maddubs_epi16(_mm_shuffle_epi8(v, sh1), t23));
      r = _mm_sub_epi16(r, bias);
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void interp_chroma_ver_u8_to_s16(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int frac) {
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  const __m128i t01 = byte_pair(t[0], t[1]), t23 = byte_pair(t[2], t[3]), bias = _mm_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i a = loadu(src + x - ss), b = loadu(src + x), c = loadu(src + x + ss), d = loadu(src + x + 2 * ss);
      __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), t01),
                                 _mm_maddubs_epi16(_mm_unpacklo_epi8(c, d), t23));
      __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), t01),
                                 _mm_maddubs_epi16(_mm_unpackhi_epi8(c, d), t23));
      storeu(dst + x, _mm_sub_epi16(lo, bias));
      storeu(dst + x + 8, _mm_sub_epi16(hi, bias));
    }
    for (; x < w; x += 8) {
      __m128i a = loadl(src + x - ss), b = loadl(src + x), c = loadl(src + x + ss), d = loadl(src + x + 2 * ss);
      __m128i r = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), t01),
                                _mm_maddubs_epi16(_mm_unpacklo_epi8(c, d), t23));
      r = _mm_sub_epi16(r, bias);
      store_s16_upto(dst + x, r, w - x);
    }
  }
}

void interp_chroma_ver_s16_to_s16(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int frac) {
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

void round_s16_to_u8(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h) {
  // (v + 8192 + 32) >> 6 == ((v + 32) >> 6) + 128; the saturating add only
  // saturates where the sample clips to 255 anyway.
  const __m128i r32 = _mm_set1_epi16(32), c128 = _mm_set1_epi16(128);
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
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
  return _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(a, b), r64), 7), c128);
}
}  // namespace

void average_s16_to_u8(uint8_t* dst, const int16_t* a, const int16_t* b, int ds, int sa, int sb, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += sa, b += sb) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      __m128i lo = average8(loadu(a + x), loadu(b + x));
      __m128i hi = average8(loadu(a + x + 8), loadu(b + x + 8));
      storeu(dst + x, _mm_packus_epi16(lo, hi));
    }
    for (; x < w; x += 8) {
      __m128i r = average8(loadu(a + x), loadu(b + x));
      r = _mm_packus_epi16(r, r);
      store_u8_upto8(dst + x, r, w - x);
    }
  }
}

void average_u8_blocks(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int ss, int w, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += ss, b += ss) {
    int x = 0;
    for (; x + 16 <= w; x += 16) storeu(dst + x, _mm_avg_epu8(loadu(a + x), loadu(b + x)));
    for (; x + 8 <= w; x += 8) storel(dst + x, _mm_avg_epu8(loadl(a + x), loadl(b + x)));
    for (; x < w; ++x) dst[x] = uint8_t((a[x] + b[x] + 1) >> 1);
  }
}

// ---------------------------------------------------------------------------
// Block drivers
// ---------------------------------------------------------------------------

void interp_luma_block_s16(int16_t* dst, const uint8_t* plane, int ds, int ps, int x, int y, int fx, int fy,
                           int w, int h) {
  const uint8_t* src = plane + std::ptrdiff_t(y + 80) * ps + x + 80;
  if (fy == 0) {
    if (fx == 0)
      luma_fullpel_to_s16(dst, src, ds, ps, w, h);
    else
      interp_luma_hor_u8_to_s16(dst, src, ds, ps, w, h, fx - 1);
    return;
  }
  // Rows y - 3 .. y + h + 3 of the first stage; 64 elements a row, with
  // slack for the vertical kernel's over-read of the last row.
  alignas(16) int16_t buf[(64 + 7) * 64 + 16];
  const uint8_t* top = src - 3 * std::ptrdiff_t(ps);
  if (fx == 0)
    luma_fullpel_to_s16(buf, top, 64, ps, w, h + 7);
  else
    interp_luma_hor_u8_to_s16(buf, top, 64, ps, w, h + 7, fx - 1);
  interp_luma_ver_s16_to_s16(dst, buf + 3 * 64, ds, 64, w, h, fy - 1);
}

void interp_chroma_block_s16(int16_t* dst, const uint8_t* plane, int ds, int ps, int x, int y, int fx, int fy,
                             int w, int h) {
  const uint8_t* src = plane + std::ptrdiff_t(y + 40) * ps + x + 40;
  if (fx && fy) {
    alignas(16) int16_t buf[(32 + 3) * 32 + 16];
    interp_chroma_hor_u8_to_s16(buf, src - ps, 32, ps, w, h + 3, fx);
    interp_chroma_ver_s16_to_s16(dst, buf + 32, ds, 32, w, h, fy);
  } else if (fx) {
    interp_chroma_hor_u8_to_s16(dst, src, ds, ps, w, h, fx);
  } else if (fy) {
    interp_chroma_ver_u8_to_s16(dst, src, ds, ps, w, h, fy);
  } else {
    luma_fullpel_to_s16(dst, src, ds, ps, w, h);
  }
}

// ---------------------------------------------------------------------------
// Quarter-sample planes
// ---------------------------------------------------------------------------

namespace {
// Rows per step, so that one step's planes stay in cache between passes.
constexpr int kPlaneRowStep = 8;
}  // namespace

void build_quarter_planes_horizontal(uint8_t* const planes[16], int16_t* const tmp[4], int stride, int first_row,
                                     int end_row) {
  for (int r = first_row; r < end_row; r += kPlaneRowStep) {
    int n = std::min(kPlaneRowStep, end_row - r);
    std::ptrdiff_t off = std::ptrdiff_t(r) * stride;
    const uint8_t* src = planes[0] + off;
    luma_fullpel_to_s16(tmp[0] + off, src, stride, stride, stride, n);
    for (int f = 1; f <= 3; ++f) {
      interp_luma_hor_u8_to_s16(tmp[f] + off, src, stride, stride, stride, n, f - 1);
      round_s16_to_u8(planes[f] + off, tmp[f] + off, stride, stride, stride, n);
    }
  }
}

void build_quarter_planes_vertical(uint8_t* const planes[16], const int16_t* const tmp[4], int stride,
                                   int first_row, int end_row) {
  for (int r = first_row; r < end_row; r += kPlaneRowStep) {
    int n = std::min(kPlaneRowStep, end_row - r);
    std::ptrdiff_t off = std::ptrdiff_t(r) * stride;
    for (int fy = 1; fy <= 3; ++fy)
      for (int fx = 0; fx < 4; ++fx)
        interp_luma_ver_s16_to_u8(planes[4 * fy + fx] + off, tmp[fx] + off, stride, stride, stride, n, fy - 1);
  }
}

}  // namespace zbhevc
