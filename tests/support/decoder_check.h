// Proof of a stream: decode it with every independent decoder we have and
// compare the pictures with what the encoder says it reconstructed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zbhevc_test {

// A decoded or reconstructed clip: tightly packed I420 frames of width x
// height (chroma (width+1)/2 x (height+1)/2), in display order.
struct Clip {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
};

size_t i420_frame_bytes(int width, int height);

// One planar 8-bit 4:2:0 picture of even size, as the models reconstruct it.
struct YuvPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
  bool operator==(const YuvPicture& o) const {
    return width == o.width && height == o.height && y == o.y && cb == o.cb && cr == o.cr;
  }
  // The picture as one tightly packed I420 frame.
  std::vector<uint8_t> i420() const;
};

// A clip of the pictures, in order: any picture type with the clip's
// width and height and an i420() frame (all of one size).
template <class Picture>
Clip clip_of(const std::vector<Picture>& pictures) {
  Clip c;
  if (pictures.empty()) return c;
  c.width = pictures.front().width;
  c.height = pictures.front().height;
  for (const Picture& p : pictures) c.frames.push_back(p.i420());
  return c;
}

enum class Decoder {
  kFfmpeg,           // single-threaded
  kFfmpegThreaded,   // -threads 4 -thread_type slice+frame
  kLibde265,         // no worker threads
  kLibde265Threaded  // -t 4
};
const char* decoder_name(Decoder d);
inline constexpr Decoder kAllDecoders[] = {Decoder::kFfmpeg, Decoder::kFfmpegThreaded, Decoder::kLibde265,
                                           Decoder::kLibde265Threaded};

struct DecodeResult {
  bool ok = false;
  std::string log;  // the decoder's messages, or why decoding failed
  Clip clip;
};

// Decodes an Annex B file. libde265 runs fail on any WARNING line, because
// single-threaded decoders skip some checks (entry points) silently.
DecodeResult decode_stream(const std::string& hevc_path, int width, int height, Decoder decoder);

// Empty when equal, else where the first difference is (frame, plane, x, y).
std::string compare_clips(const Clip& expected, const Clip& actual);

// Decodes with every decoder and compares each result with `expected`;
// returns an empty string when all agree, else a description per decoder.
// libde265 threads only over wavefront substreams and warns on other
// streams, so its threaded run is left out unless `wavefront`.
std::string check_with_all_decoders(const std::string& hevc_path, const Clip& expected, bool wavefront);

// The same for a stream in memory, written to a scratch file named after
// the case: the proof every stream a test emits goes through.
std::string check_stream(const std::vector<uint8_t>& stream, const Clip& expected, const std::string& name,
                         bool wavefront);

// A scratch directory removed when the object goes away.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// Runs a shell command, returning its exit status and combined output.
int run_command(const std::string& command, std::string* output);

}  // namespace zbhevc_test
