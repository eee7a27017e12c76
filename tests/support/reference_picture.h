// A reference picture as the encoder's reference completion leaves it, for
// the interpolation and motion-compensation tests: the coded picture padded
// into 80/40-sample borders of planes allocated for the 64-aligned size, and
// the 15 quarter-sample luma planes built band by band in 64-row steps. Every
// byte the completion does not write holds garbage, so a kernel that reads
// outside what is built shows up as a mismatch.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/motion_compensation.h"
#include "support/interpolation_model.h"

namespace zbhevc::test {

struct ReferencePicture {
  int coded_width = 0, coded_height = 0;  // the SPS size (multiples of 8)
  int aligned_width = 0, aligned_height = 0;
  int luma_stride = 0, luma_rows = 0, chroma_stride = 0, chroma_rows = 0;
  std::vector<uint8_t> source_luma, source_cb, source_cr;  // unpadded coded picture
  std::vector<uint8_t> luma_store[16], chroma_store[2];
  std::vector<int16_t> tmp_store[4];
  McReferencePicture planes{};
  // Set before building: every byte the completion does not write holds
  // this value instead of random garbage (a test that reads outside what is
  // built then sees a chosen, extreme value).
  int garbage_value = -1;

  model::Picture model_picture() const;
};

// Fills the coded picture with `gen(x, y, component)` and builds the planes.
template <typename Gen>
void make_reference_picture(ReferencePicture* p, int coded_width, int coded_height, Gen gen, std::mt19937& rng);

void build_reference_planes(ReferencePicture* p, std::mt19937& rng);

template <typename Gen>
void make_reference_picture(ReferencePicture* p, int coded_width, int coded_height, Gen gen, std::mt19937& rng) {
  p->coded_width = coded_width;
  p->coded_height = coded_height;
  p->source_luma.resize(size_t(coded_width) * coded_height);
  p->source_cb.resize(size_t(coded_width / 2) * (coded_height / 2));
  p->source_cr.resize(p->source_cb.size());
  for (int y = 0; y < coded_height; ++y)
    for (int x = 0; x < coded_width; ++x) p->source_luma[size_t(y) * coded_width + x] = gen(x, y, 0);
  for (int y = 0; y < coded_height / 2; ++y)
    for (int x = 0; x < coded_width / 2; ++x) {
      p->source_cb[size_t(y) * (coded_width / 2) + x] = gen(x, y, 1);
      p->source_cr[size_t(y) * (coded_width / 2) + x] = gen(x, y, 2);
    }
  build_reference_planes(p, rng);
}

}  // namespace zbhevc::test
