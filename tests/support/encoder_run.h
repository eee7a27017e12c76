// Runs the encoder through its public interface for a test: frames in,
// access units out, and the reconstruction through the internal hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ctu_decision.h"
#include "support/decoder_check.h"
#include "zbhevc.h"

namespace zbhevc {
struct EncoderContext;
}

namespace zbhevc_test {

struct EncodeSettings {
  const char* pattern = "I";
  int width = 64, height = 64;
  int frames = 1;
  int threads = 1;
  int wpp = 1;
  int sao = 0;
  int bpyramid = 0;
  int deblocking = 0;
  int level = 255;
  // Sizes each access unit's first capacity (ten pictures at this rate).
  int max_bit_rate = 20000000;  // general_level_idc, 255 = chosen by the encoder
  int qp_i = 30, qp_p = 32, qp_b = 34;
  int bit_rate = 0;  // bits per second; above 0 rate control chooses the QPs
  int preset = -1;   // -1: the encoder's default
  int scaling_list = 0;
  int idr_period_ms = -1;  // -1: the encoder's default
  // Non-reference pictures filtered as well (the stream is the same), so
  // that every picture can be compared with a decoder's.
  bool filter_every_picture = true;
  // Sets only the frame size and rate, the pattern (which has no default)
  // and the callbacks: every other setting stays as a new encoder has it.
  bool defaults_only = false;
  // Optional: the frames to code (width x height, the set's sizes); else
  // test_frame's.
  const Clip* source = nullptr;
  // Optional: a decision of the test's own, with its user pointer.
  zbhevc::CtuDecider decider = nullptr;
  void* decider_user = nullptr;
  // Optional: called on the encoder context after the settings, before Open.
  std::function<void(zbhevc::EncoderContext*)> before_open;
  // Optional: called with the open encoder before frame d is submitted.
  std::function<void(IMPEGVideoEncoder*, int d)> before_frame;
};

struct EncodeOutcome {
  bool opened = false;
  bool wavefront = false;
  int refused_frames = 0;
  std::vector<uint8_t> stream;              // every access unit, in coding order
  std::vector<std::vector<uint8_t>> units;  // each access unit
  std::vector<int> key_flags;
  // Reconstruction in display order, cropped to the even frame size (what a
  // decoder outputs through the conformance window).
  Clip recon;
  std::vector<int> recon_is_reference;  // per display number
  int reconstruction_calls = 0;
};

// The frame of display number d: a deterministic pattern with edges,
// gradients and noise, in the 64-aligned I420 layout EncodeFrame takes.
std::vector<uint8_t> test_frame(int width, int height, int d);
// Frame d of the set in the 64-aligned layout, the edges repeated into the
// padding.
std::vector<uint8_t> aligned_frame(const Clip& set, int d);

// A new encoder through the public factory with the settings applied (not
// the callbacks, the decider or before_open, which need an outcome).
std::unique_ptr<IMPEGVideoEncoder> make_encoder(const EncodeSettings& s);

EncodeOutcome encode_frames(const EncodeSettings& s);

// Checks the outcome's stream with every decoder against its
// reconstruction; empty when all agree.
inline std::string decode_and_compare(const std::string& name, const EncodeOutcome& out) {
  return check_stream(out.stream, out.recon, name, out.wavefront);
}

}  // namespace zbhevc_test
