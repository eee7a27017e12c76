// Forward and inverse transforms and quantisers of 16x16 and 32x32 blocks
// with AVX2: the column passes of transform_sse2.h over 16 columns at once.
// The 16-bit interleaves and packs work within 128-bit lanes, so a 32-bit
// sum vector's `lo` holds columns 0-3 and 8-11 and its `hi` columns 4-7 and
// 12-15, and packing them back restores the column order. The block
// transposes stay 128-bit.
#include <immintrin.h>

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

inline W32 interleave(__m256i a, __m256i b) { return {_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b)}; }

// As forward_dct_folded of transform_sse2.h.
template <int N>
inline void forward_dct_folded(const __m256i* in, W32* out, int step) {
  if constexpr (N == 2) {
    out[0] = madd_pair(in[0], in[1], 64, 64);
    out[step] = madd_pair(in[0], in[1], 64, -64);
  } else {
    __m256i e[N / 2], o[N / 2];
    for (int x = 0; x < N / 2; ++x) {
      e[x] = _mm256_add_epi16(in[x], in[N - 1 - x]);
      o[x] = _mm256_sub_epi16(in[x], in[N - 1 - x]);
    }
    W32 u[N / 4];
    for (int p = 0; p < N / 4; ++p) u[p] = interleave(o[2 * p], o[2 * p + 1]);
    for (int i = 0; i < N / 2; ++i) out[(2 * i + 1) * step] = dot_pairs<N / 4>(u, kPairs<N>.fwd_odd, i);
    forward_dct_folded<N / 2>(e, out, 2 * step);
  }
}

// As inverse_dct of transform_sse2.h.
template <int N>
inline void inverse_dct(const __m256i* in, int step, W32* out) {
  if constexpr (N == 2) {
    out[0] = madd_pair(in[0], in[step], 64, 64);
    out[1] = madd_pair(in[0], in[step], 64, -64);
  } else {
    W32 even[N / 2], u[N / 4];
    inverse_dct<N / 2>(in, 2 * step, even);
    for (int p = 0; p < N / 4; ++p) u[p] = interleave(in[(1 + 4 * p) * step], in[(3 + 4 * p) * step]);
    for (int y = 0; y < N / 2; ++y) {
      const W32 odd = dot_pairs<N / 4>(u, kPairs<N>.inv_odd, y);
      out[y] = add(even[y], odd);
      out[N - 1 - y] = sub(even[y], odd);
    }
  }
}

// As forward_dct_exact of transform_sse2.h.
template <int N, bool Mirrored>
inline void forward_dct_exact(const __m256i* in, W32* out) {
  W32 u[N / 2];
  for (int p = 0; p < N / 2; ++p)
    u[p] = Mirrored ? interleave(in[p], in[N - 1 - p]) : interleave(in[2 * p], in[2 * p + 1]);
  for (int v = 0; v < N; ++v) out[v] = dot_pairs<N / 2>(u, Mirrored ? kPairs<N>.mirror : kPairs<N>.direct, v);
}

// Forward

template <int N, int S1>
void stage1_avx2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t ss, int32_t ps) {
  alignas(32) int16_t res[N * N], rt[N * N];
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 16)
      storeu256(res + y * N + x, _mm256_sub_epi16(_mm256_cvtepu8_epi16(loadu(src + y * ss + x)),
                                                  _mm256_cvtepu8_epi16(loadu(pred + y * ps + x))));
  transpose_block<N>(res, rt);  // rt row x: lanes y
  for (int j = 0; j < N; j += 16) {
    __m256i in[N];
    W32 acc[N];
    for (int x = 0; x < N; ++x) in[x] = loadu256(rt + x * N + j);
    forward_dct_folded<N>(in, acc, 1);
    for (int k = 0; k < N; ++k) storeu256(out + k * N + j, round_pack<S1>(acc[k]));
  }
}

template <int N, int S2, bool Mirrored>
void stage2_avx2(const int16_t* t, int16_t* coef) {
  alignas(32) int16_t tt[N * N];
  transpose_block<N>(t, tt);  // tt row y: lanes u
  for (int j = 0; j < N; j += 16) {
    __m256i in[N];
    for (int y = 0; y < N; ++y) in[y] = loadu256(tt + y * N + j);
    W32 acc[N];
    forward_dct_exact<N, Mirrored>(in, acc);
    for (int v = 0; v < N; ++v) storeu256(coef + v * N + j, round_pack<S2>(acc[v]));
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

template <int N>
int32_t quant_avx2(int16_t* coef, int16_t* out, const int16_t* qm, int32_t os, uint32_t qbits, int32_t offset) {
  const __m256i off = _mm256_set1_epi32(offset);
  const __m128i qb = _mm_cvtsi32_si128(int(qbits));
  __m256i sum = _mm256_setzero_si256();
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 16) {
      const __m256i l = quant16(loadu256(coef + y * N + x), loadu256(qm + y * N + x), off, qb, &sum);
      storeu256(coef + y * N + x, l);
      storeu256(out + y * os + x, l);
    }
  return int32_t(hsum_epi32(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1))));
}

// Inverse

// out row y = sat16(R(sum over v of T[v][y] * in row v, S)), 16 columns at a
// time.
template <int N, int S>
void column_pass(const int16_t* in, int16_t* out) {
  for (int j = 0; j < N; j += 16) {
    __m256i rows[N];
    W32 acc[N];
    for (int v = 0; v < N; ++v) rows[v] = loadu256(in + v * N + j);
    inverse_dct<N>(rows, 1, acc);
    for (int y = 0; y < N; ++y) storeu256(out + y * N + j, round_pack<S>(acc[y]));
  }
}

template <int N>
void inverse_nxn_avx2(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  alignas(32) int16_t a[N * N], b[N * N];
  column_pass<N, 7>(coef, a);  // a row y: lanes u (clipped to 16 bits, as a decoder does)
  transpose_block<N>(a, b);    // b row u: lanes y
  column_pass<N, 12>(b, a);    // a row x: lanes y
  transpose_block<N>(a, b);    // b row y: lanes x
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 16) {
      const __m256i p = _mm256_cvtepu8_epi16(loadu(pred + y * ps + x));
      const __m256i s = _mm256_adds_epi16(p, loadu256(b + y * N + x));
      // packus works per lane: lane 0 ends in bytes 0-7, lane 1 in 16-23.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s, s), 0x08);
      storeu(rec + y * rs + x, _mm256_castsi256_si128(packed));
    }
}

}  // namespace

void upgrade_forward_transform_kernels_avx2(ForwardTransformKernels* t) {
  t->fdct_stage1[1] = stage1_avx2<16, 3>;
  t->fdct_stage1[2] = stage1_avx2<32, 4>;
  t->fdct_stage2[1] = stage2_avx2<16, 10, false>;
  t->fdct_stage2[2] = stage2_avx2<32, 11, false>;
  t->fdct_stage2_butterfly[0] = stage2_avx2<16, 10, true>;
  t->fdct_stage2_butterfly[1] = stage2_avx2<32, 11, true>;
  t->quant[2] = quant_avx2<16>;
  t->quant[3] = quant_avx2<32>;
}

void upgrade_inverse_transform_kernels_avx2(InverseTransformKernels* t) {
  t->idct_add[2] = inverse_nxn_avx2<16>;
  t->idct_add[3] = inverse_nxn_avx2<32>;
}

}  // namespace zbhevc
