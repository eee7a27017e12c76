/*
 * Turns a byte stream, either y4m or headerless I420, into whole 8-bit 4:2:0 frames. Opening looks
 * at the first bytes to choose the format and keeps them in a prefix, because a pipe cannot be
 * rewound; later reads drain that prefix before the file. Opening also fixes the width, height and
 * format that read_frame relies on, so it must succeed before any frame is read. Failures leave a
 * message in the source's error field. The padding step is independent of the stream and works on
 * the plane layout read_frame produces.
 */
#include "tools/frame_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace zbhevc_tools {

namespace {

// The source's bytes: the sniffed prefix first, then the file.
int next_byte(FrameSource* s) {
  // The cast matters: a byte 0xFF in a signed char would come back as -1 and look like EOF.
  if (s->prefix_used < s->prefix.size()) return static_cast<unsigned char>(s->prefix[s->prefix_used++]);
  return std::fgetc(s->file);
}

// A count below n means end of input or a read error; the caller tells them apart with ferror.
size_t read_bytes(FrameSource* s, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n && s->prefix_used < s->prefix.size()) out[done++] = uint8_t(s->prefix[s->prefix_used++]);
  if (done < n) done += std::fread(out + done, 1, n - done, s->file);
  return done;
}

std::string read_error(const FrameSource* s) { return "cannot read " + s->name + ": " + std::strerror(errno); }

enum class LineResult { kLine, kEnd, kTooLong, kError };

// One line without its newline. kEnd: the input ended before the newline
// (the line read so far is kept).
LineResult read_line(FrameSource* s, std::string* line) {
  line->clear();
  for (;;) {
    const int ch = next_byte(s);
    if (ch == EOF) return std::ferror(s->file) ? LineResult::kError : LineResult::kEnd;
    if (ch == '\n') return LineResult::kLine;
    // Tested after the newline check, so a line of exactly kY4mLineLimit characters still passes.
    // The limit bounds memory when the input has no newline.
    if (line->size() >= kY4mLineLimit) return LineResult::kTooLong;
    line->push_back(char(ch));
  }
}

// A whole number of decimal digits alone, at most `limit`.
bool parse_count(const std::string& v, long limit, long* out) {
  // Ten digits are enough for 2147483647, the largest limit used here. Leading zeros count towards
  // the ten.
  if (v.empty() || v.size() > 10) return false;
  long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > limit) return false;
  *out = n;
  return true;
}

// "a:b" of whole numbers; the value as the single-precision rate the
// encoder gets.
bool parse_ratio(const std::string& s, long* a, long* b) {
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return false;
  // A second colon, as in "1:2:3", falls into the second part and fails as a non-digit. Zero
  // passes here, so callers that divide must check for it.
  return parse_count(s.substr(0, colon), 2147483647L, a) && parse_count(s.substr(colon + 1), 2147483647L, b);
}

bool parse_y4m_header(FrameSource* s) {
  std::string line;
  const LineResult got = read_line(s, &line);
  if (got == LineResult::kError) {
    s->error = read_error(s);
    return false;
  }
  if (got == LineResult::kTooLong) {
    s->error = "y4m header of " + s->name + " is longer than " + std::to_string(kY4mLineLimit) + " characters";
    return false;
  }
  if (got == LineResult::kEnd) {
    s->error = s->name + " ends before the y4m header is complete";
    return false;
  }
  std::istringstream in(line);
  std::string token;
  in >> token;
  // Opening compared only nine characters, so a first word such as "YUV4MPEG2X" gets this far and
  // is refused here.
  if (token != "YUV4MPEG2") {
    s->error = s->name + " is not a YUV4MPEG2 file (raw I420 input needs --size WxH)";
    return false;
  }
  // Zero marks a size not yet given, which the check after the loop relies on. Tags may come in
  // any order, and a repeated one overrides the earlier value.
  s->width = s->height = 0;
  while (in >> token) {
    const char tag = token[0];
    const std::string v = token.substr(1);
    long n = 0, d = 0;
    switch (tag) {
      case 'W':
      case 'H':
        if (!parse_count(v, 1L << 20, &n) || n == 0) {
          s->error = std::string("y4m header has an invalid ") + (tag == 'W' ? "width" : "height") + " '" + token + "'";
          return false;
        }
        (tag == 'W' ? s->width : s->height) = int(n);
        break;
      case 'F':
        if (!parse_ratio(v, &n, &d) || n == 0 || d == 0) {
          s->error = "y4m frame rate '" + v + "' is not a ratio of two positive whole numbers";
          return false;
        }
        s->fps = float(double(n) / double(d));
        break;
      case 'I':
        if (v != "p" && v != "?") {
          s->error = "interlaced y4m input (I" + v + ") is not supported";
          return false;
        }
        break;
      case 'A':
        // A bad or zero aspect, such as A0:0, is not an error; the field just keeps its value.
        if (parse_ratio(v, &n, &d) && n > 0 && d > 0) s->sample_aspect = float(double(n) / double(d));
        break;
      case 'C':
        // The accepted names share one plane layout. The match is exact, so C420p10 is refused,
        // while a header with no C tag is taken as 4:2:0.
        if (v != "420" && v != "420jpeg" && v != "420paldv" && v != "420mpeg2") {
          s->error = "y4m colour space C" + v + " is not supported (8-bit 4:2:0 only)";
          return false;
        }
        break;
      default:
        break;  // X comments and unknown tags carry nothing we need
    }
  }
  if (s->width <= 0 || s->height <= 0) {
    s->error = "y4m header has no size (W and H)";
    return false;
  }
  return true;
}

}  // namespace

bool open_frame_source_stream(FrameSource* s, FILE* file, const std::string& name, int width, int height, float fps) {
  s->file = file;
  s->name = name;
  s->prefix.clear();
  s->prefix_used = 0;
  // The signature, or as much of it as the input has.
  static const char kSignature[] = "YUV4MPEG2";
  // Stops at the first byte that differs but keeps it: raw input starting "YUVx" leaves four bytes
  // in the prefix, and they become the first samples of the first frame.
  while (s->prefix.size() < sizeof kSignature - 1) {
    const int ch = std::fgetc(file);
    if (ch == EOF) break;
    s->prefix.push_back(char(ch));
    if (s->prefix.back() != kSignature[s->prefix.size() - 1]) break;
  }
  if (std::ferror(file)) {
    s->error = read_error(s);
    return false;
  }
  if (s->prefix.empty()) {
    s->error = s->name + " is empty";
    return false;
  }
  s->y4m = s->prefix == kSignature;
  if (s->y4m) {
    if (width > 0 || height > 0) {
      s->error = "--size is for raw input, and " + s->name + " is a YUV4MPEG2 file with a size of its own";
      return false;
    }
    return parse_y4m_header(s);
  }
  if (width <= 0 || height <= 0) {
    s->error = s->name + " is not a YUV4MPEG2 file (raw I420 input needs --size WxH)";
    return false;
  }
  s->width = width;
  s->height = height;
  s->fps = fps;
  return true;
}

// Once fopen has succeeded, a false return still leaves the file open and owned by the source, so
// close_frame_source is needed then too.
bool open_frame_source(FrameSource* s, const std::string& path, int width, int height, float fps) {
  if (path == "-") {
    s->owns_file = false;
    return open_frame_source_stream(s, stdin, "standard input", width, height, fps);
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    s->error = "cannot open input '" + path + "': " + std::strerror(errno);
    return false;
  }
  s->owns_file = true;
  return open_frame_source_stream(s, f, "input '" + path + "'", width, height, fps);
}

ReadResult read_frame(FrameSource* s, std::vector<uint8_t>* frame) {
  // Chroma sizes round up: a 7x5 frame has 4x3 chroma planes and takes 35 + 2 * 12 = 59 bytes.
  const size_t cw = size_t(s->width + 1) / 2, ch = size_t(s->height + 1) / 2;
  const size_t bytes = size_t(s->width) * size_t(s->height) + 2 * cw * ch;
  if (s->y4m) {
    std::string line;
    const LineResult got = read_line(s, &line);
    // Only an end exactly between frames is a normal end; a partly read header line counts as
    // truncation below.
    if (got == LineResult::kEnd && line.empty()) return ReadResult::kEnd;
    if (got == LineResult::kError) {
      s->error = read_error(s);
      return ReadResult::kError;
    }
    if (got == LineResult::kTooLong) {
      s->error = "y4m frame header is longer than " + std::to_string(kY4mLineLimit) + " characters";
      return ReadResult::kError;
    }
    if (got == LineResult::kEnd) {
      s->error = "input ends inside a frame header";
      return ReadResult::kTruncated;
    }
    // Parameters after a space are accepted and ignored: "FRAME Ixyz" passes, "FRAMES" does not.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
      s->error = "bad y4m frame header";
      return ReadResult::kError;
    }
  }
  frame->resize(bytes);
  const size_t got = read_bytes(s, frame->data(), bytes);
  if (got == bytes) return ReadResult::kFrame;
  if (std::ferror(s->file)) {
    s->error = read_error(s);
    return ReadResult::kError;
  }
  // Raw frames have no header, so no bytes at all means a normal end. In y4m a frame header was
  // already read, so even zero bytes is a truncated frame.
  if (got == 0 && !s->y4m) return ReadResult::kEnd;
  s->error = "last frame is truncated (" + std::to_string(got) + " of " + std::to_string(bytes) + " bytes)";
  return ReadResult::kTruncated;
}

void close_frame_source(FrameSource* s) {
  // Standard input is left open. Clearing the pointer makes a second call harmless.
  if (s->file && s->owns_file) std::fclose(s->file);
  s->file = nullptr;
}

// Extends each plane to the aligned size by repeating its last column and last row. For 7x5 to
// 8x8, luma rows gain one byte and rows 5 to 7 copy row 4. The aligned sizes must be even and no
// smaller than the frame's, or the memset length goes negative and wraps to a huge size; out needs
// aligned_width * aligned_height * 3 / 2 bytes.
void pad_to_aligned(const uint8_t* frame, int width, int height, int aligned_width, int aligned_height, uint8_t* out) {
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
