// Forward and inverse transforms, quantisers and dequantisers with AVX2.
// 16x16 and 32x32 blocks: the column passes of transform_sse2.h over 16
// columns at once. The 16-bit interleaves and packs work within 128-bit
// lanes, so a 32-bit sum vector's `lo` holds columns 0-3 and 8-11 and its
// `hi` columns 4-7 and 12-15, and packing them back restores the column
// order; the block transposes go 16x16 at a time. 8x8 and 4x4 blocks stay in
// registers from load to store (see their sections).
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "kernels/forward_transform.h"
#include "kernels/inverse_transform.h"
#include "kernels/transform_sse2.h"

namespace zbhevc {

namespace {

struct W32 {
  __m256i lo, hi;
};

inline __m256i loadu256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void storeu256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

inline W32 madd_pair(__m256i x, __m256i y, int a, int b) {
  const __m256i k = _mm256_set1_epi32(pack_pair(a, b));
  return {_mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), k), _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), k)};
}
inline W32 add(W32 a, W32 b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
inline W32 sub(W32 a, W32 b) { return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)}; }

// sat16((x + 2^(s-1)) >> s), arithmetic shift.
template <int S>
inline __m256i round_pack(W32 v) {
  const __m256i r = _mm256_set1_epi32(1 << (S - 1));
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(v.lo, r), S),
                            _mm256_srai_epi32(_mm256_add_epi32(v.hi, r), S));
}

template <int P, typename Table>
inline W32 dot_pairs(const W32* u, const Table& k, int index) {
  const __m256i k0 = _mm256_set1_epi32(k[0][index][0]);
  W32 acc{_mm256_madd_epi16(u[0].lo, k0), _mm256_madd_epi16(u[0].hi, k0)};
  for (int p = 1; p < P; ++p) {
    const __m256i kp = _mm256_set1_epi32(k[p][index][0]);
    acc.lo = _mm256_add_epi32(acc.lo, _mm256_madd_epi16(u[p].lo, kp));
    acc.hi = _mm256_add_epi32(acc.hi, _mm256_madd_epi16(u[p].hi, kp));
  }
  return acc;
}

// acc[j] = dot_pairs<P>(u, k, index + j) for j < G, the pairs outermost so
// that each load of u[p] serves all G sums.
template <int P, int G, typename Table>
inline void dot_pairs_group(const W32* u, const Table& k, int index, W32* acc) {
  for (int j = 0; j < G; ++j) {
    const __m256i k0 = _mm256_set1_epi32(k[0][index + j][0]);
    acc[j] = {_mm256_madd_epi16(u[0].lo, k0), _mm256_madd_epi16(u[0].hi, k0)};
  }
  for (int p = 1; p < P; ++p)
    for (int j = 0; j < G; ++j) {
      const __m256i kp = _mm256_set1_epi32(k[p][index + j][0]);
      acc[j].lo = _mm256_add_epi32(acc[j].lo, _mm256_madd_epi16(u[p].lo, kp));
      acc[j].hi = _mm256_add_epi32(acc[j].hi, _mm256_madd_epi16(u[p].hi, kp));
    }
}

inline W32 interleave(__m256i a, __m256i b) { return {_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b)}; }

// dst = transpose of the 16x16 block whose row i is row(i) (dst stride in
// elements): unpacks of 16-, 32- and 64-bit elements within the lanes, then
// the lane halves of each output row put together.
template <typename Row>
inline void transpose16(Row row, int16_t* dst, int ds) {
  __m256i r[16], a[16];
  for (int i = 0; i < 16; ++i) r[i] = row(i);
  for (int i = 0; i < 16; i += 2) {
    a[i] = _mm256_unpacklo_epi16(r[i], r[i + 1]);  // columns 0-3 | 8-11 of rows i, i + 1
    a[i + 1] = _mm256_unpackhi_epi16(r[i], r[i + 1]);
  }
  for (int j = 0; j < 16; j += 4) {  // r[j + m]: columns 2m, 2m + 1 | 8 + 2m, 9 + 2m of rows j..j+3
    r[j] = _mm256_unpacklo_epi32(a[j], a[j + 2]);
    r[j + 1] = _mm256_unpackhi_epi32(a[j], a[j + 2]);
    r[j + 2] = _mm256_unpacklo_epi32(a[j + 1], a[j + 3]);
    r[j + 3] = _mm256_unpackhi_epi32(a[j + 1], a[j + 3]);
  }
  for (int h = 0; h < 2; ++h)  // a[2m + odd + 8h]: column 2m + odd | 8 + 2m + odd of rows 8h..8h+7
    for (int m = 0; m < 4; ++m) {
      a[2 * m + 8 * h] = _mm256_unpacklo_epi64(r[8 * h + m], r[8 * h + 4 + m]);
      a[2 * m + 1 + 8 * h] = _mm256_unpackhi_epi64(r[8 * h + m], r[8 * h + 4 + m]);
    }
  for (int c = 0; c < 8; ++c) {
    storeu256(dst + c * ds, _mm256_permute2x128_si256(a[c], a[c + 8], 0x20));
    storeu256(dst + (c + 8) * ds, _mm256_permute2x128_si256(a[c], a[c + 8], 0x31));
  }
}

// dst (N x N, stride N) = transpose of src (N x N, stride N), N = 16 or 32.
template <int N>
inline void transpose_block16(const int16_t* src, int16_t* dst) {
  for (int by = 0; by < N; by += 16)
    for (int bx = 0; bx < N; bx += 16)
      transpose16([&](int i) { return loadu256(src + (by + i) * N + bx); }, dst + bx * N + by, N);
}

// As forward_dct_folded of transform_sse2.h, handing frequency k's sums to
// emit(k, sums) as they are formed. The first Folds levels fold the inputs
// in 16 bits and the level below them multiplies its inputs directly in
// consecutive pairs, so the sums are exact whenever 2^Folds times the
// largest input magnitude stays within 16 bits.
template <int N, int Folds = 5, typename Emit>
inline void forward_dct_folded(const __m256i* in, Emit emit) {
  if constexpr (N == 2) {
    emit(0, madd_pair(in[0], in[1], 64, 64));
    emit(1, madd_pair(in[0], in[1], 64, -64));
  } else if constexpr (Folds == 0) {
    W32 u[N / 2];
    for (int p = 0; p < N / 2; ++p) u[p] = interleave(in[2 * p], in[2 * p + 1]);
    for (int k = 0; k < N; ++k) emit(k, dot_pairs<N / 2>(u, kPairs<N>.direct, k));
  } else {
    __m256i e[N / 2], o[N / 2];
    for (int x = 0; x < N / 2; ++x) {
      e[x] = _mm256_add_epi16(in[x], in[N - 1 - x]);
      o[x] = _mm256_sub_epi16(in[x], in[N - 1 - x]);
    }
    W32 u[N / 4];
    for (int p = 0; p < N / 4; ++p) u[p] = interleave(o[2 * p], o[2 * p + 1]);
    for (int i = 0; i < N / 2; ++i) emit(2 * i + 1, dot_pairs<N / 4>(u, kPairs<N>.fwd_odd, i));
    forward_dct_folded<N / 2, Folds - 1>(e, [&emit](int k, W32 v) { emit(2 * k, v); });
  }
}

// As inverse_dct of transform_sse2.h, for inputs of which only the first K
// (in[v * step], v < K) may be nonzero; the others are neither read nor
// multiplied, which leaves every sum unchanged.
template <int N, int K = N>
inline void inverse_dct(const __m256i* in, int step, W32* out) {
  const __m256i zero = _mm256_setzero_si256();
  if constexpr (N == 2) {
    const __m256i b = K >= 2 ? in[step] : zero;
    out[0] = madd_pair(in[0], b, 64, 64);
    out[1] = madd_pair(in[0], b, 64, -64);
  } else {
    W32 even[N / 2], u[N / 4];
    inverse_dct<N / 2, (K + 1) / 2>(in, 2 * step, even);
    // Odd pairs (1 + 4p, 3 + 4p) with a possibly nonzero member.
    constexpr int kPairCount = K <= 1 ? 0 : std::min((K - 2) / 4 + 1, N / 4);
    for (int p = 0; p < kPairCount; ++p)
      u[p] = interleave(in[(1 + 4 * p) * step], 3 + 4 * p < K ? in[(3 + 4 * p) * step] : zero);
    for (int y = 0; y < N / 2; ++y) {
      if constexpr (kPairCount == 0) {
        out[y] = out[N - 1 - y] = even[y];
      } else {
        const W32 odd = dot_pairs<kPairCount>(u, kPairs<N>.inv_odd, y);
        out[y] = add(even[y], odd);
        out[N - 1 - y] = sub(even[y], odd);
      }
    }
  }
}

// As forward_dct_exact of transform_sse2.h, rounded and stored as it goes:
// row v of `out` (stride N) = sat16(R(sum over y of T_N[v][y] * in[y], S)).
// For 32x32 the interleaved inputs do not fit in registers, and four
// frequencies a step share each load of them (measured best; 16x16 is best
// one at a time).
template <int N, bool Mirrored, int S>
inline void forward_dct_exact(const __m256i* in, int16_t* out) {
  W32 u[N / 2];
  for (int p = 0; p < N / 2; ++p)
    u[p] = Mirrored ? interleave(in[p], in[N - 1 - p]) : interleave(in[2 * p], in[2 * p + 1]);
  constexpr int kGroup = N == 32 ? 4 : 1;
  for (int v = 0; v < N; v += kGroup) {
    W32 acc[kGroup];
    dot_pairs_group<N / 2, kGroup>(u, Mirrored ? kPairs<N>.mirror : kPairs<N>.direct, v, acc);
    for (int j = 0; j < kGroup; ++j) storeu256(out + (v + j) * N, round_pack<S>(acc[j]));
  }
}

// Forward

template <int N, int S1>
void stage1_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t ss, int32_t ps) {
  alignas(32) int16_t rt[N * N];
  // rt row x: lanes y, the residual formed as the transpose loads it.
  for (int by = 0; by < N; by += 16)
    for (int bx = 0; bx < N; bx += 16)
      transpose16(
          [&](int i) {
            const int y = by + i;
            return _mm256_sub_epi16(_mm256_cvtepu8_epi16(loadu(src + y * ss + bx)),
                                    _mm256_cvtepu8_epi16(loadu(pred + y * ps + bx)));
          },
          rt + bx * N + by, N);
  for (int j = 0; j < N; j += 16) {
    __m256i in[N];
    for (int x = 0; x < N; ++x) in[x] = loadu256(rt + x * N + j);
    forward_dct_folded<N>(in, [&](int k, W32 v) { storeu256(out + k * N + j, round_pack<S1>(v)); });
  }
}

// Whether every lane of `in` (n vectors) has a magnitude of at most
// `bound`; |-32768| counts as 32768.
inline bool magnitudes_within(const __m256i* in, int n, int bound) {
  __m256i m = _mm256_abs_epi16(in[0]);
  for (int i = 1; i < n; ++i) m = _mm256_max_epu16(m, _mm256_abs_epi16(in[i]));
  const __m256i over = _mm256_subs_epu16(m, _mm256_set1_epi16(int16_t(bound)));
  return _mm256_testz_si256(over, over);
}

// First-stage rows of residuals mostly stay far inside 16 bits, so each
// 16-column group takes the deepest of a few 16-bit folding depths that its
// largest magnitude allows (each fold halves the multiplies of the level
// below it), and only groups near the full range take the exact 32-bit sums.
template <int N, int S2, bool Mirrored>
void stage2_avx2(const int16_t* t, int16_t* coef) {
  constexpr int kLevels = N == 32 ? 4 : 3;  // folds down to pairs
  alignas(32) int16_t tt[N * N];
  transpose_block16<N>(t, tt);  // tt row y: lanes u
  for (int j = 0; j < N; j += 16) {
    __m256i in[N];
    for (int y = 0; y < N; ++y) in[y] = loadu256(tt + y * N + j);
    auto store = [&](int v, W32 sums) { storeu256(coef + v * N + j, round_pack<S2>(sums)); };
    if (magnitudes_within(in, N, 32767 >> kLevels))
      forward_dct_folded<N, kLevels>(in, store);
    else if (N == 32 && magnitudes_within(in, N, 32767 >> 2))
      forward_dct_folded<N, 2>(in, store);
    else if (magnitudes_within(in, N, 32767 >> 1))
      forward_dct_folded<N, 1>(in, store);
    else
      forward_dct_exact<N, Mirrored, S2>(in, coef + j);
  }
}

// 16 levels of the dead-zone quantiser of forward_transform_ssse3.cpp: the
// magnitude as unsigned 16 bits times the unsigned factor, in 32 bits.
inline __m256i quant16(__m256i c, __m256i q, __m256i off, __m128i qb, __m256i* sum) {
  const __m256i a = _mm256_abs_epi16(c);
  const __m256i lo = _mm256_mullo_epi16(a, q), hi = _mm256_mulhi_epu16(a, q);
  const __m256i m0 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), off), qb);
  const __m256i m1 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), off), qb);
  *sum = _mm256_add_epi32(*sum, _mm256_add_epi32(m0, m1));
  return _mm256_sign_epi16(_mm256_packs_epi32(m0, m1), c);
}

// Sixteen levels a step: a 16-wide row, two 8-wide rows or the whole 4x4
// block, the coefficient block being contiguous.
template <int N>
int32_t quant_avx2(int16_t* coef, int16_t* out, const int16_t* qm, int32_t os, uint32_t qbits, int32_t offset) {
  const __m256i off = _mm256_set1_epi32(offset);
  const __m128i qb = _mm_cvtsi32_si128(int(qbits));
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < N * N; i += 16) {
    const __m256i l = quant16(loadu256(coef + i), loadu256(qm + i), off, qb, &sum);
    storeu256(coef + i, l);
    int16_t* o = out + (i / N) * os + i % N;
    if constexpr (N >= 16) {
      storeu256(o, l);
    } else {
      const __m128i lo = _mm256_castsi256_si128(l), hi = _mm256_extracti128_si256(l, 1);
      if constexpr (N == 8) {
        storeu(o, lo);
        storeu(o + os, hi);
      } else {
        storel(o, lo);
        storel(o + os, _mm_unpackhi_epi64(lo, lo));
        storel(o + 2 * os, hi);
        storel(o + 3 * os, _mm_unpackhi_epi64(hi, hi));
      }
    }
  }
  return int32_t(hsum_epi32(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1))));
}

// Inverse

// out row y = sat16(R(sum over v of T[v][y] * in row v, S)), 16 columns at a
// time, for a block whose rows from K on are zero; its 16-column groups from
// `groups` on are zero too, and so is their output.
template <int N, int S, int K>
void column_pass(const int16_t* in, int16_t* out, int groups) {
  for (int j = 0; j < N; j += 16) {
    if (j >= 16 * groups) {
      for (int y = 0; y < N; ++y) storeu256(out + y * N + j, _mm256_setzero_si256());
      continue;
    }
    __m256i rows[K];
    W32 acc[N];
    for (int v = 0; v < K; ++v) rows[v] = loadu256(in + v * N + j);
    inverse_dct<N, K>(rows, 1, acc);
    for (int y = 0; y < N; ++y) storeu256(out + y * N + j, round_pack<S>(acc[y]));
  }
}

// Dequantised blocks are mostly zero outside a small top-left corner. Only
// rows and columns below the extents, rounded up to 4, 8, 16 or N, take part
// in the passes.
struct Extents {
  int rows, columns;
};

inline int round_extent(int n, int size) { return n <= 4 ? 4 : n <= 8 ? 8 : n <= 16 ? 16 : size; }

template <int N>
Extents coefficient_extents(const int16_t* coef) {
  auto row_or = [coef](int v) {
    __m256i r = loadu256(coef + v * N);
    if constexpr (N == 32) r = _mm256_or_si256(r, loadu256(coef + v * N + 16));
    return r;
  };
  int rows = N;
  while (rows > 1) {
    const __m256i r = row_or(rows - 1);
    if (!_mm256_testz_si256(r, r)) break;
    --rows;
  }
  __m256i any[N / 16] = {};
  for (int v = 0; v < rows; ++v)
    for (int g = 0; g < N / 16; ++g) any[g] = _mm256_or_si256(any[g], loadu256(coef + v * N + 16 * g));
  int columns = 1;
  for (int g = N / 16 - 1; g >= 0; --g) {
    const uint32_t nonzero = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(any[g], _mm256_setzero_si256())));
    if (nonzero) {
      columns = 16 * g + (31 - __builtin_clz(nonzero)) / 2 + 1;
      break;
    }
  }
  return {round_extent(rows, N), round_extent(columns, N)};
}

template <int N, int S, int K>
void column_pass_from(const int16_t* in, int16_t* out, int extent, int groups) {
  if constexpr (K < N) {
    if (extent > K) return column_pass_from<N, S, (K == 4 ? 8 : K == 8 ? 16 : N)>(in, out, extent, groups);
  }
  column_pass<N, S, K>(in, out, groups);
}

// Pair p of the first eight rows of T_N as the 32-bit lanes of the vectors
// that a row of the first pass multiplies: vector q of a 16-column group h =
// q / 2 holds columns 16h + {0-3, 8-11} for even q and 16h + {4-7, 12-15} for
// odd q, the order a 32-to-16-bit pack of the two restores.
template <int N>
struct RowPairTable {
  alignas(32) int32_t k[4][N / 8][8] = {};
  constexpr RowPairTable() {
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < N / 8; ++q)
        for (int l = 0; l < 8; ++l) {
          const int x = 16 * (q / 2) + 4 * (q % 2) + 8 * (l / 4) + l % 4;
          k[p][q][l] = pack_pair(dct_coef(N, 2 * p, x), dct_coef(N, 2 * p + 1, x));
        }
  }
};
template <int N>
inline constexpr RowPairTable<N> kRowPairs{};

// The second pass of a block whose first-pass rows `g` (stride N) are zero
// from column 2P on, added to the prediction: each row's residual is the
// sum over its P column pairs of the pair, broadcast, times the matching
// rows of T, so the block needs no transposes.
template <int N, int P>
void row_pass_add(const int16_t* g, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  const auto& k = kRowPairs<N>.k;
  for (int y = 0; y < N; ++y) {
    __m256i pairs[P];
    for (int p = 0; p < P; ++p) {
      int32_t v;
      std::memcpy(&v, g + y * N + 2 * p, sizeof(v));
      pairs[p] = _mm256_set1_epi32(v);
    }
    __m256i r[N / 16];  // residual columns 16h..16h+15 of row y
    for (int h = 0; h < N / 16; ++h) {
      __m256i half[2];
      for (int i = 0; i < 2; ++i) {
        const int q = 2 * h + i;
        half[i] = _mm256_madd_epi16(pairs[0], _mm256_load_si256(reinterpret_cast<const __m256i*>(k[0][q])));
        for (int p = 1; p < P; ++p)
          half[i] = _mm256_add_epi32(
              half[i], _mm256_madd_epi16(pairs[p], _mm256_load_si256(reinterpret_cast<const __m256i*>(k[p][q]))));
      }
      r[h] = round_pack<12>(W32{half[0], half[1]});
    }
    const uint8_t* p = pred + y * ps;
    uint8_t* out = rec + y * rs;
    const __m256i s0 = _mm256_adds_epi16(_mm256_cvtepu8_epi16(loadu(p)), r[0]);
    if constexpr (N == 16) {
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s0), 0x08);
      storeu(out, _mm256_castsi256_si128(packed));
    } else {
      const __m256i s1 = _mm256_adds_epi16(_mm256_cvtepu8_epi16(loadu(p + 16)), r[1]);
      storeu256(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), 0xD8));
    }
  }
}

template <int N>
void inverse_nxn_avx2(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  alignas(32) int16_t a[N * N], b[N * N];
  const Extents e = coefficient_extents<N>(coef);
  if (e.columns <= 8) {
    // a row y: lanes u, zero from e.columns on.
    column_pass_from<N, 7, 4>(coef, a, e.rows, 1);
    if (e.columns <= 4)
      row_pass_add<N, 2>(a, pred, rec, ps, rs);
    else
      row_pass_add<N, 4>(a, pred, rec, ps, rs);
    return;
  }
  // a row y: lanes u (clipped to 16 bits, as a decoder does); its columns
  // from e.columns on are zero, and so are the rows of b.
  column_pass_from<N, 7, 4>(coef, a, e.rows, (e.columns + 15) / 16);
  transpose_block16<N>(a, b);                           // b row u: lanes y
  column_pass_from<N, 12, 4>(b, a, e.columns, N / 16);  // a row x: lanes y
  transpose_block16<N>(a, b);                           // b row y: lanes x
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 16) {
      const __m256i p = _mm256_cvtepu8_epi16(loadu(pred + y * ps + x));
      const __m256i s = _mm256_adds_epi16(p, loadu256(b + y * N + x));
      // packus works per lane: lane 0 ends in bytes 0-7, lane 1 in 16-23.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s, s), 0x08);
      storeu(rec + y * rs + x, _mm256_castsi256_si128(packed));
    }
}

// 8x8 blocks, two 8-lane rows a register. Most passes take the dot product
// of every row of a block with each basis function: once the block's 32-bit
// elements (its 16-bit column pairs) are transposed so that a register holds
// element p of every row, one multiply-add per pair serves eight rows. The
// rows travel as [row i | row i + 4], the layout that a pack of the results
// for rows i and i + 4 restores.

using Rows8 = __m256i[4];

inline __m256i join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// rows[i] = [row i | row i + 4]; pairs[p] lane y = 32-bit element p of row y.
inline void element_pairs8(const Rows8 rows, Rows8 pairs) {
  const __m256i a = _mm256_unpacklo_epi32(rows[0], rows[1]), b = _mm256_unpackhi_epi32(rows[0], rows[1]);
  const __m256i c = _mm256_unpacklo_epi32(rows[2], rows[3]), d = _mm256_unpackhi_epi32(rows[2], rows[3]);
  pairs[0] = _mm256_unpacklo_epi64(a, c);
  pairs[1] = _mm256_unpackhi_epi64(a, c);
  pairs[2] = _mm256_unpacklo_epi64(b, d);
  pairs[3] = _mm256_unpackhi_epi64(b, d);
}

// out[j] lane y = sum over i of M(j, i) * (entry i of the row y behind
// `pairs`), exact in 32 bits.
template <typename M>
inline void dot8(const Rows8 pairs, __m256i out[8], M m) {
  for (int j = 0; j < 8; ++j) {
    __m256i acc = _mm256_madd_epi16(pairs[0], _mm256_set1_epi32(pack_pair(m(j, 0), m(j, 1))));
    for (int p = 1; p < 4; ++p)
      acc = _mm256_add_epi32(acc,
                             _mm256_madd_epi16(pairs[p], _mm256_set1_epi32(pack_pair(m(j, 2 * p), m(j, 2 * p + 1)))));
    out[j] = acc;
  }
}

// sat16(R(x, S)) of the 32-bit sums of rows j and k (lanes 0-3 | 4-7) as
// [row j | row k].
template <int S>
inline __m256i round_rows(__m256i j, __m256i k) {
  const __m256i r = _mm256_set1_epi32(1 << (S - 1));
  const __m256i packed =
      _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(j, r), S), _mm256_srai_epi32(_mm256_add_epi32(k, r), S));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

template <int S>
inline void store_rows8(int16_t* out, const __m256i sums[8]) {
  for (int j = 0; j < 8; j += 2) storeu256(out + 8 * j, round_rows<S>(sums[j], sums[j + 1]));
}

inline __m256i residual_rows(const uint8_t* src, const uint8_t* pred, int32_t ss, int32_t ps, int i) {
  const __m128i s = _mm_unpacklo_epi64(loadl(src + i * ss), loadl(src + (i + 4) * ss));
  const __m128i p = _mm_unpacklo_epi64(loadl(pred + i * ps), loadl(pred + (i + 4) * ps));
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(s), _mm256_cvtepu8_epi16(p));
}

inline __m256i pair_of(int a, int b) { return _mm256_set1_epi32(pack_pair(a, b)); }

// The 8-point transform of each row of rows[i] = [row i | row i + 4],
// stored as store_rows8 does: the rows folded to [E0..E3, O0..O3], E[x] =
// r[x] + r[7-x] and O[x] = r[x] - r[7-x], which the caller guarantees stay
// within 16 bits; the even frequencies need only E, the odd ones only O.
template <int S>
inline void folded_dct8(const Rows8 rows, int16_t* out) {
  const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                           14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  Rows8 folded, pairs;
  for (int i = 0; i < 4; ++i) {
    const __m256i m = _mm256_shuffle_epi8(rows[i], reverse);
    folded[i] = _mm256_unpacklo_epi64(_mm256_add_epi16(rows[i], m), _mm256_sub_epi16(rows[i], m));
  }
  element_pairs8(folded, pairs);  // (E0, E1), (E2, E3), (O0, O1), (O2, O3)
  __m256i sums[8];                // sums[k] lane y: frequency k of row y
  for (int k = 0; k < 8; ++k) {
    const int p = k & 1 ? 2 : 0;
    sums[k] = _mm256_add_epi32(_mm256_madd_epi16(pairs[p], pair_of(dct_coef(8, k, 0), dct_coef(8, k, 1))),
                               _mm256_madd_epi16(pairs[p + 1], pair_of(dct_coef(8, k, 2), dct_coef(8, k, 3))));
  }
  store_rows8<S>(out, sums);
}

// 8-bit residuals fold within 16 bits.
void stage1_8x8_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t ss, int32_t ps) {
  Rows8 rows;
  for (int i = 0; i < 4; ++i) rows[i] = residual_rows(src, pred, ss, ps, i);
  folded_dct8<2>(rows, out);
}

// Folded where the block's magnitudes allow it, as most do (see
// stage2_avx2), else as exact 32-bit sums of all eight products.
void stage2_8x8_avx2(const int16_t* t, int16_t* coef) {
  Rows8 rows, pairs;
  for (int i = 0; i < 4; ++i) rows[i] = join(loadu(t + 8 * i), loadu(t + 8 * (i + 4)));
  if (magnitudes_within(rows, 4, 32767 >> 1)) return folded_dct8<9>(rows, coef);
  element_pairs8(rows, pairs);
  __m256i sums[8];  // sums[v] lane u: vertical frequency v of first-stage row u
  dot8(pairs, sums, [](int v, int y) { return dct_coef(8, v, y); });
  store_rows8<9>(coef, sums);
}

// Rows y, y + 1 of the transpose of the block held as [row i | row i + 4].
inline void transpose8(const Rows8 rows, Rows8 out) {
  const __m256i b0 = _mm256_unpacklo_epi16(rows[0], rows[1]), b1 = _mm256_unpackhi_epi16(rows[0], rows[1]);
  const __m256i b2 = _mm256_unpacklo_epi16(rows[2], rows[3]), b3 = _mm256_unpackhi_epi16(rows[2], rows[3]);
  out[0] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(b0, b2), 0xD8);
  out[1] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(b0, b2), 0xD8);
  out[2] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(b1, b3), 0xD8);
  out[3] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(b1, b3), 0xD8);
}

// sums[j] = sum over v of T[v][j] * x[v] for j = 0..7, from the frequency
// pairs (0, 2), (4, 6) in even and (1, 3), (5, 7) in odd: an even part E and
// an odd part O for j < 4 give E + O at j and E - O at 7 - j.
inline void inverse_butterfly8(const __m256i even[2], const __m256i odd[2], __m256i sums[8]) {
  for (int j = 0; j < 4; ++j) {
    const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(even[0], pair_of(dct_coef(8, 0, j), dct_coef(8, 2, j))),
                                       _mm256_madd_epi16(even[1], pair_of(dct_coef(8, 4, j), dct_coef(8, 6, j))));
    const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(odd[0], pair_of(dct_coef(8, 1, j), dct_coef(8, 3, j))),
                                       _mm256_madd_epi16(odd[1], pair_of(dct_coef(8, 5, j), dct_coef(8, 7, j))));
    sums[j] = _mm256_add_epi32(e, o);
    sums[7 - j] = _mm256_sub_epi32(e, o);
  }
}

// Coefficient rows a and b interleaved, columns 0-3 | 4-7.
inline __m256i interleave_rows(const int16_t* coef, int a, int b) {
  const __m256i x = _mm256_broadcastsi128_si256(loadu(coef + 8 * a));
  const __m256i y = _mm256_broadcastsi128_si256(loadu(coef + 8 * b));
  return _mm256_blend_epi32(_mm256_unpacklo_epi16(x, y), _mm256_unpackhi_epi16(x, y), 0xF0);
}

void inverse_8x8_avx2(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  // First pass, along the columns: sums[y] lane u.
  const __m256i even[2] = {interleave_rows(coef, 0, 2), interleave_rows(coef, 4, 6)};
  const __m256i odd[2] = {interleave_rows(coef, 1, 3), interleave_rows(coef, 5, 7)};
  __m256i sums[8];
  inverse_butterfly8(even, odd, sums);
  // g rows clipped to 16 bits, as a decoder does, their columns reordered
  // to 0, 2, 4, 6, 1, 3, 5, 7 so that the 32-bit elements are the pairs the
  // second pass multiplies.
  const __m256i reorder = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                           0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  Rows8 g, pairs;
  for (int i = 0; i < 4; ++i) g[i] = _mm256_shuffle_epi8(round_rows<7>(sums[i], sums[i + 4]), reorder);
  // Second pass, along the rows of g: sums[x] lane y, the residual transposed.
  element_pairs8(g, pairs);
  inverse_butterfly8(pairs, pairs + 2, sums);
  Rows8 rt, r;
  for (int i = 0; i < 4; ++i) rt[i] = round_rows<12>(sums[i], sums[i + 4]);
  transpose8(rt, r);  // r[i] = [residual row 2i | row 2i + 1]
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = pred + 2 * i * ps;
    const __m256i pw = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(loadl(p), loadl(p + ps)));
    const __m256i v = _mm256_adds_epi16(pw, r[i]);
    const __m256i b = _mm256_packus_epi16(v, v);  // lane 0: row 2i, lane 1: row 2i + 1
    storel(rec + 2 * i * rs, _mm256_castsi256_si128(b));
    storel(rec + (2 * i + 1) * rs, _mm256_extracti128_si256(b, 1));
  }
}

// 4x4 blocks, the whole block in one register. Each stage is a dot product
// of every row with the basis functions: the rows' first 32-bit elements
// (columns 0, 1) side by side and their second ones (columns 2, 3) side by
// side, both in each lane, multiplied by two functions at once, one a lane.

inline __m128i rows4(const uint8_t* p, int32_t stride) {
  uint32_t r[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&r[i], p + i * stride, 4);
  return _mm_setr_epi32(int(r[0]), int(r[1]), int(r[2]), int(r[3]));
}

// [sum over i of M(j, i) * row y entry i for y = 0..3 | the same for k].
template <typename M>
inline __m256i dot4(__m256i first, __m256i second, int j, int k, M m) {
  const __m256i c01 =
      _mm256_setr_epi32(pack_pair(m(j, 0), m(j, 1)), pack_pair(m(j, 0), m(j, 1)), pack_pair(m(j, 0), m(j, 1)),
                        pack_pair(m(j, 0), m(j, 1)), pack_pair(m(k, 0), m(k, 1)), pack_pair(m(k, 0), m(k, 1)),
                        pack_pair(m(k, 0), m(k, 1)), pack_pair(m(k, 0), m(k, 1)));
  const __m256i c23 =
      _mm256_setr_epi32(pack_pair(m(j, 2), m(j, 3)), pack_pair(m(j, 2), m(j, 3)), pack_pair(m(j, 2), m(j, 3)),
                        pack_pair(m(j, 2), m(j, 3)), pack_pair(m(k, 2), m(k, 3)), pack_pair(m(k, 2), m(k, 3)),
                        pack_pair(m(k, 2), m(k, 3)), pack_pair(m(k, 2), m(k, 3)));
  return _mm256_add_epi32(_mm256_madd_epi16(first, c01), _mm256_madd_epi16(second, c23));
}

template <int S>
inline __m256i round32(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (S - 1))), S);
}

template <typename M>
void forward_4x4_avx2(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t ss, int32_t ps, M m) {
  // Rows 0, 1 | 2, 3: 32-bit elements r0e0, r0e1, r1e0, r1e1 | r2e0, ...
  const __m256i r = _mm256_sub_epi16(_mm256_cvtepu8_epi16(rows4(src, ss)), _mm256_cvtepu8_epi16(rows4(pred, ps)));
  const __m256i re0 = _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  const __m256i re1 = _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
  // First stage: t[k] lane y; packed as t0, t2 | t1, t3.
  const __m256i t = _mm256_packs_epi32(round32<1>(dot4(re0, re1, 0, 1, m)), round32<1>(dot4(re0, re1, 2, 3, m)));
  const __m256i te0 = _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6));
  const __m256i te1 = _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(1, 5, 3, 7, 1, 5, 3, 7));
  // Second stage: coefficient row v lane u; packed as rows 0, 2 | 1, 3.
  const __m256i c = _mm256_packs_epi32(round32<8>(dot4(te0, te1, 0, 1, m)), round32<8>(dot4(te0, te1, 2, 3, m)));
  storeu256(coef, _mm256_permute4x64_epi64(c, 0xD8));
}

void fdst_4x4_avx2(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) {
  forward_4x4_avx2(s, p, c, ss, ps, [](int k, int x) { return int(kDst4[k][x]); });
}
void fdct_4x4_avx2(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) {
  forward_4x4_avx2(s, p, c, ss, ps, [](int k, int x) { return dct_coef(4, k, x); });
}

template <typename M>
void inverse_4x4_avx2(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs, M m) {
  // Rows 0, 1 | 2, 3 interleaved: (c[0][u], c[1][u]) | (c[2][u], c[3][u]).
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i c = _mm256_shuffle_epi8(loadu256(coef), interleave);
  const __m256i c01 = _mm256_permute4x64_epi64(c, 0x44), c23 = _mm256_permute4x64_epi64(c, 0xEE);
  auto transposed = [m](int y, int v) { return m(v, y); };
  // First pass: g[y] lane u, clipped to 16 bits as a decoder does; packed
  // as g0, g2 | g1, g3.
  const __m256i g =
      _mm256_packs_epi32(round32<7>(dot4(c01, c23, 0, 1, transposed)), round32<7>(dot4(c01, c23, 2, 3, transposed)));
  const __m256i ge0 = _mm256_permutevar8x32_epi32(g, _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6));
  const __m256i ge1 = _mm256_permutevar8x32_epi32(g, _mm256_setr_epi32(1, 5, 3, 7, 1, 5, 3, 7));
  // Second pass: the residual transposed, column x lane y, packed as
  // columns 0, 2 | 1, 3; then rows 0, 1 | 2, 3.
  const __m256i rt =
      _mm256_packs_epi32(round32<12>(dot4(ge0, ge1, 0, 1, transposed)), round32<12>(dot4(ge0, ge1, 2, 3, transposed)));
  const __m256i gather = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                          0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m256i r =
      _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(rt, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7)), gather);
  const __m256i v = _mm256_adds_epi16(_mm256_cvtepu8_epi16(rows4(pred, ps)), r);
  const __m256i b = _mm256_packus_epi16(v, v);  // lane 0: rows 0, 1; lane 1: rows 2, 3
  const __m128i lo = _mm256_castsi256_si128(b), hi = _mm256_extracti128_si256(b, 1);
  const uint32_t rows[4] = {uint32_t(_mm_cvtsi128_si32(lo)), uint32_t(_mm_extract_epi32(lo, 1)),
                            uint32_t(_mm_cvtsi128_si32(hi)), uint32_t(_mm_extract_epi32(hi, 1))};
  for (int i = 0; i < 4; ++i) std::memcpy(rec + i * rs, &rows[i], 4);
}

void idst_4x4_add_avx2(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) {
  inverse_4x4_avx2(c, p, r, ps, rs, [](int k, int x) { return int(kDst4[k][x]); });
}
void idct_4x4_add_avx2(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) {
  inverse_4x4_avx2(c, p, r, ps, rs, [](int k, int x) { return dct_coef(4, k, x); });
}

// Dequantisers, sixteen levels a step: the 32-bit products of the levels
// and the factors in two halves, packed back with 16-bit saturation.
inline void products(__m256i c, __m256i w, __m256i* p0, __m256i* p1) {
  const __m256i lo = _mm256_mullo_epi16(c, w), hi = _mm256_mulhi_epi16(c, w);
  *p0 = _mm256_unpacklo_epi16(lo, hi);
  *p1 = _mm256_unpackhi_epi16(lo, hi);
}

template <int N>
void dequant_shl_avx2(int16_t* coef, const int16_t* inv, uint32_t shift) {
  const __m128i s = _mm_cvtsi32_si128(int(shift));
  for (int i = 0; i < N * N; i += 16) {
    __m256i p0, p1;
    products(loadu256(coef + i), loadu256(inv + i), &p0, &p1);
    const __m256i c = _mm256_packs_epi32(p0, p1);  // clamp first: sat16(p << s) = sat16(sat16(p) << s)
    p0 = _mm256_sll_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(c, c), 16), s);
    p1 = _mm256_sll_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(c, c), 16), s);
    storeu256(coef + i, _mm256_packs_epi32(p0, p1));
  }
}

template <int N>
void dequant_shr_avx2(int16_t* coef, const int16_t* inv, uint32_t shift) {
  const __m128i s = _mm_cvtsi32_si128(int(shift));
  const __m256i r = _mm256_set1_epi32(1 << (shift - 1));
  for (int i = 0; i < N * N; i += 16) {
    __m256i p0, p1;
    products(loadu256(coef + i), loadu256(inv + i), &p0, &p1);
    p0 = _mm256_sra_epi32(_mm256_add_epi32(p0, r), s);
    p1 = _mm256_sra_epi32(_mm256_add_epi32(p1, r), s);
    storeu256(coef + i, _mm256_packs_epi32(p0, p1));
  }
}

}  // namespace

void upgrade_forward_transform_kernels_avx2(ForwardTransformKernels* t) {
  t->fdst_4x4 = fdst_4x4_avx2;
  t->fdct_4x4 = fdct_4x4_avx2;
  t->fdct_stage1[0] = stage1_8x8_avx2;
  t->fdct_stage2[0] = stage2_8x8_avx2;
  t->fdct_stage1[1] = stage1_avx2<16, 3>;
  t->fdct_stage1[2] = stage1_avx2<32, 4>;
  t->fdct_stage2[1] = stage2_avx2<16, 10, false>;
  t->fdct_stage2[2] = stage2_avx2<32, 11, false>;
  t->fdct_stage2_butterfly[0] = stage2_avx2<16, 10, true>;
  t->fdct_stage2_butterfly[1] = stage2_avx2<32, 11, true>;
  t->quant[0] = quant_avx2<4>;
  t->quant[1] = quant_avx2<8>;
  t->quant[2] = quant_avx2<16>;
  t->quant[3] = quant_avx2<32>;
}

void upgrade_inverse_transform_kernels_avx2(InverseTransformKernels* t) {
  t->dequant_shl[0] = dequant_shl_avx2<4>;
  t->dequant_shl[1] = dequant_shl_avx2<8>;
  t->dequant_shl[2] = dequant_shl_avx2<16>;
  t->dequant_shl[3] = dequant_shl_avx2<32>;
  t->dequant_shr[0] = dequant_shr_avx2<4>;
  t->dequant_shr[1] = dequant_shr_avx2<8>;
  t->dequant_shr[2] = dequant_shr_avx2<16>;
  t->dequant_shr[3] = dequant_shr_avx2<32>;
  t->idst_4x4_add = idst_4x4_add_avx2;
  t->idct_add[0] = idct_4x4_add_avx2;
  t->idct_add[1] = inverse_8x8_avx2;
  t->idct_add[2] = inverse_nxn_avx2<16>;
  t->idct_add[3] = inverse_nxn_avx2<32>;
}

}  // namespace zbhevc
