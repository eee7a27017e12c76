// Shared pieces of the intra tests: a plane with a block and its
// neighbourhood, and the matching neighbour description for the model.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "support/intra_model.h"
#include "support/kernel_check.h"

namespace zbhevc::test {

// Availability of a block's neighbours as the reference build takes it.
struct IntraAvailability {
  uint8_t corner, left;
  int left_count;
  uint8_t top;
  int top_count;
};

// A 128x128 plane whose block of interest sits at (32, 32).
struct IntraPlane {
  static constexpr int kStride = 128, kOrigin = 32;
  std::vector<uint8_t> samples = std::vector<uint8_t>(size_t(kStride) * kStride);
  const uint8_t* block() const { return samples.data() + kOrigin * kStride + kOrigin; }
  uint8_t at(int x, int y) const { return block()[y * kStride + x]; }

  // Fills the plane; Pattern::Ramp here is a gentle diagonal gradient, flat
  // enough for strong smoothing.
  void fill(Pattern p, std::mt19937& rng) {
    for (int y = 0; y < kStride; ++y)
      for (int x = 0; x < kStride; ++x)
        samples[size_t(y) * kStride + x] =
            p == Pattern::Ramp ? uint8_t((x + 2 * y) / 3) : pattern_sample(p, x, y, kStride, 0, rng);
  }

  model::IntraNeighbours neighbours(int n, const IntraAvailability& a) const {
    model::IntraNeighbours nb;
    nb.n = n;
    nb.corner = at(-1, -1);
    nb.corner_avail = a.corner != 0;
    for (int i = 0; i < 2 * n; ++i) {
      nb.top[i] = at(i, -1);
      nb.top_avail[i] = a.top && i < a.top_count;
      nb.left[i] = at(-1, i);
      nb.left_avail[i] = a.left && i < a.left_count;
    }
    return nb;
  }
};

// Availability combinations: every flag pattern with counts from one sample
// to the whole side.
inline std::vector<IntraAvailability> availability_patterns(int n) {
  std::vector<IntraAvailability> out;
  const int counts[] = {1, n / 2 > 0 ? n / 2 : 1, n, n + 4 <= 2 * n ? n + 4 : 2 * n, 2 * n - 1, 2 * n};
  for (int c = 0; c < 2; ++c)
    for (int l = 0; l < 2; ++l)
      for (int t = 0; t < 2; ++t)
        for (int lc : counts)
          for (int tc : counts) {
            if ((!l && lc != 2 * n) || (!t && tc != 2 * n)) continue;  // counts of absent sides do not matter
            out.push_back(
                {.corner = uint8_t(c), .left = uint8_t(l), .left_count = lc, .top = uint8_t(t), .top_count = tc});
          }
  return out;
}

}  // namespace zbhevc::test
