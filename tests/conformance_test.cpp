// The conformance harness: clips from ffmpeg's lavfi sources and our own
// generators at awkward sizes, encoded through the public interface over a
// matrix of settings (QP, wavefront processing, threads, scaling lists,
// preset, GOP pattern, tile-row slices), then decoded by ffmpeg and libde265
// with and without threads; every decoded picture must equal the encoder's
// reconstruction byte for byte. This file holds the CI part of the matrix;
// conformance_full_test.cpp holds the whole of it.
#include <gtest/gtest.h>

#include <string>

#include "support/conformance_matrix.h"
#include "support/decoder_check.h"
#include "support/encoder_run.h"
#include "support/header_trace.h"

namespace zbhevc_test {
namespace {

using C = ClipContent;

// Every value of every axis at least once, each size with wavefront
// processing on and off somewhere, and tile-row slices at 720p and 1080p.
const ConformanceCase kCiCases[] = {
    {.content = C::kTestsrc2,
     .width = 64,
     .height = 64,
     .frames = 2,
     .pattern = "I",
     .qp = 0,
     .wpp = 1,
     .threads = 1,
     .scaling_list = 0,
     .preset = 3},
    {.content = C::kMandelbrot,
     .width = 72,
     .height = 40,
     .frames = 2,
     .pattern = "I",
     .qp = 22,
     .wpp = 0,
     .threads = 1,
     .scaling_list = 1,
     .preset = 8},
    {.content = C::kLavfiNoise,
     .width = 200,
     .height = 136,
     .frames = 2,
     .pattern = "I",
     .qp = 37,
     .wpp = 1,
     .threads = 4,
     .scaling_list = 0,
     .preset = 8},
    {.content = C::kText,
     .width = 200,
     .height = 136,
     .frames = 2,
     .pattern = "I",
     .qp = 51,
     .wpp = 0,
     .threads = 3,
     .scaling_list = 1,
     .preset = 3},
    {.content = C::kGradient,
     .width = 200,
     .height = 136,
     .frames = 5,
     .pattern = "IBBP",
     .qp = 22,
     .wpp = 1,
     .threads = 4,
     .scaling_list = 1,
     .preset = 3},
    {.content = C::kText,
     .width = 72,
     .height = 40,
     .frames = 4,
     .pattern = "IPPP",
     .qp = 51,
     .wpp = 0,
     .threads = 3,
     .scaling_list = 0,
     .preset = 8},
    {.content = C::kMoving,
     .width = 200,
     .height = 136,
     .frames = 4,
     .pattern = "IPPP",
     .qp = 37,
     .wpp = 0,
     .threads = 1,
     .scaling_list = 1,
     .preset = 3},
    {.content = C::kNoise,
     .width = 64,
     .height = 64,
     .frames = 4,
     .pattern = "IBBP",
     .qp = 0,
     .wpp = 1,
     .threads = 2,
     .scaling_list = 0,
     .preset = 8},
    {.content = C::kGradient,
     .width = 64,
     .height = 64,
     .frames = 4,
     .pattern = "IPPP",
     .qp = 51,
     .wpp = 0,
     .threads = 1,
     .scaling_list = 1,
     .preset = 3},
    {.content = C::kMoving,
     .width = 72,
     .height = 40,
     .frames = 5,
     .pattern = "IBBP",
     .qp = 37,
     .wpp = 1,
     .threads = 6,
     .scaling_list = 0,
     .preset = 3},
    {.content = C::kTestsrc2,
     .width = 1918,
     .height = 1080,
     .frames = 2,
     .pattern = "I",
     .qp = 22,
     .wpp = 1,
     .threads = 8,
     .scaling_list = 0,
     .preset = 3},
    {.content = C::kMandelbrot,
     .width = 1918,
     .height = 1080,
     .frames = 2,
     .pattern = "IP",
     .qp = 37,
     .wpp = 0,
     .threads = 6,
     .scaling_list = 1,
     .preset = 8},
    {.content = C::kText,
     .width = 1280,
     .height = 720,
     .frames = 3,
     .pattern = "IPPP",
     .qp = 22,
     .wpp = 0,
     .threads = 4,
     .scaling_list = 0,
     .preset = 3},
    // Access units far beyond their first capacity.
    {.content = C::kLavfiNoise,
     .width = 1918,
     .height = 1080,
     .frames = 3,
     .pattern = "IBBP",
     .qp = 0,
     .wpp = 1,
     .threads = 6,
     .scaling_list = 1,
     .preset = 8},
};

// The in-loop filters: deblocking, SAO and both over the I, P and B
// patterns, wavefront on and off (tile-row slices at 720p and 1080p),
// several thread counts, odd sizes (1080 lines in 1088-line buffers, 72x40,
// one CTU wide, one CTU row) and QPs from strong to no filtering.
const ConformanceCase kFilterCases[] = {
    {.content = C::kTestsrc2,
     .width = 72,
     .height = 40,
     .frames = 2,
     .pattern = "I",
     .qp = 37,
     .wpp = 1,
     .threads = 1,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 0},
    {.content = C::kMandelbrot,
     .width = 200,
     .height = 136,
     .frames = 4,
     .pattern = "IPPP",
     .qp = 32,
     .wpp = 1,
     .threads = 4,
     .scaling_list = 0,
     .preset = 3,
     .deblocking = 1,
     .sao = 1},
    {.content = C::kMoving,
     .width = 200,
     .height = 136,
     .frames = 5,
     .pattern = "IBBP",
     .qp = 37,
     .wpp = 0,
     .threads = 3,
     .scaling_list = 1,
     .preset = 8,
     .deblocking = 0,
     .sao = 1},
    {.content = C::kText,
     .width = 64,
     .height = 200,
     .frames = 5,
     .pattern = "IBBP",
     .qp = 22,
     .wpp = 1,
     .threads = 6,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 1},
    {.content = C::kNoise,
     .width = 64,
     .height = 136,
     .frames = 4,
     .pattern = "IPPP",
     .qp = 51,
     .wpp = 0,
     .threads = 1,
     .scaling_list = 0,
     .preset = 3,
     .deblocking = 1,
     .sao = 1},
    {.content = C::kGradient,
     .width = 264,
     .height = 56,
     .frames = 4,
     .pattern = "IBBP",
     .qp = 27,
     .wpp = 1,
     .threads = 2,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 1},
    {.content = C::kLavfiNoise,
     .width = 72,
     .height = 40,
     .frames = 4,
     .pattern = "IPPP",
     .qp = 0,
     .wpp = 0,
     .threads = 2,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 1},
    {.content = C::kText,
     .width = 1280,
     .height = 720,
     .frames = 3,
     .pattern = "IPPP",
     .qp = 32,
     .wpp = 0,
     .threads = 4,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 1},
    {.content = C::kTestsrc2,
     .width = 1918,
     .height = 1080,
     .frames = 3,
     .pattern = "IBBP",
     .qp = 37,
     .wpp = 1,
     .threads = 16,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 1},
    {.content = C::kMandelbrot,
     .width = 1918,
     .height = 1080,
     .frames = 2,
     .pattern = "IP",
     .qp = 27,
     .wpp = 0,
     .threads = 8,
     .scaling_list = 0,
     .preset = 8,
     .deblocking = 1,
     .sao = 0},
};

// P and B pictures on content with real motion (pans by quarter samples,
// zooms, scene cuts, noise) over the patterns (IPPP, IBBP, IBBBP flat and
// hierarchical, IBBBBBP, I pictures in the pattern and an IDR cadence), the
// sizes, wavefront on and off, one to sixteen threads, both presets, the
// QP extremes and scaling lists.
const ConformanceCase kInterCases[] = {
    {.content = C::kPan,
     .width = 64,
     .height = 64,
     .frames = 6,
     .pattern = "IBBBP",
     .qp = 22,
     .wpp = 1,
     .threads = 2,
     .scaling_list = 0,
     .preset = 3},
    {.content = C::kZoom,
     .width = 200,
     .height = 136,
     .frames = 9,
     .pattern = "IBBBP",
     .qp = 37,
     .wpp = 0,
     .threads = 4,
     .scaling_list = 1,
     .preset = 8,
     .bpyramid = 1},
    {.content = C::kSceneCut,
     .width = 72,
     .height = 40,
     .frames = 8,
     .pattern = "IBBBBBP",
     .qp = 51,
     .wpp = 1,
     .threads = 16,
     .scaling_list = 1,
     .preset = 3},
    {.content = C::kLavfiNoise,
     .width = 64,
     .height = 200,
     .frames = 4,
     .pattern = "IPPP",
     .qp = 0,
     .wpp = 0,
     .threads = 1,
     .scaling_list = 0,
     .preset = 8},
    {.content = C::kPan,
     .width = 200,
     .height = 136,
     .frames = 9,
     .pattern = "IBBPIBBP",
     .qp = 27,
     .wpp = 1,
     .threads = 6,
     .scaling_list = 0,
     .preset = 3,
     .idr_period_ms = 200},
    {.content = C::kPan,
     .width = 1918,
     .height = 1080,
     .frames = 4,
     .pattern = "IBBP",
     .qp = 32,
     .wpp = 1,
     .threads = 8,
     .scaling_list = 0,
     .preset = 8},
    {.content = C::kMoving,
     .width = 72,
     .height = 40,
     .frames = 6,
     .pattern = "IPPP",
     .qp = 22,
     .wpp = 1,
     .threads = 3,
     .scaling_list = 0,
     .preset = 3,
     .deblocking = 1,
     .sao = 1},
    // Leading pictures of every CRA picture, each CRA access unit repeating
    // the parameter sets.
    {.content = C::kPan,
     .width = 72,
     .height = 40,
     .frames = 17,
     .pattern = "IB",
     .qp = 27,
     .wpp = 0,
     .threads = 2,
     .scaling_list = 0,
     .preset = 8},
};

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, EveryDecoderGivesTheReconstruction) { EXPECT_EQ(run_conformance_case(GetParam()), ""); }

INSTANTIATE_TEST_SUITE_P(Ci, Conformance, ::testing::ValuesIn(kCiCases),
                         [](const ::testing::TestParamInfo<ConformanceCase>& i) { return case_name(i.param); });
INSTANTIATE_TEST_SUITE_P(Filters, Conformance, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<ConformanceCase>& i) { return case_name(i.param); });
INSTANTIATE_TEST_SUITE_P(Inter, Conformance, ::testing::ValuesIn(kInterCases),
                         [](const ::testing::TestParamInfo<ConformanceCase>& i) { return case_name(i.param); });

// The filters the host asks for are signalled (deblocking enabled in the
// PPS, SAO in the SPS) and applied: the decoders' pictures, P pictures
// predicted from filtered references included, equal the reconstruction, and
// the reconstruction differs from the one coded without filters.
TEST(Conformance, FiltersTheHostAsksForAreSignalledAndApplied) {
  const Clip clip = make_clip(C::kMoving, 200, 136, 4);
  ASSERT_EQ(clip.frames.size(), 4u);
  EncodeSettings s;
  s.pattern = "IPPP";
  s.width = clip.width;
  s.height = clip.height;
  s.frames = 4;
  s.threads = 4;
  s.deblocking = 1;
  s.sao = 1;
  s.qp_i = s.qp_p = s.qp_b = 32;
  s.source = &clip;
  const EncodeOutcome out = encode_frames(s);
  ASSERT_TRUE(out.opened);
  ASSERT_EQ(int(out.recon.frames.size()), 4);
  EXPECT_EQ(decode_and_compare("host_filters", out), "");
  s.deblocking = s.sao = 0;
  const EncodeOutcome unfiltered = encode_frames(s);
  ASSERT_EQ(unfiltered.recon.frames.size(), 4u);
  EXPECT_NE(unfiltered.recon.frames[0], out.recon.frames[0]);
  if (!trace_headers_available()) GTEST_SKIP() << "ffmpeg trace_headers not available";
  const std::string path = write_temp_stream("host_filters.hevc", out.stream.data(), out.stream.size());
  std::string log;
  bool pps_seen = false, sps_seen = false;
  for (const TracedUnit& u : trace_headers(path, &log)) {
    if (u.kind == "Sequence Parameter Set") {
      sps_seen = true;
      EXPECT_EQ(u.get("sample_adaptive_offset_enabled_flag"), 1);
    }
    if (u.kind != "Picture Parameter Set") continue;
    pps_seen = true;
    EXPECT_EQ(u.get("deblocking_filter_control_present_flag"), 0);
  }
  EXPECT_TRUE(pps_seen && sps_seen) << log;
}

// Real compression: the stream shrinks as the QP grows, and the picture at QP
// 0 is close to the source.
TEST(Conformance, RateAndDistortionFollowTheQp) {
  const Clip clip = make_clip(C::kMandelbrot, 200, 136, 1);
  ASSERT_EQ(clip.frames.size(), 1u);
  size_t previous = SIZE_MAX;
  for (int qp : {0, 22, 37, 51}) {
    EncodeSettings s;
    s.width = clip.width;
    s.height = clip.height;
    s.qp_i = qp;
    s.source = &clip;
    const EncodeOutcome out = encode_frames(s);
    ASSERT_EQ(out.recon.frames.size(), 1u);
    EXPECT_LT(out.stream.size(), previous) << "qp " << qp;
    previous = out.stream.size();
    const double psnr = clip_psnr(clip, out.recon);
    if (qp == 0) {
      EXPECT_GT(psnr, 45.0);
    } else if (qp == 22) {
      EXPECT_GT(psnr, 36.0);
    }
  }
}

// Identical streams and reconstructions on repeated runs with many threads,
// with wavefront processing and with tile-row slices, without and with the
// in-loop filters. Filtering the non-reference pictures for the comparison
// leaves the stream and the references as they are.
TEST(Conformance, RepeatedRunsAreIdentical) {
  const Clip clip = make_clip(C::kTestsrc2, 1280, 720, 3);
  ASSERT_EQ(clip.frames.size(), 3u);
  for (int wpp = 0; wpp <= 1; ++wpp)
    for (int filters = 0; filters <= 1; ++filters) {
      EncodeSettings s;
      s.pattern = "IBP";
      s.width = clip.width;
      s.height = clip.height;
      s.frames = 3;
      s.threads = 8;
      s.wpp = wpp;
      s.deblocking = s.sao = filters;
      s.qp_i = s.qp_p = s.qp_b = 27;
      s.source = &clip;
      const EncodeOutcome a = encode_frames(s);
      const EncodeOutcome b = encode_frames(s);
      const std::string what = "wpp " + std::to_string(wpp) + " filters " + std::to_string(filters);
      ASSERT_FALSE(a.stream.empty());
      EXPECT_EQ(a.stream, b.stream) << what;
      EXPECT_EQ(a.recon.frames, b.recon.frames) << what;
      s.filter_every_picture = false;
      const EncodeOutcome references_only = encode_frames(s);
      EXPECT_EQ(a.stream, references_only.stream) << what;
      ASSERT_EQ(references_only.recon.frames.size(), a.recon.frames.size());
      for (size_t d = 0; d < a.recon.frames.size(); ++d) {
        if (!a.recon_is_reference[d]) continue;
        EXPECT_EQ(a.recon.frames[d], references_only.recon.frames[d]) << what << " " << d;
      }
    }
}

// The leading B pictures of a CRA predict from list 1 alone. Their
// decisions must not read what a worker's records hold from earlier work:
// which worker decides which row differs from run to run with more than one
// frame thread, and so the stream did.
TEST(Conformance, LeadingPicturesAreIdenticalAtEveryThreadCount) {
  const Clip clip = make_clip(C::kTestsrc2, 416, 240, 12);
  ASSERT_EQ(clip.frames.size(), 12u);
  EncodeSettings s;
  s.pattern = "IPPB";
  s.width = clip.width;
  s.height = clip.height;
  s.frames = 12;
  s.deblocking = 1;
  s.preset = 6;
  s.idr_period_ms = 3000;  // the later I pictures are CRAs with leading pictures
  s.qp_i = 22, s.qp_p = 23, s.qp_b = 24;
  s.source = &clip;
  s.threads = 1;
  const EncodeOutcome single = encode_frames(s);
  ASSERT_FALSE(single.stream.empty());
  EXPECT_EQ(check_stream(single.stream, single.recon, "leading_pictures", true), "");
  for (const int threads : {2, 2, 4, 4}) {
    s.threads = threads;
    const EncodeOutcome run = encode_frames(s);
    EXPECT_EQ(run.stream, single.stream) << threads << " threads";
  }
}

}  // namespace
}  // namespace zbhevc_test
