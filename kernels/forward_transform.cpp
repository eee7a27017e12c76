/*
 * Portable 64-bit-sum versions of the forward transforms and quantisers, gathered into a table
 * that faster versions then overwrite entry by entry. The 4x4 transforms run both stages in one
 * call; larger sizes pass a 16-bit block from stage one to stage two, with the frequency as its
 * row, so stage two also reads along rows. Each stage rounds, shifts and saturates to 16 bits.
 * Quantisation then replaces the coefficients in place. Apart from the caller's buffers, no state
 * is shared.
 */
#include "kernels/forward_transform.h"

#include <algorithm>
#include <cstdlib>

#include "kernels/transform_tables.h"

namespace zbhevc {

namespace {

inline int sat16(int64_t v) { return int(std::clamp<int64_t>(v, -32768, 32767)); }
// Rounds half upwards, so 3 with s = 1 gives 2 but -3 gives -1. s must be at least 1, since the
// rounding term shifts by s - 1.
inline int64_t round_shift(int64_t v, int s) { return (v + (int64_t(1) << (s - 1))) >> s; }

constexpr int log2_of(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

template <typename M>
void forward_4x4_c(const uint8_t* src, const uint8_t* pred, int16_t* coef, int32_t ss, int32_t ps, M mat) {
  int r[4][4], t[4][4];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) r[y][x] = int(src[y * ss + x]) - int(pred[y * ps + x]);
  // t is indexed frequency first, so the second stage can walk t[u][y] along a row. The shifts 1
  // and 8 are log2(4) - 1 and log2(4) + 6, the same rule the larger sizes use.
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

void fdst_4x4_c(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) {
  forward_4x4_c(s, p, c, ss, ps, [](int k, int x) { return int(kDst4[k][x]); });
}
void fdct_4x4_c(const uint8_t* s, const uint8_t* p, int16_t* c, int32_t ss, int32_t ps) {
  forward_4x4_c(s, p, c, ss, ps, [](int k, int x) { return dct_coef(4, k, x); });
}

template <int N>
void fdct_stage1_c(const uint8_t* src, const uint8_t* pred, int16_t* t, int32_t ss, int32_t ps) {
  constexpr int s1 = log2_of(N) - 1;
  for (int y = 0; y < N; ++y)
    for (int k = 0; k < N; ++k) {
      int64_t s = 0;
      for (int x = 0; x < N; ++x) s += dct_coef(N, k, x) * (int(src[y * ss + x]) - int(pred[y * ps + x]));
      t[k * N + y] = int16_t(sat16(round_shift(s, s1)));
    }
}

template <int N>
void fdct_stage2_c(const int16_t* t, int16_t* coef) {
  constexpr int s2 = log2_of(N) + 6;
  for (int v = 0; v < N; ++v)
    for (int u = 0; u < N; ++u) {
      int64_t s = 0;
      for (int y = 0; y < N; ++y) s += dct_coef(N, v, y) * t[u * N + y];
      coef[v * N + u] = int16_t(sat16(round_shift(s, s2)));
    }
}

template <int N>
void fdct_stage2_butterfly_c(const int16_t* t, int16_t* coef) {
  constexpr int s2 = log2_of(N) + 6;
  for (int u = 0; u < N; ++u) {
    const int16_t* row = t + u * N;
    int32_t e[16], o[16], ee[8], eo[8];
    for (int y = 0; y < N / 2; ++y) {
      // Sums of two 16-bit values reach 65534 in magnitude, hence the 32-bit folds.
      e[y] = int32_t(row[y]) + row[N - 1 - y];
      o[y] = int32_t(row[y]) - row[N - 1 - y];
    }
    for (int v = 0; v < N; ++v) {
      int64_t s = 0;
      // Odd basis rows are antisymmetric about the middle and even rows symmetric, so half the
      // products suffice. For N = 32 the even rows fold again: v = 4 uses ee and v = 6 uses eo.
      if (v & 1) {
        for (int y = 0; y < N / 2; ++y) s += dct_coef(N, v, y) * int64_t(o[y]);
      } else if (N == 16) {
        for (int y = 0; y < 8; ++y) s += dct_coef(N, v, y) * int64_t(e[y]);
      } else {
        for (int y = 0; y < 8; ++y) {
          ee[y] = e[y] + e[15 - y];
          eo[y] = e[y] - e[15 - y];
        }
        const int32_t* x = (v & 3) ? eo : ee;
        for (int y = 0; y < 8; ++y) s += dct_coef(N, v, y) * int64_t(x[y]);
      }
      coef[v * N + u] = int16_t(sat16(round_shift(s, s2)));
    }
  }
}

template <int N>
int32_t quant_c(int16_t* coef, int16_t* out, const int16_t* qm, int32_t os, uint32_t qbits, int32_t offset) {
  int32_t sum = 0;
  for (int pos = 0; pos < N * N; ++pos) {
    const int c = coef[pos];
    // For c = -100, Q = 16384, offset = 10000 and qbits = 15, 1648400 >> 15 gives 50, stored as
    // -50. Working on the magnitude keeps rounding symmetric about zero.
    const uint32_t m = (uint32_t(std::abs(c)) * uint32_t(qm[pos]) + uint32_t(offset)) >> qbits;
    const int level = int(std::min<uint32_t>(m, 32767));
    const int16_t l = int16_t(c < 0 ? -level : level);
    coef[pos] = l;
    out[(pos / N) * os + pos % N] = l;
    sum += int32_t(m);
  }
  return sum;
}

}  // namespace

ForwardTransformKernels make_forward_transform_kernels(CpuLevel level) {
  ForwardTransformKernels t{
      .fdst_4x4 = fdst_4x4_c,
      .fdct_4x4 = fdct_4x4_c,
      .fdct_stage1 = {fdct_stage1_c<8>, fdct_stage1_c<16>, fdct_stage1_c<32>},
      .fdct_stage2 = {fdct_stage2_c<8>, fdct_stage2_c<16>, fdct_stage2_c<32>},
      .fdct_stage2_butterfly = {fdct_stage2_butterfly_c<16>, fdct_stage2_butterfly_c<32>},
      .quant = {quant_c<4>, quant_c<8>, quant_c<16>, quant_c<32>},
  };
  // Ascending order matters: a later upgrade overwrites earlier entries, and those it leaves alone
  // keep the best version so far.
  if (level >= CpuLevel::Sse2) upgrade_forward_transform_kernels_sse2(&t);
  if (level >= CpuLevel::Ssse3) upgrade_forward_transform_kernels_ssse3(&t);
  if (level >= CpuLevel::Avx2) upgrade_forward_transform_kernels_avx2(&t);
  return t;
}

}  // namespace zbhevc
