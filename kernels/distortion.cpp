/*
 * Measures SAD, SSE, SATD and variance of 8-bit blocks in plain scalar C++ and builds the table
 * through which they are called. The table starts with a portable entry in each slot, then the
 * upgrades the CPU level allows overwrite some of them. Variance ends in one shared function that
 * the SSE2 code calls too, so both round alike.
 */
#include "kernels/distortion.h"

#include <cstdlib>

namespace zbhevc {

namespace {

template <int W>
uint32_t sad_c(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int x = 0; x < W; ++x) sum += uint32_t(std::abs(int(a[x]) - int(b[x])));
  return sum;
}

template <int W>
uint32_t sse_c(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y, a += sa, b += sb)
    for (int x = 0; x < W; ++x) {
      const int d = int(a[x]) - int(b[x]);
      sum += uint32_t(d * d);
    }
  return sum;
}

// A 4x4 tile's SATD: half the sum of the magnitudes of its Hadamard
// transform.
uint32_t satd_tile_c(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) {
  int d[4][4], m[4][4];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) d[y][x] = int(a[y * sa + x]) - int(b[y * sb + x]);
  for (int y = 0; y < 4; ++y) {  // horizontal
    int s01 = d[y][0] + d[y][1], d01 = d[y][0] - d[y][1];
    int s23 = d[y][2] + d[y][3], d23 = d[y][2] - d[y][3];
    m[y][0] = s01 + s23;
    m[y][1] = s01 - s23;
    m[y][2] = d01 + d23;
    m[y][3] = d01 - d23;
  }
  uint32_t sum = 0;
  for (int x = 0; x < 4; ++x) {  // vertical
    int s01 = m[0][x] + m[1][x], d01 = m[0][x] - m[1][x];
    int s23 = m[2][x] + m[3][x], d23 = m[2][x] - m[3][x];
    sum += uint32_t(std::abs(s01 + s23) + std::abs(s01 - s23) + std::abs(d01 + d23) + std::abs(d01 - d23));
  }
  // The 16 coefficients share one parity, so their sum is even and halving loses nothing: a
  // constant difference of 1 gives a single coefficient of 16 and a result of 8.
  return sum >> 1;
}

template <int W>
uint32_t satd_c(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb, uint8_t h) {
  // Only whole tiles are measured, so both blocks must be readable down to the rounded height: h =
  // 9 reads 12 rows, or 16 at width 32.
  const int rows = W == 32 ? (h + 7) & ~7 : (h + 3) & ~3;
  uint32_t sum = 0;
  for (int y = 0; y < rows; y += 4)
    for (int x = 0; x < W; x += 4) sum += satd_tile_c(a + y * sa + x, b + y * sb + x, sa, sb);
  return sum;
}

// Variance: (Q - floor(S*S / N)) / N with exact integer sums; the difference
// is below 2^24, so the float conversion and the multiply are exact.
template <int N>
float variance_c(const uint8_t* p, int32_t stride) {
  uint32_t s = 0, q = 0;
  for (int y = 0; y < N; ++y, p += stride)
    for (int x = 0; x < N; ++x) {
      s += p[x];
      q += uint32_t(p[x]) * p[x];
    }
  return variance_from_sums(s, q, N == 8 ? 6 : 8);
}

}  // namespace

float variance_from_sums(uint32_t s, uint32_t q, int log2n) {
  // The largest s, 256 * 255 = 65280, still squares within 32 bits. With half of an 8x8 block 0
  // and half 2, s = 64, q = 128, v = 128 - 64 and the result is 1.
  const uint32_t v = q - ((s * s) >> log2n);
  return float(v) * (log2n == 6 ? 0.015625f : 0.00390625f);
}

DistortionKernels make_distortion_kernels(CpuLevel level) {
  DistortionKernels t{
      .sad = {sad_c<4>, sad_c<8>, sad_c<12>, sad_c<16>, sad_c<24>, sad_c<32>, sad_c<48>, sad_c<64>},
      .satd = {satd_c<4>, satd_c<8>, satd_c<12>, satd_c<16>, satd_c<24>, satd_c<32>, satd_c<48>, satd_c<64>},
      .sse = {sse_c<4>, sse_c<8>, sse_c<12>, sse_c<16>, sse_c<24>, sse_c<32>, sse_c<48>, sse_c<64>},
      .variance_8x8 = variance_c<8>,
      .variance_16x16 = variance_c<16>,
  };
  // Levels must rise here, so that a higher one's entries replace those below it.
  if (level >= CpuLevel::Sse2) upgrade_distortion_kernels_sse2(&t);
  if (level >= CpuLevel::Ssse3) upgrade_distortion_kernels_ssse3(&t);
  if (level >= CpuLevel::Avx2) upgrade_distortion_kernels_avx2(&t);
  return t;
}

}  // namespace zbhevc
