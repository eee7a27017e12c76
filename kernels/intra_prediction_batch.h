// The angular part of the 8x8 luma batch, shared by the portable and the
// per-instruction-set entries so that they differ only in the kernel of one
// block: which array pair each slot reads, the projection of the side array
// for negative angles, and the boundary filters of modes 10 and 26. Like
// intra_vector_tables.h, everything here has internal linkage.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/intra_prediction.h"

namespace zbhevc {
namespace {

// Angle and inverse-angle magnitudes by d = ||mode - 18| - 8|.
constexpr int kAngle[9] = {0, 2, 5, 9, 13, 17, 21, 26, 32};
constexpr int kInvAngle[9] = {0, 4096, 1638, 910, 630, 482, 390, 315, 256};

constexpr int angle_distance(int mode) {
  const int a = mode > 18 ? mode - 18 : 18 - mode;
  return a > 8 ? a - 8 : 8 - a;
}

// Writes the projected side samples in front of the main array for a
// negative angle: main[i] for i = -2 .. (n * angle) >> 5.
inline void project_side(uint8_t* main, const uint8_t* side, int n, int angle, int inv) {
  const int last = (n * angle) >> 5;
  int acc = 128 + inv;
  for (int i = -2; i >= last; --i, acc += inv) main[i] = side[(acc >> 8) - 1];
}

// What an angular slot of the 8x8 batch reads: its intraPredAngle, the
// inverse angle of a negative one, whether the top array is its main array
// and whether the filter rule gives it the filtered pair.
struct Batch8x8Slot {
  int8_t angle;
  int16_t inv;
  uint8_t vertical;
  uint8_t filtered;
};

constexpr std::array<Batch8x8Slot, 35> make_batch8x8_slots() {
  std::array<Batch8x8Slot, 35> t{};
  for (int slot = 2; slot < 35; ++slot) {
    const int m = kIntraBatch8x8Modes[slot];
    const int d = angle_distance(m);
    const bool negative = m >= 11 && m <= 25;
    // At 8x8 only the modes farther than 7 from both 10 and 26 are filtered.
    const bool filtered = std::min(std::max(m - 26, 26 - m), std::max(m - 10, 10 - m)) > 7;
    t[size_t(slot)] = {int8_t(negative ? -kAngle[d] : kAngle[d]), int16_t(negative ? kInvAngle[d] : 0),
                       uint8_t(m >= 18 ? 1 : 0), uint8_t(filtered ? 1 : 0)};
  }
  return t;
}
constexpr std::array<Batch8x8Slot, 35> kBatch8x8Slots = make_batch8x8_slots();

// Slots 2..34 of the batch. `block` (out, main, angle) writes one 8x8
// angular block in vertical form, stride 8.
template <typename Block>
void luma_8x8_batch_angular(uint8_t (*out)[64], uint8_t* const top[2], uint8_t* const left[2], Block block) {
  const auto clip = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int slot = 2; slot < 35; ++slot) {
    const int m = kIntraBatch8x8Modes[slot];
    const Batch8x8Slot s = kBatch8x8Slots[size_t(slot)];
    uint8_t* main = s.vertical ? top[s.filtered] : left[s.filtered];
    const uint8_t* side = s.vertical ? left[s.filtered] : top[s.filtered];
    uint8_t* dst = out[slot];
    if (m == 10) {
      // Upright, with row 0 following the top row's slope.
      for (int y = 0; y < 8; ++y) std::memset(dst + 8 * y, main[y], 8);
      for (int x = 0; x < 8; ++x) dst[x] = clip(main[0] + ((side[x] - side[-1]) >> 1));
      continue;
    }
    if (s.angle < 0) project_side(main, side, 8, s.angle, s.inv);
    block(dst, main, s.angle);
    if (m == 26)
      for (int y = 0; y < 8; ++y) dst[8 * y] = clip(main[0] + ((side[y] - side[-1]) >> 1));
  }
}

}  // namespace
}  // namespace zbhevc
