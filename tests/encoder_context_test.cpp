#include <gtest/gtest.h>

#include <memory>

#include "encoder/encoder_context.h"

using namespace zbhevc;

namespace {

class Context : public ::testing::Test {
 protected:
  std::unique_ptr<EncoderContext> c = std::make_unique<EncoderContext>();
  EncoderConfig& k = c->config;
};

TEST_F(Context, FrameSizeDerivesEveryPictureSize) {
  struct Case { int w, h, aw, ah, ew, eh, cols, rows, stride, bytes; } cases[] = {
      {1920, 1080, 1920, 1088, 1920, 1080, 30, 17, 2080, 3133440},
      {1921, 1081, 1984, 1088, 1922, 1082, 31, 17, 2144, 3237888},
      {72, 40, 128, 64, 72, 40, 2, 1, 288, 12288},
      {1918, 1080, 1920, 1088, 1918, 1080, 30, 17, 2080, 3133440},
  };
  for (const Case& e : cases) {
    context_set_frame_size(c.get(), e.w, e.h, 0, 25.0f);
    EXPECT_EQ(k.aligned_width, e.aw);
    EXPECT_EQ(k.aligned_height, e.ah);
    EXPECT_EQ(k.even_width, e.ew);
    EXPECT_EQ(k.even_height, e.eh);
    EXPECT_EQ(k.chroma_width, e.aw / 2);
    EXPECT_EQ(k.chroma_height, e.ah / 2);
    EXPECT_EQ(k.ctu_columns, e.cols);
    EXPECT_EQ(k.ctu_rows, e.rows);
    EXPECT_EQ(k.luma_stride, e.stride);
    EXPECT_EQ(k.frame_bytes, e.bytes) << e.w << "x" << e.h;
  }
}

TEST_F(Context, GopPatterns) {
  struct Case { const char* pattern; int accepted, length, longest_b_run, poc_span; } cases[] = {
      {"IBBPBB", 1, 6, 2, 18},
      {"IPBBB", 1, 5, 3, 15},   // the trailing run reorders into the next repetition
      {"IBBBP", 1, 5, 3, 15},
      {"BBIBP", 1, 5, 2, 15},   // leading and trailing runs join cyclically
      {"IBPBB", 1, 5, 2, 15},
      {"I", 1, 1, 0, 3},
      {"PBB", 0, 0, 0, 0},      // no I
      {"IbP", 0, 0, 0, 0},      // lower case
      {"", 0, 0, 0, 0},
  };
  for (const Case& e : cases) {
    auto fresh = std::make_unique<EncoderContext>();
    EXPECT_EQ(context_set_gop_pattern(fresh.get(), e.pattern), e.accepted) << e.pattern;
    EXPECT_EQ(fresh->config.gop_length, e.length) << e.pattern;
    EXPECT_EQ(fresh->config.longest_b_run, e.longest_b_run) << e.pattern;
    EXPECT_EQ(fresh->config.poc_span, e.poc_span) << e.pattern;
  }
  EXPECT_EQ(context_set_gop_pattern(c.get(), nullptr), 0);
  // A refused pattern changes nothing.
  ASSERT_EQ(context_set_gop_pattern(c.get(), "IBP"), 1);
  EXPECT_EQ(context_set_gop_pattern(c.get(), "IXP"), 0);
  EXPECT_STREQ(k.gop_pattern, "IBP");
}

TEST_F(Context, FixedQpsAreClamped) {
  context_set_fixed_qps(c.get(), -3, 60, 30);
  EXPECT_EQ(c->fixed_qp_i, 0);
  EXPECT_EQ(c->fixed_qp_p, 51);
  EXPECT_EQ(c->fixed_qp_b, 30);
}

TEST_F(Context, WavefrontThreadSplit) {
  struct Case { int n, frames, pool; } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 6}, {3, 3, 6}, {4, 3, 8},
                                                  {5, 3, 10}, {6, 4, 12}, {7, 4, 14}, {8, 4, 16}, {24, 12, 48}};
  for (const Case& e : cases) {
    int32_t f = -1, p = -1;
    choose_wpp_thread_counts(c.get(), e.n, &f, &p);
    EXPECT_EQ(f, e.frames) << e.n;
    EXPECT_EQ(p, e.pool) << e.n;
  }
  k.wpp = 0;
  int32_t f = -1, p = -1;
  choose_wpp_thread_counts(c.get(), 8, &f, &p);
  EXPECT_EQ(f, -1);
  EXPECT_EQ(p, -1);
}

// The values a new encoder codes with are checked in its stream
// (EncodedStream.DefaultsOfANewEncoder); here only what holds the records
// together.
TEST_F(Context, ConstructionLinksFrameContexts) {
  EXPECT_LE(k.frame_thread_count, kMaxFrameThreads);
  for (int i = 0; i < kMaxFrameThreads; ++i) EXPECT_EQ(k.frame_contexts[i].index, i);
  EXPECT_EQ(context_set_profile_level(c.get(), 1, 123, 0, 0x101), 1);  // low 8 bits of the tier
}

}  // namespace
