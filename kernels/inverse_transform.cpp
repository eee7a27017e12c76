#include "kernels/inverse_transform.h"

#include <algorithm>
#include <cstring>

#include "kernels/transform_simd.h"
#include "kernels/transform_tables.h"

namespace zbhevc {

using namespace simd;

namespace {

inline void products(__m128i c, __m128i w, __m128i* p0, __m128i* p1) {
  __m128i lo = _mm_mullo_epi16(c, w), hi = _mm_mulhi_epi16(c, w);
  *p0 = _mm_unpacklo_epi16(lo, hi);
  *p1 = _mm_unpackhi_epi16(lo, hi);
}

template <int Count>
void dequant_shl(int16_t* coef, const int16_t* inv, uint32_t shift) {
  const __m128i s = _mm_cvtsi32_si128(int(shift));
  for (int i = 0; i < Count; i += 8) {
    __m128i p0, p1;
    products(loadu(coef + i), loadu(inv + i), &p0, &p1);
    __m128i c = _mm_packs_epi32(p0, p1);  // clamp first: sat16(p << s) = sat16(sat16(p) << s)
    p0 = _mm_sll_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16), s);
    p1 = _mm_sll_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16), s);
    storeu(coef + i, _mm_packs_epi32(p0, p1));
  }
}

template <int Count>
void dequant_shr(int16_t* coef, const int16_t* inv, uint32_t shift) {
  const __m128i s = _mm_cvtsi32_si128(int(shift));
  const __m128i r = _mm_set1_epi32(1 << (shift - 1));
  for (int i = 0; i < Count; i += 8) {
    __m128i p0, p1;
    products(loadu(coef + i), loadu(inv + i), &p0, &p1);
    p0 = _mm_sra_epi32(_mm_add_epi32(p0, r), s);
    p1 = _mm_sra_epi32(_mm_add_epi32(p1, r), s);
    storeu(coef + i, _mm_packs_epi32(p0, p1));
  }
}

inline __m128i load4_u8(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

template <bool Dst>
void inverse_4x4(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  __m128i in[4], g[4], t[4];
  V32 acc[4];
  for (int v = 0; v < 4; ++v) in[v] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coef + 4 * v));
  if constexpr (Dst)
    direct_pass<4>(in, acc, 1, [](int y, int v) { return int(kDst4[v][y]); });
  else
    inverse_dct<4>(in, 1, acc);
  for (int y = 0; y < 4; ++y) g[y] = round_pack<7>(acc[y]);  // g[y]: lanes u
  transpose4(g, t);                                          // t[u]: lanes y
  if constexpr (Dst)
    direct_pass<4>(t, acc, 1, [](int x, int u) { return int(kDst4[u][x]); });
  else
    inverse_dct<4>(t, 1, acc);
  for (int x = 0; x < 4; ++x) g[x] = round_pack<12>(acc[x]);  // r[x]: lanes y
  transpose4(g, t);                                           // r[y]: lanes x
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 4; ++y) {
    __m128i p = _mm_unpacklo_epi8(load4_u8(pred + y * ps), z);
    __m128i o = _mm_packus_epi16(_mm_adds_epi16(p, t[y]), z);
    int32_t v = _mm_cvtsi128_si32(o);
    std::memcpy(rec + y * rs, &v, 4);
  }
}

// One column pass over the 8-lane groups of an N x N block:
// out row y = sat16(R(sum over v of T[v][y] * in row v, S)).
template <int N, int S>
void column_pass(const int16_t* in, int16_t* out) {
  for (int j = 0; j < N; j += 8) {
    __m128i rows[N];
    V32 acc[N];
    for (int v = 0; v < N; ++v) rows[v] = loadu(in + v * N + j);
    inverse_dct<N>(rows, 1, acc);
    for (int y = 0; y < N; ++y) storeu(out + y * N + j, round_pack<S>(acc[y]));
  }
}

template <int N>
void inverse_nxn(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  alignas(16) int16_t a[N * N], b[N * N];
  column_pass<N, 7>(coef, a);  // a row y: lanes u (clipped to 16 bits, as a decoder does)
  transpose_block<N>(a, b);    // b row u: lanes y
  column_pass<N, 12>(b, a);    // a row x: lanes y
  transpose_block<N>(a, b);    // b row y: lanes x
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 8) {
      __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * ps + x)), z);
      __m128i o = _mm_packus_epi16(_mm_adds_epi16(p, loadu(b + y * N + x)), z);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rec + y * rs + x), o);
    }
}

}  // namespace

void dequant_4x4_shl(int16_t* c, const int16_t* w, uint32_t s) { dequant_shl<16>(c, w, s); }
void dequant_8x8_shl(int16_t* c, const int16_t* w, uint32_t s) { dequant_shl<64>(c, w, s); }
void dequant_16x16_shl(int16_t* c, const int16_t* w, uint32_t s) { dequant_shl<256>(c, w, s); }
void dequant_32x32_shl(int16_t* c, const int16_t* w, uint32_t s) { dequant_shl<1024>(c, w, s); }
void dequant_4x4_shr(int16_t* c, const int16_t* w, uint32_t s) { dequant_shr<16>(c, w, s); }
void dequant_8x8_shr(int16_t* c, const int16_t* w, uint32_t s) { dequant_shr<64>(c, w, s); }
void dequant_16x16_shr(int16_t* c, const int16_t* w, uint32_t s) { dequant_shr<256>(c, w, s); }
void dequant_32x32_shr(int16_t* c, const int16_t* w, uint32_t s) { dequant_shr<1024>(c, w, s); }

void idst_4x4_add(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) { inverse_4x4<true>(c, p, r, ps, rs); }
void idct_4x4_add(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) { inverse_4x4<false>(c, p, r, ps, rs); }
void idct_8x8_add(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) { inverse_nxn<8>(c, p, r, ps, rs); }
void idct_16x16_add(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) { inverse_nxn<16>(c, p, r, ps, rs); }
void idct_32x32_add(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) { inverse_nxn<32>(c, p, r, ps, rs); }

// ---------------------------------------------------------------------------
// Scalar twins

namespace {

inline int sat16(int64_t v) { return int(std::clamp<int64_t>(v, -32768, 32767)); }

template <typename M>
void inverse_scalar(int n, const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs, M mat) {
  int g[32][32];
  for (int y = 0; y < n; ++y)
    for (int u = 0; u < n; ++u) {
      int64_t s = 0;
      for (int v = 0; v < n; ++v) s += int64_t(mat(v, y)) * coef[v * n + u];
      g[y][u] = sat16((s + 64) >> 7);
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int64_t s = 0;
      for (int u = 0; u < n; ++u) s += int64_t(mat(u, x)) * g[y][u];
      int r = sat16((s + 2048) >> 12);
      rec[y * rs + x] = uint8_t(std::clamp(int(pred[y * ps + x]) + r, 0, 255));
    }
}

}  // namespace

void dequant_shl_scalar(int n, int16_t* coef, const int16_t* inv, uint32_t shift) {
  for (int i = 0; i < n * n; ++i) {
    const int64_t p = std::clamp<int64_t>(int64_t(coef[i]) * inv[i], -32768, 32767);
    coef[i] = int16_t(sat16(p << shift));
  }
}

void dequant_shr_scalar(int n, int16_t* coef, const int16_t* inv, uint32_t shift) {
  for (int i = 0; i < n * n; ++i) {
    const int64_t p = int64_t(coef[i]) * inv[i];
    coef[i] = int16_t(sat16((p + (int64_t(1) << (shift - 1))) >> shift));
  }
}

void idst_4x4_add_scalar(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) {
  inverse_scalar(4, c, p, r, ps, rs, [](int k, int x) { return int(kDst4[k][x]); });
}

void idct_add_scalar(int n, const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) {
  inverse_scalar(n, c, p, r, ps, rs, [n](int k, int x) { return dct_coef(n, k, x); });
}

}  // namespace zbhevc
