// Reading 8-bit 4:2:0 input for the command-line host: YUV4MPEG2 files or
// raw I420, from a file or standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zbhevc_tools {

// Header and FRAME lines longer than this are refused.
inline constexpr size_t kY4mLineLimit = 4096;

struct FrameSource {
  FILE* file = nullptr;
  bool owns_file = false;
  bool y4m = false;
  int width = 0, height = 0;
  float fps = 0.0f;            // 0 when the input does not say
  float sample_aspect = 0.0f;  // 0 when unknown
  std::string name;            // for messages: the path, or "standard input"
  std::string error;           // why the last call failed
  // Bytes read to tell a y4m file from raw input, handed out before the
  // file's own.
  std::string prefix;
  size_t prefix_used = 0;
};

// Opens `path` ("-" is standard input). The input's first bytes decide its
// kind: a YUV4MPEG2 signature gives y4m input, whose header carries size and
// rate (width and height must then be 0: a size given for raw input is
// refused); anything else is raw I420 and needs width and height. Returns
// false with source->error set on failure.
bool open_frame_source(FrameSource* source, const std::string& path, int width, int height, float fps);
// The same over an open stream that the source does not close.
bool open_frame_source_stream(FrameSource* source, FILE* file, const std::string& name, int width, int height,
                              float fps);

enum class ReadResult { kFrame, kEnd, kTruncated, kError };

// Reads the next frame as three tightly packed planes of width x height and
// two of ((width+1)/2) x ((height+1)/2).
ReadResult read_frame(FrameSource* source, std::vector<uint8_t>* frame);

void close_frame_source(FrameSource* source);

// Copies a tightly packed frame into the encoder's 64-aligned layout,
// replicating the last column and row into the padding.
void pad_to_aligned(const uint8_t* frame, int width, int height, int aligned_width, int aligned_height, uint8_t* out);

}  // namespace zbhevc_tools
