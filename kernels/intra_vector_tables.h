// Tables of the intra vector kernels shared by their per-instruction-set
// files: the angular weights, the SATD sign pattern and the all-angular 4x4
// gather tables. Included only by those files; like vector_sse2.h,
// everything here has internal linkage.
#pragma once

#include <cstdint>

#include "kernels/vector_sse2.h"

namespace zbhevc {
namespace {

// Row f holds the byte pair (32 - f, f) sixteen times: the weights of the
// angular kernels' unsigned-by-signed multiply-add (a 16-byte kernel reads
// the first half of a row).
struct AngularWeights {
  alignas(32) uint8_t pair[32][32];
};
constexpr AngularWeights make_angular_weights() {
  AngularWeights t{};
  for (int f = 0; f < 32; ++f)
    for (int i = 0; i < 16; ++i) {
      t.pair[f][2 * i] = uint8_t(32 - f);
      t.pair[f][2 * i + 1] = uint8_t(f);
    }
  return t;
}
alignas(32) constexpr AngularWeights kAngularWeights = make_angular_weights();

// +1 x 8, then (+1, -1) x 4: a row of two 4-sample tiles (or of 8 samples)
// in both halves of a register gives its pair sums, then its pair
// differences: the first horizontal Hadamard stage of the SATD kernels.
alignas(16) constexpr int8_t kSatdSign[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1};

// For each mode: a byte shuffle that gathers the sample pairs of its four
// rows from a 16-byte vector of the reference samples along its direction,
// and the matching weight pairs. The vector holds side[3], side[2], side[1],
// side[0], the corner, main[0..7] (index 5 + j is main[j]), so projected
// samples of negative angles are gathered from the same register. A mode's
// 32 bytes hold rows 0 and 1, then rows 2 and 3.
struct AllAngularTables {
  alignas(32) int8_t shuffle[33][2][16];
  alignas(32) int8_t weight[33][2][16];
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

alignas(32) constexpr AllAngularTables kAllAngular = make_all_angular_tables();

inline __m128i direction_vector(const uint8_t* main, const uint8_t* side) {
  alignas(16) uint8_t v[16] = {side[3], side[2], side[1], side[0], main[-1], main[0], main[1], main[2],
                               main[3], main[4], main[5], main[6], main[7],  0,       0,       0};
  return loada(v);
}

// Boundary filters of modes 26 and 10 (the latter's block is transposed).
inline void all_angular_4x4_boundary(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left) {
  const auto clip = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < 4; ++y) {
    out[24][4 * y] = clip(top[0] + ((left[y] - left[-1]) >> 1));
    out[8][4 * y] = clip(left[0] + ((top[y] - top[-1]) >> 1));
  }
}

}  // namespace
}  // namespace zbhevc
