#include "tools/frame_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace zbhevc_tools {

namespace {

bool read_line(FILE* f, std::string* line, size_t limit) {
  line->clear();
  for (;;) {
    int ch = std::fgetc(f);
    if (ch == EOF) return false;
    if (ch == '\n') return true;
    if (line->size() >= limit) return false;
    line->push_back(char(ch));
  }
}

bool parse_ratio(const std::string& s, float* value) {
  long a = 0, b = 0;
  if (std::sscanf(s.c_str(), "%ld:%ld", &a, &b) != 2 || a < 0 || b <= 0) return false;
  *value = float(double(a) / double(b));
  return true;
}

bool parse_y4m_header(FrameSource* s) {
  std::string line;
  bool complete = read_line(s->file, &line, 4096);
  std::istringstream in(line);
  std::string token;
  in >> token;
  if (token != "YUV4MPEG2") {
    s->error = "not a YUV4MPEG2 file (raw I420 input needs --size WxH)";
    return false;
  }
  if (!complete) {
    s->error = "input ends before the y4m header is complete";
    return false;
  }
  s->width = s->height = 0;
  while (in >> token) {
    char tag = token[0];
    std::string v = token.substr(1);
    switch (tag) {
      case 'W': s->width = std::atoi(v.c_str()); break;
      case 'H': s->height = std::atoi(v.c_str()); break;
      case 'F':
        if (!parse_ratio(v, &s->fps)) {
          s->error = "y4m frame rate '" + v + "' is not a ratio";
          return false;
        }
        break;
      case 'I':
        if (v != "p" && v != "?") {
          s->error = "interlaced y4m input (I" + v + ") is not supported";
          return false;
        }
        break;
      case 'A': {
        float a = 0;
        if (parse_ratio(v, &a)) s->sample_aspect = a;
        break;
      }
      case 'C':
        if (v != "420" && v != "420jpeg" && v != "420paldv" && v != "420mpeg2") {
          s->error = "y4m colour space C" + v + " is not supported (8-bit 4:2:0 only)";
          return false;
        }
        break;
      default: break;  // X comments and unknown tags carry nothing we need
    }
  }
  if (s->width <= 0 || s->height <= 0) {
    s->error = "y4m header has no valid size";
    return false;
  }
  return true;
}

}  // namespace

bool open_frame_source(FrameSource* s, const std::string& path, bool raw, int width, int height, float fps) {
  if (path == "-") {
    s->file = stdin;
    s->owns_file = false;
  } else {
    s->file = std::fopen(path.c_str(), "rb");
    if (!s->file) {
      s->error = "cannot open input '" + path + "': " + std::strerror(errno);
      return false;
    }
    s->owns_file = true;
  }
  s->y4m = !raw;
  if (raw) {
    s->width = width;
    s->height = height;
    s->fps = fps;
    if (width <= 0 || height <= 0) {
      s->error = "raw input needs --size WxH";
      return false;
    }
    return true;
  }
  return parse_y4m_header(s);
}

ReadResult read_frame(FrameSource* s, std::vector<uint8_t>* frame) {
  const size_t cw = size_t(s->width + 1) / 2, ch = size_t(s->height + 1) / 2;
  const size_t bytes = size_t(s->width) * size_t(s->height) + 2 * cw * ch;
  if (s->y4m) {
    std::string line;
    int first = std::fgetc(s->file);
    if (first == EOF) return ReadResult::kEnd;
    std::ungetc(first, s->file);
    if (!read_line(s->file, &line, 4096)) {
      s->error = "input ends inside a frame header";
      return ReadResult::kTruncated;
    }
    if (line.compare(0, 5, "FRAME") != 0) {
      s->error = "bad y4m frame header";
      return ReadResult::kError;
    }
  }
  frame->resize(bytes);
  size_t got = std::fread(frame->data(), 1, bytes, s->file);
  if (got == bytes) return ReadResult::kFrame;
  if (got == 0 && !s->y4m) return ReadResult::kEnd;
  s->error = "last frame is truncated (" + std::to_string(got) + " of " + std::to_string(bytes) + " bytes)";
  return ReadResult::kTruncated;
}

void close_frame_source(FrameSource* s) {
  if (s->file && s->owns_file) std::fclose(s->file);
  s->file = nullptr;
}

void pad_to_aligned(const uint8_t* frame, int width, int height, int aligned_width, int aligned_height,
                    uint8_t* out) {
  const int pw[3] = {width, (width + 1) / 2, (width + 1) / 2};
  const int ph[3] = {height, (height + 1) / 2, (height + 1) / 2};
  const int aw[3] = {aligned_width, aligned_width / 2, aligned_width / 2};
  const int ah[3] = {aligned_height, aligned_height / 2, aligned_height / 2};
  const uint8_t* src = frame;
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < ah[p]; ++y) {
      const uint8_t* row = src + size_t(std::min(y, ph[p] - 1)) * pw[p];
      uint8_t* dst = out + size_t(y) * aw[p];
      std::memcpy(dst, row, size_t(pw[p]));
      std::memset(dst + pw[p], row[pw[p] - 1], size_t(aw[p] - pw[p]));
    }
    src += size_t(pw[p]) * ph[p];
    out += size_t(aw[p]) * ah[p];
  }
}

}  // namespace zbhevc_tools
