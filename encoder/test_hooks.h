// Internal observation points for tests and the command-line host; not part
// of the exported interface.
#pragma once

#include <cstdint>

#include "bitstream/slice_type.h"
#include "zbhevc_reconstruction.h"

namespace zbhevc {

struct TestHooks {
  void* user = nullptr;
  // Called by EncodeFrame for every frame it submits, before the submission.
  void (*on_submit)(void* user, SliceType picture_type, int idr, int parameter_sets, int64_t timestamp) = nullptr;
  ReconstructionObserver on_reconstruction = nullptr;
  // Read at Open: non-reference pictures are deblocked and SAO-filtered like
  // references, so that on_reconstruction gives them as a decoder outputs
  // them. The stream does not change.
  bool filter_every_picture = false;
};

}  // namespace zbhevc
