// Internal observation points for tests and the command-line host; not part
// of the exported interface.
#pragma once

#include <cstdint>

#include "bitstream/slice_type.h"

namespace zbhevc {

// One finished picture as the encoder reconstructed it. Reference pictures
// carry their final (in-loop filtered) samples; non-reference pictures are
// not filtered by the encoder unless TestHooks::filter_every_picture is
// set. Planes are the coded size (width x height, chroma halved);
// display_number counts submitted frames from 0.
struct ReconstructedPicture {
  int32_t display_number;
  int32_t poc;
  int32_t is_reference;
  int32_t width, height;
  const uint8_t* planes[3];
  int32_t strides[3];
};

struct TestHooks {
  void* user = nullptr;
  // Called by EncodeFrame for every frame it submits, before the submission.
  void (*on_submit)(void* user, SliceType picture_type, int idr, int parameter_sets, int64_t timestamp) = nullptr;
  // Called once per coded picture, from the thread that finished it.
  void (*on_reconstruction)(void* user, const ReconstructedPicture* picture) = nullptr;
  // Read at Open: non-reference pictures are deblocked and SAO-filtered like
  // references, so that on_reconstruction gives them as a decoder outputs
  // them. The stream does not change.
  bool filter_every_picture = false;
};

}  // namespace zbhevc
