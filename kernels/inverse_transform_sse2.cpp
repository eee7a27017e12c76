// Dequantisers and inverse transforms with SSE2.
#include "kernels/inverse_transform.h"
#include "kernels/transform_sse2.h"

namespace zbhevc {

namespace {

inline void products(__m128i c, __m128i w, __m128i* p0, __m128i* p1) {
  __m128i lo = _mm_mullo_epi16(c, w), hi = _mm_mulhi_epi16(c, w);
  *p0 = _mm_unpacklo_epi16(lo, hi);
  *p1 = _mm_unpackhi_epi16(lo, hi);
}

template <int N>
void dequant_shl_sse2(int16_t* coef, const int16_t* inv, uint32_t shift) {
  const __m128i s = _mm_cvtsi32_si128(int(shift));
  for (int i = 0; i < N * N; i += 8) {
    __m128i p0, p1;
    products(loadu(coef + i), loadu(inv + i), &p0, &p1);
    __m128i c = _mm_packs_epi32(p0, p1);  // clamp first: sat16(p << s) = sat16(sat16(p) << s)
    p0 = _mm_sll_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16), s);
    p1 = _mm_sll_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16), s);
    storeu(coef + i, _mm_packs_epi32(p0, p1));
  }
}

template <int N>
void dequant_shr_sse2(int16_t* coef, const int16_t* inv, uint32_t shift) {
  const __m128i s = _mm_cvtsi32_si128(int(shift));
  const __m128i r = _mm_set1_epi32(1 << (shift - 1));
  for (int i = 0; i < N * N; i += 8) {
    __m128i p0, p1;
    products(loadu(coef + i), loadu(inv + i), &p0, &p1);
    p0 = _mm_sra_epi32(_mm_add_epi32(p0, r), s);
    p1 = _mm_sra_epi32(_mm_add_epi32(p1, r), s);
    storeu(coef + i, _mm_packs_epi32(p0, p1));
  }
}

template <bool Dst>
void inverse_4x4_sse2(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  __m128i in[4], g[4], t[4];
  V32 acc[4];
  for (int v = 0; v < 4; ++v) in[v] = loadl(coef + 4 * v);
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
    __m128i p = _mm_unpacklo_epi8(load32(pred + y * ps), z);
    store32(rec + y * rs, _mm_packus_epi16(_mm_adds_epi16(p, t[y]), z));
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
void inverse_nxn_sse2(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs) {
  alignas(16) int16_t a[N * N], b[N * N];
  column_pass<N, 7>(coef, a);  // a row y: lanes u (clipped to 16 bits, as a decoder does)
  transpose_block<N>(a, b);    // b row u: lanes y
  column_pass<N, 12>(b, a);    // a row x: lanes y
  transpose_block<N>(a, b);    // b row y: lanes x
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 8) {
      __m128i p = _mm_unpacklo_epi8(loadl(pred + y * ps + x), z);
      storel(rec + y * rs + x, _mm_packus_epi16(_mm_adds_epi16(p, loadu(b + y * N + x)), z));
    }
}

}  // namespace

void upgrade_inverse_transform_kernels_sse2(InverseTransformKernels* t) {
  t->dequant_shl[0] = dequant_shl_sse2<4>;
  t->dequant_shl[1] = dequant_shl_sse2<8>;
  t->dequant_shl[2] = dequant_shl_sse2<16>;
  t->dequant_shl[3] = dequant_shl_sse2<32>;
  t->dequant_shr[0] = dequant_shr_sse2<4>;
  t->dequant_shr[1] = dequant_shr_sse2<8>;
  t->dequant_shr[2] = dequant_shr_sse2<16>;
  t->dequant_shr[3] = dequant_shr_sse2<32>;
  t->idst_4x4_add = inverse_4x4_sse2<true>;
  t->idct_add[0] = inverse_4x4_sse2<false>;
  t->idct_add[1] = inverse_nxn_sse2<8>;
  t->idct_add[2] = inverse_nxn_sse2<16>;
  t->idct_add[3] = inverse_nxn_sse2<32>;
}

}  // namespace zbhevc
