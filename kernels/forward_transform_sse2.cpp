// Forward transforms with SSE2.
#include "kernels/forward_transform.h"
#include "kernels/transform_sse2.h"

namespace zbhevc {

namespace {

// Residual row of 8 samples as 16-bit values.
inline __m128i residual8(const uint8_t* s, const uint8_t* p) {
  // Zero extension before the subtraction keeps the full range -255..255, which bytes could not
  // hold.
  const __m128i z = _mm_setzero_si128();
  return _mm_sub_epi16(_mm_unpacklo_epi8(loadl(s), z), _mm_unpacklo_epi8(loadl(p), z));
}
inline __m128i residual4(const uint8_t* s, const uint8_t* p) {
  const __m128i z = _mm_setzero_si128();
  return _mm_sub_epi16(_mm_unpacklo_epi8(load32(s), z), _mm_unpacklo_epi8(load32(p), z));
}

// Vectors run across the transform direction: after a transpose, in[i] holds input i of four
// independent lines, so one pass transforms all four. The second transpose does the same for the
// columns and leaves the coefficients in row order.
template <bool Dst>
void forward_4x4_sse2(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t ss, int32_t ps) {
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
  // First-stage outputs reach 32640 in magnitude, so a sum of two need not fit a 16-bit lane as it
  // does for residuals. The second DCT stage therefore multiplies the inputs unfolded.
  if constexpr (Dst)
    direct_pass<4>(in, acc, 1, [](int k, int i) { return int(kDst4[k][i]); });
  else
    direct_pass<4>(in, acc, 1, [](int k, int i) { return dct_coef(4, k, i); });
  for (int v = 0; v < 4; ++v) {
    t[v] = round_pack<8>(acc[v]);
    storel(coef + 4 * v, t[v]);
  }
}

// The whole residual is transposed first, so each pass handles source rows j..j+7 in its lanes and
// stores frequency k straight into row k. S1 must be log2(N) - 1 to match the portable stage.
template <int N, int S1>
void stage1_sse2(const uint8_t* src, const uint8_t* pred, int16_t* out, int32_t ss, int32_t ps) {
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

// Transposing the input puts eight horizontal frequencies in each vector, so the results land in
// coefficient rows without a final transpose. S2 must be log2(N) + 6.
template <int N, int S2, bool Mirrored>
void stage2_sse2(const int16_t* t, int16_t* coef) {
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

// The quantiser entries are left untouched here and keep the versions already in the table.
void upgrade_forward_transform_kernels_sse2(ForwardTransformKernels* t) {
  t->fdst_4x4 = forward_4x4_sse2<true>;
  t->fdct_4x4 = forward_4x4_sse2<false>;
  t->fdct_stage1[0] = stage1_sse2<8, 2>;
  t->fdct_stage1[1] = stage1_sse2<16, 3>;
  t->fdct_stage1[2] = stage1_sse2<32, 4>;
  t->fdct_stage2[0] = stage2_sse2<8, 9, false>;
  t->fdct_stage2[1] = stage2_sse2<16, 10, false>;
  t->fdct_stage2[2] = stage2_sse2<32, 11, false>;
  t->fdct_stage2_butterfly[0] = stage2_sse2<16, 10, true>;
  t->fdct_stage2_butterfly[1] = stage2_sse2<32, 11, true>;
}

}  // namespace zbhevc
