// The frame pipeline end to end through the public interface: coding order
// of the callbacks, timestamps and key flags, every thread count with
// wavefront processing on and off, Flush, Close and destruction in any
// state, failure handling, and runs that must not hang.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/nal_unit_writer.h"
#include "bitstream/slice_type.h"
#include "common/thread_pool.h"
#include "encoder/encoder_context.h"
#include "encoder/picture_store.h"
#include "encoder/video_encoder.h"
#include "support/case_name.h"
#include "support/encoder_run.h"
#include "zbhevc.h"

namespace zbhevc {
namespace {

struct Delivery {
  int64_t timestamp;
  int key;
  uint32_t length;
  std::thread::id thread;
};

struct Sink {
  std::mutex lock;
  std::vector<Delivery> got;
};

int on_output(void* user, const uint8_t* data, uint32_t length, int64_t timestamp, int key) {
  auto* sink = static_cast<Sink*>(user);
  EXPECT_NE(data, nullptr);
  std::lock_guard<std::mutex> guard(sink->lock);
  sink->got.push_back({timestamp, key, length, std::this_thread::get_id()});
  return 0;
}

// Runs `body` and ends the process if it does not return in time, so that a
// hang shows as a failure with its name instead of a stuck test run.
void within_deadline(const char* what, const std::function<void()>& body, int seconds = 120) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "HANG: %s did not finish within %d s\n", what, seconds);
    std::fflush(stderr);
    std::_Exit(3);
  }
  done.get();
}

struct Settings {
  const char* pattern = "IPPP";
  int width = 128, height = 128;
  int threads = 1;
  int wpp = 1;
  int hierarchical = 0;
  int idr_period_ms = 3000;
};

constexpr int64_t kFirstTimestamp = 1000;
constexpr int64_t kTimestampStep = 40;

int64_t timestamp_of(int display) { return kFirstTimestamp + kTimestampStep * display; }

// The shared harness's encoder with the pipeline's settings and sink.
std::unique_ptr<IMPEGVideoEncoder> make_encoder(const Settings& s, Sink* sink) {
  zbhevc_test::EncodeSettings e;
  e.pattern = s.pattern;
  e.width = s.width;
  e.height = s.height;
  e.threads = s.threads;
  e.wpp = s.wpp;
  e.bpyramid = s.hierarchical;
  e.idr_period_ms = s.idr_period_ms;
  e.deblocking = 1;  // as a new encoder has it: the filters run in the pipeline too
  // No maximum bit rate, as a new encoder has it.
  e.max_bit_rate = 0;
  std::unique_ptr<IMPEGVideoEncoder> encoder = zbhevc_test::make_encoder(e);
  encoder->SetOutputCallback(sink, on_output);
  return encoder;
}

// A cheap frame: the pipeline tests are about order, threads and failures,
// and some expect the first picture to finish early.
std::vector<uint8_t> frame_buffer(const Settings& s, int seed) {
  const int w = (s.width + 63) / 64 * 64, h = (s.height + 63) / 64 * 64;
  std::vector<uint8_t> frame(size_t(w) * size_t(h) * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i * 7 + size_t(seed) * 13) & 0xFF);
  return frame;
}

// Opens, submits `frames` frames, flushes and closes; returns the callbacks.
std::vector<Delivery> run(const Settings& s, int frames) {
  Sink sink;
  auto e = make_encoder(s, &sink);
  EXPECT_EQ(e->Open(0), 0);
  const auto frame = frame_buffer(s, 1);
  InputFrame input{frame.data()};
  for (int d = 0; d < frames; ++d) EXPECT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0) << "frame " << d;
  e->Flush();
  e->Close();
  for (const Delivery& d : sink.got) EXPECT_NE(d.thread, std::this_thread::get_id()) << "callback on the host thread";
  return sink.got;
}

std::string coding_order(const std::vector<Delivery>& got) {
  std::string out;
  for (const Delivery& d : got) {
    if (!out.empty()) out += " ";
    out += std::to_string((d.timestamp - kFirstTimestamp) / kTimestampStep);
    if (d.key) out += "k";
  }
  return out;
}

struct OrderCase {
  const char* name;
  const char* pattern;
  int hierarchical;
  int frames;
  const char* expected;  // display numbers in callback order, 'k' = key flag
};

const OrderCase kOrderCases[] = {
    {.name = "IPPP", .pattern = "IPPP", .hierarchical = 0, .frames = 8, .expected = "0k 1 2 3 4k 5 6 7"},
    {.name = "IBBP", .pattern = "IBBP", .hierarchical = 0, .frames = 8, .expected = "0k 3 1 2 4k 7 5 6"},
    {.name = "IBBBPHierarchical",
     .pattern = "IBBBP",
     .hierarchical = 1,
     .frames = 10,
     .expected = "0k 4 2 1 3 5k 9 7 6 8"},
    {.name = "IBBBPFlat", .pattern = "IBBBP", .hierarchical = 0, .frames = 10, .expected = "0k 4 1 2 3 5k 9 6 7 8"},
    {.name = "IPBBB", .pattern = "IPBBB", .hierarchical = 0, .frames = 10, .expected = "0k 1 5k 2 3 4 6 9 7 8"},
    {.name = "IBBBBBPHierarchical", .pattern = "IBBBBBP", .hierarchical = 1, .frames = 7, .expected = "0k 6 3 1 2 4 5"},
    {.name = "OnlyI", .pattern = "I", .hierarchical = 0, .frames = 5, .expected = "0k 1k 2k 3k 4k"},
    {.name = "FlushPendingB", .pattern = "IBBBBBBB", .hierarchical = 0, .frames = 4, .expected = "0k 3 1 2"},
    {.name = "StartsWithB", .pattern = "BBIP", .hierarchical = 0, .frames = 8, .expected = "0k 1 2k 3 6k 4 5 7"},
    {.name = "StartsWithP", .pattern = "PBBPBBI", .hierarchical = 0, .frames = 7, .expected = "0k 3 1 2 5 4 6k"},
    {.name = "DroppedLetters", .pattern = "IPXP", .hierarchical = 0, .frames = 8, .expected = "0k 1 3 4k 5 7"},
};

void PrintTo(const OrderCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class CodingOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CodingOrder, CallbacksInCodingOrderAtEveryThreadCount) {
  const OrderCase& k = GetParam();
  for (int wpp = 0; wpp <= 1; ++wpp) {
    for (int threads : {1, 2, 3, 4, 6, 9}) {
      Settings s;
      s.pattern = k.pattern;
      s.hierarchical = k.hierarchical;
      s.threads = threads;
      s.wpp = wpp;
      within_deadline(k.name, [&] {
        EXPECT_EQ(coding_order(run(s, k.frames)), k.expected) << "threads " << threads << " wpp " << wpp;
      });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, CodingOrder, ::testing::ValuesIn(kOrderCases), zbhevc_test::CaseName());

// What the set-up of one coded picture chose, seen through the internal
// seam in coding order; -1 stands for an empty list.
struct SetupRecord {
  int display, poc;
  NalUnitType nal_type;
  SliceType slice_type;
  int qp;
  int l0_poc = -1, l1_poc = -1;
  bool operator==(const SetupRecord&) const = default;
};

void PrintTo(const SetupRecord& r, std::ostream* os) {
  *os << "display " << r.display << " poc " << r.poc << " nal " << int(r.nal_type) << " slice " << int(r.slice_type)
      << " qp " << r.qp << " l0 " << r.l0_poc << " l1 " << r.l1_poc;
}

void record_setup(void* user, const FrameContext* f, const PictureSlot* s) {
  auto* out = static_cast<std::vector<SetupRecord>*>(user);
  out->push_back({.display = s->display_number,
                  .poc = f->slice.poc,
                  .nal_type = f->slice.nal_unit_type,
                  .slice_type = f->slice.slice_type,
                  .qp = f->slice.slice_qp,
                  .l0_poc = f->l0_count ? f->l0[0]->poc : -1,
                  .l1_poc = f->l1_count ? f->l1[0]->poc : -1});
}

TEST(PictureSetup, NalTypesPocsAndReferences) {
  // The on_setup calls run one at a time in coding order, so a plain vector
  // is enough; the frame threads are joined before it is read.
  for (int wpp = 0; wpp <= 1; ++wpp) {
    Settings s;
    s.pattern = "IBBPBB";
    s.threads = 4;
    s.wpp = wpp;
    Sink sink;
    auto e = make_encoder(s, &sink);
    std::vector<SetupRecord> setups;
    auto* impl = static_cast<RUZOZVideoEncoder*>(e.get());
    impl->context()->seams.user = &setups;
    impl->context()->seams.on_setup = record_setup;
    ASSERT_EQ(e->Open(0), 0);
    const auto frame = frame_buffer(s, 2);
    InputFrame input{frame.data()};
    within_deadline("set-up", [&] {
      for (int d = 0; d < 10; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
      e->Flush();
    });
    e->Close();
    // I0 B1 B2 P3 B4 B5 I6 B7 B8 P9: B4 and B5 precede the CRA I6 in display
    // order and follow it in coding order.
    using enum SliceType;
    const SetupRecord expected[] = {
        {.display = 0, .poc = 0, .nal_type = kNalIdrNLp, .slice_type = kI, .qp = 30},
        {.display = 3, .poc = 3, .nal_type = kNalTrailR, .slice_type = kP, .qp = 32, .l0_poc = 0},
        {.display = 1, .poc = 1, .nal_type = kNalTrailR, .slice_type = kB, .qp = 34, .l0_poc = 0, .l1_poc = 3},
        {.display = 2, .poc = 2, .nal_type = kNalTrailR, .slice_type = kB, .qp = 34, .l0_poc = 0, .l1_poc = 3},
        {.display = 6, .poc = 6, .nal_type = kNalCraNut, .slice_type = kI, .qp = 30},
        {.display = 4, .poc = 4, .nal_type = kNalRaslR, .slice_type = kB, .qp = 34, .l0_poc = 3, .l1_poc = 6},
        {.display = 5, .poc = 5, .nal_type = kNalRaslR, .slice_type = kB, .qp = 34, .l0_poc = 3, .l1_poc = 6},
        {.display = 9, .poc = 9, .nal_type = kNalTrailR, .slice_type = kP, .qp = 32, .l0_poc = 6},
        {.display = 7, .poc = 7, .nal_type = kNalTrailR, .slice_type = kB, .qp = 34, .l0_poc = 6, .l1_poc = 9},
        {.display = 8, .poc = 8, .nal_type = kNalTrailR, .slice_type = kB, .qp = 34, .l0_poc = 6, .l1_poc = 9},
    };
    ASSERT_EQ(setups.size(), std::size(expected));
    for (size_t i = 0; i < setups.size(); ++i)
      EXPECT_EQ(setups[i], expected[i]) << "coded picture " << i << " wpp " << wpp;
    EXPECT_EQ(coding_order(sink.got), "0k 3 1 2 6k 4 5 9 7 8");
  }
}

TEST(PictureSetup, IdrAfterPeriodRestartsPoc) {
  Settings s;
  s.pattern = "IPP";
  s.idr_period_ms = 320;  // 8 frames at 25 fps: I3 is a CRA, I6 an IDR
  Sink sink;
  auto e = make_encoder(s, &sink);
  std::vector<SetupRecord> setups;
  static_cast<RUZOZVideoEncoder*>(e.get())->context()->seams.user = &setups;
  static_cast<RUZOZVideoEncoder*>(e.get())->context()->seams.on_setup = record_setup;
  ASSERT_EQ(e->Open(0), 0);
  const auto frame = frame_buffer(s, 3);
  InputFrame input{frame.data()};
  for (int d = 0; d < 7; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
  e->Flush();
  e->Close();
  std::string got;
  for (const SetupRecord& r : setups) got += std::to_string(int(r.nal_type)) + ":" + std::to_string(r.poc) + " ";
  EXPECT_EQ(got, "20:0 1:1 1:2 21:3 1:4 1:5 19:0 ");
}

TEST(Pipeline, WavefrontPicturesOfEveryWidthFinish) {
  // One CTU column is the case in which no CTU hands over in column 1.
  for (int width : {64, 100, 128, 192, 320})
    for (int threads : {1, 2, 4, 8}) {
      Settings s;
      s.pattern = "IBBP";
      s.width = width;
      s.height = 64 * 4 + 8;
      s.threads = threads;
      within_deadline("wavefront widths", [&] { EXPECT_EQ(run(s, 9).size(), 9u) << width << " " << threads; });
    }
}

TEST(Pipeline, LongBRunsWithOneThreadFinish) {
  // The context's pattern setter refuses the last two patterns (a dropped
  // letter, no I); Open sizes the pipeline from them all the same.
  for (const char* pattern : {"IBBBP", "IBBBBBBBBBBP", "IPBBBBBB", "BBBBBIP", "IBXBXBXBP", "PBBBB"})
    for (int hierarchical = 0; hierarchical <= 1; ++hierarchical) {
      Settings s;
      s.pattern = pattern;
      s.hierarchical = hierarchical;
      s.threads = 1;
      size_t submitted = 0;
      for (int d = 0; d < 30; ++d)
        submitted += std::string("IPB").find(pattern[d % std::strlen(pattern)]) != std::string::npos;
      within_deadline(pattern, [&] { EXPECT_EQ(run(s, 30).size(), submitted) << pattern; });
    }
}

TEST(Pipeline, RepeatedRunsGiveIdenticalCallbacks) {
  Settings s;
  s.pattern = "IBBBP";
  s.hierarchical = 1;
  s.threads = 6;
  s.width = 200;
  s.height = 136;
  std::string first;
  for (int i = 0; i < 4; ++i) {
    std::string got;
    within_deadline("repeat", [&] {
      for (const Delivery& d : run(s, 23))
        got += std::to_string(d.timestamp) + "/" + std::to_string(d.key) + "/" + std::to_string(d.length) + " ";
    });
    if (i == 0) first = got;
    EXPECT_EQ(got, first) << "run " << i;
  }
}

TEST(Pipeline, OpenCloseOpenAgain) {
  Settings s;
  s.pattern = "IBBP";
  s.threads = 6;
  Sink sink;
  auto e = make_encoder(s, &sink);
  const auto frame = frame_buffer(s, 4);
  InputFrame input{frame.data()};
  int thread_count = 0;
  const int split_counts[3] = {4, 3, 3};  // each Open splits the count it finds
  within_deadline("open again", [&] {
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(e->Open(0), 0) << "round " << round;
      for (int d = 0; d < 6; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
      e->Flush();
      EXPECT_EQ(e->EncodeFrame(&input, 0, 0, 0), E_FAIL) << "after Flush";
      e->Close();
      ASSERT_EQ(e->GetThreadCount(&thread_count), 0);
      EXPECT_EQ(thread_count, split_counts[round]) << "round " << round;
    }
  });
  EXPECT_EQ(coding_order(sink.got), "0k 3 1 2 4k 5 0k 3 1 2 4k 5 0k 3 1 2 4k 5");
}

TEST(Pipeline, CloseAndDestroyInAnyState) {
  const auto frame = frame_buffer(Settings{}, 5);
  InputFrame input{frame.data()};
  within_deadline("close in any state", [&] {
    for (int threads : {1, 3, 8}) {
      Settings s;
      s.pattern = "IBBBBP";
      s.threads = threads;
      {  // never opened
        Sink sink;
        auto e = make_encoder(s, &sink);
      }
      {  // opened, nothing submitted, closed
        Sink sink;
        auto e = make_encoder(s, &sink);
        ASSERT_EQ(e->Open(0), 0);
        e->Close();
        EXPECT_TRUE(sink.got.empty());
      }
      {  // B pictures pending at Close: the ordered pictures are delivered, the pending ones dropped
        Sink sink;
        auto e = make_encoder(s, &sink);
        ASSERT_EQ(e->Open(0), 0);
        for (int d = 0; d < 9; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
        e->Close();
        EXPECT_EQ(coding_order(sink.got), "0k 5 1 2 3 4 6k");
        e->Close();  // twice is harmless
      }
      {  // destroyed while open, with pictures in flight
        Sink sink;
        auto e = make_encoder(s, &sink);
        ASSERT_EQ(e->Open(0), 0);
        for (int d = 0; d < 7; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
      }
      {  // flushed, then destroyed without Close
        Sink sink;
        auto e = make_encoder(s, &sink);
        ASSERT_EQ(e->Open(0), 0);
        for (int d = 0; d < 7; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
        e->Flush();
        EXPECT_EQ(sink.got.size(), 7u);
      }
    }
  });
}

TEST(Pipeline, ThreadSplitAndPoolSizeAtOpen) {
  struct Case {
    int threads, wpp, frame_threads, pool_threads, pool_size;
  };
  for (const Case& k : {Case{.threads = 1, .wpp = 0, .frame_threads = 1, .pool_threads = 1, .pool_size = 4},
                        Case{.threads = 3, .wpp = 0, .frame_threads = 3, .pool_threads = 1, .pool_size = 5},
                        Case{.threads = 6, .wpp = 0, .frame_threads = 6, .pool_threads = 1, .pool_size = 14},
                        Case{.threads = 6, .wpp = 1, .frame_threads = 4, .pool_threads = 12, .pool_size = 10},
                        Case{.threads = 2, .wpp = 1, .frame_threads = 2, .pool_threads = 6, .pool_size = 4},
                        Case{.threads = 9, .wpp = 1, .frame_threads = 5, .pool_threads = 18, .pool_size = 12}}) {
    Settings s;
    s.threads = k.threads;
    s.wpp = k.wpp;
    Sink sink;
    auto e = make_encoder(s, &sink);
    ASSERT_EQ(e->Open(0), 0);
    EncoderContext* c = static_cast<RUZOZVideoEncoder*>(e.get())->context();
    EXPECT_EQ(c->config.frame_thread_count, k.frame_threads) << k.threads << " " << k.wpp;
    EXPECT_EQ(c->pool.thread_count, k.pool_threads) << k.threads << " " << k.wpp;
    EXPECT_EQ(c->picture_manager.pool_size, k.pool_size) << k.threads << " " << k.wpp;
    EXPECT_EQ(int(c->picture_coders.size()), k.frame_threads);
    e->Close();
  }
}

TEST(Pipeline, FailedThreadCreationFailsOpenAndUndoesIt) {
  Settings s;
  s.threads = 3;
  s.wpp = 1;  // 3 frame threads, 6 workers, 1 output thread
  Sink sink;
  auto e = make_encoder(s, &sink);
  const auto frame = frame_buffer(s, 6);
  InputFrame input{frame.data()};
  within_deadline("thread creation failure", [&] {
    for (int successes = 0; successes < 10; ++successes) {
      fail_thread_creation_for_testing(successes);
      EXPECT_EQ(e->Open(0), E_FAIL) << "failing creation " << successes;
      fail_thread_creation_for_testing(-1);
      EXPECT_EQ(e->EncodeFrame(&input, 0, 0, 0), E_FAIL);
      e->Close();
    }
    ASSERT_EQ(e->Open(0), 0);
    for (int d = 0; d < 5; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
    e->Flush();
    e->Close();
  });
  EXPECT_EQ(sink.got.size(), 5u);
}

struct FailAt {
  int stage, coding_number, row;
};

int fail_stage(void* user, int stage, int, int coding_number, int row) {
  auto* f = static_cast<FailAt*>(user);
  return stage == f->stage && coding_number == f->coding_number && (row < 0 || row == f->row);
}

TEST(Pipeline, FailingStageMarksEncoderFailedWithoutHanging) {
  for (int wpp = 0; wpp <= 1; ++wpp)
    for (int stage = 0; stage <= 2; ++stage) {
      if (!wpp && stage > 0) continue;  // row stages run in pool jobs only with wavefront processing
      for (int threads : {1, 4}) {
        Settings s;
        s.pattern = "IBBP";
        s.threads = threads;
        s.wpp = wpp;
        s.height = 64 * 3;
        Sink sink;
        auto e = make_encoder(s, &sink);
        FailAt at{stage, 1, 1};  // P3, which the B pictures reference
        EncoderContext* c = static_cast<RUZOZVideoEncoder*>(e.get())->context();
        c->seams.user = &at;
        c->seams.fail_stage = fail_stage;
        ASSERT_EQ(e->Open(0), 0);
        const auto frame = frame_buffer(s, 7);
        InputFrame input{frame.data()};
        int refused = 0;
        within_deadline("failing stage", [&] {
          for (int d = 0; d < 40; ++d) refused += e->EncodeFrame(&input, 0, 0, timestamp_of(d)) == E_FAIL;
          e->Flush();
          e->Close();
        });
        EXPECT_GT(refused, 0) << "stage " << stage << " wpp " << wpp << " threads " << threads;
        EXPECT_TRUE(c->failed.load());
        bool p3_delivered = false;
        for (const Delivery& d : sink.got) p3_delivered |= d.timestamp == timestamp_of(3);
        EXPECT_FALSE(p3_delivered) << "a picture that failed reached the host";
        // Pictures coded before the failure may or may not reach the host,
        // depending on when the output thread sees the failure; whatever does
        // arrive starts with the first picture in coding order.
        if (!sink.got.empty()) {
          EXPECT_EQ(sink.got[0].timestamp, timestamp_of(0));
        }
        // The encoder opens again cleanly.
        c->seams.fail_stage = nullptr;
        ASSERT_EQ(e->Open(0), 0);
        EXPECT_EQ(e->EncodeFrame(&input, 0, 0, 0), 0);
        e->Close();
      }
    }
}

struct ProgressCheck {
  EncoderContext* context = nullptr;
  std::atomic<int> rows_checked{0};
  std::atomic<int> violations{0};
};

// At the start of every row job: each reference of the picture must already
// have published the rows this row's motion search may read.
int check_reference_progress(void* user, int stage, int frame_thread, int, int row) {
  auto* check = static_cast<ProgressCheck*>(user);
  if (stage != 1) return 0;
  const EncoderConfig& k = check->context->config;
  const FrameContext& f = k.frame_contexts[frame_thread];
  const PictureSlot* s = f.slot.load();
  const int needed = (row + 1) * k.ctu_size + k.downward_search_range;
  for (const PictureSlot* r : {s->l0_link.load(), f.slice.slice_type == SliceType::kB ? s->l1_link.load() : nullptr})
    if (r && r->row_progress.load() <= needed) ++check->violations;
  ++check->rows_checked;
  return 0;
}

TEST(Pipeline, RowsStartOnlyAfterTheirReferenceRowsArePublished) {
  for (int hierarchical = 0; hierarchical <= 1; ++hierarchical) {
    Settings s;
    s.pattern = "IBBBP";
    s.hierarchical = hierarchical;
    s.threads = 12;  // 6 frame threads: short downward search range, so rows wait for partial progress
    s.width = 192;
    s.height = 64 * 8;
    Sink sink;
    auto e = make_encoder(s, &sink);
    ProgressCheck check;
    check.context = static_cast<RUZOZVideoEncoder*>(e.get())->context();
    check.context->seams.user = &check;
    check.context->seams.fail_stage = check_reference_progress;
    ASSERT_EQ(e->Open(0), 0);
    EXPECT_LT(check.context->config.downward_search_range, 64);
    const auto frame = frame_buffer(s, 8);
    InputFrame input{frame.data()};
    within_deadline("reference progress", [&] {
      for (int d = 0; d < 25; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
      e->Flush();
    });
    e->Close();
    EXPECT_EQ(sink.got.size(), 25u);
    EXPECT_EQ(check.rows_checked.load(), 25 * 8);
    EXPECT_EQ(check.violations.load(), 0);
  }
}

TEST(Pipeline, SharedLibraryExportsOnlyTheFactory) {
  void* lib = dlopen(ZBHEVC_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto* create = reinterpret_cast<IMPEGVideoEncoder* (*)()>(dlsym(lib, "CreateZBHEVCEncoder"));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(dlsym(lib, "_ZN6zbhevc14submit_frameEPNS_14EncoderContextEPK10InputFrameiiIhl"), nullptr);
  Sink sink;
  {
    std::unique_ptr<IMPEGVideoEncoder> e(create());
    e->SetFrameRate(25.0f);
    e->SetFrameSize(64, 64);
    e->SetGopPattern("IBBP");
    e->SetThreadCount(2);
    e->SetOutputCallback(&sink, on_output);
    ASSERT_EQ(e->Open(0), 0);
    std::vector<uint8_t> frame(64 * 64 * 3 / 2, 128);
    InputFrame input{frame.data()};
    within_deadline("shared library", [&] {
      for (int d = 0; d < 8; ++d) ASSERT_EQ(e->EncodeFrame(&input, 0, 0, timestamp_of(d)), 0);
      e->Flush();
      e->Close();
    });
  }
  EXPECT_EQ(coding_order(sink.got), "0k 3 1 2 4k 7 5 6");
  dlclose(lib);
}

}  // namespace
}  // namespace zbhevc
