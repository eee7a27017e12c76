// Intra kernels with AVX2.
#include <immintrin.h>

#include "kernels/intra_prediction.h"
#include "kernels/intra_vector_tables.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

inline __m256i loadu256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline __m256i loada256(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
inline void storeu256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Row k of a 32-wide angular prediction in vertical form.
inline __m256i angular_row32(const uint8_t* main, int k, int angle) {
  const int pos = (k + 1) * angle;
  const uint8_t* m = main + (pos >> 5);
  const __m256i w = loada256(kAngularWeights.pair[pos & 31]);
  const __m256i r1024 = _mm256_set1_epi16(1024);
  const __m256i a = loadu256(m), b = loadu256(m + 1);
  // The unpacks and the pack work within 128-bit lanes, so the samples come
  // back in order.
  const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w), r1024);
  const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w), r1024);
  return _mm256_packus_epi16(lo, hi);
}

void angular_ver32_avx2(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  for (int k = 0; k < 32; ++k, dst += ds) storeu256(dst, angular_row32(main, k, angle));
}

// Transposes, within each 128-bit lane, the 16 x 16 bytes that r[0..15]
// hold there: afterwards lane L of r[x] is column x of lane L's block.
void transpose_lanes_16x16(__m256i r[16]) {
  __m256i a[16], b[16];
  for (int j = 0; j < 8; ++j) {
    a[2 * j] = _mm256_unpacklo_epi8(r[2 * j], r[2 * j + 1]);
    a[2 * j + 1] = _mm256_unpackhi_epi8(r[2 * j], r[2 * j + 1]);
  }
  for (int p = 0; p < 4; ++p) {
    b[4 * p] = _mm256_unpacklo_epi16(a[4 * p], a[4 * p + 2]);
    b[4 * p + 1] = _mm256_unpackhi_epi16(a[4 * p], a[4 * p + 2]);
    b[4 * p + 2] = _mm256_unpacklo_epi16(a[4 * p + 1], a[4 * p + 3]);
    b[4 * p + 3] = _mm256_unpackhi_epi16(a[4 * p + 1], a[4 * p + 3]);
  }
  // a[8q + u]: columns 2u and 2u + 1 of rows 8q .. 8q + 7.
  for (int q = 0; q < 2; ++q)
    for (int t = 0; t < 4; ++t) {
      a[8 * q + 2 * t] = _mm256_unpacklo_epi32(b[8 * q + t], b[8 * q + 4 + t]);
      a[8 * q + 2 * t + 1] = _mm256_unpackhi_epi32(b[8 * q + t], b[8 * q + 4 + t]);
    }
  for (int u = 0; u < 8; ++u) {
    r[2 * u] = _mm256_unpacklo_epi64(a[u], a[8 + u]);
    r[2 * u + 1] = _mm256_unpackhi_epi64(a[u], a[8 + u]);
  }
}

// Horizontal form: rows 16h .. 16h + 15 of the vertical form become columns
// 16h .. 16h + 15 of the block; the low lanes hold output rows 0..15, the
// high lanes rows 16..31.
void angular_hor32_avx2(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  for (int h = 0; h < 2; ++h) {
    __m256i r[16];
    for (int k = 0; k < 16; ++k) r[k] = angular_row32(main, 16 * h + k, angle);
    transpose_lanes_16x16(r);
    for (int x = 0; x < 16; ++x) {
      storeu(dst + x * ds + 16 * h, _mm256_castsi256_si128(r[x]));
      storeu(dst + (16 + x) * ds + 16 * h, _mm256_extracti128_si256(r[x], 1));
    }
  }
}

// Rows j and k of a 16-wide angular prediction in vertical form, in the low
// and the high lane.
inline __m256i angular_rows16(const uint8_t* main, int j, int k, int angle) {
  const int p0 = (j + 1) * angle, p1 = (k + 1) * angle;
  const uint8_t* m0 = main + (p0 >> 5);
  const uint8_t* m1 = main + (p1 >> 5);
  const __m256i r1024 = _mm256_set1_epi16(1024);
  const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m1), reinterpret_cast<const __m128i*>(m0));
  const __m256i b =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m1 + 1), reinterpret_cast<const __m128i*>(m0 + 1));
  const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(loada(kAngularWeights.pair[p0 & 31])),
                                            loada(kAngularWeights.pair[p1 & 31]), 1);
  const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w), r1024);
  const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w), r1024);
  return _mm256_packus_epi16(lo, hi);
}

void angular_ver16_avx2(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  for (int k = 0; k < 16; k += 2, dst += 2 * ds) {
    const __m256i v = angular_rows16(main, k, k + 1, angle);
    storeu(dst, _mm256_castsi256_si128(v));
    storeu(dst + ds, _mm256_extracti128_si256(v, 1));
  }
}

// 16 x 16 horizontal form: rows k and k + 8 of the vertical form share a
// register (low and high lane). After three rounds of in-lane unpacks each
// register holds two columns, rows 0..7 in its low lane and rows 8..15 in
// its high lane, and a permute of 64-bit quarters joins each column into an
// output row.
void angular_hor16_avx2(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  __m256i r[8];
  for (int k = 0; k < 8; ++k) r[k] = angular_rows16(main, k, k + 8, angle);
  __m256i a[8], b[8];
  for (int j = 0; j < 4; ++j) {
    a[2 * j] = _mm256_unpacklo_epi8(r[2 * j], r[2 * j + 1]);
    a[2 * j + 1] = _mm256_unpackhi_epi8(r[2 * j], r[2 * j + 1]);
  }
  for (int p = 0; p < 2; ++p) {
    b[4 * p] = _mm256_unpacklo_epi16(a[4 * p], a[4 * p + 2]);
    b[4 * p + 1] = _mm256_unpackhi_epi16(a[4 * p], a[4 * p + 2]);
    b[4 * p + 2] = _mm256_unpacklo_epi16(a[4 * p + 1], a[4 * p + 3]);
    b[4 * p + 3] = _mm256_unpackhi_epi16(a[4 * p + 1], a[4 * p + 3]);
  }
  for (int t = 0; t < 4; ++t) {
    const __m256i c0 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(b[t], b[4 + t]), 0xD8);
    const __m256i c1 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(b[t], b[4 + t]), 0xD8);
    storeu(dst + (4 * t) * ds, _mm256_castsi256_si128(c0));
    storeu(dst + (4 * t + 1) * ds, _mm256_extracti128_si256(c0, 1));
    storeu(dst + (4 * t + 2) * ds, _mm256_castsi256_si128(c1));
    storeu(dst + (4 * t + 3) * ds, _mm256_extracti128_si256(c1, 1));
  }
}

// Planar, 16 samples a register: the pairs (left[y], top[N]) against
// (N-1-x, x+1) and (top[x], left[N]) against (N-1-y, y+1), each a byte
// multiply-add (weights up to 32 fit the signed operand).
template <int N>
struct PlanarWeights {
  alignas(32) uint8_t wx[2 * N];
};
template <int N>
constexpr PlanarWeights<N> make_planar_weights() {
  PlanarWeights<N> t{};
  for (int x = 0; x < N; ++x) {
    t.wx[2 * x] = uint8_t(N - 1 - x);
    t.wx[2 * x + 1] = uint8_t(x + 1);
  }
  return t;
}
template <int N>
alignas(32) constexpr PlanarWeights<N> kPlanarWeights = make_planar_weights<N>();

template <int N>
void planar_avx2(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  constexpr int shift = N == 16 ? 5 : 6;
  constexpr int chunks = N / 16;
  const __m256i rnd = _mm256_set1_epi16(N);
  const __m256i left_n = _mm256_set1_epi16(int16_t(left[N] << 8));
  __m256i wx[chunks], t[chunks];
  for (int c = 0; c < chunks; ++c) {
    wx[c] = loada256(kPlanarWeights<N>.wx + 32 * c);
    t[c] = _mm256_or_si256(_mm256_cvtepu8_epi16(loadu(top + 16 * c)), left_n);
  }
  for (int y = 0; y < N; ++y, dst += ds) {
    const __m256i wy = _mm256_set1_epi16(int16_t((N - 1 - y) | ((y + 1) << 8)));
    const __m256i lp = _mm256_set1_epi16(int16_t(left[y] | (top[N] << 8)));
    __m256i v[chunks];
    for (int c = 0; c < chunks; ++c) {
      v[c] = _mm256_add_epi16(_mm256_maddubs_epi16(lp, wx[c]), _mm256_maddubs_epi16(t[c], wy));
      v[c] = _mm256_srli_epi16(_mm256_add_epi16(v[c], rnd), shift);
    }
    // The pack interleaves 64-bit quarters of its operands; the permute puts
    // them back in sample order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[chunks - 1]), 0xD8);
    if constexpr (N == 32)
      storeu256(dst, packed);
    else
      storeu(dst, _mm256_castsi256_si128(packed));
  }
}

// SATD of 4x4 blocks against one reference, four blocks a register: both
// 128-bit lanes hold row r of two blocks as [A B A B], blocks i and i + 2 in
// the low lane, i + 1 and i + 3 in the high one. The multiply-add with the
// sign pattern is the first horizontal Hadamard stage (pair sums in the low
// half of a lane, pair differences in the high half), two rounds of 16-bit
// butterflies the vertical stages, and max(|x|, |y|) = (|x + y| + |x - y|) / 2
// over the pairs of a 32-bit lane the second horizontal stage together with
// the halving of the sum.
inline __m256i lane_max(__m256i v) {
  v = _mm256_abs_epi16(v);
  return _mm256_max_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(v, 16));
}

// The vertical stages of four first-stage rows and the pairwise maxima.
inline __m256i vertical_max(__m256i d0, __m256i d1, __m256i d2, __m256i d3) {
  const __m256i s01 = _mm256_add_epi16(d0, d1), m01 = _mm256_sub_epi16(d0, d1);
  const __m256i s23 = _mm256_add_epi16(d2, d3), m23 = _mm256_sub_epi16(d2, d3);
  return _mm256_add_epi32(_mm256_add_epi32(lane_max(_mm256_add_epi16(s01, s23)), lane_max(_mm256_sub_epi16(s01, s23))),
                          _mm256_add_epi32(lane_max(_mm256_add_epi16(m01, m23)), lane_max(_mm256_sub_epi16(m01, m23))));
}

// Costs of the four 16-byte blocks at b, in order; q: the reference rows
// under the sign pattern.
inline __m128i satd_quad(const uint8_t (*b)[16], const __m256i q[4], __m256i sign) {
  const __m256i v01 = loadu256(b[0]), v23 = loadu256(b[2]);
  const __m256i lo = _mm256_unpacklo_epi32(v01, v23), hi = _mm256_unpackhi_epi32(v01, v23);
  const __m256i d0 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi64(lo, lo), sign), q[0]);
  const __m256i d1 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi64(lo, lo), sign), q[1]);
  const __m256i d2 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi64(hi, hi), sign), q[2]);
  const __m256i d3 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi64(hi, hi), sign), q[3]);
  __m256i m = vertical_max(d0, d1, d2, d3);
  m = _mm256_add_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_unpacklo_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
}

void satd_4x4_batch_avx2(uint32_t* costs, const uint8_t (*blocks)[16], int32_t count, const uint8_t* ref,
                         int32_t ref_stride) {
  const __m256i sign = _mm256_broadcastsi128_si256(loada(kSatdSign));
  __m256i q[4];
  for (int r = 0; r < 4; ++r) {
    int32_t row;
    std::memcpy(&row, ref + r * ref_stride, 4);
    q[r] = _mm256_maddubs_epi16(_mm256_set1_epi32(row), sign);
  }
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) storeu(costs + i, satd_quad(blocks + i, q, sign));
  if (i < count) {
    // The last one to three blocks, through a copy so nothing past them is read.
    alignas(32) uint8_t tail[4][16] = {};
    alignas(16) uint32_t c[4];
    std::memcpy(tail, blocks + i, size_t(count - i) * 16);
    storea(c, satd_quad(tail, q, sign));
    std::memcpy(costs + i, c, size_t(count - i) * sizeof(uint32_t));
  }
}

// 8x8 blocks, two a register (block i in the low lane, i + 1 in the high
// one), each row in both halves of its lane as in the 4x4 batch; the lanes'
// 32-bit sums then add up to each block's cost.
inline __m256i rows4_pair(const uint8_t* a, const uint8_t* b, const __m256i* q, __m256i sign) {
  const __m256i v01 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b), reinterpret_cast<const __m128i*>(a));
  const __m256i v23 =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 16), reinterpret_cast<const __m128i*>(a + 16));
  const __m256i d0 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi64(v01, v01), sign), q[0]);
  const __m256i d1 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi64(v01, v01), sign), q[1]);
  const __m256i d2 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi64(v23, v23), sign), q[2]);
  const __m256i d3 = _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi64(v23, v23), sign), q[3]);
  return vertical_max(d0, d1, d2, d3);
}

void satd_8x8_batch_avx2(uint32_t* costs, const uint8_t (*blocks)[64], int32_t count, const uint8_t* ref,
                         int32_t ref_stride) {
  const __m256i sign = _mm256_broadcastsi128_si256(loada(kSatdSign));
  __m256i q[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i row = loadl(ref + r * ref_stride);
    q[r] = _mm256_broadcastsi128_si256(_mm_unpacklo_epi64(row, row));
    q[r] = _mm256_maddubs_epi16(q[r], sign);
  }
  for (int32_t i = 0; i < count; i += 2) {
    // A lone last block is paired with itself, so nothing past it is read.
    const uint8_t* a = blocks[i];
    const uint8_t* b = i + 1 < count ? blocks[i + 1] : a;
    __m256i m = _mm256_add_epi32(rows4_pair(a, b, q, sign), rows4_pair(a + 32, b + 32, q + 4, sign));
    m = _mm256_add_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm256_add_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    costs[i] = uint32_t(_mm256_cvtsi256_si32(m));
    if (i + 1 < count) costs[i + 1] = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(m, 1)));
  }
}

// All 33 angular 4x4 modes, one mode a register (rows 0 and 1 in the low
// lane, 2 and 3 in the high one), two modes a store.
inline __m256i all_angular_mode(__m256i src, int mode) {
  const __m256i gathered = _mm256_shuffle_epi8(src, loadu256(kAllAngular.shuffle[mode - 2]));
  return _mm256_mulhrs_epi16(_mm256_maddubs_epi16(gathered, loadu256(kAllAngular.weight[mode - 2])),
                             _mm256_set1_epi16(1024));
}

void all_angular_4x4_avx2(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left) {
  const __m256i ver = _mm256_broadcastsi128_si256(direction_vector(top, left));
  const __m256i hor = _mm256_broadcastsi128_si256(direction_vector(left, top));
  // The pack leaves the quarters (m rows 0-1, m + 1 rows 0-1, m rows 2-3,
  // m + 1 rows 2-3); the permute puts each mode's 16 bytes together.
  for (int mode = 2; mode < 34; mode += 2) {
    const __m256i a = all_angular_mode(mode >= 18 ? ver : hor, mode);
    const __m256i b = all_angular_mode(mode + 1 >= 18 ? ver : hor, mode + 1);
    storeu256(out[mode - 2], _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  const __m256i last = all_angular_mode(ver, 34);
  storeu(out[32],
         _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(last, last), _MM_SHUFFLE(3, 1, 2, 0))));
  all_angular_4x4_boundary(out, top, left);
}

// Each slot's rows gathered from one register of its reference samples
// (in both lanes), rows 2j and 2j + 1 a register.
void angular_8x8_batch_avx2(uint8_t (*out)[64], uint8_t* const top[2], uint8_t* const left[2]) {
  const __m256i r1024 = _mm256_set1_epi16(1024);
  for (int slot = 2; slot < 35; ++slot) {
    const int f = kBatch8x8.filtered[slot];
    const bool vertical = kBatch8x8.vertical[slot] != 0;
    const __m256i src =
        _mm256_broadcastsi128_si256(batch8x8_source(vertical ? top[f] : left[f], vertical ? left[f] : top[f], slot));
    __m256i rows[4];
    for (int j = 0; j < 4; ++j)
      rows[j] =
          _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(src, loada256(kBatch8x8.shuffle[slot][2 * j])),
                                                   loada256(kBatch8x8.weight[slot][2 * j])),
                              r1024);
    // The pack leaves rows 0, 2, 1, 3 in the quarters; the permute orders them.
    storeu256(out[slot], _mm256_permute4x64_epi64(_mm256_packus_epi16(rows[0], rows[1]), 0xD8));
    storeu256(out[slot] + 32, _mm256_permute4x64_epi64(_mm256_packus_epi16(rows[2], rows[3]), 0xD8));
  }
  batch8x8_boundary(out, top[0], left[0]);
}

}  // namespace

void upgrade_intra_kernels_avx2(IntraKernels* t) {
  t->all_angular_4x4 = all_angular_4x4_avx2;
  t->angular_ver[2] = angular_ver16_avx2;
  t->angular_hor[2] = angular_hor16_avx2;
  t->angular_ver[3] = angular_ver32_avx2;
  t->angular_hor[3] = angular_hor32_avx2;
  t->planar[2] = planar_avx2<16>;
  t->planar[3] = planar_avx2<32>;
  t->satd_4x4_batch = satd_4x4_batch_avx2;
  t->satd_8x8_batch = satd_8x8_batch_avx2;
  t->angular_8x8_batch = angular_8x8_batch_avx2;
}

}  // namespace zbhevc
