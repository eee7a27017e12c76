// The luma segment filter with SSSE3.
//
// The four lines of both sides of a segment are held as one vector of
// 16-bit lanes per distance from the edge: x_i = p_i of lines 0..3 in the
// low half, q_i of lines 0..3 in the high one. Every filter equation of one
// side is the mirror image of the other side's, so with y_i = x_i with its
// halves swapped each is computed once for both sides; only the normal
// filter's delta, which the Q side takes negated, is computed on the P half
// and copied. The decisions of lines 0 and 3 are read from the lanes.
#include <tmmintrin.h>

#include "kernels/deblocking_kernels.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

inline __m128i swap_halves(__m128i v) { return _mm_shuffle_epi32(v, 0x4E); }

inline __m128i clamp16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

enum class Filtered { kNone, kNormal, kStrong };

// Filters x[0..3] in place: the normal filter changes x[0] and x[1], the
// strong one x[0..2].
Filtered filter_sides(__m128i x[4], int beta, int tc) {
  const __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const __m128i y0 = swap_halves(x0), y1 = swap_halves(x1);
  // dp of lines 0..3 in the low half, dq in the high one.
  const __m128i dd = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(x2, _mm_add_epi16(x1, x1)), x0));
  const int dp0 = _mm_extract_epi16(dd, 0), dp3 = _mm_extract_epi16(dd, 3);
  const int dq0 = _mm_extract_epi16(dd, 4), dq3 = _mm_extract_epi16(dd, 7);
  if (dp0 + dq0 + dp3 + dq3 >= beta) return Filtered::kNone;

  const __m128i dpq = _mm_add_epi16(dd, swap_halves(dd));
  const __m128i ends = _mm_abs_epi16(_mm_sub_epi16(x3, x0));
  const __m128i flat = _mm_add_epi16(ends, swap_halves(ends));
  const __m128i step = _mm_abs_epi16(_mm_sub_epi16(x0, y0));
  const __m128i capable =
      _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(_mm_add_epi16(dpq, dpq), _mm_set1_epi16(int16_t(beta >> 2))),
                                  _mm_cmplt_epi16(flat, _mm_set1_epi16(int16_t(beta >> 3)))),
                    _mm_cmplt_epi16(step, _mm_set1_epi16(int16_t((5 * tc + 1) >> 1))));
  // Lanes 0 and 3: lines 0 and 3.
  if ((_mm_movemask_epi8(capable) & 0xC3) == 0xC3) {
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4), tc2 = _mm_set1_epi16(int16_t(2 * tc));
    const __m128i inner = _mm_add_epi16(_mm_add_epi16(x1, x0), y0);  // p1 + p0 + q0
    const __m128i s0 =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x2, _mm_add_epi16(inner, inner)), _mm_add_epi16(y1, four)), 3);
    const __m128i s1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x2, inner), two), 2);
    const __m128i s2 =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x3, x3), _mm_add_epi16(_mm_add_epi16(x2, x2), x2)),
                                     _mm_add_epi16(_mm_add_epi16(x0, y0), _mm_add_epi16(x1, four))),
                       3);
    x[0] = clamp16(s0, _mm_sub_epi16(x0, tc2), _mm_add_epi16(x0, tc2));
    x[1] = clamp16(s1, _mm_sub_epi16(x1, tc2), _mm_add_epi16(x1, tc2));
    x[2] = clamp16(s2, _mm_sub_epi16(x2, tc2), _mm_add_epi16(x2, tc2));
    return Filtered::kStrong;
  }

  const int side_threshold = (beta + (beta >> 1)) >> 3;
  const bool dep = dp0 + dp3 < side_threshold, deq = dq0 + dq3 < side_threshold;
  // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4 on the P half, then on
  // both.
  const __m128i d0 = _mm_sub_epi16(y0, x0), d1 = _mm_sub_epi16(y1, x1);
  __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(d0, 3), d0), _mm_add_epi16(_mm_add_epi16(d1, d1), d1)),
                    _mm_set1_epi16(8)),
      4);
  delta = _mm_unpacklo_epi64(delta, delta);
  const __m128i on = _mm_cmplt_epi16(_mm_abs_epi16(delta), _mm_set1_epi16(int16_t(10 * tc)));
  delta = clamp16(delta, _mm_set1_epi16(int16_t(-tc)), _mm_set1_epi16(int16_t(tc)));
  // +delta on the P side, -delta on the Q side.
  const __m128i signed_delta = _mm_sign_epi16(delta, _mm_set_epi16(-1, -1, -1, -1, 1, 1, 1, 1));
  const __m128i n0 = _mm_add_epi16(x0, signed_delta);
  const __m128i half_tc = _mm_set1_epi16(int16_t(tc >> 1));
  const __m128i mean = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x2, x0), _mm_set1_epi16(1)), 1);
  const __m128i n1 = _mm_add_epi16(x1, clamp16(_mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(mean, x1), signed_delta), 1),
                                               _mm_sub_epi16(_mm_setzero_si128(), half_tc), half_tc));
  const __m128i sides = _mm_set_epi64x(deq ? -1 : 0, dep ? -1 : 0);
  x[0] = select(on, n0, x0);
  x[1] = select(_mm_and_si128(on, sides), n1, x1);
  return Filtered::kNormal;
}

// A 32-bit group of bytes as the low four 16-bit lanes.
inline __m128i widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }

void luma_vertical_ssse3(uint8_t* q0, ptrdiff_t stride, int beta, int tc) {
  // Lines are rows: p3..q3 are the 8 bytes from q0 - 4. A 4x8 transpose
  // gives the columns as 32-bit groups of the four lines.
  const __m128i t01 = _mm_unpacklo_epi8(loadl(q0 - 4), loadl(q0 - 4 + stride));
  const __m128i t23 = _mm_unpacklo_epi8(loadl(q0 - 4 + 2 * stride), loadl(q0 - 4 + 3 * stride));
  const __m128i p = _mm_shuffle_epi32(_mm_unpacklo_epi16(t01, t23), 0x1B);  // p0, p1, p2, p3
  const __m128i q = _mm_unpackhi_epi16(t01, t23);                           // q0, q1, q2, q3
  const __m128i lo = _mm_unpacklo_epi32(p, q), hi = _mm_unpackhi_epi32(p, q);
  const __m128i zero = _mm_setzero_si128();
  __m128i x[4] = {_mm_unpacklo_epi8(lo, zero), _mm_unpackhi_epi8(lo, zero), _mm_unpacklo_epi8(hi, zero),
                  _mm_unpackhi_epi8(hi, zero)};
  const Filtered f = filter_sides(x, beta, tc);
  if (f == Filtered::kNone) return;
  // Groups p0, q0, p1, q1 (and p2, q2); per line the bytes p1 p0 q0 q1.
  const __m128i near = _mm_packus_epi16(x[0], x[1]);
  const __m128i lines = _mm_shuffle_epi8(near, _mm_setr_epi8(8, 0, 4, 12, 9, 1, 5, 13, 10, 2, 6, 14, 11, 3, 7, 15));
  store32(q0 - 2, lines);
  store32(q0 - 2 + stride, _mm_srli_si128(lines, 4));
  store32(q0 - 2 + 2 * stride, _mm_srli_si128(lines, 8));
  store32(q0 - 2 + 3 * stride, _mm_srli_si128(lines, 12));
  if (f != Filtered::kStrong) return;
  const __m128i far = _mm_packus_epi16(x[2], x[2]);
  alignas(16) uint8_t pairs[16];  // per line p2, q2
  storea(pairs, _mm_unpacklo_epi8(far, _mm_srli_si128(far, 4)));
  for (int k = 0; k < 4; ++k) {
    q0[k * stride - 3] = pairs[2 * k];
    q0[k * stride + 2] = pairs[2 * k + 1];
  }
}

void luma_horizontal_ssse3(uint8_t* q0, ptrdiff_t stride, int beta, int tc) {
  // Lines are columns: row i from q0 holds q_i of the four lines, row -1 - i
  // p_i.
  auto row = [q0, stride](int i) { return q0 + i * stride; };
  __m128i x[4];
  for (int i = 0; i < 4; ++i) x[i] = widen(_mm_unpacklo_epi32(load32(row(-1 - i)), load32(row(i))));
  const Filtered f = filter_sides(x, beta, tc);
  if (f == Filtered::kNone) return;
  const __m128i near = _mm_packus_epi16(x[0], x[1]);  // p0, q0, p1, q1
  store32(row(-1), near);
  store32(row(0), _mm_srli_si128(near, 4));
  store32(row(-2), _mm_srli_si128(near, 8));
  store32(row(1), _mm_srli_si128(near, 12));
  if (f != Filtered::kStrong) return;
  const __m128i far = _mm_packus_epi16(x[2], x[2]);  // p2, q2
  store32(row(-3), far);
  store32(row(2), _mm_srli_si128(far, 4));
}

}  // namespace

void upgrade_deblocking_kernels_ssse3(DeblockingKernels* t) {
  t->luma_vertical = luma_vertical_ssse3;
  t->luma_horizontal = luma_horizontal_ssse3;
}

}  // namespace zbhevc
