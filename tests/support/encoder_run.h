// Runs the encoder through its public interface for a test: frames in,
// access units out, and the reconstruction through the internal hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/ctu_decision.h"
#include "zbhevc.h"

namespace zbhevc {
struct EncoderContext;
}

namespace zbhevc_test {

// Tightly packed I420 frames (chroma halved) in display order.
struct FrameSet {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
};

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
  int preset = -1;        // -1: the encoder's default
  int scaling_list = 0;
  // Optional: the frames to code (width x height, the set's sizes); else
  // test_frame's.
  const FrameSet* source = nullptr;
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
  std::vector<uint8_t> stream;                // every access unit, in coding order
  std::vector<std::vector<uint8_t>> units;    // each access unit
  std::vector<int> key_flags;
  // Reconstruction in display order, cropped to the even frame size (what a
  // decoder outputs through the conformance window).
  FrameSet recon;
  std::vector<int> recon_is_reference;        // per display number
  int reconstruction_calls = 0;
};

// The frame of display number d: a deterministic pattern with edges,
// gradients and noise, in the 64-aligned I420 layout EncodeFrame takes.
std::vector<uint8_t> test_frame(int width, int height, int d);
// Frame d of the set in the 64-aligned layout, the edges repeated into the
// padding.
std::vector<uint8_t> aligned_frame(const FrameSet& set, int d);

EncodeOutcome encode_frames(const EncodeSettings& s);

// Writes the stream to a scratch file and checks it with every decoder
// against the reconstruction; empty when all agree.
std::string decode_and_compare(const std::string& name, const EncodeOutcome& out);
// Empty when equal, else where the first difference lies.
std::string compare_frame_sets(const FrameSet& expected, const FrameSet& actual);

}  // namespace zbhevc_test
