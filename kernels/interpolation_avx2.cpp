// Interpolation stages, rounding and averaging with AVX2: the arithmetic of
// the SSE2 and SSSE3 entries over 16 columns (32 for 8-bit rows) a step.
// The 16-bit interleaves and packs work within 128-bit lanes; a 32-bit sum
// pair (lo, hi) holds columns 0-3 and 8-11 in lo and 4-7 and 12-15 in hi, so
// packing it restores the column order. Columns left over by the wide steps
// go to the entries of the level below.
#include <immintrin.h>

#include <cstddef>

#include "kernels/interpolation.h"
#include "kernels/interpolation_isa.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

inline __m256i loadu256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void storeu256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

inline __m256i word_pair(int a, int b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}
inline __m256i byte_pair(int8_t a, int8_t b) {
  return _mm256_set1_epi16(int16_t(uint16_t(uint8_t(a)) | uint16_t(uint16_t(uint8_t(b)) << 8)));
}

// Bytes 0-7 of each lane's result are lane 0's, 8-15 lane 1's: the order of
// a 32-byte pack of two 16-column halves.
inline __m256i lane_order(__m256i packed) { return _mm256_permute4x64_epi64(packed, 0xD8); }

struct Sum32 {
  __m256i lo, hi;
};

// The vertical filters walk a column strip two rows a step. Output rows y
// and y + 2 share all but one of their interleaved row pairs, so a window of
// the Pairs interleaved pairs from row y + first_row on moves down with y and
// each step interleaves only its newest pair. row(r) loads the strip's
// samples of source row r; emit(y, sums) receives the 32-bit sums of output
// row y, y = y0, y0 + 2, ... below y_end.
template <int Pairs, typename Row, typename Emit>
inline void vertical_window(Row row, int y0, int y_end, const __m256i* taps, int first_row, Emit emit) {
  if (y0 >= y_end) return;  // reads no row that no output needs
  // The window as plain vector arrays, shifted by whole registers.
  __m256i lo[Pairs], hi[Pairs];
  auto interleave = [&](int k, int r) {
    const __m256i a = row(r), b = row(r + 1);
    lo[k] = _mm256_unpacklo_epi16(a, b);
    hi[k] = _mm256_unpackhi_epi16(a, b);
  };
  for (int k = 0; k < Pairs - 1; ++k) interleave(k + 1, y0 + first_row + 2 * k);
  for (int y = y0; y < y_end; y += 2) {
    for (int k = 0; k < Pairs - 1; ++k) {
      lo[k] = lo[k + 1];
      hi[k] = hi[k + 1];
    }
    interleave(Pairs - 1, y + first_row + 2 * (Pairs - 1));
    Sum32 s{_mm256_madd_epi16(lo[0], taps[0]), _mm256_madd_epi16(hi[0], taps[0])};
    for (int k = 1; k < Pairs; ++k) {
      s.lo = _mm256_add_epi32(s.lo, _mm256_madd_epi16(lo[k], taps[k]));
      s.hi = _mm256_add_epi32(s.hi, _mm256_madd_epi16(hi[k], taps[k]));
    }
    emit(y, s);
  }
}

// 16-column strips, each walked once per row parity. emit(x, y, sums)
// receives the sums of columns x..x+15 of row y.
template <int Pairs, typename Emit>
inline void vertical_strips(const int16_t* src, int ss, int w, int h, const __m256i* taps, int first_row, Emit emit) {
  for (int x = 0; x + 16 <= w; x += 16) {
    auto row = [&](int r) { return loadu256(src + std::ptrdiff_t(r) * ss + x); };
    for (int parity = 0; parity < 2; ++parity)
      vertical_window<Pairs>(row, parity, h, taps, first_row, [&](int y, Sum32 s) { emit(x, y, s); });
  }
}

// An 8-column strip at column x: lane 0 takes output row y and lane 1 row
// y + 1, so the interleave of the row pairs [r | r + 1] and [r + 1 | r + 2]
// is pair k of both rows. Rows 0 .. (h & ~1) - 1; emit(y, sums) receives
// sums with columns 0-3 in lo and 4-7 in hi of each lane.
template <int Pairs, typename Emit>
inline void vertical_strip8(const int16_t* src, int ss, int x, int h, const __m256i* taps, int first_row, Emit emit) {
  auto rows = [&](int r) {
    const int16_t* p = src + std::ptrdiff_t(r) * ss + x;
    return _mm256_inserti128_si256(_mm256_castsi128_si256(loadu(p)), loadu(p + ss), 1);
  };
  vertical_window<Pairs>(rows, 0, h & ~1, taps, first_row, emit);
}

// The whole block: 16-column strips, then an 8-column strip, and whatever
// they leave (the columns past them, the strip's odd last row) through
// rest(x, y, width, height), the entry of the level below.
template <int Pairs, typename Emit16, typename Emit8, typename Rest>
inline void vertical_filter(const int16_t* src, int ss, int w, int h, const __m256i* taps, int first_row, Emit16 emit16,
                            Emit8 emit8, Rest rest) {
  int x = w & ~15;
  if (x) vertical_strips<Pairs>(src, ss, x, h, taps, first_row, emit16);
  if (w - x >= 8) {
    vertical_strip8<Pairs>(src, ss, x, h, taps, first_row, [&](int y, Sum32 s) { emit8(x, y, s); });
    if (h & 1) rest(x, h - 1, 8, 1);
    x += 8;
  }
  if (x < w) rest(x, 0, w - x, h);
}

template <int S>
inline __m256i shift_pack(Sum32 s) {
  return _mm256_packs_epi32(_mm256_srai_epi32(s.lo, S), _mm256_srai_epi32(s.hi, S));
}
inline __m256i round_pack12(Sum32 s, __m256i round) {
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(s.lo, round), 12),
                            _mm256_srai_epi32(_mm256_add_epi32(s.hi, round), 12));
}

void luma_taps(int fi, __m256i taps[4]) {
  const int8_t* t = luma_filter_taps[fi];
  for (int k = 0; k < 4; ++k) taps[k] = word_pair(t[2 * k], t[2 * k + 1]);
}

// Lane 0 to row y, lane 1 to row y + 1.
inline void store_rows(int16_t* row, int ds, __m256i v) {
  storeu(row, _mm256_castsi256_si128(v));
  storeu(row + ds, _mm256_extracti128_si256(v, 1));
}
inline void store_rows(uint8_t* row, int ds, __m256i words) {
  const __m256i b = _mm256_packus_epi16(words, words);
  storel(row, _mm256_castsi256_si128(b));
  storel(row + ds, _mm256_extracti128_si256(b, 1));
}

template <typename T>
inline T* at(T* p, int stride, int x, int y) {
  return p + std::ptrdiff_t(y) * stride + x;
}

void luma_fullpel_to_s16_avx2(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h) {
  const int wide = w & ~15;
  const __m256i bias = _mm256_set1_epi16(kInterpBias);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < wide; x += 16)
      storeu256(
          dst + std::ptrdiff_t(y) * ds + x,
          _mm256_sub_epi16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(loadu(src + std::ptrdiff_t(y) * ss + x)), 6), bias));
  if (wide < w) luma_fullpel_to_s16_sse2(dst + wide, src + wide, ds, ss, w - wide, h);
}

// Per lane the byte windows and multiply-adds of the SSSE3 entry: eight
// outputs from the 16 samples starting 3 left of the first. The lanes take
// columns x and x + 8 of a row, or, for the columns past the last 16-column
// group, column x of rows y and y + 1; the SSSE3 entry takes the odd last
// row of those.
void interp_luma_hor_u8_to_s16_avx2(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int fi) {
  const int8_t* t = luma_filter_taps[fi];
  const __m256i t01 = byte_pair(t[0], t[1]), t23 = byte_pair(t[2], t[3]);
  const __m256i t45 = byte_pair(t[4], t[5]), t67 = byte_pair(t[6], t[7]);
  const __m256i sh0 = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  //
                                       0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i sh1 = _mm256_add_epi8(sh0, two), sh2 = _mm256_add_epi8(sh1, two), sh3 = _mm256_add_epi8(sh2, two);
  const __m256i bias = _mm256_set1_epi16(kInterpBias);
  auto filter = [&](const uint8_t* lane0, const uint8_t* lane1) {
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(loadu(lane0 - 3)), loadu(lane1 - 3), 1);
    const __m256i m0 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh0), t01);
    const __m256i m1 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh1), t23);
    const __m256i m2 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh2), t45);
    const __m256i m3 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh3), t67);
    // Partial sums stay within the final range, so wrapping adds are exact.
    return _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(m0, m1), _mm256_add_epi16(m2, m3)), bias);
  };
  int x = w & ~15;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + std::ptrdiff_t(y) * ss;
    for (int c = 0; c < x; c += 16) storeu256(at(dst, ds, c, y), filter(s + c, s + c + 8));
  }
  if (x == w) return;
  // A rest of at most 15 columns: 8 and then at most 8 more, two rows at a
  // time.
  for (; x < w; x += 8)
    for (int y = 0; y + 2 <= h; y += 2) {
      const __m256i v = filter(at(src, ss, x, y), at(src, ss, x, y + 1));
      store_s16_upto(at(dst, ds, x, y), _mm256_castsi256_si128(v), w - x);
      store_s16_upto(at(dst, ds, x, y + 1), _mm256_extracti128_si256(v, 1), w - x);
    }
  if (h & 1) {
    const int rest = w & 15;
    interp_luma_hor_u8_to_s16_ssse3(at(dst, ds, w - rest, h - 1), at(src, ss, w - rest, h - 1), ds, ss, rest, 1, fi);
  }
}

void interp_luma_ver_s16_to_s16_avx2(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  __m256i taps[4];
  luma_taps(fi, taps);
  vertical_filter<4>(
      src, ss, w, h, taps, -3, [&](int x, int y, Sum32 s) { storeu256(at(dst, ds, x, y), shift_pack<6>(s)); },
      [&](int x, int y, Sum32 s) { store_rows(at(dst, ds, x, y), ds, shift_pack<6>(s)); },
      [&](int x, int y, int rw, int rh) {
        interp_luma_ver_s16_to_s16_sse2(at(dst, ds, x, y), at(src, ss, x, y), ds, ss, rw, rh, fi);
      });
}

// Sixteen columns a store: the strips' order leaves no two of them to pack
// into one 32-byte store.
void interp_luma_ver_s16_to_u8_avx2(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi) {
  __m256i taps[4];
  luma_taps(fi, taps);
  const __m256i round = _mm256_set1_epi32(64 * kInterpBias + 2048);
  vertical_filter<4>(
      src, ss, w, h, taps, -3,
      [&](int x, int y, Sum32 s) {
        const __m256i v = round_pack12(s, round);
        storeu(at(dst, ds, x, y), _mm256_castsi256_si128(lane_order(_mm256_packus_epi16(v, v))));
      },
      [&](int x, int y, Sum32 s) { store_rows(at(dst, ds, x, y), ds, round_pack12(s, round)); },
      [&](int x, int y, int rw, int rh) {
        interp_luma_ver_s16_to_u8_sse2(at(dst, ds, x, y), at(src, ss, x, y), ds, ss, rw, rh, fi);
      });
}

void interp_chroma_ver_s16_to_s16_avx2(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int frac) {
  if (frac < 1 || frac > 7) return;
  const int8_t* t = chroma_filter_taps[frac];
  const __m256i taps[2] = {word_pair(t[0], t[1]), word_pair(t[2], t[3])};
  vertical_filter<2>(
      src, ss, w, h, taps, -1, [&](int x, int y, Sum32 s) { storeu256(at(dst, ds, x, y), shift_pack<6>(s)); },
      [&](int x, int y, Sum32 s) { store_rows(at(dst, ds, x, y), ds, shift_pack<6>(s)); },
      [&](int x, int y, int rw, int rh) {
        interp_chroma_ver_s16_to_s16_sse2(at(dst, ds, x, y), at(src, ss, x, y), ds, ss, rw, rh, frac);
      });
}

// As round_s16_to_u8_sse2: (v + 8192 + 32) >> 6 == ((v + 32) >> 6) + 128,
// the saturating add saturating only where the sample clips to 255.
inline __m256i round16(__m256i v) {
  const __m256i r32 = _mm256_set1_epi16(32), c128 = _mm256_set1_epi16(128);
  return _mm256_add_epi16(_mm256_srai_epi16(_mm256_adds_epi16(v, r32), 6), c128);
}

void round_s16_to_u8_avx2(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h) {
  const int wide = w & ~31;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < wide; x += 32) {
      const int16_t* s = src + std::ptrdiff_t(y) * ss + x;
      storeu256(dst + std::ptrdiff_t(y) * ds + x,
                lane_order(_mm256_packus_epi16(round16(loadu256(s)), round16(loadu256(s + 16)))));
    }
  if (wide < w) round_s16_to_u8_sse2(dst + wide, src + wide, ds, ss, w - wide, h);
}

// As average8 of the SSE2 entry: ((sat(a + b) + 64) >> 7) + 128.
inline __m256i average16(__m256i a, __m256i b) {
  const __m256i r64 = _mm256_set1_epi16(64), c128 = _mm256_set1_epi16(128);
  return _mm256_add_epi16(_mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(a, b), r64), 7), c128);
}

void average_s16_to_u8_avx2(uint8_t* dst, const int16_t* a, const int16_t* b, int ds, int sa, int sb, int w, int h) {
  const int wide = w & ~15;
  if (wide) {
    for (int y = 0; y < h; ++y) {
      const int16_t* pa = a + std::ptrdiff_t(y) * sa;
      const int16_t* pb = b + std::ptrdiff_t(y) * sb;
      uint8_t* d = dst + std::ptrdiff_t(y) * ds;
      int x = 0;
      for (; x + 32 <= wide; x += 32) {
        const __m256i lo = average16(loadu256(pa + x), loadu256(pb + x));
        const __m256i hi = average16(loadu256(pa + x + 16), loadu256(pb + x + 16));
        storeu256(d + x, lane_order(_mm256_packus_epi16(lo, hi)));
      }
      if (x < wide) {
        const __m256i v = average16(loadu256(pa + x), loadu256(pb + x));
        storeu(d + x, _mm256_castsi256_si128(lane_order(_mm256_packus_epi16(v, v))));
      }
    }
  }
  if (wide < w) average_s16_to_u8_sse2(dst + wide, a + wide, b + wide, ds, sa, sb, w - wide, h);
}

void average_u8_blocks_avx2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int ss, int w, int h) {
  const int wide = w & ~15;
  for (int y = 0; y < h; ++y) {
    const uint8_t* pa = a + std::ptrdiff_t(y) * ss;
    const uint8_t* pb = b + std::ptrdiff_t(y) * ss;
    uint8_t* d = dst + std::ptrdiff_t(y) * ds;
    int x = 0;
    for (; x + 32 <= wide; x += 32) storeu256(d + x, _mm256_avg_epu8(loadu256(pa + x), loadu256(pb + x)));
    if (x < wide) storeu(d + x, _mm_avg_epu8(loadu(pa + x), loadu(pb + x)));
  }
  if (wide < w) average_u8_blocks_sse2(dst + wide, a + wide, b + wide, ds, ss, w - wide, h);
}

}  // namespace

void upgrade_interpolation_kernels_avx2(InterpolationKernels* t) {
  t->luma_fullpel_to_s16 = luma_fullpel_to_s16_avx2;
  t->luma_hor_u8_to_s16 = interp_luma_hor_u8_to_s16_avx2;
  t->luma_ver_s16_to_s16 = interp_luma_ver_s16_to_s16_avx2;
  t->luma_ver_s16_to_u8 = interp_luma_ver_s16_to_u8_avx2;
  t->chroma_ver_s16_to_s16 = interp_chroma_ver_s16_to_s16_avx2;
  t->round_s16_to_u8 = round_s16_to_u8_avx2;
  t->average_s16_to_u8 = average_s16_to_u8_avx2;
  t->average_u8_blocks = average_u8_blocks_avx2;
}

}  // namespace zbhevc
