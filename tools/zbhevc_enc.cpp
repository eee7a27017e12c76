// zbhevc-enc: encodes a y4m or raw I420 clip to an H.265 elementary stream.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Printed to standard error with exit code 1 when there are no arguments, and to standard output
// with exit code 0 for --help. The defaults quoted here are plain text: they repeat the
// initialisers in Options and the 25 fps fallback in main, so a change to one needs the other.
const char kUsage[] =
    "usage: zbhevc-enc -i INPUT -o OUT.hevc [options]\n"
    "  INPUT is a .y4m file (8-bit 4:2:0), or raw I420 with --size (and --fps);\n"
    "  '-' reads standard input; -o - writes standard output\n"
    "  --size WxH            size of raw input\n"
    "  --fps R               frame rate of raw input (default 25), or override of the y4m rate;\n"
    "                        0.0001 to 400000 frames per second\n"
    "  --frames N            encode at most N frames\n"
    "  --gop PATTERN         picture types from the letters I, P, B (default IBBP); at most\n"
    "                        14 B letters in a row\n"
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
    "  --level N|auto        level 1, 2, 2.1, 3, 3.1, 4, 4.1, 5, 5.1, 5.2, 6, 6.1 or 6.2, or its\n"
    "                        general_level_idc (30 to 186); the picture must fit it (default auto)\n"
    "  --tier main|high      tier (default main)\n"
    "  --aspect R            display aspect ratio, e.g. 1.7778 or 16:9\n"
    "  --recon FILE          write the reconstruction as raw I420\n"
    "  --quiet               no progress or summary\n";

// Initial values stand for options the user did not give. Some are markers, not settings: fps 0
// lets the input's rate or 25 apply, frames -1 means no limit, and level 255 means auto.
struct Options {
  std::string input, output, recon;
  int width = 0, height = 0;
  float fps = 0.0f;
  long frames = -1;
  std::string gop = "IBBP";
  int qp[3] = {28, 29, 30};
  bool qp_set = false;
  // Held in bits per second, while the options take thousands. The parser's upper bound of 2000000
  // becomes 2000000000, which still fits a 32-bit int; a higher bound could overflow the
  // multiplication.
  int bitrate = 0, maxrate = 0;
  // Negative means SetThreadCount is not called at all, which keeps "not given" apart from an
  // explicit 0.
  int threads = -1;
  int wpp = 1, sao = 0, bpyramid = 0, deblock = 1, scaling = 0;
  int idr_period = 3000, preset = 6, level = 255, tier = 0;
  float aspect = 0.0f;
  bool quiet = false;
};

// The largest width and height the encoder's Open accepts.
constexpr int kMaxFrameDimension = 16384;

// Ends the process through exit, so destructors of main's locals, the encoder's included, do not
// run.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "zbhevc-enc: %s\n", message.c_str());
  std::exit(1);
}

bool parse_int(const std::string& s, long lo, long hi, long* out) {
  // strtol turns an empty string into 0 with nothing left over, which would pass the tests below
  // wherever 0 is in range.
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  // A set errno catches values too big for long, and a character left at end catches input such as
  // "12x". The result is stored only on success, so a refused value leaves the caller's variable
  // as it was.
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int int_option(const std::string& name, const std::string& value, long lo, long hi) {
  long v = 0;
  if (!parse_int(value, lo, hi, &v))
    fail("option " + name + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ", not '" + value + "'");
  // The cast loses nothing as long as callers keep lo and hi within int; the largest bound passed
  // in this program is 1 << 30.
  return int(v);
}

float ratio_option(const std::string& name, const std::string& value) {
  double a = 0, b = 1;
  char sep = 0, extra = 0;
  // The count of converted fields tells the forms apart: "25" gives 1, "16:9" gives 3, "25fps"
  // stops at 2, and "16:9x" fills extra and gives 4. With a plain number b keeps its initial 1, so
  // the division below serves both forms, and 30000/1001 comes out as about 29.97.
  int n = std::sscanf(value.c_str(), "%lf%c%lf%c", &a, &sep, &b, &extra);
  bool ok = (n == 1) || (n == 3 && (sep == ':' || sep == '/') && b > 0);
  // The encoder takes the value in single precision: that is what must be
  // positive and finite.
  const float v = float(a / b);
  // Written as !(v > 0) so that NaN is refused along with zero and negative values. A tiny double
  // that becomes 0 in single precision is refused here too.
  if (!ok || !(v > 0.0f) || !std::isfinite(v))
    fail("option " + name + " needs a positive number or ratio, not '" + value + "'");
  return v;
}

// Rates whose timing the stream can carry.
constexpr float kMinFrameRate = 0.0001f, kMaxFrameRate = 400000.0f;

void check_frame_rate(float fps, const std::string& origin) {
  // NaN fails both comparisons and so falls through to the error.
  if (fps >= kMinFrameRate && fps <= kMaxFrameRate) return;
  char text[64];
  std::snprintf(text, sizeof text, "%g", double(fps));
  fail(std::string("frame rate ") + text + " (" + origin + ") cannot be signalled: it must be from 0.0001 to 400000");
}

// One row of the level table: the name the user types, the number handed to the encoder, and the
// largest picture in luma samples, from which check_level also derives the longest side.
struct Level {
  const char* name;
  int idc;
  int64_t max_luma_ps;
};
constexpr Level kLevels[] = {
    {"1", 30, 36864},     {"2", 60, 122880},      {"2.1", 63, 245760},    {"3", 90, 552960},     {"3.1", 93, 983040},
    {"4", 120, 2228224},  {"4.1", 123, 2228224},  {"5", 150, 8912896},    {"5.1", 153, 8912896}, {"5.2", 156, 8912896},
    {"6", 180, 35651584}, {"6.1", 183, 35651584}, {"6.2", 186, 35651584},
};

// A level by its name ("4.1", also "4.0") or its general_level_idc ("123").
const Level* find_level(const std::string& v) {
  std::string name = v;
  // Turns "4.0" into "4", the form used in the table. The length test keeps a bare ".0" from being
  // cut down to an empty name.
  if (name.size() > 2 && name.compare(name.size() - 2, 2, ".0") == 0) name.resize(name.size() - 2);
  // Names and idc numbers share one lookup without clashing, since the names stay below 7 and the
  // numbers start at 30: "3" is level 3, while "30" is level 1.
  for (const Level& l : kLevels)
    if (name == l.name || name == std::to_string(l.idc)) return &l;
  return nullptr;
}

// Longest run of B letters, counted on across the end of the pattern.
int longest_b_run(const std::string& gop) {
  int longest = 0, run = 0;
  // The pattern is walked twice because it repeats: "BIBB" holds a run of 2 when read once, but
  // its last two letters join the first of the next round to make 3. An empty pattern skips the
  // loop, so the modulo never divides by zero.
  for (size_t i = 0; i < 2 * gop.size(); ++i) {
    run = gop[i % gop.size()] == 'B' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Walks the arguments once, and a repeated option overrides its earlier value. Rules that need the
// whole command line are tested after the loop, so options may come in any order.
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
    // A lone "-" is refused only where an option name is expected. As a value, in "-i -" or "-o
    // -", it has already been consumed by the line that advances i.
    if (a.rfind("-", 0) != 0 || a == "-") fail("unexpected argument '" + a + "' (see --help)");
    if (i + 1 >= argc) fail("option " + a + " needs a value");
    std::string v = argv[++i];
    if (a == "-i")
      o.input = v;
    else if (a == "-o")
      o.output = v;
    else if (a == "--recon")
      o.recon = v;
    else if (a == "--size") {
      int w = 0, h = 0;
      char x = 0, extra = 0;
      // Exactly three fields must convert: "1920x1080" gives 3, while "1920x1080p" fills extra and
      // gives 4. The numbers are not range-checked here; main checks the size the opened source
      // reports.
      if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X'))
        fail("option --size needs WxH, not '" + v + "'");
      o.width = w;
      o.height = h;
    } else if (a == "--fps")
      o.fps = ratio_option(a, v);
    else if (a == "--frames")
      o.frames = int_option(a, v, 1, 1L << 30);
    else if (a == "--gop") {
      if (v.empty() || v.size() > 399) fail("option --gop needs 1 to 399 letters");
      for (char c : v)
        if (c != 'I' && c != 'P' && c != 'B') fail("option --gop takes only the letters I, P and B");
      if (v.find('I') == std::string::npos) fail("option --gop needs at least one I");
      if (longest_b_run(v) > ZBHEVC_MAX_B_RUN)
        fail("option --gop allows at most " + std::to_string(ZBHEVC_MAX_B_RUN) +
             " B letters in a row (counted on from the end of the pattern to its start)");
      o.gop = v;
    } else if (a == "--qp") {
      // Collected in a temporary array, so o.qp changes only once all three parts are accepted.
      long q[3];
      size_t start = 0;
      for (int k = 0; k < 3; ++k) {
        // For "28,29,30" the commas are found at 2 and 5, giving the parts "28", "29" and "30". A
        // missing comma before the last part means too few values, and a comma after the third
        // means too many; both are refused.
        size_t comma = v.find(',', start);
        std::string part = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parse_int(part, 0, 51, &q[k]) || (k < 2 && comma == std::string::npos) ||
            (k == 2 && comma != std::string::npos))
          fail("option --qp needs I,P,B with each QP from 0 to 51, not '" + v + "'");
        start = comma + 1;
      }
      for (int k = 0; k < 3; ++k) o.qp[k] = int(q[k]);
      o.qp_set = true;
    } else if (a == "--bitrate")
      o.bitrate = int_option(a, v, 0, 2000000) * 1000;
    else if (a == "--maxrate")
      o.maxrate = int_option(a, v, 0, 2000000) * 1000;
    else if (a == "--threads")
      o.threads = int_option(a, v, 0, 256);
    else if (a == "--wpp")
      o.wpp = int_option(a, v, 0, 1);
    else if (a == "--sao")
      o.sao = int_option(a, v, 0, 1);
    else if (a == "--bpyramid")
      o.bpyramid = int_option(a, v, 0, 1);
    else if (a == "--deblock")
      o.deblock = int_option(a, v, 0, 1);
    else if (a == "--scaling-list")
      o.scaling = int_option(a, v, 0, 1);
    else if (a == "--idr-period")
      o.idr_period = int_option(a, v, 1, 1 << 30);
    else if (a == "--preset")
      o.preset = int_option(a, v, 0, 10);
    else if (a == "--level") {
      if (v == "auto")
        o.level = 255;
      else if (const Level* l = find_level(v))
        o.level = l->idc;
      else
        fail(
            "option --level needs auto or a level: 1, 2, 2.1, 3, 3.1, 4, 4.1, 5, 5.1, 5.2, 6, 6.1, 6.2, or its "
            "general_level_idc (30 to 186), not '" +
            v + "'");
    } else if (a == "--tier") {
      if (v == "main")
        o.tier = 0;
      else if (v == "high")
        o.tier = 1;
      else
        fail("option --tier needs main or high");
    } else if (a == "--aspect")
      o.aspect = ratio_option(a, v);
    else
      fail("unknown option '" + a + "' (see --help)");
  }
  if (o.input.empty()) fail("no input given (-i INPUT)");
  if (o.output.empty()) fail("no output given (-o OUT.hevc)");
  // Only a rate given with --fps can be tested here. A rate from a y4m header is known once main
  // has opened the input, and is tested there.
  if (o.fps > 0) check_frame_rate(o.fps, "--fps");
  return o;
}

// Two names of one existing regular file (hard links and symbolic links
// included).
bool same_file(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  struct stat sa, sb;
  // A path that cannot be examined, such as an output not yet created, counts as different. Two
  // spellings of the same new file therefore go unnoticed here.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Device and inode together identify a file whatever path leads to it. Limiting the match to
  // regular files lets a device such as /dev/null be named twice.
  return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Refuses outputs that would overwrite the input or each other before
// anything is opened for writing.
void check_distinct_files(const Options& o) {
  if (same_file(o.input, o.output)) fail("output '" + o.output + "' is the input file");
  if (o.recon.empty()) return;
  // The names are compared as well as the files, because two identical names of a file that does
  // not exist yet cannot be matched through stat.
  if (o.recon == o.output || same_file(o.recon, o.output))
    fail("reconstruction file '" + o.recon + "' is the output file");
  if (same_file(o.recon, o.input)) fail("reconstruction file '" + o.recon + "' is the input file");
  if (o.recon == "-" && o.output == "-") fail("the output and the reconstruction cannot both go to standard output");
}

void check_level(int level, int width, int height) {
  if (level == 255) return;
  // The lookup always succeeds, because any level other than 255 was itself taken from the table
  // by parse_options.
  const Level* l = find_level(std::to_string(level));
  // The picture the stream declares: the frame size rounded up to 8.
  const int64_t w = (width + 7) / 8 * 8, h = (height + 7) / 8 * 8;
  // No side may exceed the square root of 8 times the sample limit. Level 4 gives sqrt(17825792),
  // cut to 4222, so a 4300x400 picture, rounded to 4304x400, is refused for its width although its
  // 1721600 samples are within the limit.
  const int64_t side = int64_t(std::sqrt(double(8 * l->max_luma_ps)));
  if (w * h > l->max_luma_ps || w > side || h > side)
    fail("a " + std::to_string(width) + "x" + std::to_string(height) + " picture is too large for level " + l->name +
         " (at most " + std::to_string(l->max_luma_ps) + " luma samples and " + std::to_string(side) +
         " on a side); choose a higher level or auto");
}

// State shared between main and the encoder's callbacks. The counters are atomic because the main
// loop reads them for its progress line while pictures are still being delivered.
struct Session {
  FILE* out = nullptr;
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> pictures{0};
  // The first write error (errno), set by the encoder's threads; the main
  // loop stops at it.
  std::atomic<int> write_error{0};
  // Reconstruction: pictures arrive in coding order, from several frame
  // threads, and leave in display order at the size a decoder outputs (the
  // even frame size inside the coded picture).
  std::mutex recon_lock;
  int recon_width = 0, recon_height = 0;
  FILE* recon = nullptr;
  // The lowest display number not yet written. Like the map below it, it is touched only while
  // recon_lock is held.
  int recon_next = 0;
  // Finished pictures waiting for an earlier one, keyed by display number so that begin() is the
  // next candidate.
  std::map<int, std::vector<uint8_t>> recon_pending;
};

void note_write_error(Session* s) {
  int none = 0;
  // The exchange succeeds only while the value is still 0, so later failures do not replace the
  // first cause. EIO stands in when errno is 0, since storing 0 would look like no error.
  s->write_error.compare_exchange_strong(none, errno != 0 ? errno : EIO);
}

int on_output(void* user, const uint8_t* data, uint32_t length, int64_t, int) {
  auto* s = static_cast<Session*>(user);
  // After a failure later pictures are dropped, so nothing is appended behind a gap. The callback
  // still returns 0; the main loop learns of the failure through write_error.
  if (s->write_error.load() != 0) return 0;
  // Flushed per picture, so a full disk shows at the picture that met it.
  if ((length && std::fwrite(data, 1, length, s->out) != length) || std::fflush(s->out) != 0) {
    note_write_error(s);
    return 0;
  }
  // Counted only after the write and flush succeeded, so the totals describe what was really
  // handed to the output.
  s->bytes += length;
  s->pictures += 1;
  return 0;
}

void on_reconstruction(void* user, const zbhevc::ReconstructedPicture* p) {
  auto* s = static_cast<Session*>(user);
  std::vector<uint8_t> frame;
  // The coded picture can be larger than the frame because of padding, so only the top-left part
  // at display size is kept.
  const int width = std::min(s->recon_width, int(p->width)), height = std::min(s->recon_height, int(p->height));
  for (int c = 0; c < 3; ++c) {
    // Width and height are even when taken from main's rounded values, so halving them for the two
    // chroma planes is exact: 1920x1080 gives 960x540.
    int w = c ? width / 2 : width, h = c ? height / 2 : height;
    for (int y = 0; y < h; ++y)
      frame.insert(frame.end(), p->planes[c] + size_t(y) * p->strides[c], p->planes[c] + size_t(y) * p->strides[c] + w);
  }
  // Taken after the copy, so several frame threads can copy their planes at once and only the
  // queue and the file writes are serialised.
  std::lock_guard<std::mutex> guard(s->recon_lock);
  s->recon_pending[p->display_number] = std::move(frame);
  // Writes the unbroken run that starts at recon_next. If pictures arrive as 0, 3, 1, 2, then 0 is
  // written at once, 3 waits, 1 is written, and the arrival of 2 releases both 2 and 3.
  while (!s->recon_pending.empty() && s->recon_pending.begin()->first <= s->recon_next) {
    auto& f = s->recon_pending.begin()->second;
    if (s->write_error.load() == 0 && std::fwrite(f.data(), 1, f.size(), s->recon) != f.size()) note_write_error(s);
    // The key must be read before the erase below, which destroys the entry and the frame that f
    // refers to. Entries are removed even after a write error, so the queue does not keep growing.
    s->recon_next = s->recon_pending.begin()->first + 1;
    s->recon_pending.erase(s->recon_pending.begin());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  // Must run before the fopen calls below: opening with "wb" empties an existing file, which would
  // destroy an input named as output.
  check_distinct_files(o);

  FrameSource source;
  if (!open_frame_source(&source, o.input, o.width, o.height, o.fps > 0 ? o.fps : 25.0f)) fail(source.error);
  // An explicit --fps wins, then the rate from the input, then 25.
  float fps = o.fps > 0 ? o.fps : source.fps > 0 ? source.fps : 25.0f;
  if (o.fps <= 0 && source.fps > 0) check_frame_rate(fps, "the y4m header's F");
  if (source.width > kMaxFrameDimension || source.height > kMaxFrameDimension || source.width < 8 || source.height < 8)
    fail("frame size " + std::to_string(source.width) + "x" + std::to_string(source.height) +
         " is out of range (8 to 16384 in each dimension)");
  check_level(o.level, source.width, source.height);

  Session session;
  session.out = o.output == "-" ? stdout : std::fopen(o.output.c_str(), "wb");
  if (!session.out) fail("cannot create output '" + o.output + "': " + std::strerror(errno));
  if (!o.recon.empty()) {
    session.recon = o.recon == "-" ? stdout : std::fopen(o.recon.c_str(), "wb");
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
  // 0 is a real request, for all processors, so only the negative marker skips the call.
  if (o.threads >= 0) encoder->SetThreadCount(o.threads);
  encoder->SetWpp(o.wpp);
  encoder->SetSao(o.sao);
  encoder->SetBPyramid(o.bpyramid);
  encoder->SetDeblocking(o.deblock);
  encoder->SetScalingList(o.scaling);
  encoder->SetIdrPeriod(o.idr_period);
  encoder->SetPreset(o.preset);
  // The tier sits in the low byte and the level in the next one: high tier at level 4.1 is 1 | 123
  // << 8, or 31489. Auto passes 255 as the level.
  encoder->SetProfileTierLevel(uint32_t(o.tier) | uint32_t(o.level) << 8);
  if (o.aspect > 0) encoder->SetDisplayAspectRatio(o.aspect);
  encoder->SetOutputCallback(&session, on_output);
  if (session.recon) {
    // Rounded up to even, so 1919 becomes 1920. Set before Open, so the values are in place before
    // any picture is reported.
    session.recon_width = (source.width + 1) / 2 * 2;
    session.recon_height = (source.height + 1) / 2 * 2;
    // The file holds what a decoder outputs, non-reference pictures
    // filtered too; the stream is the same either way.
    if (!zbhevc::set_reconstruction_observer(encoder.get(), on_reconstruction, &session, true))
      fail("the encoder cannot report its reconstruction");
  }
  if (encoder->Open(0) != 0) fail("the encoder could not be opened with these settings (or ran out of memory)");

  int aw = 0, ah = 0;
  encoder->GetAlignedFrameSize(&aw, &ah);
  // One luma plane plus two quarter-size chroma planes: 1920x1088 needs 3133440 bytes. The cast to
  // size_t comes first, so the product is not computed in int. The buffer is reused for every
  // frame.
  std::vector<uint8_t> frame, aligned(size_t(aw) * ah * 3 / 2);
  const bool terminal = !o.quiet && isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto last_progress = start;
  long submitted = 0;
  int status = 0;
  for (;;) {
    // Tested before reading, so no frame beyond the limit is taken from the input.
    if (o.frames >= 0 && submitted >= o.frames) break;
    ReadResult r = read_frame(&source, &frame);
    if (r == ReadResult::kEnd) break;
    // A truncated or unreadable frame ends the loop but not the program: the flush below still
    // finishes the earlier frames, and the exit code becomes 1.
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
    // Leaves status at 0; the check of write_error after the files are closed reports the failure
    // and exits with 1.
    if (session.write_error.load() != 0) break;
    auto now = std::chrono::steady_clock::now();
    // Limited to about four updates a second. It also means the elapsed time used as divisor below
    // is above zero.
    if (terminal && now - last_progress > std::chrono::milliseconds(250)) {
      double secs = std::chrono::duration<double>(now - start).count();
      std::fprintf(stderr, "\r%ld frames, %.2f fps, %.1f kb/s   ", submitted, submitted / secs,
                   session.pictures ? session.bytes * 8.0 * fps / session.pictures / 1000.0 : 0.0);
      last_progress = now;
    }
  }
  // Flush, Close and the encoder's destruction come before the files are closed, because the
  // callbacks write through the session's FILE pointers.
  encoder->Flush();
  encoder->Close();
  encoder.reset();
  close_frame_source(&source);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Buffered data may fail to reach the disk only at this point, so the results of closing count
  // as write errors. This matters most for the reconstruction, which is not flushed per picture.
  if (session.out != stdout && std::fclose(session.out) != 0) note_write_error(&session);
  if (session.out == stdout && std::fflush(stdout) != 0) note_write_error(&session);
  if (session.recon && session.recon != stdout && std::fclose(session.recon) != 0) note_write_error(&session);
  if (terminal) std::fputs("\n", stderr);
  if (const int e = session.write_error.load())
    fail("writing the output failed after " + std::to_string(session.pictures.load()) + " pictures of " +
         std::to_string(submitted) + " frames read: " + std::strerror(e));
  // Skipped when status is already 1, since the loop has then printed the real cause.
  if (status == 0 && submitted == 0) fail(source.name + " holds no frames; nothing was encoded");
  const uint64_t pictures = session.pictures.load(), bytes = session.bytes.load();
  if (!o.quiet) {
    // Average rate over the playing time, not the encoding time: 1250000 bytes in 100 pictures at
    // 25 fps is 10000000 bits over 4 seconds, or 2500 kb/s.
    double kbps = pictures ? bytes * 8.0 * fps / pictures / 1000.0 : 0.0;
    std::fprintf(stderr, "encoded %llu frames in %.2f s (%.2f fps), %llu bytes, %.2f kb/s\n",
                 static_cast<unsigned long long>(pictures), secs, secs > 0 ? pictures / secs : 0.0,
                 static_cast<unsigned long long>(bytes), kbps);
  }
  if (status == 0 && pictures == 0) fail("the encoder produced no pictures");
  return status;
}
