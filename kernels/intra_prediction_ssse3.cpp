// Angular and planar intra prediction with SSSE3.
#include <tmmintrin.h>

#include "kernels/intra_prediction.h"
#include "kernels/intra_vector_tables.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// --- Transposes of square 8-bit blocks ---

void transpose_4x4(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  __m128i a = _mm_unpacklo_epi8(load32(src), load32(src + ss));
  __m128i b = _mm_unpacklo_epi8(load32(src + 2 * ss), load32(src + 3 * ss));
  __m128i c = _mm_unpacklo_epi16(a, b);
  for (int r = 0; r < 4; ++r, c = _mm_srli_si128(c, 4)) store32(dst + r * ds, c);
}

void transpose_8x8(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  __m128i a0 = _mm_unpacklo_epi8(loadl(src), loadl(src + ss));
  __m128i a1 = _mm_unpacklo_epi8(loadl(src + 2 * ss), loadl(src + 3 * ss));
  __m128i a2 = _mm_unpacklo_epi8(loadl(src + 4 * ss), loadl(src + 5 * ss));
  __m128i a3 = _mm_unpacklo_epi8(loadl(src + 6 * ss), loadl(src + 7 * ss));
  __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                  _mm_unpackhi_epi32(b1, b3)};
  for (int i = 0; i < 4; ++i) {
    storel(dst + (2 * i) * ds, c[i]);
    storel(dst + (2 * i + 1) * ds, _mm_srli_si128(c[i], 8));
  }
}

void transpose_block(uint8_t* dst, int ds, const uint8_t* src, int ss, int n) {
  if (n == 4) {
    transpose_4x4(dst, ds, src, ss);
    return;
  }
  for (int by = 0; by < n; by += 8)
    for (int bx = 0; bx < n; bx += 8) transpose_8x8(dst + bx * ds + by, ds, src + by * ss + bx, ss);
}

// Vertical-form angular kernel of an N x N block.
template <int N>
void angular_ver_ssse3(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  for (int k = 0; k < N; ++k, dst += ds) {
    const int pos = (k + 1) * angle;
    const int i = pos >> 5, f = pos & 31;
    const uint8_t* m = main + i;
    const __m128i w = loada(kAngularWeights.pair[f]);
    const __m128i r1024 = _mm_set1_epi16(1024);
    if constexpr (N >= 16) {
      for (int x = 0; x < N; x += 16) {
        __m128i a = loadu(m + x), b = loadu(m + x + 1);
        __m128i lo = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w), r1024);
        __m128i hi = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w), r1024);
        storeu(dst + x, _mm_packus_epi16(lo, hi));
      }
    } else {
      __m128i v = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(loadl(m), loadl(m + 1)), w), r1024);
      v = _mm_packus_epi16(v, v);
      if constexpr (N == 8)
        storel(dst, v);
      else
        store32(dst, v);
    }
  }
}

template <int N>
void angular_hor_ssse3(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  alignas(16) uint8_t tmp[N * N];
  angular_ver_ssse3<N>(tmp, main, N, angle);
  transpose_block(dst, ds, tmp, N, N);
}

// Planar with byte-pair multiply-adds: (left[y], top[N]) x (N-1-x, x+1) plus
// (top[x], left[N]) x (N-1-y, y+1). N = 8, 16, 32.
template <int N>
void planar_ssse3(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  constexpr int shift = N == 8 ? 4 : N == 16 ? 5 : 6;
  alignas(16) uint8_t wx[2 * N];  // (N-1-x, x+1) pairs
  for (int x = 0; x < N; ++x) {
    wx[2 * x] = uint8_t(N - 1 - x);
    wx[2 * x + 1] = uint8_t(x + 1);
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i rnd = _mm_set1_epi16(N);
  const __m128i top_n = _mm_set1_epi8(int8_t(top[N]));
  const __m128i left_n = _mm_set1_epi8(int8_t(left[N]));
  for (int y = 0; y < N; ++y, dst += ds) {
    // (top[x], left[N]) interleaved against the row weights (N-1-y, y+1).
    const __m128i wy = _mm_set1_epi16(int16_t((N - 1 - y) | ((y + 1) << 8)));
    const __m128i lp = _mm_unpacklo_epi8(_mm_set1_epi8(int8_t(left[y])), top_n);
    for (int x = 0; x < N; x += 8) {
      __m128i t = _mm_unpacklo_epi8(loadl(top + x), left_n);
      // Weights up to 32 fit the signed byte operand of the multiply-add.
      __m128i v = _mm_add_epi16(_mm_maddubs_epi16(lp, loadu(wx + 2 * x)), _mm_maddubs_epi16(t, wy));
      v = _mm_srli_epi16(_mm_add_epi16(v, rnd), shift);
      storel(dst + x, _mm_packus_epi16(v, zero));
    }
  }
}

// Planar 4x4 from one register of top[0..7] and left[0..7] (bytes 8..15):
// per half (rows 2h, 2h + 1) the pairs (left[y], top[4]) against
// (3 - x, x + 1) and (top[x], left[4]) against (3 - y, y + 1).
struct Planar4Tables {
  alignas(16) int8_t left_pairs[2][16];
  alignas(16) int8_t top_pairs[2][16];
  alignas(16) int8_t wx[16];
  alignas(16) int8_t wy[2][16];
};
constexpr Planar4Tables make_planar4_tables() {
  Planar4Tables t{};
  for (int h = 0; h < 2; ++h)
    for (int p = 0; p < 8; ++p) {
      const int y = 2 * h + p / 4, x = p % 4;
      t.left_pairs[h][2 * p] = int8_t(8 + y);
      t.left_pairs[h][2 * p + 1] = 4;
      t.top_pairs[h][2 * p] = int8_t(x);
      t.top_pairs[h][2 * p + 1] = 12;
      t.wx[2 * p] = int8_t(3 - x);
      t.wx[2 * p + 1] = int8_t(x + 1);
      t.wy[h][2 * p] = int8_t(3 - y);
      t.wy[h][2 * p + 1] = int8_t(y + 1);
    }
  return t;
}
alignas(16) constexpr Planar4Tables kPlanar4 = make_planar4_tables();

void planar4_ssse3(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  const __m128i s = _mm_unpacklo_epi64(loadl(top), loadl(left));
  const __m128i rnd = _mm_set1_epi16(4);
  __m128i half[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(s, loada(kPlanar4.left_pairs[h])), loada(kPlanar4.wx));
    const __m128i b = _mm_maddubs_epi16(_mm_shuffle_epi8(s, loada(kPlanar4.top_pairs[h])), loada(kPlanar4.wy[h]));
    half[h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), rnd), 3);
  }
  __m128i v = _mm_packus_epi16(half[0], half[1]);
  for (int y = 0; y < 4; ++y, v = _mm_srli_si128(v, 4)) store32(dst + y * ds, v);
}

void all_angular_4x4_ssse3(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left) {
  const __m128i ver = direction_vector(top, left);
  const __m128i hor = direction_vector(left, top);
  const __m128i r1024 = _mm_set1_epi16(1024);
  for (int mode = 2; mode <= 34; ++mode) {
    const __m128i src = mode >= 18 ? ver : hor;
    const int8_t(*sh)[16] = kAllAngular.shuffle[mode - 2];
    const int8_t(*wt)[16] = kAllAngular.weight[mode - 2];
    __m128i r01 = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(src, loada(sh[0])), loada(wt[0])), r1024);
    __m128i r23 = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(src, loada(sh[1])), loada(wt[1])), r1024);
    storeu(out[mode - 2], _mm_packus_epi16(r01, r23));
  }
  all_angular_4x4_boundary(out, top, left);
}

// SATD of 4x4 blocks against one reference, two blocks a register: a row
// register holds row r of blocks A and B as [A B A B]. The multiply-add with
// the sign pattern is the first horizontal Hadamard stage (pair sums in the
// low half, pair differences in the high half), two rounds of 16-bit
// butterflies the vertical stages, and max(|x|, |y|) = (|x + y| + |x - y|) / 2
// over the pairs of a 32-bit lane the second horizontal stage together with
// the halving of the sum. The 32-bit lanes then hold A, B, A, B.
inline __m128i lane_max(__m128i v) {
  v = _mm_abs_epi16(v);
  return _mm_max_epi16(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(v, 16));
}

// The vertical stages of four first-stage rows and the pairwise maxima.
inline __m128i vertical_max(__m128i d0, __m128i d1, __m128i d2, __m128i d3) {
  const __m128i s01 = _mm_add_epi16(d0, d1), m01 = _mm_sub_epi16(d0, d1);
  const __m128i s23 = _mm_add_epi16(d2, d3), m23 = _mm_sub_epi16(d2, d3);
  return _mm_add_epi32(_mm_add_epi32(lane_max(_mm_add_epi16(s01, s23)), lane_max(_mm_sub_epi16(s01, s23))),
                       _mm_add_epi32(lane_max(_mm_add_epi16(m01, m23)), lane_max(_mm_sub_epi16(m01, m23))));
}

// Costs of blocks a and b in 32-bit lanes 0 and 1; q: the reference rows
// under the sign pattern.
inline __m128i satd_pair(const uint8_t* a, const uint8_t* b, const __m128i q[4], __m128i sign) {
  const __m128i va = loadu(a), vb = loadu(b);
  const __m128i lo = _mm_unpacklo_epi32(va, vb), hi = _mm_unpackhi_epi32(va, vb);
  const __m128i d0 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi64(lo, lo), sign), q[0]);
  const __m128i d1 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi64(lo, lo), sign), q[1]);
  const __m128i d2 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi64(hi, hi), sign), q[2]);
  const __m128i d3 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi64(hi, hi), sign), q[3]);
  const __m128i m = vertical_max(d0, d1, d2, d3);
  return _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
}

void satd_4x4_batch_ssse3(uint32_t* costs, const uint8_t (*blocks)[16], int32_t count, const uint8_t* ref,
                          int32_t ref_stride) {
  const __m128i sign = loada(kSatdSign);
  __m128i q[4];
  for (int r = 0; r < 4; ++r) q[r] = _mm_maddubs_epi16(_mm_shuffle_epi32(load32(ref + r * ref_stride), 0), sign);
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) storel(costs + i, satd_pair(blocks[i], blocks[i + 1], q, sign));
  if (i < count) costs[i] = uint32_t(_mm_cvtsi128_si32(satd_pair(blocks[i], blocks[i], q, sign)));
}

// 8x8 blocks, one at a time: each row loaded into both halves of a register
// gives its four tiles' first horizontal stage in the layout of satd_pair,
// the 32-bit lanes then holding tile 0, tile 1, tile 0, tile 1 of the rows.
inline __m128i rows4(const uint8_t* b, const __m128i* q, __m128i sign) {
  const __m128i v01 = loadu(b), v23 = loadu(b + 16);
  const __m128i d0 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi64(v01, v01), sign), q[0]);
  const __m128i d1 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi64(v01, v01), sign), q[1]);
  const __m128i d2 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi64(v23, v23), sign), q[2]);
  const __m128i d3 = _mm_sub_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi64(v23, v23), sign), q[3]);
  return vertical_max(d0, d1, d2, d3);
}

void satd_8x8_batch_ssse3(uint32_t* costs, const uint8_t (*blocks)[64], int32_t count, const uint8_t* ref,
                          int32_t ref_stride) {
  const __m128i sign = loada(kSatdSign);
  __m128i q[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i row = loadl(ref + r * ref_stride);
    q[r] = _mm_maddubs_epi16(_mm_unpacklo_epi64(row, row), sign);
  }
  for (int32_t i = 0; i < count; ++i)
    costs[i] = hsum_epi32(_mm_add_epi32(rows4(blocks[i], q, sign), rows4(blocks[i] + 32, q + 4, sign)));
}

// Each slot's rows gathered from one register of its reference samples,
// two rows a store.
void angular_8x8_batch_ssse3(uint8_t (*out)[64], uint8_t* const top[2], uint8_t* const left[2]) {
  const __m128i r1024 = _mm_set1_epi16(1024);
  for (int slot = 2; slot < 35; ++slot) {
    const int f = kBatch8x8.filtered[slot];
    const bool vertical = kBatch8x8.vertical[slot] != 0;
    const __m128i src = batch8x8_source(vertical ? top[f] : left[f], vertical ? left[f] : top[f], slot);
    __m128i rows[8];
    for (int row = 0; row < 8; ++row)
      rows[row] = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(src, loada(kBatch8x8.shuffle[slot][row])),
                                                     loada(kBatch8x8.weight[slot][row])),
                                   r1024);
    for (int row = 0; row < 8; row += 2) storeu(out[slot] + 8 * row, _mm_packus_epi16(rows[row], rows[row + 1]));
  }
  batch8x8_boundary(out, top[0], left[0]);
}

}  // namespace

void upgrade_intra_kernels_ssse3(IntraKernels* t) {
  t->angular_ver[0] = angular_ver_ssse3<4>;
  t->angular_ver[1] = angular_ver_ssse3<8>;
  t->angular_ver[2] = angular_ver_ssse3<16>;
  t->angular_ver[3] = angular_ver_ssse3<32>;
  t->angular_hor[0] = angular_hor_ssse3<4>;
  t->angular_hor[1] = angular_hor_ssse3<8>;
  t->angular_hor[2] = angular_hor_ssse3<16>;
  t->angular_hor[3] = angular_hor_ssse3<32>;
  t->planar[0] = planar4_ssse3;
  t->planar[1] = planar_ssse3<8>;
  t->planar[2] = planar_ssse3<16>;
  t->planar[3] = planar_ssse3<32>;
  t->all_angular_4x4 = all_angular_4x4_ssse3;
  t->satd_4x4_batch = satd_4x4_batch_ssse3;
  t->satd_8x8_batch = satd_8x8_batch_ssse3;
  t->angular_8x8_batch = angular_8x8_batch_ssse3;
}

}  // namespace zbhevc
