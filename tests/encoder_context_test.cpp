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
  struct Case {
    int w, h, aw, ah, ew, eh, cols, rows, stride, bytes;
  } cases[] = {
      {.w = 1920,
       .h = 1080,
       .aw = 1920,
       .ah = 1088,
       .ew = 1920,
       .eh = 1080,
       .cols = 30,
       .rows = 17,
       .stride = 2080,
       .bytes = 3133440},
      {.w = 1921,
       .h = 1081,
       .aw = 1984,
       .ah = 1088,
       .ew = 1922,
       .eh = 1082,
       .cols = 31,
       .rows = 17,
       .stride = 2144,
       .bytes = 3237888},
      {.w = 72, .h = 40, .aw = 128, .ah = 64, .ew = 72, .eh = 40, .cols = 2, .rows = 1, .stride = 288, .bytes = 12288},
      {.w = 1918,
       .h = 1080,
       .aw = 1920,
       .ah = 1088,
       .ew = 1918,
       .eh = 1080,
       .cols = 30,
       .rows = 17,
       .stride = 2080,
       .bytes = 3133440},
  };
  for (const Case& e : cases) {
    context_set_frame_size(c.get(), e.w, e.h, 0, 25.0f);
    EXPECT_EQ(k.aligned_width, e.aw);
    EXPECT_EQ(k.aligned_height, e.ah);
    EXPECT_EQ(k.even_width, e.ew);
    EXPECT_EQ(k.even_height, e.eh);
    EXPECT_EQ(k.chroma_width, e.aw / 2);
    EXPECT_EQ(k.ctu_columns, e.cols);
    EXPECT_EQ(k.ctu_rows, e.rows);
    EXPECT_EQ(k.luma_stride, e.stride);
    EXPECT_EQ(k.frame_bytes, e.bytes) << e.w << "x" << e.h;
  }
}

TEST_F(Context, GopPatterns) {
  struct Case {
    const char* pattern;
    int accepted, length, longest_b_run, poc_span;
  } cases[] = {
      {.pattern = "IBBPBB", .accepted = 1, .length = 6, .longest_b_run = 2, .poc_span = 18},
      {.pattern = "IPBBB",
       .accepted = 1,
       .length = 5,
       .longest_b_run = 3,
       .poc_span = 15},  // the trailing run reorders into the next repetition
      {.pattern = "IBBBP", .accepted = 1, .length = 5, .longest_b_run = 3, .poc_span = 15},
      {.pattern = "BBIBP",
       .accepted = 1,
       .length = 5,
       .longest_b_run = 2,
       .poc_span = 15},  // leading and trailing runs join cyclically
      {.pattern = "IBPBB", .accepted = 1, .length = 5, .longest_b_run = 2, .poc_span = 15},
      {.pattern = "I", .accepted = 1, .length = 1, .longest_b_run = 0, .poc_span = 3},
      {.pattern = "PBB", .accepted = 0, .length = 0, .longest_b_run = 0, .poc_span = 0},  // no I
      {.pattern = "IbP", .accepted = 0, .length = 0, .longest_b_run = 0, .poc_span = 0},  // lower case
      {.pattern = "", .accepted = 0, .length = 0, .longest_b_run = 0, .poc_span = 0},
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
  struct Case {
    int n, frames, pool;
  } cases[] = {{.n = 0, .frames = 1, .pool = 1},   {.n = 1, .frames = 1, .pool = 1},  {.n = 2, .frames = 2, .pool = 6},
               {.n = 3, .frames = 3, .pool = 6},   {.n = 4, .frames = 3, .pool = 8},  {.n = 5, .frames = 3, .pool = 10},
               {.n = 6, .frames = 4, .pool = 12},  {.n = 7, .frames = 4, .pool = 14}, {.n = 8, .frames = 4, .pool = 16},
               {.n = 24, .frames = 12, .pool = 48}};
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
