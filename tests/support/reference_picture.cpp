/*
 * Builds a padded reference picture with its quarter-sample luma planes for tests.
 * build_reference_planes sizes the stores from the coded size, fills them with garbage, pads the
 * three source planes into them and then runs the interpolation kernels band by band. The coded
 * size, the source planes and garbage_value must be set before the call, and the random generator
 * advances with each garbage element drawn.
 */
#include "support/reference_picture.h"

#include <algorithm>
#include <cstring>

#include "kernels/interpolation.h"

namespace zbhevc::test {

namespace {

constexpr int kCtu = 64;

// Copies a w x h picture into a plane with a border of b samples on every
// side, replicating the edge samples.
void pad_plane(uint8_t* dst, int stride, const uint8_t* src, int w, int h, int b) {
  for (int y = 0; y < h; ++y) {
    uint8_t* row = dst + size_t(y + b) * stride;
    std::memcpy(row + b, src + size_t(y) * w, size_t(w));
    std::memset(row, src[size_t(y) * w], size_t(b));
    std::memset(row + b + w, src[size_t(y) * w + w - 1], size_t(b));
  }
  // Whole padded rows are copied, corners included, so the side borders have to be filled first.
  for (int y = 0; y < b; ++y) {
    std::memcpy(dst + size_t(y) * stride, dst + size_t(b) * stride, size_t(w + 2 * b));
    std::memcpy(dst + size_t(b + h + y) * stride, dst + size_t(b + h - 1) * stride, size_t(w + 2 * b));
  }
}

template <typename T>
void poison(std::vector<T>& v, size_t n, std::mt19937& rng, int value) {
  // The 64 extra elements put garbage behind the plane's nominal end as well. A negative value
  // selects random garbage.
  v.resize(n + 64);
  for (auto& e : v) e = value >= 0 ? T(value) : T(rng());
}

}  // namespace

model::Picture ReferencePicture::model_picture() const {
  return {{source_luma.data(), coded_width, coded_width, coded_height},
          {source_cb.data(), coded_width / 2, coded_width / 2, coded_height / 2},
          {source_cr.data(), coded_width / 2, coded_width / 2, coded_height / 2}};
}

void build_reference_planes(ReferencePicture* p, std::mt19937& rng) {
  // Rounds up to whole CTUs: a width of 72 becomes 128. Padding then writes 72 + 160 = 232 of the
  // 288 samples in a row, and the last 56 stay garbage.
  p->aligned_width = (p->coded_width + kCtu - 1) / kCtu * kCtu;
  p->aligned_height = (p->coded_height + kCtu - 1) / kCtu * kCtu;
  p->luma_stride = p->aligned_width + 160;
  p->luma_rows = p->aligned_height + 160;
  p->chroma_stride = p->aligned_width / 2 + 80;
  p->chroma_rows = p->aligned_height / 2 + 80;
  const size_t luma_bytes = size_t(p->luma_stride) * p->luma_rows;
  for (auto& s : p->luma_store) poison(s, luma_bytes, rng, p->garbage_value);
  for (auto& s : p->tmp_store) poison(s, luma_bytes, rng, p->garbage_value);
  for (auto& s : p->chroma_store) poison(s, size_t(p->chroma_stride) * p->chroma_rows, rng, p->garbage_value);

  uint8_t* planes[16];
  int16_t* tmp[4];
  for (int i = 0; i < 16; ++i) planes[i] = p->luma_store[i].data();
  for (int i = 0; i < 4; ++i) tmp[i] = p->tmp_store[i].data();
  pad_plane(planes[0], p->luma_stride, p->source_luma.data(), p->coded_width, p->coded_height, 80);
  pad_plane(p->chroma_store[0].data(), p->chroma_stride, p->source_cb.data(), p->coded_width / 2, p->coded_height / 2,
            40);
  pad_plane(p->chroma_store[1].data(), p->chroma_stride, p->source_cr.data(), p->coded_width / 2, p->coded_height / 2,
            40);

  // The reference completion's schedule: per CTU row the horizontal phases of
  // its padded rows and the vertical phases four rows behind; the last row
  // also covers the bottom border.
  const int ctu_rows = p->aligned_height / kCtu;
  for (int r = 0; r < ctu_rows; ++r) {
    const int top = r * kCtu, h = (r + 1) * kCtu;
    if (r == 0) {
      // Bands meet without a gap: this one ends at 64 + 80 = 144, where row 1 starts with top + 80
      // = 144. The vertical ranges meet at 140 in the same way.
      build_quarter_planes_horizontal(planes, tmp, p->luma_stride, 1, kCtu + 80);
      build_quarter_planes_vertical(planes, tmp, p->luma_stride, 4, kCtu + 76);
    } else {
      build_quarter_planes_horizontal(planes, tmp, p->luma_stride, top + 80, h + 80);
      build_quarter_planes_vertical(planes, tmp, p->luma_stride, top + 76, h + 76);
    }
    if (r == ctu_rows - 1) {
      build_quarter_planes_horizontal(planes, tmp, p->luma_stride, h + 80, h + 159);
      build_quarter_planes_vertical(planes, tmp, p->luma_stride, h + 76, h + 155);
    }
  }
  // These are raw pointers into the stores. Resizing a store invalidates them, and a copied
  // ReferencePicture would still point into the original.
  for (int i = 0; i < 16; ++i) p->planes.luma[i] = planes[i];
  p->planes.chroma[0] = p->chroma_store[0].data();
  p->planes.chroma[1] = p->chroma_store[1].data();
}

}  // namespace zbhevc::test
