/*
 * Runs independent decoders as shell commands on a stream file, reads back the raw I420 they write
 * and compares it byte by byte with the expected clip. check_stream puts the stream into a scratch
 * directory and passes the path to check_with_all_decoders, which calls decode_stream and then
 * compare_clips for each decoder. Results travel as text: an empty string means agreement, and a
 * failed decode's log stands in for the difference. The scratch directory has to outlive the
 * decoder runs, because the stream and the decoded output both lie in it.
 */
#include "support/decoder_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zbhevc_test {

size_t i420_frame_bytes(int width, int height) {
  // Chroma sizes round up, so a 5x3 picture takes 15 luma bytes and two 3x2 chroma planes, 27
  // bytes in all.
  size_t cw = size_t(width + 1) / 2, ch = size_t(height + 1) / 2;
  return size_t(width) * size_t(height) + 2 * cw * ch;
}

std::vector<uint8_t> YuvPicture::i420() const {
  std::vector<uint8_t> frame = y;
  frame.insert(frame.end(), cb.begin(), cb.end());
  frame.insert(frame.end(), cr.begin(), cr.end());
  return frame;
}

const char* decoder_name(Decoder d) {
  switch (d) {
    case Decoder::kFfmpeg:
      return "ffmpeg";
    case Decoder::kFfmpegThreaded:
      return "ffmpeg -threads 4";
    case Decoder::kLibde265:
      return "libde265";
    case Decoder::kLibde265Threaded:
      return "libde265 -t 4";
  }
  return "?";
}

int run_command(const std::string& command, std::string* output) {
  // popen captures standard output only, so the error stream is folded in; decode_stream judges a
  // run by these messages as well as by its status.
  std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  output->clear();
  while (size_t n = fread(buf, 1, sizeof buf, p)) output->append(buf, n);
  int status = pclose(p);
  // A command ended by a signal gives 128 plus the signal number, as shells do: signal 11 becomes
  // 139 and cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// A file that cannot be opened gives an empty vector, which decode_stream takes as a clip of no
// frames; compare_clips then reports the missing frames.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zbhevc-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy of the
  // template. On failure `path` stays empty, which check_stream and the destructor both test.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path = buf.data();
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::string out;
  run_command("rm -rf '" + path + "'", &out);
}

DecodeResult decode_stream(const std::string& hevc_path, int width, int height, Decoder decoder) {
  DecodeResult r;
  const std::string yuv = hevc_path + ".dec.yuv";
  std::string cmd;
  switch (decoder) {
    case Decoder::kFfmpeg:
    case Decoder::kFfmpegThreaded:
      // The whole stream may be probed: large pictures at low QPs outgrow
      // the default probe size, and ffmpeg warns that it cannot estimate
      // the frame rate.
      cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel warning -y ") +
            (decoder == Decoder::kFfmpegThreaded ? "-threads 4 -thread_type slice+frame " : "-threads 1 ") +
            "-probesize 2147483647 -i '" + hevc_path + "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'";
      break;
    case Decoder::kLibde265:
    case Decoder::kLibde265Threaded:
      cmd = std::string("libde265-dec265 -q ") + (decoder == Decoder::kLibde265Threaded ? "-t 4 " : "-t 0 ") + "-o '" +
            yuv + "' '" + hevc_path + "'";
      break;
  }
  // Every decoder run on a stream writes to the same output name. Without this removal, a decoder
  // that wrote nothing could be credited with the output of the one before.
  std::remove(yuv.c_str());
  int status = run_command(cmd, &r.log);
  if (status != 0) {
    r.log = decoder_name(decoder) + std::string(" exited with ") + std::to_string(status) + ": " + r.log;
    return r;
  }
  const bool libde265 = decoder == Decoder::kLibde265 || decoder == Decoder::kLibde265Threaded;
  // ffmpeg at loglevel warning prints only problems; libde265 marks them.
  if ((libde265 && r.log.find("WARNING") != std::string::npos) || (!libde265 && !r.log.empty())) {
    r.log = decoder_name(decoder) + std::string(" complained: ") + r.log;
    return r;
  }
  std::vector<uint8_t> bytes = read_file(yuv);
  std::remove(yuv.c_str());
  const size_t frame = i420_frame_bytes(width, height);
  // A remainder means the decoder stopped within a frame or wrote pictures of another size, so
  // cutting the bytes into frames would misplace the planes.
  if (bytes.size() % frame != 0) {
    r.log = decoder_name(decoder) + std::string(" wrote ") + std::to_string(bytes.size()) +
            " bytes, not a whole number of frames";
    return r;
  }
  r.clip.width = width;
  r.clip.height = height;
  for (size_t off = 0; off < bytes.size(); off += frame)
    r.clip.frames.emplace_back(bytes.begin() + std::ptrdiff_t(off), bytes.begin() + std::ptrdiff_t(off + frame));
  r.ok = true;
  return r;
}

std::string compare_clips(const Clip& expected, const Clip& actual) {
  std::ostringstream s;
  // Equal frame counts are settled first, because the loops below index both clips with the same
  // frame number.
  if (expected.frames.size() != actual.frames.size()) {
    s << "expected " << expected.frames.size() << " frames, got " << actual.frames.size();
    return s.str();
  }
  const int w[3] = {expected.width, (expected.width + 1) / 2, (expected.width + 1) / 2};
  const int h[3] = {expected.height, (expected.height + 1) / 2, (expected.height + 1) / 2};
  for (size_t f = 0; f < expected.frames.size(); ++f) {
    // Start of the current plane within the packed frame: for a 4x4 picture the planes start at 0,
    // 16 and 20.
    size_t off = 0;
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < h[p]; ++y)
        for (int x = 0; x < w[p]; ++x) {
          size_t i = off + size_t(y) * w[p] + x;
          if (expected.frames[f][i] != actual.frames[f][i]) {
            s << "frame " << f << " plane " << p << " differs first at (" << x << ", " << y << "): expected "
              << int(expected.frames[f][i]) << ", decoded " << int(actual.frames[f][i]);
            return s.str();
          }
        }
      off += size_t(w[p]) * h[p];
    }
  }
  return {};
}

std::string check_with_all_decoders(const std::string& hevc_path, const Clip& expected, bool wavefront) {
  std::string report;
  for (Decoder d : kAllDecoders) {
    if (d == Decoder::kLibde265Threaded && !wavefront) continue;
    DecodeResult r = decode_stream(hevc_path, expected.width, expected.height, d);
    // Each failing path of decode_stream leaves text in the log, so a failed decode cannot look
    // like an empty difference. The loop goes on after a failure, so the report covers the
    // remaining decoders too.
    std::string diff = r.ok ? compare_clips(expected, r.clip) : r.log;
    if (!diff.empty()) report += std::string(decoder_name(d)) + ": " + diff + "\n";
  }
  return report;
}

std::string check_stream(const std::vector<uint8_t>& stream, const Clip& expected, const std::string& name,
                         bool wavefront) {
  // Lives until the return, after the last decoder has finished; its destructor then deletes the
  // stream file and any output left beside it.
  TempDir dir;
  if (dir.path.empty()) return "cannot make a scratch directory";
  const std::string path = dir.file(name + ".hevc");
  if (!write_file(path, stream)) return "cannot write " + path;
  return check_with_all_decoders(path, expected, wavefront);
}

}  // namespace zbhevc_test
