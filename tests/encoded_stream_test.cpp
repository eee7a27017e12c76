// Whole streams through the public interface with the encoder's own CU
// decision: every access unit must decode, in every decoder, to exactly the
// reconstruction the encoder reports, for awkward sizes, wavefront on and
// off, one and several threads, tile-row slices, P and B pictures made of
// intra CUs, and SAO signalled off per CTU.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

#include "analysis/ctu_decider.h"
#include "analysis/ctu_decision.h"

#include "support/case_name.h"
#include "support/decoder_check.h"
#include "support/encoder_run.h"
#include "support/header_trace.h"

namespace zbhevc_test {
namespace {

using zbhevc::CtuDecisionTask;
using zbhevc::CtuWorkerScratch;
using zbhevc::decide_ctu_cu_quadtree;

struct StreamCase {
  const char* name;
  const char* pattern;
  int width, height, frames, threads, wpp;
  int sao = 0;
  int bpyramid = 0;
};

const StreamCase kStreamCases[] = {
    {.name = "i_64x64_wpp", .pattern = "I", .width = 64, .height = 64, .frames = 1, .threads = 1, .wpp = 1},
    {.name = "i_64x64_rows", .pattern = "I", .width = 64, .height = 64, .frames = 1, .threads = 1, .wpp = 0},
    {.name = "i_72x40_wpp_threads", .pattern = "I", .width = 72, .height = 40, .frames = 2, .threads = 4, .wpp = 1},
    {.name = "i_72x40_rows", .pattern = "I", .width = 72, .height = 40, .frames = 2, .threads = 1, .wpp = 0},
    {.name = "i_200x136_wpp", .pattern = "I", .width = 200, .height = 136, .frames = 2, .threads = 1, .wpp = 1},
    {.name = "i_200x136_wpp_threads", .pattern = "I", .width = 200, .height = 136, .frames = 3, .threads = 6, .wpp = 1},
    {.name = "i_200x136_rows_threads",
     .pattern = "I",
     .width = 200,
     .height = 136,
     .frames = 3,
     .threads = 3,
     .wpp = 0},
    {.name = "one_column_wpp_threads", .pattern = "I", .width = 64, .height = 200, .frames = 2, .threads = 4, .wpp = 1},
    {.name = "two_columns_wpp_threads",
     .pattern = "IPPP",
     .width = 128,
     .height = 200,
     .frames = 4,
     .threads = 4,
     .wpp = 1},
    {.name = "three_columns_wpp_threads",
     .pattern = "IPPP",
     .width = 160,
     .height = 100,
     .frames = 4,
     .threads = 4,
     .wpp = 1},
    {.name = "ippp_200x136_wpp_threads",
     .pattern = "IPPP",
     .width = 200,
     .height = 136,
     .frames = 6,
     .threads = 4,
     .wpp = 1},
    {.name = "ippp_200x136_rows", .pattern = "IPPP", .width = 200, .height = 136, .frames = 5, .threads = 1, .wpp = 0},
    {.name = "ibbp_72x40_wpp_threads",
     .pattern = "IBBP",
     .width = 72,
     .height = 40,
     .frames = 7,
     .threads = 4,
     .wpp = 1},
    {.name = "ibbp_200x136_rows_threads",
     .pattern = "IBBP",
     .width = 200,
     .height = 136,
     .frames = 7,
     .threads = 3,
     .wpp = 0},
    {.name = "sao_200x136_wpp",
     .pattern = "IPPP",
     .width = 200,
     .height = 136,
     .frames = 3,
     .threads = 2,
     .wpp = 1,
     .sao = 1},
    {.name = "hierarchical_b_wpp_threads",
     .pattern = "IBBBP",
     .width = 200,
     .height = 136,
     .frames = 9,
     .threads = 4,
     .wpp = 1,
     .bpyramid = 1},
    {.name = "hierarchical_b_rows_threads",
     .pattern = "IBBBP",
     .width = 136,
     .height = 72,
     .frames = 9,
     .threads = 3,
     .wpp = 0,
     .bpyramid = 1},
    {.name = "tiles_1280x720_rows", .pattern = "IP", .width = 1280, .height = 720, .frames = 2, .threads = 2, .wpp = 0},
    {.name = "tiles_sao_1280x720_rows",
     .pattern = "IP",
     .width = 1280,
     .height = 720,
     .frames = 2,
     .threads = 2,
     .wpp = 0,
     .sao = 1},
    {.name = "i_1918x1080_wpp_threads",
     .pattern = "I",
     .width = 1918,
     .height = 1080,
     .frames = 1,
     .threads = 8,
     .wpp = 1},
    {.name = "i_1918x1080_rows_threads",
     .pattern = "I",
     .width = 1918,
     .height = 1080,
     .frames = 1,
     .threads = 4,
     .wpp = 0},
};

void PrintTo(const StreamCase& c, std::ostream* os) { print_case_name(c, os); }

class EncodedStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EncodedStream, DecodesToTheReconstruction) {
  const StreamCase& k = GetParam();
  EncodeSettings s;
  s.pattern = k.pattern;
  s.width = k.width;
  s.height = k.height;
  s.frames = k.frames;
  s.threads = k.threads;
  s.wpp = k.wpp;
  s.sao = k.sao;
  s.bpyramid = k.bpyramid;
  const EncodeOutcome out = encode_frames(s);
  ASSERT_TRUE(out.opened);
  EXPECT_EQ(out.refused_frames, 0);
  ASSERT_EQ(int(out.units.size()), k.frames);
  ASSERT_EQ(out.reconstruction_calls, k.frames);
  ASSERT_EQ(int(out.recon.frames.size()), k.frames);
  for (const auto& unit : out.units) {
    ASSERT_GE(unit.size(), 6u);
    // Every access unit starts with the zero_byte and a start code.
    EXPECT_EQ(unit[0], 0);
    EXPECT_EQ(unit[1], 0);
    EXPECT_EQ(unit[2], 0);
    EXPECT_EQ(unit[3], 1);
  }
  EXPECT_EQ(decode_and_compare(k.name, out), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodedStream, ::testing::ValuesIn(kStreamCases), CaseName());

// Fails with the standard bad-allocation exception in the middle of a row of
// the second picture, as a decision's own allocations may.
struct FailingDecision {
  std::atomic<int> pictures_started{0};
};

void failing_decision(const CtuDecisionTask* t, CtuWorkerScratch* scratch) {
  auto* f = static_cast<FailingDecision*>(scratch->user);
  if (t->address == 0) f->pictures_started.fetch_add(1);
  if (f->pictures_started.load() == 2 && t->row == 1 && t->column == 1) throw std::bad_alloc();
  decide_ctu_cu_quadtree(t, scratch);
}

TEST(EncodedStream, FailingDecisionFailsTheEncoderCleanly) {
  for (int wpp = 0; wpp <= 1; ++wpp) {
    FailingDecision failing;
    EncodeSettings s;
    s.pattern = "I";
    s.width = 200;
    s.height = 200;
    s.frames = 6;
    s.threads = 1;  // pictures in order, so the second one fails
    s.wpp = wpp;
    s.decider = failing_decision;
    s.decider_user = &failing;
    const EncodeOutcome out = encode_frames(s);
    ASSERT_TRUE(out.opened);
    EXPECT_GT(out.refused_frames, 0) << "wpp " << wpp;
    ASSERT_GE(out.units.size(), 1u);
    EXPECT_LT(out.units.size(), 6u) << "the failed picture reached the host";
  }
}

TEST(EncodedStream, RepeatedRunsGiveIdenticalStreams) {
  for (int wpp = 0; wpp <= 1; ++wpp) {
    EncodeSettings s;
    s.pattern = "IBBP";
    s.width = 200;
    s.height = 136;
    s.frames = 8;
    s.threads = 6;
    s.wpp = wpp;
    const EncodeOutcome a = encode_frames(s);
    const EncodeOutcome b = encode_frames(s);
    ASSERT_FALSE(a.stream.empty());
    EXPECT_EQ(a.stream, b.stream) << "wpp " << wpp;
    EXPECT_EQ(a.recon.frames, b.recon.frames) << "wpp " << wpp;
  }
}

// What a new encoder does with no setting but the frame size and the
// pattern: 64x64 CTUs over coding blocks from 8x8 and transform blocks 4x4
// to 32x32, wavefront substreams, the fixed QPs 28, 29 and 30 of I, P and B
// pictures; and the stream decodes to the reconstruction.
TEST(EncodedStream, DefaultsOfANewEncoder) {
  if (!trace_headers_available()) {
    GTEST_SKIP() << "ffmpeg trace_headers not available";
  }
  EncodeSettings s;
  s.defaults_only = true;
  s.pattern = "IBBP";
  s.width = 200;
  s.height = 136;
  s.frames = 4;
  const EncodeOutcome out = encode_frames(s);
  ASSERT_TRUE(out.opened);
  ASSERT_EQ(out.refused_frames, 0);
  TempDir dir;
  const std::string path = dir.file("defaults.hevc");
  ASSERT_TRUE(write_file(path, out.stream));
  std::string log;
  int64_t init_qp = -999;
  int slices = 0;
  for (const TracedUnit& u : trace_headers(path, &log)) {
    if (u.kind == "Sequence Parameter Set") {
      EXPECT_EQ(u.get("log2_min_luma_coding_block_size_minus3"), 0);
      EXPECT_EQ(u.get("log2_diff_max_min_luma_coding_block_size"), 3);
      EXPECT_EQ(u.get("log2_min_luma_transform_block_size_minus2"), 0);
      EXPECT_EQ(u.get("log2_diff_max_min_luma_transform_block_size"), 3);
    }
    if (u.kind == "Picture Parameter Set") {
      EXPECT_EQ(u.get("entropy_coding_sync_enabled_flag"), 1);
      init_qp = 26 + u.get("init_qp_minus26");
    }
    if (u.kind != "Slice Segment Header") continue;
    const int64_t qp = init_qp + u.get("slice_qp_delta");
    const int64_t type = u.get("slice_type");
    EXPECT_EQ(qp, type == 2 ? 28 : type == 1 ? 29 : 30) << "slice " << slices;
    ++slices;
  }
  EXPECT_EQ(slices, 4) << log;
  EXPECT_EQ(decode_and_compare("defaults", out), "");
}

TEST(EncodedStream, HeadersOfWavefrontAndTileRowPictures) {
  if (!trace_headers_available()) {
    GTEST_SKIP() << "ffmpeg trace_headers not available";
  }
  TempDir dir;
  {
    // Wavefront: one slice with an entry point per further CTU row.
    EncodeSettings s;
    s.pattern = "IP";
    s.width = 200;
    s.height = 136;
    s.frames = 2;
    s.wpp = 1;
    const EncodeOutcome out = encode_frames(s);
    const std::string path = dir.file("wpp.hevc");
    ASSERT_TRUE(write_file(path, out.stream));
    std::string log;
    const auto units = trace_headers(path, &log);
    int slices = 0;
    for (const TracedUnit& u : units) {
      if (u.kind == "Picture Parameter Set") {
        EXPECT_EQ(u.get("entropy_coding_sync_enabled_flag"), 1);
      }
      if (u.kind != "Slice Segment Header") continue;
      EXPECT_EQ(u.get("first_slice_segment_in_pic_flag"), 1);
      EXPECT_EQ(u.get("num_entry_point_offsets"), 2);  // three CTU rows
      ++slices;
    }
    EXPECT_EQ(slices, 2) << log;
  }
  {
    // Without wavefront at 720p: four tile rows, one slice each, starting
    // at their tile's first CTU.
    EncodeSettings s;
    s.width = 1280;
    s.height = 720;
    s.wpp = 0;
    const EncodeOutcome out = encode_frames(s);
    const std::string path = dir.file("tiles.hevc");
    ASSERT_TRUE(write_file(path, out.stream));
    std::string log;
    const auto units = trace_headers(path, &log);
    std::vector<int64_t> addresses;
    for (const TracedUnit& u : units) {
      if (u.kind == "Picture Parameter Set") {
        EXPECT_EQ(u.get("tiles_enabled_flag"), 1);
        EXPECT_EQ(u.get("num_tile_rows_minus1"), 3);
      }
      if (u.kind != "Slice Segment Header") continue;
      if (u.get("first_slice_segment_in_pic_flag")) {
        addresses.push_back(0);
      } else {
        addresses.push_back(u.get("slice_segment_address"));
      }
    }
    // 20 x 12 CTUs: tile rows of 3 CTU rows each.
    EXPECT_EQ(addresses, (std::vector<int64_t>{0, 60, 120, 180})) << log;
  }
}

}  // namespace
}  // namespace zbhevc_test
