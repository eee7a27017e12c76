#include "kernels/deblocking_kernels.h"

#include <algorithm>
#include <cstdlib>

namespace zbhevc {

void deblock_luma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int beta, int tc) {
  auto at = [&](int line, int i) -> uint8_t& { return q0[line * along + i * across]; };
  // i >= 0: q_i; i < 0: p_(-1-i).
  auto second_difference = [&](int line, int side) {
    // Gives |p2 - 2 p1 + p0| or |q2 - 2 q1 + q0|. A straight ramp such as 10, 12, 14 yields 0, so
    // gradients count as flat.
    const int s0 = side < 0 ? -1 : 0, d = side < 0 ? -1 : 1;
    return std::abs(at(line, s0 + 2 * d) - 2 * at(line, s0 + d) + at(line, s0));
  };
  const int dp0 = second_difference(0, -1), dp3 = second_difference(3, -1);
  const int dq0 = second_difference(0, 1), dq3 = second_difference(3, 1);
  // With beta 0 this always returns, since the sum is never negative.
  if (dp0 + dq0 + dp3 + dq3 >= beta) return;
  // Strong filtering needs low curvature, nearly level samples out to p3 and q3, and a small step
  // at the edge. With tc 3 the step must be below 8; with tc 0 no step qualifies.
  auto strong_capable = [&](int line, int dpq) {
    return 2 * dpq < (beta >> 2) &&
           std::abs(at(line, -4) - at(line, -1)) + std::abs(at(line, 0) - at(line, 3)) < (beta >> 3) &&
           std::abs(at(line, -1) - at(line, 0)) < ((5 * tc + 1) >> 1);
  };
  if (strong_capable(0, dp0 + dq0) && strong_capable(3, dp3 + dq3)) {
    for (int line = 0; line < 4; ++line) {
      const int p0 = at(line, -1), p1 = at(line, -2), p2 = at(line, -3), p3 = at(line, -4);
      const int q0v = at(line, 0), q1 = at(line, 1), q2 = at(line, 2), q3 = at(line, 3);
      // No clamp to 0..255 is needed: the filtered value is a weighted mean of 8-bit samples, and
      // limiting it moves it only towards x, itself in range.
      auto clip = [&](int value, int x) { return uint8_t(std::clamp(value, x - 2 * tc, x + 2 * tc)); };
      at(line, -1) = clip((p2 + 2 * p1 + 2 * p0 + 2 * q0v + q1 + 4) >> 3, p0);
      at(line, -2) = clip((p2 + p1 + p0 + q0v + 2) >> 2, p1);
      at(line, -3) = clip((2 * p3 + 3 * p2 + p1 + p0 + q0v + 4) >> 3, p2);
      at(line, 0) = clip((p1 + 2 * p0 + 2 * q0v + 2 * q1 + q2 + 4) >> 3, q0v);
      at(line, 1) = clip((p0 + q0v + q1 + q2 + 2) >> 2, q1);
      at(line, 2) = clip((p0 + q0v + q1 + 3 * q2 + 2 * q3 + 4) >> 3, q2);
    }
    return;
  }
  // p1 and q1 are changed only where their own side is smooth, each side decided separately; beta
  // 32 gives a threshold of 6.
  const int side_threshold = (beta + (beta >> 1)) >> 3;
  const bool dep = dp0 + dp3 < side_threshold, deq = dq0 + dq3 < side_threshold;
  const int tc2 = tc >> 1;
  for (int line = 0; line < 4; ++line) {
    const int p0 = at(line, -1), p1 = at(line, -2), p2 = at(line, -3);
    const int q0v = at(line, 0), q1 = at(line, 1), q2 = at(line, 2);
    // Arithmetic right shifts of negative values round towards minus
    // infinity, as the filter requires.
    int delta = (9 * (q0v - p0) - 3 * (q1 - p1) + 8) >> 4;
    // A large delta is taken as real picture content and the line is left alone. For p1 = p0 =
    // 100, q0 = q1 = 110 and tc 3, delta is 68 >> 4 = 4, below 30, then clamped to 3: p0 becomes
    // 103 and q0 107.
    if (std::abs(delta) >= 10 * tc) continue;
    delta = std::clamp(delta, -tc, tc);
    at(line, -1) = uint8_t(std::clamp(p0 + delta, 0, 255));
    at(line, 0) = uint8_t(std::clamp(q0v - delta, 0, 255));
    if (dep) {
      // Uses the clamped delta and the sample values read before the writes above. Continuing the
      // example with p2 = 100, (100 - 100 + 3) >> 1 = 1, so p1 becomes 101.
      const int dp = std::clamp((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1, -tc2, tc2);
      at(line, -2) = uint8_t(std::clamp(p1 + dp, 0, 255));
    }
    if (deq) {
      const int dq = std::clamp((((q2 + q0v + 1) >> 1) - q1 - delta) >> 1, -tc2, tc2);
      at(line, 1) = uint8_t(std::clamp(q1 + dq, 0, 255));
    }
  }
}

void deblock_chroma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int tc) {
  for (int line = 0; line < lines; ++line) {
    uint8_t* s = q0 + line * along;
    const int p0 = s[-across], p1 = s[-2 * across], q0v = s[0], q1 = s[across];
    // The limit tc is the only control here, so tc 0 leaves the line unchanged.
    const int delta = std::clamp((4 * (q0v - p0) + p1 - q1 + 4) >> 3, -tc, tc);
    s[-across] = uint8_t(std::clamp(p0 + delta, 0, 255));
    s[0] = uint8_t(std::clamp(q0v - delta, 0, 255));
  }
}

namespace {

void luma_vertical_c(uint8_t* q0, ptrdiff_t stride, int beta, int tc) { deblock_luma_segment(q0, 1, stride, beta, tc); }
void luma_horizontal_c(uint8_t* q0, ptrdiff_t stride, int beta, int tc) {
  deblock_luma_segment(q0, stride, 1, beta, tc);
}

void chroma_vertical_c(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, int tc_cb, int tc_cr) {
  deblock_chroma_segment(cb, 1, stride, 2, tc_cb);
  deblock_chroma_segment(cr, 1, stride, 2, tc_cr);
}
void chroma_horizontal_c(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, int tc_cb, int tc_cr) {
  deblock_chroma_segment(cb, stride, 1, 2, tc_cb);
  deblock_chroma_segment(cr, stride, 1, 2, tc_cr);
}

}  // namespace

DeblockingKernels make_deblocking_kernels(CpuLevel level) {
  DeblockingKernels t{
      .luma_vertical = luma_vertical_c,
      .luma_horizontal = luma_horizontal_c,
      .chroma_vertical = chroma_vertical_c,
      .chroma_horizontal = chroma_horizontal_c,
  };
  if (level >= CpuLevel::Sse2) upgrade_deblocking_kernels_sse2(&t);
  if (level >= CpuLevel::Ssse3) upgrade_deblocking_kernels_ssse3(&t);
  return t;
}

}  // namespace zbhevc
