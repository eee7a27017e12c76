// The reconstruction observer of the command-line host and the tests: an
// extension of the encoder object inside this project, not part of the
// installed interface (the shared library does not export it).
#pragma once

#include <cstdint>

#include "zbhevc.h"

namespace zbhevc {

// One finished picture as the encoder reconstructed it. Reference pictures
// carry their final (in-loop filtered) samples; non-reference pictures are
// not filtered by the encoder unless the observer asks for every picture
// to be. Planes are the coded size (width x height, chroma halved);
// display_number counts submitted frames from 0.
struct ReconstructedPicture {
  int32_t display_number;
  int32_t poc;
  int32_t is_reference;
  int32_t width, height;
  const uint8_t* planes[3];
  int32_t strides[3];
};

// Called once per coded picture, from the thread that finished it.
using ReconstructionObserver = void (*)(void* user, const ReconstructedPicture* picture);

// Sets the observer (null removes it) of an encoder made by
// CreateZBHEVCEncoder; set it before Open. With `filter_every_picture` the
// encoder filters non-reference pictures as well, so that the observer sees
// every picture as a decoder outputs it (the stream does not change).
// Returns false, changing nothing, for any other object and while the
// encoder is open.
bool set_reconstruction_observer(IMPEGVideoEncoder* encoder, ReconstructionObserver observer, void* user,
                                 bool filter_every_picture = false);

}  // namespace zbhevc
