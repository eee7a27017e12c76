// zbhevc-enc: encodes a y4m or raw I420 clip to an H.265 elementary stream.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/frame_source.h"
#include "zbhevc.h"
#include "zbhevc_reconstruction.h"

using namespace zbhevc_tools;

namespace {

const char kUsage[] =
    "usage: zbhevc-enc -i INPUT -o OUT.hevc [options]\n"
    "  INPUT is a .y4m file (8-bit 4:2:0), or raw I420 (a .yuv name or --size) with --size and --fps;\n"
    "  '-' reads standard input\n"
    "  --size WxH            size of raw input\n"
    "  --fps R               frame rate of raw input (default 25), or override of the y4m rate\n"
    "  --frames N            encode at most N frames\n"
    "  --gop PATTERN         picture types from the letters I, P, B (default IBBP)\n"
    "  --qp I,P,B            fixed QPs (default 28,29,30)\n"
    "  --bitrate KBPS        target bit rate\n"
    "  --maxrate KBPS        maximum bit rate\n"
    "  --threads N           frame-thread budget (0 = all processors)\n"
    "  --wpp 0|1             wavefront processing (default 1)\n"
    "  --sao 0|1             sample adaptive offset (default 0)\n"
    "  --bpyramid 0|1        hierarchical B pictures (default 0)\n"
    "  --deblock 0|1         deblocking filter (default 1)\n"
    "  --scaling-list 0|1    default scaling lists (default 0)\n"
    "  --idr-period MS       milliseconds between IDR pictures (default 3000)\n"
    "  --preset N            speed preset; below 6 enables fast decisions (default 6)\n"
    "  --level N|auto        level as 4.1 or general_level_idc as 123 (default auto)\n"
    "  --tier main|high      tier (default main)\n"
    "  --aspect R            display aspect ratio, e.g. 1.7778 or 16:9\n"
    "  --recon FILE          write the reconstruction as raw I420\n"
    "  --quiet               no progress or summary\n";

struct Options {
  std::string input, output, recon;
  bool raw = false;
  int width = 0, height = 0;
  float fps = 0.0f;
  long frames = -1;
  std::string gop = "IBBP";
  int qp[3] = {28, 29, 30};
  bool qp_set = false;
  int bitrate = 0, maxrate = 0;
  int threads = -1;
  int wpp = 1, sao = 0, bpyramid = 0, deblock = 1, scaling = 0;
  int idr_period = 3000, preset = 6, level = 255, tier = 0;
  float aspect = 0.0f;
  bool quiet = false;
};

// The largest width and height the encoder's Open accepts.
constexpr int kMaxFrameDimension = 16384;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "zbhevc-enc: %s\n", message.c_str());
  std::exit(1);
}

bool parse_int(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int int_option(const std::string& name, const std::string& value, long lo, long hi) {
  long v = 0;
  if (!parse_int(value, lo, hi, &v))
    fail("option " + name + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ", not '" + value + "'");
  return int(v);
}

float ratio_option(const std::string& name, const std::string& value) {
  double a = 0, b = 1;
  char sep = 0;
  int n = std::sscanf(value.c_str(), "%lf%c%lf", &a, &sep, &b);
  bool ok = (n == 1) || (n == 3 && (sep == ':' || sep == '/') && b > 0);
  if (!ok || !(a > 0) || !std::isfinite(a / b)) fail("option " + name + " needs a positive number or ratio, not '" + value + "'");
  return float(a / b);
}

Options parse_options(int argc, char** argv) {
  Options o;
  if (argc <= 1) {
    std::fputs(kUsage, stderr);
    std::exit(1);
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (a == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (a.rfind("-", 0) != 0 || a == "-") fail("unexpected argument '" + a + "' (see --help)");
    if (i + 1 >= argc) fail("option " + a + " needs a value");
    std::string v = argv[++i];
    if (a == "-i") o.input = v;
    else if (a == "-o") o.output = v;
    else if (a == "--recon") o.recon = v;
    else if (a == "--size") {
      int w = 0, h = 0;
      char x = 0, extra = 0;
      if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X'))
        fail("option --size needs WxH, not '" + v + "'");
      o.width = w;
      o.height = h;
      o.raw = true;
    } else if (a == "--fps") o.fps = ratio_option(a, v);
    else if (a == "--frames") o.frames = int_option(a, v, 0, 1L << 30);
    else if (a == "--gop") {
      if (v.empty() || v.size() > 399) fail("option --gop needs 1 to 399 letters");
      for (char c : v)
        if (c != 'I' && c != 'P' && c != 'B') fail("option --gop takes only the letters I, P and B");
      if (v.find('I') == std::string::npos) fail("option --gop needs at least one I");
      o.gop = v;
    } else if (a == "--qp") {
      long q[3];
      size_t start = 0;
      for (int k = 0; k < 3; ++k) {
        size_t comma = v.find(',', start);
        std::string part = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parse_int(part, 0, 51, &q[k]) || (k < 2 && comma == std::string::npos) || (k == 2 && comma != std::string::npos))
          fail("option --qp needs I,P,B with each QP from 0 to 51, not '" + v + "'");
        start = comma + 1;
      }
      for (int k = 0; k < 3; ++k) o.qp[k] = int(q[k]);
      o.qp_set = true;
    } else if (a == "--bitrate") o.bitrate = int_option(a, v, 0, 2000000) * 1000;
    else if (a == "--maxrate") o.maxrate = int_option(a, v, 0, 2000000) * 1000;
    else if (a == "--threads") o.threads = int_option(a, v, 0, 256);
    else if (a == "--wpp") o.wpp = int_option(a, v, 0, 1);
    else if (a == "--sao") o.sao = int_option(a, v, 0, 1);
    else if (a == "--bpyramid") o.bpyramid = int_option(a, v, 0, 1);
    else if (a == "--deblock") o.deblock = int_option(a, v, 0, 1);
    else if (a == "--scaling-list") o.scaling = int_option(a, v, 0, 1);
    else if (a == "--idr-period") o.idr_period = int_option(a, v, 1, 1 << 30);
    else if (a == "--preset") o.preset = int_option(a, v, 0, 10);
    else if (a == "--level") {
      if (v == "auto") o.level = 255;
      else {
        char* end = nullptr;
        double l = std::strtod(v.c_str(), &end);
        if (*end || !(l > 0)) fail("option --level needs auto, a level such as 4.1, or a general_level_idc");
        o.level = l <= 8.5 ? int(std::lround(l * 30)) : int(l);
        if (o.level < 1 || o.level > 254) fail("option --level is out of range");
      }
    } else if (a == "--tier") {
      if (v == "main") o.tier = 0;
      else if (v == "high") o.tier = 1;
      else fail("option --tier needs main or high");
    } else if (a == "--aspect") o.aspect = ratio_option(a, v);
    else fail("unknown option '" + a + "' (see --help)");
  }
  if (o.input.empty()) fail("no input given (-i INPUT)");
  if (o.output.empty()) fail("no output given (-o OUT.hevc)");
  if (o.input.size() > 4 && o.input.compare(o.input.size() - 4, 4, ".yuv") == 0) o.raw = true;
  return o;
}

struct Session {
  FILE* out = nullptr;
  uint64_t bytes = 0;
  uint64_t pictures = 0;
  bool write_failed = false;
  // Reconstruction: pictures arrive in coding order, from several frame
  // threads, and leave in display order at the size a decoder outputs (the
  // even frame size inside the coded picture).
  std::mutex recon_lock;
  int recon_width = 0, recon_height = 0;
  FILE* recon = nullptr;
  int recon_next = 0;
  std::map<int, std::vector<uint8_t>> recon_pending;
};

int on_output(void* user, const uint8_t* data, uint32_t length, int64_t, int) {
  auto* s = static_cast<Session*>(user);
  if (length && std::fwrite(data, 1, length, s->out) != length) s->write_failed = true;
  s->bytes += length;
  s->pictures += 1;
  return 0;
}

void on_reconstruction(void* user, const zbhevc::ReconstructedPicture* p) {
  auto* s = static_cast<Session*>(user);
  std::vector<uint8_t> frame;
  const int width = std::min(s->recon_width, int(p->width)), height = std::min(s->recon_height, int(p->height));
  for (int c = 0; c < 3; ++c) {
    int w = c ? width / 2 : width, h = c ? height / 2 : height;
    for (int y = 0; y < h; ++y) frame.insert(frame.end(), p->planes[c] + size_t(y) * p->strides[c], p->planes[c] + size_t(y) * p->strides[c] + w);
  }
  std::lock_guard<std::mutex> guard(s->recon_lock);
  s->recon_pending[p->display_number] = std::move(frame);
  while (!s->recon_pending.empty() && s->recon_pending.begin()->first <= s->recon_next) {
    auto& f = s->recon_pending.begin()->second;
    if (std::fwrite(f.data(), 1, f.size(), s->recon) != f.size()) s->write_failed = true;
    s->recon_next = s->recon_pending.begin()->first + 1;
    s->recon_pending.erase(s->recon_pending.begin());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);

  FrameSource source;
  if (!open_frame_source(&source, o.input, o.raw, o.width, o.height, o.fps > 0 ? o.fps : 25.0f))
    fail(source.error);
  float fps = o.fps > 0 ? o.fps : source.fps > 0 ? source.fps : 25.0f;
  if (source.width > kMaxFrameDimension || source.height > kMaxFrameDimension || source.width < 8 ||
      source.height < 8)
    fail("frame size " + std::to_string(source.width) + "x" + std::to_string(source.height) +
         " is out of range (8 to 16384 in each dimension)");

  Session session;
  session.out = std::fopen(o.output.c_str(), "wb");
  if (!session.out) fail("cannot create output '" + o.output + "': " + std::strerror(errno));
  if (!o.recon.empty()) {
    session.recon = std::fopen(o.recon.c_str(), "wb");
    if (!session.recon) fail("cannot create reconstruction file '" + o.recon + "': " + std::strerror(errno));
  }

  std::unique_ptr<IMPEGVideoEncoder> encoder(CreateZBHEVCEncoder());
  if (!encoder) fail("cannot create the encoder");
  encoder->SetFrameRate(fps);
  encoder->SetFrameSize(source.width, source.height);
  encoder->SetGopPattern(o.gop.c_str());
  encoder->SetFixedQps(o.qp[0], o.qp[1], o.qp[2]);
  encoder->SetBitRate(o.bitrate);
  encoder->SetMaxBitRate(o.maxrate, 0);
  if (o.threads >= 0) encoder->SetThreadCount(o.threads);
  encoder->SetWpp(o.wpp);
  encoder->SetSao(o.sao);
  encoder->SetBPyramid(o.bpyramid);
  encoder->SetDeblocking(o.deblock);
  encoder->SetScalingList(o.scaling);
  encoder->SetIdrPeriod(o.idr_period);
  encoder->SetPreset(o.preset);
  encoder->SetProfileTierLevel(uint32_t(o.tier) | uint32_t(o.level) << 8);
  if (o.aspect > 0) encoder->SetDisplayAspectRatio(o.aspect);
  encoder->SetOutputCallback(&session, on_output);
  if (session.recon) {
    session.recon_width = (source.width + 1) / 2 * 2;
    session.recon_height = (source.height + 1) / 2 * 2;
    // The file holds what a decoder outputs, non-reference pictures
    // filtered too; the stream is the same either way.
    if (!zbhevc::set_reconstruction_observer(encoder.get(), on_reconstruction, &session, true))
      fail("the encoder cannot report its reconstruction");
  }
  if (encoder->Open(0) != 0) fail("the encoder refused the settings");

  int aw = 0, ah = 0;
  encoder->GetAlignedFrameSize(&aw, &ah);
  std::vector<uint8_t> frame, aligned(size_t(aw) * ah * 3 / 2);
  const bool terminal = !o.quiet && isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto last_progress = start;
  long submitted = 0;
  int status = 0;
  for (;;) {
    if (o.frames >= 0 && submitted >= o.frames) break;
    ReadResult r = read_frame(&source, &frame);
    if (r == ReadResult::kEnd) break;
    if (r != ReadResult::kFrame) {
      std::fprintf(stderr, "zbhevc-enc: %s; %ld earlier frames kept\n", source.error.c_str(), submitted);
      status = 1;
      break;
    }
    pad_to_aligned(frame.data(), source.width, source.height, aw, ah, aligned.data());
    InputFrame input{aligned.data()};
    // Pictures are spaced 1/fps apart on a 90 kHz clock.
    int64_t timestamp = int64_t(std::llround(double(submitted) * 90000.0 / fps));
    if (encoder->EncodeFrame(&input, 0, 0, timestamp) != 0) {
      std::fprintf(stderr, "zbhevc-enc: the encoder failed at frame %ld\n", submitted);
      status = 1;
      break;
    }
    ++submitted;
    auto now = std::chrono::steady_clock::now();
    if (terminal && now - last_progress > std::chrono::milliseconds(250)) {
      double secs = std::chrono::duration<double>(now - start).count();
      std::fprintf(stderr, "\r%ld frames, %.2f fps, %.1f kb/s   ", submitted, submitted / secs,
                   session.pictures ? session.bytes * 8.0 * fps / session.pictures / 1000.0 : 0.0);
      last_progress = now;
    }
  }
  encoder->Flush();
  encoder->Close();
  encoder.reset();
  close_frame_source(&source);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (std::fclose(session.out) != 0) session.write_failed = true;
  if (session.recon && std::fclose(session.recon) != 0) session.write_failed = true;
  if (terminal) std::fputs("\n", stderr);
  if (session.write_failed) fail("writing the output failed");
  if (!o.quiet) {
    double kbps = session.pictures ? session.bytes * 8.0 * fps / session.pictures / 1000.0 : 0.0;
    std::fprintf(stderr, "encoded %llu frames in %.2f s (%.2f fps), %llu bytes, %.2f kb/s\n",
                 static_cast<unsigned long long>(session.pictures), secs, secs > 0 ? session.pictures / secs : 0.0,
                 static_cast<unsigned long long>(session.bytes), kbps);
  }
  if (status == 0 && submitted > 0 && session.pictures == 0) fail("the encoder produced no pictures");
  return status;
}
