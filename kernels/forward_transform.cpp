#include "kernels/forward_transform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernels/transform_simd.h"
#include "kernels/transform_tables.h"

namespace zbhevc {

using namespace simd;

namespace {

inline int sat16(int64_t v) { return int(std::clamp<int64_t>(v, -32768, 32767)); }
inline int64_t round_shift(int64_t v, int s) { return (v + (int64_t(1) << (s - 1))) >> s; }

inline __m128i load4_u8(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Residual row of 8 samples as 16-bit values.
inline __m128i residual8(const uint8_t* s, const uint8_t* p) {
  const __m128i z = _mm_setzero_si128();
  return _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), z),
                       _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z));
}
inline __m128i residual4(const uint8_t* s, const uint8_t* p) {
  const __m128i z = _mm_setzero_si128();
  return _mm_sub_epi16(_mm_unpacklo_epi8(load4_u8(s), z), _mm_unpacklo_epi8(load4_u8(p), z));
}

template <bool Dst>
void forward_4x4(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t ss, int32_t ps) {
  __m128i r[4], in[4], t[4];
  V32 acc[4];
  for (int y = 0; y < 4; ++y) r[y] = residual4(src + y * ss, pred + y * ps);
  transpose4(r, in);  // in[x]: lanes y
  if constexpr (Dst)
    direct_pass<4>(in, acc, 1, [](int k, int i) { return int(kDst4[k][i]); });
  else
    forward_dct_folded<4>(in, acc, 1);
  for (int k = 0; k < 4; ++k) r[k] = round_pack<1>(acc[k]);  // t[k]: lanes y
  transpose4(r, in);                                         // in[y]: lanes u
  if constexpr (Dst)
    direct_pass<4>(in, acc, 1, [](int k, int i) { return int(kDst4[k][i]); });
  else
    direct_pass<4>(in, acc, 1, [](int k, int i) { return dct_coef(4, k, i); });
  for (int v = 0; v < 4; ++v) {
    t[v] = round_pack<8>(acc[v]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coef + 4 * v), t[v]);
  }
}

template <int N, int S1>
void stage1(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t ss, int32_t ps) {
  alignas(16) int16_t res[N * N], rt[N * N];
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 8) storeu(res + y * N + x, residual8(src + y * ss + x, pred + y * ps + x));
  transpose_block<N>(res, rt);  // rt row x: lanes y
  for (int j = 0; j < N; j += 8) {
    __m128i in[N];
    V32 acc[N];
    for (int x = 0; x < N; ++x) in[x] = loadu(rt + x * N + j);
    forward_dct_folded<N>(in, acc, 1);
    for (int k = 0; k < N; ++k) storeu(out + k * N + j, round_pack<S1>(acc[k]));
  }
}

template <int N, int S2, bool Mirrored>
void stage2(const int16_t* t, int16_t* coef) {
  alignas(16) int16_t tt[N * N];
  transpose_block<N>(t, tt);  // tt row y: lanes u
  for (int j = 0; j < N; j += 8) {
    __m128i in[N];
    for (int y = 0; y < N; ++y) in[y] = loadu(tt + y * N + j);
    V32 acc[N];
    forward_dct_exact<N, Mirrored>(in, acc);
    for (int v = 0; v < N; ++v) storeu(coef + v * N + j, round_pack<S2>(acc[v]));
  }
}

}  // namespace

void fdst_4x4(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) { forward_4x4<true>(s, p, c, ss, ps); }
void fdct_4x4(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) { forward_4x4<false>(s, p, c, ss, ps); }
void fdct_8x8_stage1(const uint8_t* s, const uint8_t* p, int16_t* t, int32_t ss, int32_t ps) { stage1<8, 2>(s, p, t, ss, ps); }
void fdct_16x16_stage1(const uint8_t* s, const uint8_t* p, int16_t* t, int32_t ss, int32_t ps) { stage1<16, 3>(s, p, t, ss, ps); }
void fdct_32x32_stage1(const uint8_t* s, const uint8_t* p, int16_t* t, int32_t ss, int32_t ps) { stage1<32, 4>(s, p, t, ss, ps); }
void fdct_8x8_stage2(const int16_t* t, int16_t* c) { stage2<8, 9, false>(t, c); }
void fdct_16x16_stage2(const int16_t* t, int16_t* c) { stage2<16, 10, false>(t, c); }
void fdct_32x32_stage2(const int16_t* t, int16_t* c) { stage2<32, 11, false>(t, c); }
void fdct_16x16_stage2_butterfly(const int16_t* t, int16_t* c) { stage2<16, 10, true>(t, c); }
void fdct_32x32_stage2_butterfly(const int16_t* t, int16_t* c) { stage2<32, 11, true>(t, c); }

// ---------------------------------------------------------------------------
// Quantisers

namespace {

inline __m128i quant8(__m128i c, __m128i q, __m128i off, __m128i qb, __m128i* sum) {
  __m128i a = _mm_abs_epi16(c);  // |-32768| reads as 32768 unsigned
  __m128i lo = _mm_mullo_epi16(a, q), hi = _mm_mulhi_epu16(a, q);
  __m128i m0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), off), qb);
  __m128i m1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), off), qb);
  *sum = _mm_add_epi32(*sum, _mm_add_epi32(m0, m1));
  return _mm_sign_epi16(_mm_packs_epi32(m0, m1), c);  // m < 2^31: the pack clips to 32767
}

template <int N>
int32_t quant_block(int16_t* coef, int16_t* out, const int16_t* qm, int32_t os, uint32_t qbits, int32_t offset) {
  const __m128i off = _mm_set1_epi32(offset), qb = _mm_cvtsi32_si128(int(qbits));
  __m128i sum = _mm_setzero_si128();
  if constexpr (N == 4) {
    for (int i = 0; i < 16; i += 8) {
      __m128i l = quant8(loadu(coef + i), loadu(qm + i), off, qb, &sum);
      storeu(coef + i, l);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (i / 4) * os), l);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (i / 4 + 1) * os), _mm_unpackhi_epi64(l, l));
    }
  } else {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; x += 8) {
        __m128i l = quant8(loadu(coef + y * N + x), loadu(qm + y * N + x), off, qb, &sum);
        storeu(coef + y * N + x, l);
        storeu(out + y * os + x, l);
      }
  }
  sum = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x55));
  return _mm_cvtsi128_si32(sum);
}

}  // namespace

int32_t quant_4x4(int16_t* c, int16_t* o, const int16_t* q, int32_t os, uint32_t qb, int32_t off) { return quant_block<4>(c, o, q, os, qb, off); }
int32_t quant_8x8(int16_t* c, int16_t* o, const int16_t* q, int32_t os, uint32_t qb, int32_t off) { return quant_block<8>(c, o, q, os, qb, off); }
int32_t quant_16x16(int16_t* c, int16_t* o, const int16_t* q, int32_t os, uint32_t qb, int32_t off) { return quant_block<16>(c, o, q, os, qb, off); }
int32_t quant_32x32(int16_t* c, int16_t* o, const int16_t* q, int32_t os, uint32_t qb, int32_t off) { return quant_block<32>(c, o, q, os, qb, off); }

// ---------------------------------------------------------------------------
// Scalar twins

namespace {

template <typename M>
void forward_4x4_scalar(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t ss, int32_t ps, M mat) {
  int r[4][4], t[4][4];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) r[y][x] = int(src[y * ss + x]) - int(pred[y * ps + x]);
  for (int k = 0; k < 4; ++k)
    for (int y = 0; y < 4; ++y) {
      int64_t s = 0;
      for (int x = 0; x < 4; ++x) s += mat(k, x) * r[y][x];
      t[k][y] = sat16(round_shift(s, 1));
    }
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) {
      int64_t s = 0;
      for (int y = 0; y < 4; ++y) s += mat(v, y) * t[u][y];
      coef[v * 4 + u] = int16_t(sat16(round_shift(s, 8)));
    }
}

int log2_of(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

}  // namespace

void fdst_4x4_scalar(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) {
  forward_4x4_scalar(s, p, c, ss, ps, [](int k, int x) { return int(kDst4[k][x]); });
}
void fdct_4x4_scalar(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) {
  forward_4x4_scalar(s, p, c, ss, ps, [](int k, int x) { return dct_coef(4, k, x); });
}

void fdct_stage1_scalar(int n, const uint8_t* src, const uint8_t* pred, int16_t* t, int32_t ss, int32_t ps) {
  const int s1 = log2_of(n) - 1;
  for (int y = 0; y < n; ++y)
    for (int k = 0; k < n; ++k) {
      int64_t s = 0;
      for (int x = 0; x < n; ++x) s += dct_coef(n, k, x) * (int(src[y * ss + x]) - int(pred[y * ps + x]));
      t[k * n + y] = int16_t(sat16(round_shift(s, s1)));
    }
}

void fdct_stage2_scalar(int n, const int16_t* t, int16_t* coef) {
  const int s2 = log2_of(n) + 6;
  for (int v = 0; v < n; ++v)
    for (int u = 0; u < n; ++u) {
      int64_t s = 0;
      for (int y = 0; y < n; ++y) s += dct_coef(n, v, y) * t[u * n + y];
      coef[v * n + u] = int16_t(sat16(round_shift(s, s2)));
    }
}

void fdct_stage2_butterfly_scalar(int n, const int16_t* t, int16_t* coef) {
  const int s2 = log2_of(n) + 6;
  for (int u = 0; u < n; ++u) {
    const int16_t* row = t + u * n;
    int32_t e[16], o[16], ee[8], eo[8];
    for (int y = 0; y < n / 2; ++y) {
      e[y] = int32_t(row[y]) + row[n - 1 - y];
      o[y] = int32_t(row[y]) - row[n - 1 - y];
    }
    for (int v = 0; v < n; ++v) {
      int64_t s = 0;
      if (v & 1) {
        for (int y = 0; y < n / 2; ++y) s += dct_coef(n, v, y) * int64_t(o[y]);
      } else if (n == 16) {
        for (int y = 0; y < 8; ++y) s += dct_coef(n, v, y) * int64_t(e[y]);
      } else {
        for (int y = 0; y < 8; ++y) {
          ee[y] = e[y] + e[15 - y];
          eo[y] = e[y] - e[15 - y];
        }
        const int32_t* x = (v & 3) ? eo : ee;
        for (int y = 0; y < 8; ++y) s += dct_coef(n, v, y) * int64_t(x[y]);
      }
      coef[v * n + u] = int16_t(sat16(round_shift(s, s2)));
    }
  }
}

int32_t quant_scalar(int n, int16_t* coef, int16_t* out, const int16_t* qm, int32_t os, uint32_t qbits, int32_t offset) {
  int32_t sum = 0;
  for (int pos = 0; pos < n * n; ++pos) {
    const int c = coef[pos];
    const uint32_t m = (uint32_t(std::abs(c)) * uint32_t(qm[pos]) + uint32_t(offset)) >> qbits;
    const int level = int(std::min<uint32_t>(m, 32767));
    const int16_t l = int16_t(c < 0 ? -level : level);
    coef[pos] = l;
    out[(pos / n) * os + pos % n] = l;
    sum += int32_t(m);
  }
  return sum;
}

}  // namespace zbhevc
