// A careless host and hostile settings: misuse of the interface never
// crashes, hangs, leaks memory out of a failed Open or writes a stream that
// a decoder shows otherwise than the encoder reconstructed it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/nal_unit_writer.h"
#include "common/memory.h"
#include "encoder/encoder_context.h"
#include "encoder/frame_context.h"
#include "encoder/picture_store.h"
#include "encoder/settings_store.h"
#include "encoder/video_encoder.h"
#include "support/decoder_check.h"
#include "support/encoder_run.h"
#include "zbhevc.h"

extern char** environ;

namespace {

using namespace zbhevc;
using zbhevc_test::EncodeOutcome;
using zbhevc_test::EncodeSettings;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// ---------------------------------------------------------------------------
// Output order as a decoder that follows the signalled picture buffer gives
// it: pictures are output ("bumped") in POC order whenever more are waiting
// than sps_max_num_reorder_pics allows, or the buffer of
// sps_max_dec_pic_buffering pictures is full; an IDR outputs everything
// before it. A buffer that references alone fill is an error of the stream.

struct CodedPicture {
  int32_t display = 0;
  int32_t poc = 0;
  bool idr = false;
  std::vector<int32_t> rps;  // POC deltas the picture keeps
};

struct OrderLog {
  std::mutex lock;
  EncoderContext* context = nullptr;
  std::vector<CodedPicture> pictures;  // coding order
  int dpb_size = 0, reorder = 0;
};

void record_setup(void* user, const FrameContext* f, const PictureSlot* s) {
  auto* log = static_cast<OrderLog*>(user);
  const SeqParameterSet& sps = log->context->config.sps;
  const ShortTermRefPicSet* set = f->slice.short_term_ref_pic_set_sps_flag
                                      ? &sps.st_ref_pic_set[f->slice.short_term_ref_pic_set_idx]
                                      : f->reference_picture_set;
  CodedPicture p;
  p.display = s->display_number;
  p.poc = f->slice.poc;
  p.idr = nal_is_idr(f->slice.nal_unit_type);
  for (int i = 0; i < set->num_delta_pocs; ++i) p.rps.push_back(set->delta_poc[i]);
  std::lock_guard<std::mutex> guard(log->lock);
  log->dpb_size = sps.sps_max_dec_pic_buffering[0];
  log->reorder = sps.sps_max_num_reorder_pics[0];
  log->pictures.push_back(p);
}

void record_order(EncodeSettings* s, OrderLog* log) {
  s->before_open = [log](EncoderContext* c) {
    log->context = c;
    c->seams.user = log;
    c->seams.on_setup = record_setup;
  };
}

// Display numbers in the order the signalled buffer outputs them; an error
// text when the stream needs more than it signals.
std::vector<int32_t> bumped_output_order(const OrderLog& log, std::string* error) {
  struct Held {
    CodedPicture picture;
    bool waiting = true, reference = true;
  };
  std::vector<Held> dpb;
  std::vector<int32_t> order;
  auto bump = [&]() {
    auto first = dpb.end();
    for (auto it = dpb.begin(); it != dpb.end(); ++it)
      if (it->waiting && (first == dpb.end() || it->picture.poc < first->picture.poc)) first = it;
    if (first == dpb.end()) return false;
    order.push_back(first->picture.display);
    first->waiting = false;
    dpb.erase(std::remove_if(dpb.begin(), dpb.end(), [](const Held& h) { return !h.waiting && !h.reference; }),
              dpb.end());
    return true;
  };
  auto waiting = [&]() { return int(std::count_if(dpb.begin(), dpb.end(), [](const Held& h) { return h.waiting; })); };
  for (const CodedPicture& p : log.pictures) {
    if (p.idr) {
      while (bump()) {
      }
      dpb.clear();
    } else {
      for (const int32_t d : p.rps)
        if (std::none_of(dpb.begin(), dpb.end(), [&](const Held& h) { return h.picture.poc == p.poc + d; }))
          *error += "picture " + std::to_string(p.display) + " keeps POC " + std::to_string(p.poc + d) +
                    ", which is not in the buffer; ";
      for (Held& h : dpb) h.reference = std::find(p.rps.begin(), p.rps.end(), h.picture.poc - p.poc) != p.rps.end();
      dpb.erase(std::remove_if(dpb.begin(), dpb.end(), [](const Held& h) { return !h.waiting && !h.reference; }),
                dpb.end());
      while (waiting() > log.reorder || int(dpb.size()) >= log.dpb_size) {
        if (!bump()) {
          *error += "references fill the buffer of " + std::to_string(log.dpb_size) + " at picture " +
                    std::to_string(p.display) + "; ";
          break;
        }
      }
    }
    dpb.push_back({p});
    while (waiting() > log.reorder && bump()) {
    }
  }
  while (bump()) {
  }
  return order;
}

std::string check_output_order(const OrderLog& log, int frames) {
  std::string error;
  const std::vector<int32_t> order = bumped_output_order(log, &error);
  std::vector<int32_t> display(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) display[size_t(i)] = i;
  if (order != display) {
    error += "output order";
    for (int32_t d : order) error += " " + std::to_string(d);
  }
  return error;
}

// ---------------------------------------------------------------------------
// Settings made while the encoder is open: the running stream keeps what
// Open built, and the value arrives at the next Open.

struct OpenMisuseCase {
  const char* name;
  const char* pattern;
  std::function<void(IMPEGVideoEncoder*)> misuse;
  std::function<void(const EncoderConfig&)> at_next_open;
};

void PrintTo(const OpenMisuseCase& c, std::ostream* os) { *os << c.name << " (" << c.pattern << ")"; }

class SettingsWhileOpen : public ::testing::TestWithParam<OpenMisuseCase> {};

TEST_P(SettingsWhileOpen, LeaveTheOpenEncoderAsItIsAndApplyAtTheNextOpen) {
  const OpenMisuseCase& c = GetParam();
  EncodeSettings s;
  s.pattern = c.pattern;
  s.frames = 9;
  s.threads = 2;
  s.before_frame = [&](IMPEGVideoEncoder* e, int d) {
    if (d == 2) c.misuse(e);
  };
  OrderLog log;
  record_order(&s, &log);
  const EncodeOutcome out = zbhevc_test::encode_frames(s);
  ASSERT_TRUE(out.opened);
  EXPECT_EQ(out.refused_frames, 0);
  EXPECT_EQ(out.units.size(), 9u);
  EXPECT_EQ(check_output_order(log, 9), "");
  EXPECT_EQ(zbhevc_test::decode_and_compare(std::string("while_open_") + c.name, out), "");

  RUZOZVideoEncoder e;
  e.SetOutputCallback(nullptr, [](void*, const uint8_t*, uint32_t, int64_t, int) { return 0; });
  e.SetFrameSize(64, 64);
  e.SetGopPattern(c.pattern);
  e.SetProfileTierLevel(255u << 8);
  ASSERT_EQ(e.Open(0), 0);
  const EncoderConfig& k = e.context()->config;
  auto snapshot = [&k] {
    return std::to_string(k.aligned_width) + "x" + std::to_string(k.aligned_height) + " wpp " + std::to_string(k.wpp) +
           " sao " + std::to_string(k.sao) + " pyramid " + std::to_string(k.b_pyramid) + " lists " +
           std::to_string(k.scaling_lists) + " level " + std::to_string(k.level) + " interlaced " +
           std::to_string(k.interlaced) + " aspect " + std::to_string(k.display_aspect_ratio) + " pattern " +
           k.gop_pattern + " threads " + std::to_string(k.frame_thread_count);
  };
  const std::string before = snapshot();
  c.misuse(&e);
  EXPECT_EQ(snapshot(), before);
  e.Close();
  ASSERT_EQ(e.Open(0), 0);
  if (c.at_next_open) c.at_next_open(k);
  e.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Setters, SettingsWhileOpen,
    ::testing::Values(OpenMisuseCase{.name = "FrameSize",
                                     .pattern = "IBBP",
                                     .misuse = [](IMPEGVideoEncoder* e) { EXPECT_EQ(e->SetFrameSize(200, 130), 0); },
                                     .at_next_open =
                                         [](const EncoderConfig& k) {
                                           EXPECT_EQ(k.aligned_width, 256);
                                           EXPECT_EQ(k.aligned_height, 192);
                                         }},
                      OpenMisuseCase{.name = "WavefrontOff",
                                     .pattern = "IBBP",
                                     .misuse = [](IMPEGVideoEncoder* e) { e->SetWpp(0); },
                                     .at_next_open = [](const EncoderConfig& k) { EXPECT_EQ(k.wpp, 0); }},
                      OpenMisuseCase{.name = "SaoOn",
                                     .pattern = "IBBP",
                                     .misuse = [](IMPEGVideoEncoder* e) { e->SetSao(1); },
                                     .at_next_open = [](const EncoderConfig& k) { EXPECT_EQ(k.sao, 1); }},
                      OpenMisuseCase{.name = "HierarchicalB",
                                     .pattern = "IBBBBP",
                                     .misuse = [](IMPEGVideoEncoder* e) { e->SetBPyramid(1); },
                                     .at_next_open = [](const EncoderConfig& k) { EXPECT_EQ(k.b_pyramid, 1); }},
                      OpenMisuseCase{.name = "ScalingLists",
                                     .pattern = "IPPP",
                                     .misuse = [](IMPEGVideoEncoder* e) { e->SetScalingList(1); },
                                     .at_next_open = [](const EncoderConfig& k) { EXPECT_EQ(k.scaling_lists, 1); }},
                      // The SPS of a P-only pattern signals no reordering: B pictures
                      // would be shown out of order.
                      OpenMisuseCase{.name = "PatternWithBRuns",
                                     .pattern = "IPPP",
                                     .misuse = [](IMPEGVideoEncoder* e) { EXPECT_EQ(e->SetGopPattern("IBBBBP"), 1); },
                                     .at_next_open =
                                         [](const EncoderConfig& k) {
                                           EXPECT_STREQ(k.gop_pattern, "IBBBBP");
                                           EXPECT_EQ(k.longest_b_run, 4);
                                         }},
                      OpenMisuseCase{.name = "Level",
                                     .pattern = "IBBP",
                                     .misuse = [](IMPEGVideoEncoder* e) { e->SetProfileTierLevel(60u << 8); },
                                     .at_next_open = [](const EncoderConfig& k) { EXPECT_EQ(k.level, 60); }},
                      OpenMisuseCase{.name = "Interlaced",
                                     .pattern = "IBBP",
                                     .misuse = [](IMPEGVideoEncoder* e) { e->SetInterlaced(1); },
                                     .at_next_open = [](const EncoderConfig& k) { EXPECT_EQ(k.interlaced, 1); }},
                      OpenMisuseCase{
                          .name = "AspectRatio",
                          .pattern = "IBBP",
                          .misuse = [](IMPEGVideoEncoder* e) { e->SetDisplayAspectRatio(2.0f); },
                          .at_next_open = [](const EncoderConfig& k) { EXPECT_EQ(k.display_aspect_ratio, 2.0f); }},
                      OpenMisuseCase{.name = "ThreadsAndImportRefused",
                                     .pattern = "IBBP",
                                     .misuse =
                                         [](IMPEGVideoEncoder* e) {
                                           EXPECT_EQ(e->SetThreadCount(5), 0);
                                           ParameterSetRequest request{};
                                           EXPECT_EQ(e->ImportParameterSets(&request), 0);
                                         },
                                     .at_next_open = nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The signalled buffer and reordering follow the structure the picture
// manager produces, for patterns of B letters alone too.

struct OrderCase {
  const char* name;
  const char* pattern;
  int threads;
  int bpyramid;
  int frames;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.pattern << ", " << c.threads << " threads" << (c.bpyramid ? ", hierarchical" : "");
}

class OutputOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OutputOrder, SignalledBufferShowsThePicturesInDisplayOrder) {
  const OrderCase& c = GetParam();
  EncodeSettings s;
  s.pattern = c.pattern;
  s.threads = c.threads;
  s.bpyramid = c.bpyramid;
  s.frames = c.frames;
  OrderLog log;
  record_order(&s, &log);
  const EncodeOutcome out = zbhevc_test::encode_frames(s);
  ASSERT_TRUE(out.opened);
  ASSERT_EQ(int(log.pictures.size()), c.frames);
  EXPECT_EQ(check_output_order(log, c.frames), "") << "DPB " << log.dpb_size << ", reorder " << log.reorder;
  EXPECT_LE(log.dpb_size, 16);
  // ffmpeg's and libde265's output order against the display order.
  EXPECT_EQ(zbhevc_test::decode_and_compare(std::string("order_") + c.name, out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, OutputOrder,
    ::testing::Values(
        OrderCase{.name = "B", .pattern = "B", .threads = 1, .bpyramid = 0, .frames = 10},
        OrderCase{.name = "BFourThreads", .pattern = "B", .threads = 4, .bpyramid = 0, .frames = 24},
        OrderCase{.name = "BBBHierarchical", .pattern = "BBB", .threads = 4, .bpyramid = 1, .frames = 24},
        OrderCase{.name = "BBBManyThreads", .pattern = "BBB", .threads = 16, .bpyramid = 1, .frames = 40},
        OrderCase{.name = "IB", .pattern = "IB", .threads = 2, .bpyramid = 0, .frames = 9},
        OrderCase{.name = "BBIBBP", .pattern = "BBIBBP", .threads = 1, .bpyramid = 0, .frames = 14},
        OrderCase{.name = "IBBBBPHierarchical", .pattern = "IBBBBP", .threads = 3, .bpyramid = 1, .frames = 14},
        OrderCase{.name = "PBB", .pattern = "PBB", .threads = 2, .bpyramid = 0, .frames = 10},
        OrderCase{.name = "LongestRun", .pattern = "IBBBBBBBBBBBBBB", .threads = 1, .bpyramid = 1, .frames = 33}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The output callback calling back into the encoder.

struct Reentry {
  IMPEGVideoEncoder* encoder = nullptr;
  const char* call = "";
  std::mutex lock;
  std::vector<int> results;
  int units = 0, units_second = 0;
};

int reenter(void* user, const uint8_t*, uint32_t, int64_t, int) {
  auto* r = static_cast<Reentry*>(user);
  const std::string call = r->call;
  int result = 0;
  std::vector<uint8_t> frame(64 * 64 * 3 / 2, 100);
  InputFrame in{frame.data()};
  if (call == "Close")
    r->encoder->Close();
  else if (call == "Flush")
    r->encoder->Flush();
  else if (call == "EncodeFrame")
    result = r->encoder->EncodeFrame(&in, 0, 0, 0);
  else if (call == "Open")
    result = r->encoder->Open(0);
  else if (call == "SetOutputCallback")
    r->encoder->SetOutputCallback(r, [](void* second, const uint8_t*, uint32_t, int64_t, int) {
      auto* again = static_cast<Reentry*>(second);
      std::lock_guard<std::mutex> guard(again->lock);
      ++again->units_second;
      return 0;
    });
  std::lock_guard<std::mutex> guard(r->lock);
  r->results.push_back(result);
  ++r->units;
  return 0;
}

struct ReentryCase {
  const char* call;
  int expected_result;
};

void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.call; }

class CallbackReentry : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(CallbackReentry, IsRefusedWithoutDeadlockAndTheStreamCompletes) {
  const ReentryCase& c = GetParam();
  Reentry r;
  r.call = c.call;
  std::unique_ptr<IMPEGVideoEncoder> e(CreateZBHEVCEncoder());
  r.encoder = e.get();
  e->SetFrameSize(64, 64);
  e->SetGopPattern("IBBP");
  e->SetThreadCount(3);
  e->SetProfileTierLevel(255u << 8);
  e->SetOutputCallback(&r, reenter);
  ASSERT_EQ(e->Open(0), 0);
  for (int d = 0; d < 8; ++d) {
    const std::vector<uint8_t> frame = zbhevc_test::test_frame(64, 64, d);
    InputFrame in{frame.data()};
    EXPECT_EQ(e->EncodeFrame(&in, 0, 0, d), 0) << d;
  }
  e->Flush();
  e->Close();
  const bool switched = std::string(c.call) == "SetOutputCallback";
  EXPECT_EQ(r.units + r.units_second, 8);
  if (switched) {
    EXPECT_EQ(r.units, 1);
  }
  for (int result : r.results) EXPECT_EQ(result, c.expected_result);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallbackReentry,
                         ::testing::Values(ReentryCase{.call = "Close", .expected_result = 0},
                                           ReentryCase{.call = "Flush", .expected_result = 0},
                                           ReentryCase{.call = "EncodeFrame", .expected_result = E_FAIL},
                                           ReentryCase{.call = "Open", .expected_result = E_FAIL},
                                           ReentryCase{.call = "SetOutputCallback", .expected_result = 0}),
                         [](const auto& p) { return std::string(p.param.call); });

// ---------------------------------------------------------------------------
// Several host threads submitting to one encoder at once.

struct Gathered {
  std::mutex lock;
  std::vector<uint8_t> stream;
  int units = 0;
  std::map<int, std::vector<uint8_t>> recon;
};

TEST(ConcurrentSubmission, EveryFrameIsCodedOnceAndTheStreamDecodes) {
  constexpr int kThreads = 4, kFramesEach = 6;
  Gathered g;
  std::unique_ptr<IMPEGVideoEncoder> e(CreateZBHEVCEncoder());
  e->SetFrameSize(64, 64);
  e->SetGopPattern("IBBP");
  e->SetThreadCount(4);
  e->SetProfileTierLevel(255u << 8);
  e->SetOutputCallback(&g, [](void* user, const uint8_t* data, uint32_t length, int64_t, int) {
    auto* gathered = static_cast<Gathered*>(user);
    std::lock_guard<std::mutex> guard(gathered->lock);
    gathered->stream.insert(gathered->stream.end(), data, data + length);
    ++gathered->units;
    return 0;
  });
  EncoderContext* c = static_cast<RUZOZVideoEncoder*>(e.get())->context();
  c->hooks.filter_every_picture = true;
  c->hooks.user = &g;
  c->hooks.on_reconstruction = [](void* user, const ReconstructedPicture* p) {
    auto* gathered = static_cast<Gathered*>(user);
    std::vector<uint8_t> frame;
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? 32 : 64;
      for (int y = 0; y < w; ++y) {
        const uint8_t* row = p->planes[plane] + size_t(y) * size_t(p->strides[plane]);
        frame.insert(frame.end(), row, row + w);
      }
    }
    std::lock_guard<std::mutex> guard(gathered->lock);
    gathered->recon[p->display_number] = std::move(frame);
  };
  ASSERT_EQ(e->Open(0), 0);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFramesEach; ++i) {
        const std::vector<uint8_t> frame = zbhevc_test::test_frame(64, 64, t * kFramesEach + i);
        InputFrame in{frame.data()};
        if (e->EncodeFrame(&in, 0, 0, t * 100 + i) != 0) ++refused;
      }
    });
  for (auto& t : threads) t.join();
  e->Flush();
  e->Close();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(g.units, kThreads * kFramesEach);
  ASSERT_EQ(int(g.recon.size()), kThreads * kFramesEach);
  zbhevc_test::Clip expected;
  expected.width = expected.height = 64;
  for (auto& [d, frame] : g.recon) expected.frames.push_back(frame);
  zbhevc_test::TempDir dir;
  const std::string path = dir.file("concurrent.hevc");
  ASSERT_TRUE(zbhevc_test::write_file(path, g.stream));
  EXPECT_EQ(zbhevc_test::check_with_all_decoders(path, expected, true), "");
}

// ---------------------------------------------------------------------------
// Open under an address-space limit, in a child process: the allocation
// fails, Open reports E_FAIL having released what it took, and the same
// encoder opens and codes a small picture afterwards.

int64_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

[[noreturn]] void open_under_limit_child() {
  RUZOZVideoEncoder e;
  e.SetOutputCallback(nullptr, [](void*, const uint8_t*, uint32_t, int64_t, int) { return 0; });
  e.SetGopPattern("IBBP");
  e.SetThreadCount(1);
  e.SetProfileTierLevel(255u << 8);
  e.SetFrameSize(16384, 16384);
  // Room for the small encoder below, far too little for the large one.
  const int64_t room = int64_t(1) << 30;
  const rlimit limit{rlim_t(address_space_bytes() + room), rlim_t(address_space_bytes() + room)};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  if (e.Open(0) != E_FAIL) _exit(3);
  if (e.context()->picture_manager.pool_size != 0 || e.context()->threads_exist) _exit(4);
  if (e.SetFrameSize(64, 64) != 0 || e.Open(0) != 0) _exit(5);
  const std::vector<uint8_t> frame = zbhevc_test::test_frame(64, 64, 0);
  InputFrame in{frame.data()};
  for (int d = 0; d < 4; ++d)
    if (e.EncodeFrame(&in, 0, 0, d) != 0) _exit(6);
  e.Flush();
  e.Close();
  _exit(0);
}

TEST(OpenUnderMemoryLimit, FailsCleanlyAndTheEncoderOpensAgain) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_under_limit_child(), ::testing::ExitedWithCode(0), "");
}

// What Open allocates agrees with FitThreadCountToMemory's estimate.
TEST(OpenMemory, EstimateAgreesWithTheAllocation) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers keep their own heap";
  struct Case {
    int width, height, threads, wpp;
  } cases[] = {{.width = 1920, .height = 1080, .threads = 2, .wpp = 1},
               {.width = 640, .height = 360, .threads = 4, .wpp = 0}};
  for (const Case& k : cases) {
    RUZOZVideoEncoder e;
    e.SetOutputCallback(nullptr, [](void*, const uint8_t*, uint32_t, int64_t, int) { return 0; });
    e.SetGopPattern("IBBP");
    e.SetThreadCount(k.threads);
    e.SetWpp(k.wpp);
    e.SetProfileTierLevel(255u << 8);
    e.SetFrameSize(k.width, k.height);
    EncoderContext* c = e.context();
    int32_t frames = k.threads, pool = 1;
    choose_wpp_thread_counts(c, k.threads, &frames, &pool);
    const int estimate = open_memory_estimate_mib(c, k.width, k.height, k.threads, frames, pool);
    // The heap's blocks and the picture buffers taken from the system.
    const auto held = [] {
      return double(mallinfo2().uordblks + mallinfo2().hblkhd) + double(zeroed_block_bytes_in_use());
    };
    const double before = held();
    ASSERT_EQ(e.Open(0), 0);
    const double after = held();
    const int slots = c->picture_manager.pool_size;
    e.Close();
    const double taken = (after - before) / 1048576.0;
    // The estimate adds 50 MiB for code, stacks and the heap's overhead, and
    // the reference planes that coding lends to the references in flight.
    const double lent = double(reference_plane_sets_in_flight(frames, slots)) *
                        double(quarter_plane_set_bytes((k.width + 63) / 64 * 64, (k.height + 63) / 64 * 64)) /
                        1048576.0;
    EXPECT_NEAR(estimate - 50 - lent, taken, 0.05 * taken + 2)
        << k.width << "x" << k.height << " threads " << k.threads;
    std::printf("%dx%d, %d threads: estimate %d MiB, Open took %.1f MiB\n", k.width, k.height, k.threads, estimate,
                taken);
  }
}

// ---------------------------------------------------------------------------
// Values at the edges of their types.

TEST(ExtremeValues, AreRefusedBeforeAnyArithmeticOnThem) {
  struct SizeCase {
    int width, height, result;
  } sizes[] = {{.width = INT_MAX, .height = INT_MAX, .result = E_FAIL},
               {.width = -64, .height = 64, .result = E_FAIL},
               {.width = 0, .height = 64, .result = E_FAIL},
               {.width = 16385, .height = 16, .result = E_FAIL},
               {.width = 64, .height = INT_MIN, .result = E_FAIL},
               {.width = 16384, .height = 16, .result = 0}};
  for (const SizeCase& k : sizes) {
    RUZOZVideoEncoder e;
    e.SetOutputCallback(nullptr, [](void*, const uint8_t*, uint32_t, int64_t, int) { return 0; });
    e.SetGopPattern("I");
    e.SetThreadCount(1);
    EXPECT_EQ(e.SetFrameSize(k.width, k.height), k.result) << k.width << "x" << k.height;
    int w = 0, h = 0;
    e.GetAlignedFrameSize(&w, &h);
    EXPECT_GE(w, 0);
    EXPECT_GE(h, 0);
    if (k.result != 0) {
      EXPECT_EQ(e.Open(0), E_FAIL) << k.width << "x" << k.height;
    }
    int estimate = -1;
    EXPECT_EQ(e.FitThreadCountToMemory(100000, k.width, k.height, 0, 0, &estimate), k.result == 0 ? 0 : E_FAIL);
    if (k.result == 0) {
      EXPECT_GT(estimate, 50);
    }
  }
}

TEST(ExtremeValues, FrameRatesAndBRunsTheStreamCannotCarryAreRefusedAtOpen) {
  struct Case {
    float fps;
    const char* pattern;
    int result;
  } cases[] = {
      {.fps = 1e-6f, .pattern = "IBBP", .result = E_FAIL},
      {.fps = std::numeric_limits<float>::infinity(), .pattern = "IBBP", .result = E_FAIL},
      {.fps = 1e9f + 0.5f, .pattern = "IBBP", .result = 0},  // a whole number of frames per second
      {.fps = 0.004f, .pattern = "IBBP", .result = 0},
      {.fps = 25.0f, .pattern = "IBBBBBBBBBBBBBBB", .result = E_FAIL},  // 15 B pictures in a row
      {.fps = 25.0f, .pattern = "BIBBBBBBBBBBBBBB", .result = E_FAIL},  // 15 across the repetition
      {.fps = 25.0f, .pattern = "IBBBBBBBBBBBBBB", .result = 0},
  };
  for (const Case& k : cases) {
    RUZOZVideoEncoder e;
    e.SetOutputCallback(nullptr, [](void*, const uint8_t*, uint32_t, int64_t, int) { return 0; });
    e.SetGopPattern(k.pattern);
    e.SetThreadCount(1);
    e.SetFrameRate(k.fps);
    e.SetFrameSize(64, 64);
    EXPECT_EQ(e.Open(0), k.result) << k.fps << " " << k.pattern;
    if (k.result == 0) {
      EXPECT_NE(e.context()->config.vps.vps_time_scale, 0u) << k.fps;
      EXPECT_NE(e.context()->config.vps.vps_num_units_in_tick, 0u) << k.fps;
    } else {
      EXPECT_EQ(e.context()->picture_manager.pool_size, 0) << "nothing is allocated for a refused Open";
    }
    e.Close();
  }
}

// ---------------------------------------------------------------------------
// The settings file under many concurrent updates, from threads and from
// other processes: no update loses another's values.

constexpr char kKey[] = "SoftWare\\Morvane\\TimingBench\\Settings";

// Started by the test below as another process: writes its values under
// its own name and ends before any test runs.
const bool kRunAsSettingsWriter = [] {
  const char* name = std::getenv("ZBHEVC_SETTINGS_WRITER");
  if (!name) return false;
  bool ok = true;
  for (uint32_t i = 0; i < 20; ++i) ok = settings_write_dword(kKey, name, i) && ok;
  std::_Exit(ok ? 0 : 1);
}();

TEST(SettingsStore, ConcurrentUpdatesKeepEveryValue) {
  zbhevc_test::TempDir dir;
  const std::string path = dir.file("settings.txt");
  std::ofstream(path) << "[" << kKey
                      << "]\nEnable=dword:0\nDumpFilePath=sz:/nowhere/report.txt\n[Other\\Key]\nKept=dword:7\n";
  const char* inherited = std::getenv("ZBHEVC_SETTINGS_FILE");
  const std::string restore = inherited ? inherited : "";
  setenv("ZBHEVC_SETTINGS_FILE", path.c_str(), 1);

  constexpr int kProcesses = 4, kThreads = 32;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string name = "ZBHEVC_SETTINGS_WRITER=Process " + std::to_string(p);
    const std::string file = "ZBHEVC_SETTINGS_FILE=" + path;
    std::vector<std::string> env = {name, file};
    for (char** v = environ; *v; ++v)
      if (std::strncmp(*v, "ZBHEVC_SETTINGS", 15) != 0) env.push_back(*v);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string name = "Thread " + std::to_string(t);
      for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(settings_write_dword(kKey, name.c_str(), i));
    });
  // And through the interface: every Close writes its picture count.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      RUZOZVideoEncoder e;
      e.SetOutputCallback(nullptr, [](void*, const uint8_t*, uint32_t, int64_t, int) { return 0; });
      e.SetGopPattern("I");
      e.SetThreadCount(1);
      e.SetFrameSize(64, 64);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e.Open(0), 0);
        e.Close();
      }
    });
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  uint32_t v = 99;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(settings_read_dword(kKey, ("Thread " + std::to_string(t)).c_str(), &v)) << t;
    EXPECT_EQ(v, 9u);
  }
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_TRUE(settings_read_dword(kKey, ("Process " + std::to_string(p)).c_str(), &v)) << p;
    EXPECT_EQ(v, 19u);
  }
  EXPECT_TRUE(settings_read_dword(kKey, "Total Frame", &v));
  EXPECT_TRUE(settings_read_dword(kKey, "Enable", &v));
  EXPECT_EQ(v, 0u);
  char text[64] = {};
  EXPECT_TRUE(settings_read_string(kKey, "DumpFilePath", text, sizeof text));
  EXPECT_STREQ(text, "/nowhere/report.txt");
  EXPECT_TRUE(settings_read_dword("Other\\Key", "Kept", &v));
  EXPECT_EQ(v, 7u);
  // No temporary file is left beside the store.
  std::string listing;
  zbhevc_test::run_command("ls -A '" + dir.path + "'", &listing);
  EXPECT_EQ(listing, "settings.txt\nsettings.txt.lock\n");
  setenv("ZBHEVC_SETTINGS_FILE", restore.c_str(), 1);
}

}  // namespace
