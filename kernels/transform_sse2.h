// SSE2 building blocks shared by the forward and inverse transforms: 8-lane
// column passes of 16-bit inputs into exact 32-bit sums, rounding with 16-bit
// saturation, and 16-bit block transposes. Included only by the SSE2 kernel
// files; internal linkage, as in vector_sse2.h.
#pragma once

#include <cstdint>

#include "kernels/transform_tables.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {
namespace {

// Eight 32-bit sums: lanes 0..3 in lo, 4..7 in hi.
struct V32 {
  __m128i lo, hi;
};

inline __m128i pair_const(int a, int b) { return _mm_set1_epi32(int((uint32_t(uint16_t(a))) | (uint32_t(b) << 16))); }

// a * x + b * y per lane, exact in 32 bits.
inline V32 madd_pair(__m128i x, __m128i y, int a, int b) {
  const __m128i k = pair_const(a, b);
  return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), k), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), k)};
}
inline V32 add(V32 a, V32 b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline V32 sub(V32 a, V32 b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
inline V32 zero32() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }

// sat16((x + 2^(s-1)) >> s), arithmetic shift.
template <int S>
inline __m128i round_pack(V32 v) {
  const __m128i r = _mm_set1_epi32(1 << (S - 1));
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(v.lo, r), S), _mm_srai_epi32(_mm_add_epi32(v.hi, r), S));
}

// out[k * step] = sum over i < N of C(k, i) * in[i], pairs of consecutive i.
template <int N, typename Coef>
inline void direct_pass(const __m128i* in, V32* out, int step, Coef coef) {
  for (int k = 0; k < N; ++k) {
    V32 acc = madd_pair(in[0], in[1], coef(k, 0), coef(k, 1));
    for (int i = 2; i < N; i += 2) acc = add(acc, madd_pair(in[i], in[i + 1], coef(k, i), coef(k, i + 1)));
    out[k * step] = acc;
  }
}

constexpr int32_t pack_pair(int a, int b) { return int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)); }

// Broadcast pair constants of the N-point DCT, built at compile time.
// FwdOdd: [x pair p][odd frequency 2i+1] = (T[2i+1][2p], T[2i+1][2p+1]).
// InvOdd: [odd frequency pair p][y] = (T[1+4p][y], T[3+4p][y]).
// Direct: [y pair p][v] = (T[v][2p], T[v][2p+1]).
// Mirror: [y][v] = (T[v][y], T[v][N-1-y]).
template <int N>
struct PairTables {
  alignas(16) int32_t fwd_odd[N / 4 > 0 ? N / 4 : 1][N / 2][4] = {};
  alignas(16) int32_t inv_odd[N / 4 > 0 ? N / 4 : 1][N / 2][4] = {};
  alignas(16) int32_t direct[N / 2][N][4] = {};
  alignas(16) int32_t mirror[N / 2][N][4] = {};
  constexpr PairTables() {
    for (int p = 0; p < N / 4; ++p)
      for (int i = 0; i < N / 2; ++i)
        for (int l = 0; l < 4; ++l) {
          fwd_odd[p][i][l] = pack_pair(dct_coef(N, 2 * i + 1, 2 * p), dct_coef(N, 2 * i + 1, 2 * p + 1));
          inv_odd[p][i][l] = pack_pair(dct_coef(N, 1 + 4 * p, i), dct_coef(N, 3 + 4 * p, i));
        }
    for (int p = 0; p < N / 2; ++p)
      for (int v = 0; v < N; ++v)
        for (int l = 0; l < 4; ++l) {
          direct[p][v][l] = pack_pair(dct_coef(N, v, 2 * p), dct_coef(N, v, 2 * p + 1));
          mirror[p][v][l] = pack_pair(dct_coef(N, v, p), dct_coef(N, v, N - 1 - p));
        }
  }
};
template <int N>
inline constexpr PairTables<N> kPairs{};

inline __m128i kload(const int32_t* k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(k)); }

// Sum over pairs p < P of the interleaved inputs u[p] times the broadcast
// pair constant k[p][index], in registers.
template <int P, typename Table>
inline V32 dot_pairs(const V32* u, const Table& k, int index) {
  const __m128i k0 = kload(k[0][index]);
  V32 acc{_mm_madd_epi16(u[0].lo, k0), _mm_madd_epi16(u[0].hi, k0)};
  for (int p = 1; p < P; ++p) {
    const __m128i kp = kload(k[p][index]);
    acc.lo = _mm_add_epi32(acc.lo, _mm_madd_epi16(u[p].lo, kp));
    acc.hi = _mm_add_epi32(acc.hi, _mm_madd_epi16(u[p].hi, kp));
  }
  return acc;
}

// Forward N-point DCT of inputs whose even/odd folds stay within 16 bits:
// out[k * step] = sum over x of T_N[k][x] * in[x].
template <int N>
inline void forward_dct_folded(const __m128i* in, V32* out, int step) {
  if constexpr (N == 2) {
    out[0] = madd_pair(in[0], in[1], 64, 64);
    out[step] = madd_pair(in[0], in[1], 64, -64);
  } else {
    __m128i e[N / 2], o[N / 2];
    for (int x = 0; x < N / 2; ++x) {
      e[x] = _mm_add_epi16(in[x], in[N - 1 - x]);
      o[x] = _mm_sub_epi16(in[x], in[N - 1 - x]);
    }
    V32 u[N / 4];  // interleaved odd pairs, reused by every frequency
    for (int p = 0; p < N / 4; ++p)
      u[p] = {_mm_unpacklo_epi16(o[2 * p], o[2 * p + 1]), _mm_unpackhi_epi16(o[2 * p], o[2 * p + 1])};
    for (int i = 0; i < N / 2; ++i) out[(2 * i + 1) * step] = dot_pairs<N / 4>(u, kPairs<N>.fwd_odd, i);
    forward_dct_folded<N / 2>(e, out, 2 * step);
  }
}

// Inverse N-point DCT, exact for any 16-bit inputs:
// out[y] = sum over v of T_N[v][y] * in[v * step].
template <int N>
inline void inverse_dct(const __m128i* in, int step, V32* out) {
  if constexpr (N == 2) {
    out[0] = madd_pair(in[0], in[step], 64, 64);
    out[1] = madd_pair(in[0], in[step], 64, -64);
  } else {
    V32 even[N / 2], u[N / 4];
    inverse_dct<N / 2>(in, 2 * step, even);
    for (int p = 0; p < N / 4; ++p) {
      const __m128i a = in[(1 + 4 * p) * step], b = in[(3 + 4 * p) * step];
      u[p] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
    }
    for (int y = 0; y < N / 2; ++y) {
      const V32 odd = dot_pairs<N / 4>(u, kPairs<N>.inv_odd, y);
      out[y] = add(even[y], odd);
      out[N - 1 - y] = sub(even[y], odd);
    }
  }
}

// Forward second stage, exact for any 16-bit inputs: out[v] = sum over y of
// T_N[v][y] * in[y]. Mirrored pairs (y, N-1-y) multiply each fold
// t[y] +- t[N-1-y] inside one 32-bit lane; direct pairs are (y, y+1).
template <int N, bool Mirrored>
inline void forward_dct_exact(const __m128i* in, V32* out) {
  V32 u[N / 2];
  for (int p = 0; p < N / 2; ++p) {
    const __m128i a = Mirrored ? in[p] : in[2 * p];
    const __m128i b = Mirrored ? in[N - 1 - p] : in[2 * p + 1];
    u[p] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
  }
  for (int v = 0; v < N; ++v) out[v] = dot_pairs<N / 2>(u, Mirrored ? kPairs<N>.mirror : kPairs<N>.direct, v);
}

// 8x8 transpose of 16-bit rows.
inline void transpose8(const __m128i* r, __m128i* o) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  o[0] = _mm_unpacklo_epi64(b0, b4);
  o[1] = _mm_unpackhi_epi64(b0, b4);
  o[2] = _mm_unpacklo_epi64(b1, b5);
  o[3] = _mm_unpackhi_epi64(b1, b5);
  o[4] = _mm_unpacklo_epi64(b2, b6);
  o[5] = _mm_unpackhi_epi64(b2, b6);
  o[6] = _mm_unpacklo_epi64(b3, b7);
  o[7] = _mm_unpackhi_epi64(b3, b7);
}

// 4x4 transpose of 16-bit rows held in the low halves.
inline void transpose4(const __m128i* r, __m128i* o) {
  __m128i a = _mm_unpacklo_epi16(r[0], r[1]), b = _mm_unpacklo_epi16(r[2], r[3]);
  __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
  o[0] = lo;
  o[1] = _mm_unpackhi_epi64(lo, lo);
  o[2] = hi;
  o[3] = _mm_unpackhi_epi64(hi, hi);
}

// dst (N x N, stride N) = transpose of src (N x N, stride N), N multiple of 8.
template <int N>
inline void transpose_block(const int16_t* src, int16_t* dst) {
  for (int by = 0; by < N; by += 8)
    for (int bx = 0; bx < N; bx += 8) {
      __m128i r[8], o[8];
      for (int i = 0; i < 8; ++i) r[i] = loadu(src + (by + i) * N + bx);
      transpose8(r, o);
      for (int i = 0; i < 8; ++i) storeu(dst + (bx + i) * N + by, o[i]);
    }
}

}  // namespace
}  // namespace zbhevc
