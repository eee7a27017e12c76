/*
 * Holds the portable scalar dequantisers and inverse transforms, and builds the function table
 * through which callers reach them. One template runs both transform passes for every size and
 * takes its matrix as a callable, so the sine and cosine variants differ only in their coefficient
 * lookup. The table starts with these portable entries, and the instruction-set upgrades then
 * overwrite slots in it.
 */
#include "kernels/inverse_transform.h"

#include <algorithm>

#include "kernels/transform_tables.h"

namespace zbhevc {

namespace {

inline int sat16(int64_t v) { return int(std::clamp<int64_t>(v, -32768, 32767)); }

// Columns go first, then rows. Each pass rounds and clips, so swapping them could change the
// result.
template <int N, typename M>
void inverse_c(const int16_t* coef, const uint8_t* pred, uint8_t* rec, int32_t ps, int32_t rs, M mat) {
  int g[N][N];
  for (int y = 0; y < N; ++y)
    for (int u = 0; u < N; ++u) {
      int64_t s = 0;
      for (int v = 0; v < N; ++v) s += int64_t(mat(v, y)) * coef[v * N + u];
      g[y][u] = sat16((s + 64) >> 7);
    }
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      int64_t s = 0;
      for (int u = 0; u < N; ++u) s += int64_t(mat(u, x)) * g[y][u];
      const int r = sat16((s + 2048) >> 12);
      rec[y * rs + x] = uint8_t(std::clamp(int(pred[y * ps + x]) + r, 0, 255));
    }
}

void idst_4x4_add_c(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) {
  inverse_c<4>(c, p, r, ps, rs, [](int k, int x) { return int(kDst4[k][x]); });
}

template <int N>
void idct_add_c(const int16_t* c, const uint8_t* p, uint8_t* r, int32_t ps, int32_t rs) {
  inverse_c<N>(c, p, r, ps, rs, [](int k, int x) { return dct_coef(N, k, x); });
}

template <int N>
void dequant_shl_c(int16_t* coef, const int16_t* inv, uint32_t shift) {
  for (int i = 0; i < N * N; ++i) {
    // With level * w = 60000 and shift 1, the product clamps to 32767, shifts to 65534 and
    // saturates to 32767 again.
    const int64_t p = std::clamp<int64_t>(int64_t(coef[i]) * inv[i], -32768, 32767);
    coef[i] = int16_t(sat16(p << shift));
  }
}

template <int N>
void dequant_shr_c(int16_t* coef, const int16_t* inv, uint32_t shift) {
  for (int i = 0; i < N * N; ++i) {
    const int64_t p = int64_t(coef[i]) * inv[i];
    // Needs shift >= 1, since the rounding term shifts by shift - 1. Halves round upwards: with
    // shift 3, 100 becomes 13 and -100 becomes -12.
    coef[i] = int16_t(sat16((p + (int64_t(1) << (shift - 1))) >> shift));
  }
}

}  // namespace

InverseTransformKernels make_inverse_transform_kernels(CpuLevel level) {
  InverseTransformKernels t{
      .dequant_shl = {dequant_shl_c<4>, dequant_shl_c<8>, dequant_shl_c<16>, dequant_shl_c<32>},
      .dequant_shr = {dequant_shr_c<4>, dequant_shr_c<8>, dequant_shr_c<16>, dequant_shr_c<32>},
      .idst_4x4_add = idst_4x4_add_c,
      .idct_add = {idct_add_c<4>, idct_add_c<8>, idct_add_c<16>, idct_add_c<32>},
  };
  // Upgrades run from lowest to highest level, so a later one replaces what an earlier one set.
  if (level >= CpuLevel::Sse2) upgrade_inverse_transform_kernels_sse2(&t);
  if (level >= CpuLevel::Avx2) upgrade_inverse_transform_kernels_avx2(&t);
  return t;
}

}  // namespace zbhevc
