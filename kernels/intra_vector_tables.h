// Tables of the intra vector kernels shared by their per-instruction-set
// files: the angular weights, the SATD sign pattern and the all-angular 4x4
// gather tables. Included only by those files; like vector_sse2.h,
// everything here has internal linkage.
#pragma once

#include <tmmintrin.h>

#include <cstdint>

#include "kernels/intra_prediction.h"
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

// The angular slots 2..34 of the 8x8 luma batch (kIntraBatch8x8Modes), each
// gathered from one 16-byte vector of its reference samples: main[0..15]
// for the positive angles and angle 0, main[-8..7] for the negative ones,
// whose projected samples main[-8..-2] the `project` shuffle gathers from
// side[0..15] (index 0x80 where a slot needs none). Per slot and row, the
// byte pairs of the row's eight samples and their weights; mode 10 is
// gathered upright (row y all left[y]). Pair partners of weight 0 past
// main[15] read main[15] instead.
struct Batch8x8Tables {
  alignas(32) int8_t shuffle[35][8][16];
  alignas(32) int8_t weight[35][8][16];
  alignas(16) int8_t project[35][16];
  alignas(16) int8_t keep_main[16];  // 0 for the projected bytes, -1 for the corner and main[0..7]
  uint8_t negative[35];              // 1: the slot reads the projected vector
  uint8_t vertical[35];              // 1: top is the main array
  uint8_t filtered[35];              // 1: the slot reads the filtered pair
};

constexpr Batch8x8Tables make_batch8x8_tables() {
  Batch8x8Tables t{};
  constexpr int angles[9] = {0, 2, 5, 9, 13, 17, 21, 26, 32};
  constexpr int invs[9] = {0, 4096, 1638, 910, 630, 482, 390, 315, 256};
  for (int b = 0; b < 16; ++b) t.keep_main[b] = int8_t(b < 7 ? 0 : -1);
  for (int slot = 2; slot < 35; ++slot) {
    const int mode = kIntraBatch8x8Modes[slot];
    int d = mode - 18 < 0 ? 18 - mode : mode - 18;
    d = d - 8 < 0 ? 8 - d : d - 8;
    const bool negative = mode >= 11 && mode <= 25;
    const int angle = negative ? -angles[d] : angles[d];
    const int to26 = mode - 26 < 0 ? 26 - mode : mode - 26, to10 = mode - 10 < 0 ? 10 - mode : mode - 10;
    t.negative[slot] = negative ? 1 : 0;
    t.vertical[slot] = mode >= 18 ? 1 : 0;
    t.filtered[slot] = (to26 < to10 ? to26 : to10) > 7 ? 1 : 0;
    const int last = (8 * angle) >> 5;  // the first projected sample a negative angle reads
    for (int b = 0; b < 16; ++b) {
      const int j = b - 8;
      t.project[slot][b] = int8_t(negative && j <= -2 && j >= last ? ((128 + (-1 - j) * invs[d]) >> 8) - 1 : 0x80);
    }
    auto index_of = [&](int j) {
      if (!negative) return j > 15 ? 15 : j;
      if (j < last) throw "sample outside the projected side";
      return 8 + j;
    };
    for (int row = 0; row < 8; ++row) {
      const int pos = (row + 1) * angle;
      const int i = pos >> 5, f = pos & 31;
      for (int x = 0; x < 8; ++x) {
        const bool upright = mode == 10;
        t.shuffle[slot][row][2 * x] = int8_t(upright ? row : index_of(i + x));
        t.shuffle[slot][row][2 * x + 1] = int8_t(upright ? row : index_of(i + x + 1));
        t.weight[slot][row][2 * x] = int8_t(upright ? 32 : 32 - f);
        t.weight[slot][row][2 * x + 1] = int8_t(upright ? 0 : f);
      }
    }
  }
  return t;
}

alignas(32) constexpr Batch8x8Tables kBatch8x8 = make_batch8x8_tables();
static_assert(kIntraBatch8x8Modes[3] == 10 && kIntraBatch8x8Modes[12] == 26);

// The 16-byte vector a slot gathers from (see Batch8x8Tables).
inline __m128i batch8x8_source(const uint8_t* main, const uint8_t* side, int slot) {
  if (!kBatch8x8.negative[slot]) return loadu(main);
  return _mm_or_si128(_mm_shuffle_epi8(loadu(side), loada(kBatch8x8.project[slot])),
                      _mm_and_si128(loadu(main - 8), loada(kBatch8x8.keep_main)));
}

// Boundary filters of the batch's modes 10 (row 0, upright) and 26
// (column 0) from the unfiltered arrays.
inline void batch8x8_boundary(uint8_t (*out)[64], const uint8_t* top, const uint8_t* left) {
  const auto clip = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int k = 0; k < 8; ++k) {
    out[3][k] = clip(left[0] + ((top[k] - top[-1]) >> 1));
    out[12][8 * k] = clip(top[0] + ((left[k] - left[-1]) >> 1));
  }
}

}  // namespace
}  // namespace zbhevc
