// Reading 8-bit 4:2:0 input for the command-line host: YUV4MPEG2 files or
// raw I420, from a file or standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zbhevc_tools {

struct FrameSource {
  FILE* file = nullptr;
  bool owns_file = false;
  bool y4m = false;
  int width = 0, height = 0;
  float fps = 0.0f;           // 0 when the input does not say
  float sample_aspect = 0.0f; // 0 when unknown
  std::string error;          // why the last call failed
};

// Opens `path` ("-" is standard input). For raw input, width, height and fps
// must be given; a y4m header overrides them. Returns false with
// source->error set on failure.
bool open_frame_source(FrameSource* source, const std::string& path, bool raw, int width, int height, float fps);

enum class ReadResult { kFrame, kEnd, kTruncated, kError };

// Reads the next frame as three tightly packed planes of width x height and
// two of ((width+1)/2) x ((height+1)/2).
ReadResult read_frame(FrameSource* source, std::vector<uint8_t>* frame);

void close_frame_source(FrameSource* source);

// Copies a tightly packed frame into the encoder's 64-aligned layout,
// replicating the last column and row into the padding.
void pad_to_aligned(const uint8_t* frame, int width, int height, int aligned_width, int aligned_height,
                    uint8_t* out);

}  // namespace zbhevc_tools
