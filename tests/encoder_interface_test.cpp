// The encoder object's interface as a host sees it: through the factory of
// the static library and through the exported symbol of the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "encoder/video_encoder.h"
#include "zbhevc.h"

using namespace zbhevc;

namespace {

using Factory = IMPEGVideoEncoder* (*)();

Factory shared_factory() {
  static void* handle = dlopen(ZBHEVC_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return reinterpret_cast<Factory>(dlsym(handle, "CreateZBHEVCEncoder"));
}

int ignore_output(void*, const uint8_t*, uint32_t, int64_t, int) { return 0; }

// Where the factory comes from.
enum class Library { kStatic, kShared };

const char* library_name(Library l) { return l == Library::kShared ? "SharedLibrary" : "StaticLibrary"; }
void PrintTo(Library l, std::ostream* os) { *os << library_name(l); }

class Interface : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    Factory f = GetParam() == Library::kShared ? shared_factory() : &CreateZBHEVCEncoder;
    ASSERT_NE(f, nullptr) << dlerror();
    enc.reset(f());
    ASSERT_NE(enc, nullptr);
  }
  std::unique_ptr<IMPEGVideoEncoder> enc;
};

TEST_P(Interface, PropertyLists) {
  int readable = 0, writable = 0;
  for (int id = 0x1C000; id < 0x43000; ++id) {
    readable += enc->CanGetProperty(id);
    writable += enc->CanSetProperty(id);
  }
  EXPECT_EQ(readable, 25);
  EXPECT_EQ(writable, 24);
  EXPECT_EQ(enc->CanGetProperty(0x3C200), 1);
  EXPECT_EQ(enc->CanSetProperty(0x3C200), 0);
  EXPECT_EQ(enc->CanGetProperty(0x1E003), 0);
  EXPECT_EQ(enc->CanSetProperty(0x1E003), 1);
  EXPECT_EQ(enc->CanGetProperty(0x1C104), 1);
  EXPECT_EQ(enc->CanSetProperty(0x42004), 1);
}

TEST_P(Interface, ReturnValuesOfSimpleOperations) {
  EXPECT_EQ(enc->SetGopLength(-7), 7);
  EXPECT_EQ(enc->SetGopLength(12), 12);
  struct {
    int value, accepted;
  } selectors[] = {{.value = -1, .accepted = 0},
                   {.value = 0, .accepted = 1},
                   {.value = 3, .accepted = 1},
                   {.value = 5, .accepted = 1},
                   {.value = 6, .accepted = 0}};
  for (auto s : selectors) EXPECT_EQ(enc->SetModeSelector(s.value), s.accepted) << s.value;
  EXPECT_EQ(enc->SetProfileTierLevel(0x00025D01u), 1);  // high tier, level 93, extra byte 2
  EXPECT_EQ(enc->SetProfileTierLevel(0x00005D00u), 0);
  EXPECT_EQ(enc->SetBitRate(123456), 123456);
  EXPECT_FLOAT_EQ(enc->SetDisplayAspectRatio(1.5f), 1.5f);
  EXPECT_EQ(enc->SetInterlaced(5), 1);
  EXPECT_EQ(enc->ReturnZero6(), 0);
  EXPECT_EQ(enc->ReturnZero49(), 0);
  EXPECT_EQ(enc->ReturnFail46(), E_FAIL);
  EXPECT_EQ(enc->ReturnFail54(), E_FAIL);
  enc->SetPreset(4);
  EXPECT_EQ(enc->GetPreset(), 4);
  int count = -1;
  EXPECT_EQ(enc->GetRefListCount(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(enc->CheckParameterSets(nullptr), E_FAIL);
  EXPECT_EQ(enc->ImportParameterSets(nullptr), 0);
}

TEST_P(Interface, AlignedFrameSize) {
  struct {
    int w, h, aw, ah;
  } cases[] = {{.w = 1920, .h = 1080, .aw = 1920, .ah = 1088},
               {.w = 1921, .h = 1081, .aw = 1984, .ah = 1088},
               {.w = 64, .h = 64, .aw = 64, .ah = 64},
               {.w = 72, .h = 40, .aw = 128, .ah = 64},
               {.w = 1, .h = 1, .aw = 64, .ah = 64}};
  for (auto c : cases) {
    EXPECT_EQ(enc->SetFrameSize(c.w, c.h), 0);
    int w = 0, h = 0;
    EXPECT_EQ(enc->GetAlignedFrameSize(&w, &h), 0);
    EXPECT_EQ(w, c.aw) << c.w;
    EXPECT_EQ(h, c.ah) << c.h;
  }
}

TEST_P(Interface, GopPatternIsStoredUpTo399Letters) {
  char out[400];
  EXPECT_EQ(enc->SetGopPattern("IBBP"), 1);
  EXPECT_EQ(enc->GetGopPattern(out), 0);
  EXPECT_STREQ(out, "IBBP");
  std::string longer(450, 'P');
  longer[0] = 'I';
  EXPECT_EQ(enc->SetGopPattern(longer.c_str()), 1);
  EXPECT_EQ(enc->GetGopPattern(out), 0);
  EXPECT_EQ(std::string(out), longer.substr(0, 399));
  EXPECT_EQ(enc->SetGopPattern(nullptr), 0);
}

TEST_P(Interface, RefusalsNeverBlockOrCrash) {
  std::vector<uint8_t> frame(64 * 64 * 3 / 2, 128);
  InputFrame in{frame.data()};
  EXPECT_EQ(enc->EncodeFrame(&in, 0, 0, 0), E_FAIL);  // before Open
  enc->Flush();
  enc->Close();
  // Open refuses a missing callback, a missing pattern, and sizes out of range.
  enc->SetFrameSize(64, 64);
  enc->SetGopPattern("I");
  EXPECT_EQ(enc->Open(0), E_FAIL);
  enc->SetOutputCallback(nullptr, ignore_output);
  for (auto size : {std::pair{0, 64}, std::pair{64, -2}, std::pair{16385, 64}, std::pair{64, 16385}}) {
    enc->SetFrameSize(size.first, size.second);
    EXPECT_EQ(enc->Open(0), E_FAIL) << size.first << "x" << size.second;
  }
  enc->SetFrameSize(64, 64);
  EXPECT_EQ(enc->Open(0), 0);
  EXPECT_EQ(enc->Open(0), E_FAIL);  // already open
  EXPECT_EQ(enc->EncodeFrame(nullptr, 0, 0, 0), E_FAIL);
  enc->Close();
  enc->Close();
  EXPECT_EQ(enc->EncodeFrame(&in, 0, 0, 0), E_FAIL);  // after Close
}

TEST_P(Interface, DestroyingAnOpenEncoderReleasesIt) {
  enc->SetOutputCallback(nullptr, ignore_output);
  enc->SetFrameSize(64, 64);
  enc->SetGopPattern("IBBP");
  ASSERT_EQ(enc->Open(0), 0);
  enc.reset();
}

INSTANTIATE_TEST_SUITE_P(Factory, Interface, ::testing::Values(Library::kStatic, Library::kShared),
                         [](const auto& p) { return std::string(library_name(p.param)); });

// Internal state behind the interface, through the static library.
class EncoderState : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZBHEVC_PROCESSOR_COUNT", "8", 1);
    enc = std::make_unique<RUZOZVideoEncoder>();
  }
  void TearDown() override { unsetenv("ZBHEVC_PROCESSOR_COUNT"); }
  EncoderConfig& config() { return enc->context()->config; }
  void open(const char* pattern) {
    enc->SetOutputCallback(nullptr, ignore_output);
    enc->SetFrameSize(64, 64);
    enc->SetGopPattern(pattern);
    ASSERT_EQ(enc->Open(0), 0);
  }
  std::unique_ptr<RUZOZVideoEncoder> enc;
};

TEST_F(EncoderState, LowByteSwitches) {
  enc->SetWpp(256);
  EXPECT_EQ(config().wpp, 0);
  enc->SetWpp(0x101);
  EXPECT_EQ(config().wpp, 1);
  enc->SetSao(0x200);
  EXPECT_EQ(config().sao, 0);
  enc->SetBPyramid(3);
  EXPECT_EQ(config().b_pyramid, 3);
  enc->SetScalingList(1);
  EXPECT_EQ(config().scaling_lists, 1);
}

TEST_F(EncoderState, FrameRateIgnoresNonPositiveValues) {
  enc->SetFrameRate(25.0f);
  enc->SetFrameRate(0.0f);
  enc->SetFrameRate(-25.0f);
  enc->SetFrameSize(64, 64);
  EXPECT_FLOAT_EQ(config().frame_rate, 25.0f);
}

TEST_F(EncoderState, ThreadCounts) {
  int n = 0;
  EXPECT_EQ(enc->GetThreadCount(&n), 0);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(enc->SetThreadCount(40), 1);
  enc->GetThreadCount(&n);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(enc->SetThreadCount(-1), 0);
  setenv("ZBHEVC_PROCESSOR_COUNT", "24", 1);
  EXPECT_EQ(enc->SetThreadCount(0), 1);
  enc->GetThreadCount(&n);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(config().pool_thread_count, 1);
}

TEST_F(EncoderState, WavefrontSplitsTheBudgetAgainAtEveryOpen) {
  open("IBBP");
  EXPECT_EQ(config().frame_thread_count, 4);
  EXPECT_EQ(config().pool_thread_count, 16);
  EXPECT_EQ(enc->SetThreadCount(2), 0);  // refused while open
  enc->Close();
  ASSERT_EQ(enc->Open(0), 0);
  EXPECT_EQ(config().frame_thread_count, 3);
  EXPECT_EQ(config().pool_thread_count, 8);
  enc->Close();
}

TEST_F(EncoderState, FitThreadCountToMemory) {
  int estimate = 0;
  EXPECT_EQ(enc->FitThreadCountToMemory(100000, 1920, 1080, 1, 0, &estimate), E_NOTIMPL);
  EXPECT_EQ(enc->FitThreadCountToMemory(100000, 1920, 1080, 0, 1, &estimate), E_NOTIMPL);
  // 8 processors with wavefront processing: 4 frame threads, 10 pooled
  // pictures. (That the estimates agree with what Open allocates is
  // checked with the allocator's own figures elsewhere.)
  EXPECT_EQ(enc->FitThreadCountToMemory(100000, 1920, 1080, 0, 0, &estimate), 0);
  const int eight = estimate;
  EXPECT_LT(eight, 100000);
  int n = 0;
  enc->GetThreadCount(&n);
  EXPECT_EQ(n, 8);
  // Nothing fits: one frame thread, the estimate for one processor.
  EXPECT_EQ(enc->FitThreadCountToMemory(10, 1920, 1080, 0, 0, &estimate), 1);
  const int one = estimate;
  EXPECT_GT(one, 50);
  EXPECT_LT(one, eight);
  enc->GetThreadCount(&n);
  EXPECT_EQ(n, 1);
  // A budget just above the one-processor estimate fits one processor only.
  EXPECT_EQ(enc->FitThreadCountToMemory(one + 1, 1920, 1080, 0, 0, &estimate), 0);
  EXPECT_EQ(estimate, one);
  // The area is a 64-bit product: 16384 x 16384 does not wrap.
  EXPECT_EQ(enc->FitThreadCountToMemory(10, 16384, 16384, 0, 0, &estimate), 1);
  EXPECT_GT(estimate, 100 * (one - 50));
}

struct Submission {
  SliceType type;
  int idr, parameter_sets;
  int64_t timestamp;
};

void record(void* user, SliceType type, int idr, int ps, int64_t ts) {
  static_cast<std::vector<Submission>*>(user)->push_back({type, idr, ps, ts});
}

TEST_F(EncoderState, PictureTypesAndIdrCadence) {
  struct Case {
    const char* pattern;
    std::vector<int> idr_frames;
  } cases[] = {{.pattern = "I", .idr_frames = {0, 89, 178}}, {.pattern = "IBBP", .idr_frames = {0, 88, 176}}};
  for (const Case& c : cases) {
    std::vector<Submission> log;
    enc = std::make_unique<RUZOZVideoEncoder>();
    enc->context()->hooks.user = &log;
    enc->context()->hooks.on_submit = record;
    enc->SetFrameRate(29.97f);
    enc->SetIdrPeriod(3000);
    open(c.pattern);
    std::vector<uint8_t> frame(64 * 64 * 3 / 2, 128);
    InputFrame in{frame.data()};
    for (int i = 0; i < 200; ++i) enc->EncodeFrame(&in, 0, 0, 1000 + i);
    enc->Close();
    ASSERT_EQ(log.size(), 200u);
    std::vector<int> idr_frames;
    const int length = int(strlen(c.pattern));
    for (int i = 0; i < 200; ++i) {
      char letter = c.pattern[i % length];
      EXPECT_EQ(log[i].type, letter == 'I' ? SliceType::kI : letter == 'P' ? SliceType::kP : SliceType::kB) << i;
      EXPECT_EQ(log[i].parameter_sets, letter == 'I' ? 1 : 0) << i;
      EXPECT_EQ(log[i].timestamp, 1000 + i);
      if (log[i].idr) idr_frames.push_back(i);
    }
    EXPECT_EQ(idr_frames, c.idr_frames) << c.pattern;
  }
}

TEST_F(EncoderState, ForeignLetterDropsItsFrameButAdvancesThePattern) {
  std::vector<Submission> log;
  enc->context()->hooks.user = &log;
  enc->context()->hooks.on_submit = record;
  // The context refuses the pattern, but the object follows it, and the
  // pipeline is sized for the B run that the dropped letter joins.
  open("IBXBP");
  EXPECT_EQ(config().gop_length, 5);
  EXPECT_EQ(config().longest_b_run, 2);
  std::vector<uint8_t> frame(64 * 64 * 3 / 2, 128);
  InputFrame in{frame.data()};
  for (int i = 0; i < 8; ++i) enc->EncodeFrame(&in, 0, 0, i);
  ASSERT_EQ(log.size(), 6u);
  const int64_t expected[] = {0, 1, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(log[i].timestamp, expected[i]);
}

}  // namespace
