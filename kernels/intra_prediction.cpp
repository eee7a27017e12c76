#include "kernels/intra_prediction.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zbhevc {

namespace {

// Angle and inverse-angle magnitudes by d = ||mode - 18| - 8|.
constexpr int kAngle[9] = {0, 2, 5, 9, 13, 17, 21, 26, 32};
constexpr int kInvAngle[9] = {0, 4096, 1638, 910, 630, 482, 390, 315, 256};

inline int angle_distance(int mode) { return std::abs(std::abs(mode - 18) - 8); }

inline uint8_t clip_u8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadl(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void storel(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void store32(void* p, __m128i v) {
  int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
inline __m128i load32(const void* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}

// Writes the projected side samples in front of the main array for a
// negative angle: main[i] for i = -2 .. (n * angle) >> 5.
void project_side(uint8_t* main, const uint8_t* side, int n, int angle, int inv) {
  const int last = (n * angle) >> 5;
  int acc = 128 + inv;
  for (int i = -2; i >= last; --i, acc += inv) main[i] = side[(acc >> 8) - 1];
}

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
void angular_ver(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  for (int k = 0; k < N; ++k, dst += ds) {
    const int pos = (k + 1) * angle;
    const int i = pos >> 5, f = pos & 31;
    const uint8_t* m = main + i;
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(intra_angular_weights[f].data()));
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
void angular_hor(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  alignas(16) uint8_t tmp[N * N];
  angular_ver<N>(tmp, main, N, angle);
  transpose_block(dst, ds, tmp, N, N);
}

template <int N>
void dc_pred(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  int sum = N;
  for (int i = 0; i < N; ++i) sum += top[i] + left[i];
  int shift = 1;
  while ((1 << shift) < 2 * N) ++shift;
  const int dc = sum >> shift;
  for (int y = 0; y < N; ++y) std::memset(dst + y * ds, dc, N);
  if (boundary && N < 32) {
    dst[0] = uint8_t((left[0] + top[0] + 2 * dc + 2) >> 2);
    for (int x = 1; x < N; ++x) dst[x] = uint8_t((top[x] + 3 * dc + 2) >> 2);
    for (int y = 1; y < N; ++y) dst[y * ds] = uint8_t((left[y] + 3 * dc + 2) >> 2);
  }
}

// Planar with byte-pair multiply-adds: (left[y], top[N]) x (N-1-x, x+1) plus
// (top[x], left[N]) x (N-1-y, y+1).
template <int N>
void planar_pred(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  if constexpr (N == 4) {
    intra_pred_planar_c(dst, ds, top, left, 4);
  } else {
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
}

enum class Family { VerPos, VerNeg, HorNeg, HorPos };

template <int N, Family F>
void angular_wrapper(IntraRefArrays* r, uint8_t* dst, int ds, int mode) {
  const int d = angle_distance(mode);
  constexpr bool vertical = F == Family::VerPos || F == Family::VerNeg;
  constexpr bool negative = F == Family::VerNeg || F == Family::HorNeg;
  uint8_t* main = vertical ? r->cur_top : r->cur_left;
  const uint8_t* side = vertical ? r->cur_left : r->cur_top;
  const int angle = negative ? -kAngle[d] : kAngle[d];
  if constexpr (negative) project_side(main, side, N, angle, kInvAngle[d]);
  if constexpr (vertical)
    angular_ver<N>(dst, main, ds, angle);
  else
    angular_hor<N>(dst, main, ds, angle);
}

}  // namespace

int intra_pred_angle(int mode) {
  const int a = kAngle[angle_distance(mode)];
  return (mode >= 11 && mode <= 25) ? -a : a;
}

int intra_inv_angle(int mode) { return (mode >= 11 && mode <= 25) ? kInvAngle[angle_distance(mode)] : 0; }

// ---------------------------------------------------------------------------
// DC and planar
// ---------------------------------------------------------------------------

void intra_pred_dc_4x4(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  dc_pred<4>(dst, ds, top, left, boundary);
}
void intra_pred_dc_8x8(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  dc_pred<8>(dst, ds, top, left, boundary);
}
void intra_pred_dc_16x16(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  dc_pred<16>(dst, ds, top, left, boundary);
}
void intra_pred_dc_32x32(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  dc_pred<32>(dst, ds, top, left, 0);
}

void intra_pred_dc(const IntraRefArrays* r, uint8_t* dst, int ds, int n, int boundary) {
  const uint8_t* top = intra_unfiltered_top(r);
  const uint8_t* left = intra_unfiltered_left(r);
  switch (n) {
    case 4: intra_pred_dc_4x4(dst, ds, top, left, boundary); break;
    case 8: intra_pred_dc_8x8(dst, ds, top, left, boundary); break;
    case 16: intra_pred_dc_16x16(dst, ds, top, left, boundary); break;
    case 32: intra_pred_dc_32x32(dst, ds, top, left); break;
    default: break;
  }
}

void intra_pred_planar_c(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int n) {
  int shift = 1;
  while ((1 << shift) < 2 * n) ++shift;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      dst[y * ds + x] = uint8_t(((n - 1 - x) * left[y] + (x + 1) * top[n] + (n - 1 - y) * top[x] +
                                 (y + 1) * left[n] + n) >>
                                shift);
}

void intra_pred_planar_4x4(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  planar_pred<4>(dst, ds, top, left);
}
void intra_pred_planar_8x8(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  planar_pred<8>(dst, ds, top, left);
}
void intra_pred_planar_16x16(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  planar_pred<16>(dst, ds, top, left);
}
void intra_pred_planar_32x32(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  planar_pred<32>(dst, ds, top, left);
}

void intra_pred_planar(const IntraRefArrays* r, uint8_t* dst, int ds, int n) {
  switch (n) {
    case 4: intra_pred_planar_4x4(dst, ds, r->cur_top, r->cur_left); break;
    case 8: intra_pred_planar_8x8(dst, ds, r->cur_top, r->cur_left); break;
    case 16: intra_pred_planar_16x16(dst, ds, r->cur_top, r->cur_left); break;
    case 32: intra_pred_planar_32x32(dst, ds, r->cur_top, r->cur_left); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Special modes
// ---------------------------------------------------------------------------

void intra_pred_vertical(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int n, int boundary) {
  for (int y = 0; y < n; ++y) std::memcpy(dst + y * ds, top, size_t(n));
  if (boundary && n < 32)
    for (int y = 0; y < n; ++y) dst[y * ds] = clip_u8(top[0] + ((left[y] - left[-1]) >> 1));
}

void intra_pred_horizontal(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int n, int boundary) {
  for (int y = 0; y < n; ++y) std::memset(dst + y * ds, left[y], size_t(n));
  if (boundary && n < 32)
    for (int x = 0; x < n; ++x) dst[x] = clip_u8(left[0] + ((top[x] - top[-1]) >> 1));
}

void intra_pred_diag_down_right(uint8_t* dst, int ds, uint8_t* top, const uint8_t* left, int n) {
  for (int k = 0; k <= n - 2; ++k) top[-2 - k] = left[k];
  for (int y = 0; y < n; ++y) std::memcpy(dst + y * ds, top - 1 - y, size_t(n));
}

void intra_pred_diag_copy(uint8_t* dst, int ds, const uint8_t* main, int n) {
  for (int y = 0; y < n; ++y) std::memcpy(dst + y * ds, main + y + 1, size_t(n));
}

void intra_pred_angular(IntraRefArrays* r, uint8_t* dst, int ds, int n, int boundary, int mode) {
  switch (mode) {
    case 2: intra_pred_diag_copy(dst, ds, r->cur_left, n); return;
    case 34: intra_pred_diag_copy(dst, ds, r->cur_top, n); return;
    case 10: intra_pred_horizontal(dst, ds, r->cur_top, r->cur_left, n, boundary); return;
    case 26: intra_pred_vertical(dst, ds, r->cur_top, r->cur_left, n, boundary); return;
    case 18: intra_pred_diag_down_right(dst, ds, r->cur_top, r->cur_left, n); return;
    default: break;
  }
  if (mode < 2 || mode > 34) return;
  using Fn = void (*)(IntraRefArrays*, uint8_t*, int, int);
  static constexpr Fn table[4][4] = {
      {intra_pred_angular_4_ver_pos, intra_pred_angular_4_ver_neg, intra_pred_angular_4_hor_neg,
       intra_pred_angular_4_hor_pos},
      {intra_pred_angular_8_ver_pos, intra_pred_angular_8_ver_neg, intra_pred_angular_8_hor_neg,
       intra_pred_angular_8_hor_pos},
      {intra_pred_angular_16_ver_pos, intra_pred_angular_16_ver_neg, intra_pred_angular_16_hor_neg,
       intra_pred_angular_16_hor_pos},
      {intra_pred_angular_32_ver_pos, intra_pred_angular_32_ver_neg, intra_pred_angular_32_hor_neg,
       intra_pred_angular_32_hor_pos},
  };
  const int size_index = n == 4 ? 0 : n == 8 ? 1 : n == 16 ? 2 : n == 32 ? 3 : -1;
  if (size_index < 0) return;
  const int family = mode >= 27 ? 0 : mode >= 18 ? 1 : mode >= 11 ? 2 : 3;
  table[size_index][family](r, dst, ds, mode);
}

// ---------------------------------------------------------------------------
// Per-mode wrappers and kernels
// ---------------------------------------------------------------------------

#define ZB_WRAPPERS(N)                                                                   \
  void intra_pred_angular_##N##_ver_pos(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::VerPos>(r, dst, ds, m);                                   \
  }                                                                                      \
  void intra_pred_angular_##N##_ver_neg(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::VerNeg>(r, dst, ds, m);                                   \
  }                                                                                      \
  void intra_pred_angular_##N##_hor_neg(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::HorNeg>(r, dst, ds, m);                                   \
  }                                                                                      \
  void intra_pred_angular_##N##_hor_pos(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::HorPos>(r, dst, ds, m);                                   \
  }
ZB_WRAPPERS(4)
ZB_WRAPPERS(8)
ZB_WRAPPERS(16)
ZB_WRAPPERS(32)
#undef ZB_WRAPPERS

void intra_angular_kernel_4x4_ver(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_ver<4>(dst, main, ds, angle);
}
void intra_angular_kernel_8x8_ver(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_ver<8>(dst, main, ds, angle);
}
void intra_angular_kernel_16x16_ver(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_ver<16>(dst, main, ds, angle);
}
void intra_angular_kernel_32x32_ver(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_ver<32>(dst, main, ds, angle);
}
void intra_angular_kernel_4x4_hor(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_hor<4>(dst, main, ds, angle);
}
void intra_angular_kernel_8x8_hor(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_hor<8>(dst, main, ds, angle);
}
void intra_angular_kernel_16x16_hor(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_hor<16>(dst, main, ds, angle);
}
void intra_angular_kernel_32x32_hor(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  angular_hor<32>(dst, main, ds, angle);
}

void intra_angular_kernel_c(uint8_t* dst, const uint8_t* main, int ds, int angle, int n, int transposed) {
  for (int k = 0; k < n; ++k) {
    const int pos = (k + 1) * angle;
    const int i = pos >> 5, f = pos & 31;
    for (int x = 0; x < n; ++x) {
      const uint8_t v = uint8_t(((32 - f) * main[i + x] + f * main[i + x + 1] + 16) >> 5);
      if (transposed)
        dst[x * ds + k] = v;
      else
        dst[k * ds + x] = v;
    }
  }
}

// ---------------------------------------------------------------------------
// All angular modes of a 4x4 block
// ---------------------------------------------------------------------------

void intra_pred_all_angular_4x4_c(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left) {
  for (int mode = 2; mode <= 34; ++mode) {
    const bool vertical = mode >= 18;
    const uint8_t* main = vertical ? top : left;
    const uint8_t* side = vertical ? left : top;
    // Local copy of the main array from the corner, with room in front for
    // the projected samples, so the caller's arrays stay untouched.
    uint8_t ref[16];
    uint8_t* m = ref + 5;
    std::memcpy(m - 1, main - 1, 9);
    const int angle = intra_pred_angle(mode);
    if (angle < 0) project_side(m, side, 4, angle, intra_inv_angle(mode));
    uint8_t* blk = out[mode - 2];
    intra_angular_kernel_c(blk, m, 4, angle, 4, 0);
    if (mode == 26 || mode == 10)  // mode 10's block is transposed, so both filter column 0
      for (int y = 0; y < 4; ++y) blk[4 * y] = clip_u8(main[0] + ((side[y] - side[-1]) >> 1));
  }
}

namespace {

// For each mode: a byte shuffle that gathers the sample pairs of its four
// rows from a 16-byte vector of the reference samples along its direction,
// and the matching weight pairs. The vector holds side[3], side[2], side[1],
// side[0], the corner, main[0..7] (index 5 + j is main[j]), so projected
// samples of negative angles are gathered from the same register.
struct AllAngularTables {
  alignas(16) int8_t shuffle[33][2][16];
  alignas(16) int8_t weight[33][2][16];
};

constexpr AllAngularTables make_all_angular_tables() {
  AllAngularTables t{};
  constexpr int angles[9] = {0, 2, 5, 9, 13, 17, 21, 26, 32};
  constexpr int invs[9] = {0, 4096, 1638, 910, 630, 482, 390, 315, 256};
  for (int mode = 2; mode <= 34; ++mode) {
    int d = mode - 18 < 0 ? 18 - mode : mode - 18;
    d = d - 8 < 0 ? 8 - d : d - 8;
    const bool negative = mode >= 11 && mode <= 25;
    const int angle = negative ? -angles[d] : angles[d];
    // Register index of main[j] (j >= -1; projected for j <= -2).
    auto index_of = [&](int j) {
      if (j >= -1) return 5 + j;
      const int k = ((128 + (-1 - j) * invs[d]) >> 8) - 1;  // side sample k
      return 3 - k;
    };
    for (int row = 0; row < 4; ++row) {
      const int pos = (row + 1) * angle;
      const int i = pos >> 5, f = pos & 31;
      for (int x = 0; x < 4; ++x) {
        const int lane = (row & 1) * 8 + 2 * x;
        t.shuffle[mode - 2][row >> 1][lane] = int8_t(index_of(i + x));
        t.shuffle[mode - 2][row >> 1][lane + 1] = int8_t(index_of(i + x + 1));
        t.weight[mode - 2][row >> 1][lane] = int8_t(32 - f);
        t.weight[mode - 2][row >> 1][lane + 1] = int8_t(f);
      }
    }
  }
  return t;
}

alignas(16) constexpr AllAngularTables kAllAngular = make_all_angular_tables();

inline __m128i direction_vector(const uint8_t* main, const uint8_t* side) {
  alignas(16) uint8_t v[16] = {side[3], side[2], side[1], side[0], main[-1], main[0], main[1], main[2],
                               main[3], main[4], main[5], main[6], main[7], 0, 0, 0};
  return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
}

}  // namespace

void intra_pred_all_angular_4x4(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left) {
  const __m128i ver = direction_vector(top, left);
  const __m128i hor = direction_vector(left, top);
  const __m128i r1024 = _mm_set1_epi16(1024);
  for (int mode = 2; mode <= 34; ++mode) {
    const __m128i src = mode >= 18 ? ver : hor;
    const auto* sh = reinterpret_cast<const __m128i*>(kAllAngular.shuffle[mode - 2]);
    const auto* wt = reinterpret_cast<const __m128i*>(kAllAngular.weight[mode - 2]);
    __m128i r01 = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(src, sh[0]), wt[0]), r1024);
    __m128i r23 = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(src, sh[1]), wt[1]), r1024);
    storeu(out[mode - 2], _mm_packus_epi16(r01, r23));
  }
  // Boundary filters of modes 26 and 10 (the latter's block is transposed).
  for (int y = 0; y < 4; ++y) {
    out[24][4 * y] = clip_u8(top[0] + ((left[y] - left[-1]) >> 1));
    out[8][4 * y] = clip_u8(left[0] + ((top[y] - top[-1]) >> 1));
  }
}

}  // namespace zbhevc
