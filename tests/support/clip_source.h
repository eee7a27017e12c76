// Test clips: ffmpeg's lavfi sources and generators of our own (gradients,
// noise, text-like edges, moving patterns), as tightly packed I420 frames.
#pragma once

#include <cstdint>
#include <string>

#include "support/encoder_run.h"

namespace zbhevc_test {

enum class ClipContent {
  kTestsrc2,    // lavfi testsrc2: colour bars, moving text and shapes
  kMandelbrot,  // lavfi mandelbrot: smooth areas next to fine detail
  kLavfiNoise,  // lavfi geq over nullsrc: uniform noise in every plane
  kGradient,    // ramps in both directions, drifting each frame
  kNoise,       // seeded uniform noise
  kText,        // dark strokes and glyph-like boxes on a light page
  kMoving,      // a checkerboard and a disc moving across a ramp
  kPan,         // a smooth texture with edges panning by a quarter-sample step (1.25, -0.75) a frame
  kZoom,        // the same texture zooming in by 4 % a frame
  kSceneCut,    // the pan, then from the middle frame on the moving pattern
};
const char* clip_content_name(ClipContent c);

// `frames` frames of width x height (both even). The lavfi sources need
// ffmpeg; on failure the set is empty and *error (optional) says why.
Clip make_clip(ClipContent content, int width, int height, int frames, std::string* error = nullptr);

// PSNR over every plane of two sets of equal sizes (99 when equal).
double clip_psnr(const Clip& a, const Clip& b);

}  // namespace zbhevc_test
