// CTUs decided by the encoder's own CU decision (quadtree, intra luma and
// chroma modes, residual coding, commit) on generated pictures, written as
// an I picture and decoded by ffmpeg and libde265: every decoder's picture
// must equal the decision's reconstruction byte for byte.
#include <gtest/gtest.h>

#include "support/ctu_decision_harness.h"

using namespace zbhevc_test;

namespace {

std::string case_name(const DecisionCase& c) {
  return std::string(content_name(c.content)) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_qp" +
         std::to_string(c.qp) + (c.fast_decision ? "_fast" : "_full");
}

void expect_decodes(const DecisionCase& c) {
  SCOPED_TRACE(case_name(c));
  const DecisionPlanes source = make_source(c);
  DecisionPlanes recon;
  const std::vector<uint8_t> stream = decide_and_write_picture(c, source, &recon);
  EXPECT_EQ(check_stream(stream, clip_of(std::vector{recon}), case_name(c), true), "");
}

// Sizes that are not multiples of 64, so the CUs on the right and bottom
// edges are split by the picture edge; every content at every QP.
TEST(CuDecisionDecode, GeneratedPicturesDecodeToTheReconstruction) {
  const struct { int width, height; } sizes[] = {{.width = 200, .height = 136}, {.width = 72, .height = 40}};
  const Content contents[] = {Content::kGradient, Content::kNoise, Content::kText};
  for (const auto& size : sizes)
    for (Content content : contents)
      for (int qp : {0, 22, 37, 51})
        for (uint8_t fast : {0, 1}) {
          DecisionCase c;
          c.width = size.width;
          c.height = size.height;
          c.content = content;
          c.qp = qp;
          c.fast_decision = fast;
          c.seed = uint32_t(qp * 7 + int(content) + size.width);
          expect_decodes(c);
        }
}

// Smooth content at a QP that keeps 32x32 CUs, with strong smoothing
// enabled: flat 32x32 references take the bi-linear filter.
TEST(CuDecisionDecode, StrongIntraSmoothing) {
  for (int qp : {22, 37})
    for (uint8_t fast : {0, 1}) {
      DecisionCase c;
      c.width = 192;
      c.height = 128;
      c.content = Content::kRamp;
      c.qp = qp;
      c.fast_decision = fast;
      c.strong_intra_smoothing = true;
      expect_decodes(c);
    }
}

// A 64-wide, 1080-line picture: the last CTU row has 56 lines, so the 64x64
// CU at y = 1024 must be split by the coded height, not the 1088 buffer.
TEST(CuDecisionDecode, TallPictureSplitsAtTheCodedHeight) {
  DecisionCase c;
  c.width = 64;
  c.height = 1080;
  c.content = Content::kText;
  c.qp = 27;
  expect_decodes(c);
}

// The CUs of P and B pictures are written through the P and B mode paths
// (skip flag, prediction mode) whatever the decision picks for them, and the
// pictures decode to the decision's reconstruction.
TEST(CuDecisionDecode, PAndBPicturesDecodeToTheReconstruction) {
  for (zbhevc::SliceType slice_type : {zbhevc::SliceType::kP, zbhevc::SliceType::kB})
    for (uint8_t fast : {0, 1}) {
      DecisionCase c;
      c.width = 136;
      c.height = 72;
      c.content = Content::kText;
      c.qp = 27;
      c.fast_decision = fast;
      c.slice_type = slice_type;
      const std::string name = case_name(c) + (slice_type == zbhevc::SliceType::kP ? "_P" : "_B");
      SCOPED_TRACE(name);
      const DecisionPlanes source = make_source(c);
      std::vector<DecisionPlanes> recons;
      const std::vector<uint8_t> stream = decide_and_write_stream(c, source, &recons);
      EXPECT_EQ(check_stream(stream, clip_of(recons), name, true), "");
    }
}

TEST(CuDecisionDecode, RepeatedRunsGiveIdenticalStreams) {
  DecisionCase c;
  c.width = 136;
  c.height = 72;
  c.content = Content::kText;
  c.qp = 22;
  const DecisionPlanes source = make_source(c);
  DecisionPlanes r1, r2;
  double cost1 = 0, cost2 = 0;
  const std::vector<uint8_t> s1 = decide_and_write_picture(c, source, &r1, &cost1);
  const std::vector<uint8_t> s2 = decide_and_write_picture(c, source, &r2, &cost2);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(r1.y, r2.y);
  EXPECT_EQ(cost1, cost2);
}

}  // namespace
