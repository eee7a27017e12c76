// The SAO kernels over vectors of byte lanes, written once for the 128-bit
// and the 256-bit files: each includes this header and instantiates the
// templates with its lane type.
//
// A row is walked in whole vectors; its last, partial vector is the one
// ending at the row's last sample, with the lanes already done masked off
// (the statistics) or computed twice to the same value (the filters, whose
// input and output never overlap). A row narrower than a vector goes
// through a copy, so no kernel reads or writes outside its rectangle and
// its neighbours.
//
// Statistics: per sample the edge category or the band is a byte lane;
// the samples of one category are selected by a compare, their count is
// gathered in byte lanes (emptied at least every 255 vectors) and the sums
// of the source and deblocked samples by _mm_sad_epu8 in 64-bit lanes.
// Filters: offsets are looked up by byte shuffles from tables of signed
// bytes, which hold every SAO offset of 8-bit video (at most 7 in
// magnitude), and added with signed saturation around 128, which is the
// clip to 0..255.
//
// Included only by per-instruction-set files. Everything here has internal
// linkage, so each file keeps its own copy compiled with its own flags.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/sao_kernels.h"

namespace zbhevc {
namespace {

struct Lanes128 {
  using V = __m128i;
  static constexpr int kLanes = 16;
  static V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V zero() { return _mm_setzero_si128(); }
  static V set1(int v) { return _mm_set1_epi8(char(v)); }
  static V iota() { return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
  static V eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static V gt(V a, V b) { return _mm_cmpgt_epi8(a, b); }
  static V add(V a, V b) { return _mm_add_epi8(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi8(a, b); }
  static V adds(V a, V b) { return _mm_adds_epi8(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V min(V a, V b) { return _mm_min_epu8(a, b); }
  static V max(V a, V b) { return _mm_max_epu8(a, b); }
  static V band(V a) { return _mm_and_si128(_mm_srli_epi16(a, 3), _mm_set1_epi8(31)); }
  static V sad(V a) { return _mm_sad_epu8(a, _mm_setzero_si128()); }
  static V add64(V a, V b) { return _mm_add_epi64(a, b); }
  static int64_t sum64(V v) { return _mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)); }
  static uint8_t hmin(V v) {
    v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
    return uint8_t(_mm_cvtsi128_si32(v));
  }
  static uint8_t hmax(V v) {
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
    return uint8_t(_mm_cvtsi128_si32(v));
  }
#if defined(__SSSE3__)
  static V table(const int8_t* t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)); }
  static V lookup(V table, V index) { return _mm_shuffle_epi8(table, index); }
#endif
};

#if defined(__AVX2__)
struct Lanes256 {
  using V = __m256i;
  static constexpr int kLanes = 32;
  static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V zero() { return _mm256_setzero_si256(); }
  static V set1(int v) { return _mm256_set1_epi8(char(v)); }
  static V iota() {
    return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                            25, 26, 27, 28, 29, 30, 31);
  }
  static V eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static V gt(V a, V b) { return _mm256_cmpgt_epi8(a, b); }
  static V add(V a, V b) { return _mm256_add_epi8(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi8(a, b); }
  static V adds(V a, V b) { return _mm256_adds_epi8(a, b); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V min(V a, V b) { return _mm256_min_epu8(a, b); }
  static V max(V a, V b) { return _mm256_max_epu8(a, b); }
  static V band(V a) { return _mm256_and_si256(_mm256_srli_epi16(a, 3), _mm256_set1_epi8(31)); }
  static V sad(V a) { return _mm256_sad_epu8(a, _mm256_setzero_si256()); }
  static V add64(V a, V b) { return _mm256_add_epi64(a, b); }
  static int64_t sum64(V v) {
    return Lanes128::sum64(_mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  static uint8_t hmin(V v) {
    return Lanes128::hmin(_mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  static uint8_t hmax(V v) {
    return Lanes128::hmax(_mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  // Both 128-bit lanes hold the 16 entries: the byte shuffle stays in its lane.
  static V table(const int8_t* t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
  }
  static V lookup(V table, V index) { return _mm256_shuffle_epi8(table, index); }
};
#endif

// Loads the n (< a vector) samples at p into the first lanes; the other
// lanes repeat p[0], so minima and maxima see only samples of the row.
template <class L>
typename L::V load_partial(const uint8_t* p, int n) {
  alignas(32) uint8_t t[L::kLanes];
  std::memset(t, p[0], sizeof(t));
  std::memcpy(t, p, size_t(n));
  return L::load(t);
}

template <class L>
void store_partial(uint8_t* p, typename L::V v, int n) {
  alignas(32) uint8_t t[L::kLanes];
  L::store(t, v);
  std::memcpy(p, t, size_t(n));
}

// Calls chunk(x, n, valid) for the vectors of one row x0..x1-1: n samples
// from x (n below a whole vector only for a row narrower than one), `valid`
// the lanes that are not yet done.
template <class L, typename Chunk>
void for_each_vector(int32_t x0, int32_t x1, Chunk&& chunk) {
  using V = typename L::V;
  constexpr int kL = L::kLanes;
  const int width = x1 - x0;
  if (width <= 0) return;
  if (width < kL) {
    chunk(x0, width, L::gt(L::set1(width), L::iota()));
    return;
  }
  const V all = L::set1(-1);
  int x = x0;
  for (; x + kL <= x1; x += kL) chunk(x, kL, all);
  if (x < x1) chunk(x1 - kL, kL, L::gt(L::iota(), L::set1(x - (x1 - kL) - 1)));
}

template <class L>
typename L::V load_n(const uint8_t* p, int n) {
  return n == L::kLanes ? L::load(p) : load_partial<L>(p, n);
}

// sign(c - a) + sign(c - b) in -2..2, from samples biased by -128 so that
// the signed compares order them as unsigned.
template <class L>
typename L::V edge_sign_sum(typename L::V cb, typename L::V ab, typename L::V bb) {
  return L::add(L::sub(L::gt(ab, cb), L::gt(cb, ab)), L::sub(L::gt(bb, cb), L::gt(cb, bb)));
}

// Byte counters of one category and its 64-bit sums of source and
// deblocked samples.
template <class L>
struct CategorySums {
  typename L::V count8 = L::zero(), count = L::zero(), source = L::zero(), deblocked = L::zero();
  void add(typename L::V mask, typename L::V o, typename L::V c) {
    count8 = L::sub(count8, mask);
    source = L::add64(source, L::sad(L::and_(o, mask)));
    deblocked = L::add64(deblocked, L::sad(L::and_(c, mask)));
  }
  void flush() {
    count = L::add64(count, L::sad(count8));
    count8 = L::zero();
  }
  void add_to(int32_t* n, int32_t* s) {
    flush();
    *n += int32_t(L::sum64(count));
    *s += int32_t(L::sum64(source) - L::sum64(deblocked));
  }
};

template <class L, int kClass>
void edge_stats_v(const uint8_t* const* rows, const uint8_t* source, int32_t stride, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1, int32_t counts[5], int32_t sums[5]) {
  using V = typename L::V;
  constexpr int kDx = kSaoNeighbourX[kClass], kDy = kSaoNeighbourY[kClass];
  if (x1 <= x0 || y1 <= y0) return;
  const V bias = L::set1(-128);
  // Categories 1..4 are edgeIdx 0, 1, 3, 4; category 0 is what remains of
  // all samples.
  CategorySums<L> cat[4], all;
  const int sign_sums[4] = {-2, -1, 1, 2};
  int pending = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* a = rows[y + kDy];
    const uint8_t* d = rows[y];
    const uint8_t* b = rows[y - kDy];
    const uint8_t* o = source + ptrdiff_t(y) * stride;
    for_each_vector<L>(x0, x1, [&](int x, int n, V valid) {
      const V c = load_n<L>(d + x, n), s = load_n<L>(o + x, n);
      const V cb = L::xor_(c, bias);
      // Lanes not to be counted get sign sum 0, which no category 1..4 has.
      const V e = L::and_(
          edge_sign_sum<L>(cb, L::xor_(load_n<L>(a + x + kDx, n), bias), L::xor_(load_n<L>(b + x - kDx, n), bias)),
          valid);
      for (int k = 0; k < 4; ++k) cat[k].add(L::eq(e, L::set1(sign_sums[k])), s, c);
      all.add(valid, s, c);
      if (++pending == 255) {
        for (auto& k : cat) k.flush();
        all.flush();
        pending = 0;
      }
    });
  }
  int32_t n[5] = {}, t[5] = {};
  all.add_to(&n[0], &t[0]);
  for (int k = 0; k < 4; ++k) {
    cat[k].add_to(&n[k + 1], &t[k + 1]);
    n[0] -= n[k + 1];
    t[0] -= t[k + 1];
  }
  for (int k = 0; k < 5; ++k) {
    counts[k] += n[k];
    sums[k] += t[k];
  }
}

// The histogram of bands with one 64-bit accumulator per band holding
// count * 2^32 + sum, and four sets of them so that runs of one band do
// not wait for each other's increments. Every sum is below 2^31 in
// magnitude (at most 255 per sample), so the two parts separate exactly.
inline void band_stats_histogram(const uint8_t* const* rows, const uint8_t* source, int32_t stride, int32_t x0,
                                 int32_t x1, int32_t y0, int32_t y1, int32_t counts[32], int32_t sums[32]) {
  constexpr int64_t kOne = int64_t(1) << 32;
  int64_t acc[4][32] = {};
  for (int y = y0; y < y1; ++y) {
    const uint8_t* d = rows[y];
    const uint8_t* o = source + ptrdiff_t(y) * stride;
    int x = x0;
    for (; x + 4 <= x1; x += 4)
      for (int j = 0; j < 4; ++j) acc[j][d[x + j] >> 3] += kOne + (o[x + j] - d[x + j]);
    for (; x < x1; ++x) acc[0][d[x] >> 3] += kOne + (o[x] - d[x]);
  }
  for (int k = 0; k < 32; ++k) {
    const int64_t t = acc[0][k] + acc[1][k] + acc[2][k] + acc[3][k];
    const int64_t n = (t + (kOne >> 1)) >> 32;
    counts[k] += int32_t(n);
    sums[k] += int32_t(t - n * kOne);
  }
}

// Bands gathered per pass over the rectangle.
inline constexpr int kBandsPerPass = 4;
// Beyond this many bands between the least and the greatest sample of a
// rectangle the passes cost more than the histogram (measured: a pass of
// 32 lanes costs about a sixth of the histogram, one of 16 lanes a third).
template <class L>
inline constexpr int kMaxVectorBands = L::kLanes == 32 ? 5 * kBandsPerPass : 3 * kBandsPerPass;

template <class L>
void band_stats_v(const uint8_t* const* rows, const uint8_t* source, int32_t stride, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1, int32_t counts[32], int32_t sums[32]) {
  using V = typename L::V;
  if (x1 <= x0 || y1 <= y0) return;
  V lo = L::set1(-1), hi = L::zero();
  for (int y = y0; y < y1; ++y)
    for_each_vector<L>(x0, x1, [&](int x, int n, V) {
      const V c = load_n<L>(rows[y] + x, n);
      lo = L::min(lo, c);
      hi = L::max(hi, c);
    });
  const int first = L::hmin(lo) >> 3, last = L::hmax(hi) >> 3;
  if (last - first + 1 > kMaxVectorBands<L>) {
    band_stats_histogram(rows, source, stride, x0, x1, y0, y1, counts, sums);
    return;
  }
  for (int k0 = first; k0 <= last; k0 += kBandsPerPass) {
    CategorySums<L> acc[kBandsPerPass];
    int pending = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* d = rows[y];
      const uint8_t* o = source + ptrdiff_t(y) * stride;
      for_each_vector<L>(x0, x1, [&](int x, int n, V valid) {
        const V c = load_n<L>(d + x, n);
        // Lanes outside the rectangle get band 32, which no pass gathers.
        const V band = L::or_(L::band(c), L::andnot(valid, L::set1(32)));
        const V s = load_n<L>(o + x, n);
        for (int j = 0; j < kBandsPerPass; ++j) acc[j].add(L::eq(band, L::set1(k0 + j)), s, c);
        if (++pending == 255) {
          for (auto& a : acc) a.flush();
          pending = 0;
        }
      });
    }
    for (int j = 0; j < kBandsPerPass && k0 + j < 32; ++j) acc[j].add_to(&counts[k0 + j], &sums[k0 + j]);
  }
}

#if defined(__SSSE3__)
// c + offset, clipped to 0..255, with `cb` = c - 128.
template <class L>
typename L::V add_offset(typename L::V cb, typename L::V offset) {
  const typename L::V bias = L::set1(-128);
  return L::xor_(L::adds(cb, offset), bias);
}

template <class L>
void store_n(uint8_t* p, typename L::V v, int n) {
  if (n == L::kLanes)
    L::store(p, v);
  else
    store_partial<L>(p, v, n);
}

template <class L, int kClass>
void edge_filter_v(uint8_t* const* out, const uint8_t* const* in, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                   const int32_t table[5]) {
  using V = typename L::V;
  constexpr int kDx = kSaoNeighbourX[kClass], kDy = kSaoNeighbourY[kClass];
  // Indexed by sign(c - a) + sign(c - b) + 2 = edgeIdx.
  int8_t offsets[16] = {};
  for (int e = 0; e < 5; ++e) offsets[e] = int8_t(table[kSaoEdgeCategory[e]]);
  const V lut = L::table(offsets), two = L::set1(2), bias = L::set1(-128);
  for (int y = y0; y < y1; ++y) {
    const uint8_t* a = in[y + kDy];
    const uint8_t* row = in[y];
    const uint8_t* b = in[y - kDy];
    uint8_t* dst = out[y];
    for_each_vector<L>(x0, x1, [&](int x, int n, V) {
      const V cb = L::xor_(load_n<L>(row + x, n), bias);
      const V e =
          edge_sign_sum<L>(cb, L::xor_(load_n<L>(a + x + kDx, n), bias), L::xor_(load_n<L>(b + x - kDx, n), bias));
      store_n<L>(dst + x, add_offset<L>(cb, L::lookup(lut, L::add(e, two))), n);
    });
  }
}

template <class L>
void band_filter_v(uint8_t* const* out, const uint8_t* const* in, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                   const int32_t table[32]) {
  using V = typename L::V;
  int8_t offsets[32];
  for (int k = 0; k < 32; ++k) offsets[k] = int8_t(table[k]);
  // The byte shuffle uses the low four bits of the band; bands 16..31 take
  // the second table.
  const V low = L::table(offsets), high = L::table(offsets + 16), fifteen = L::set1(15), bias = L::set1(-128);
  for (int y = y0; y < y1; ++y) {
    const uint8_t* src = in[y];
    uint8_t* dst = out[y];
    for_each_vector<L>(x0, x1, [&](int x, int n, V) {
      const V c = load_n<L>(src + x, n);
      const V band = L::band(c);
      const V upper = L::gt(band, fifteen);
      const V offset = L::or_(L::and_(upper, L::lookup(high, band)), L::andnot(upper, L::lookup(low, band)));
      store_n<L>(dst + x, add_offset<L>(L::xor_(c, bias), offset), n);
    });
  }
}
#endif

}  // namespace
}  // namespace zbhevc
