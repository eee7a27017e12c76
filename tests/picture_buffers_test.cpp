// The stores that give their pages back while the pipeline does not need
// them: the stream must not notice. Without the reconstruction hook the rows
// of the reconstruction, final planes and coefficients are released as the
// pipeline passes them, coded pictures drop their input copy and (unless
// they are references) their vector maps, and frame contexts coding a
// picture nobody references drop their final planes and interpolation strip;
// with the hook the whole pictures stay. Both must give the same stream, and
// the references must stay within the plane sets the memory estimate counts.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/memory.h"
#include "encoder/encoder_context.h"
#include "encoder/picture_manager.h"
#include "encoder/picture_store.h"
#include "encoder/video_encoder.h"
#include "support/case_name.h"
#include "support/encoder_run.h"

namespace zbhevc {
namespace {

struct ReleaseCase {
  const char* name;
  const char* pattern;
  int width, height, threads, wpp, sao;
  int bpyramid = 0;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class ReleasedStores : public ::testing::TestWithParam<ReleaseCase> {};

zbhevc_test::EncodeSettings settings_of(const ReleaseCase& c) {
  zbhevc_test::EncodeSettings s;
  s.pattern = c.pattern;
  s.width = c.width;
  s.height = c.height;
  s.frames = 13;
  s.threads = c.threads;
  s.wpp = c.wpp;
  s.sao = c.sao;
  s.bpyramid = c.bpyramid;
  s.deblocking = 1;
  return s;
}

TEST_P(ReleasedStores, LeaveTheStreamAsTheWholePicturesGiveIt) {
  const ReleaseCase& c = GetParam();
  const zbhevc_test::EncodeSettings kept = settings_of(c);
  const zbhevc_test::EncodeOutcome whole = zbhevc_test::encode_frames(kept);
  ASSERT_TRUE(whole.opened);
  EXPECT_EQ(zbhevc_test::decode_and_compare(c.name, whole), "");

  zbhevc_test::EncodeSettings released = kept;
  released.before_open = [](EncoderContext* e) {
    e->hooks.on_reconstruction = nullptr;
    e->hooks.filter_every_picture = false;
  };
  const zbhevc_test::EncodeOutcome light = zbhevc_test::encode_frames(released);
  ASSERT_TRUE(light.opened);
  EXPECT_EQ(light.reconstruction_calls, 0);
  EXPECT_TRUE(light.stream == whole.stream) << "the stream changed with the stores released";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleasedStores,
    ::testing::Values(
        ReleaseCase{
            .name = "Wpp4_IBBP", .pattern = "IBBP", .width = 200, .height = 200, .threads = 4, .wpp = 1, .sao = 0},
        ReleaseCase{.name = "Wpp6_Sao_Pyramid",
                    .pattern = "IBBBBP",
                    .width = 192,
                    .height = 136,
                    .threads = 6,
                    .wpp = 1,
                    .sao = 1,
                    .bpyramid = 1},
        ReleaseCase{
            .name = "Rows3_IPPP", .pattern = "IPPP", .width = 136, .height = 264, .threads = 3, .wpp = 0, .sao = 0},
        ReleaseCase{
            .name = "OneRow_IBBP", .pattern = "IBBP", .width = 256, .height = 64, .threads = 4, .wpp = 1, .sao = 1}),
    zbhevc_test::CaseName{});

struct FlightCase {
  const char* name;
  const char* pattern;
  int threads;
  int bpyramid = 0;
};

void PrintTo(const FlightCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class PlaneSetsInFlight : public ::testing::TestWithParam<FlightCase> {};

// However the frame threads overtake each other, no more reference plane
// sets are ever lent at once than the memory estimate counts.
TEST_P(PlaneSetsInFlight, StayWithinTheEstimatesCount) {
  const FlightCase& c = GetParam();
  zbhevc_test::EncodeSettings s;
  s.pattern = c.pattern;
  s.width = 256;
  s.height = 192;
  s.frames = 40;
  s.threads = c.threads;
  s.bpyramid = c.bpyramid;
  s.deblocking = 1;
  // Read before each frame: the pool is gone once the encoder is closed.
  int32_t made = 0, counted = 0;
  s.before_frame = [&](IMPEGVideoEncoder* e, int) {
    EncoderContext* context = static_cast<RUZOZVideoEncoder*>(e)->context();
    std::lock_guard<std::mutex> guard(context->picture_manager.quarter_planes.lock);
    made = context->picture_manager.quarter_planes.sets_made;
    counted = reference_plane_sets_in_flight(context->config.frame_thread_count, context->picture_manager.pool_size);
  };
  const zbhevc_test::EncodeOutcome out = zbhevc_test::encode_frames(s);
  ASSERT_TRUE(out.opened);
  EXPECT_GT(made, 0);
  EXPECT_LE(made, counted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneSetsInFlight,
    ::testing::Values(FlightCase{.name = "IPPP_8", .pattern = "IPPP", .threads = 8},
                      FlightCase{.name = "IBBP_16", .pattern = "IBBP", .threads = 16},
                      FlightCase{.name = "IBBBBBBBP_Pyramid_12", .pattern = "IBBBBBBBP", .threads = 12, .bpyramid = 1}),
    zbhevc_test::CaseName{});

// A coded picture's input copy and a non-reference's vector maps read as
// zeros once released; a reference keeps its vectors for the pictures that
// take it as collocated, and the next reset clears them.
TEST(CodedPictureBuffers, ReleasedAsTheirLastReaderIsDone) {
  PictureSlot slot(128, 64, 0);
  StorablePicture* p = slot.picture;
  const size_t units = size_t(128 / 4) * size_t(64 / 4);
  const size_t input = size_t(128) * 64 * 3 / 2;
  const auto all_zero = [](const void* data, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
      if (b[i]) return false;
    return true;
  };
  const auto fill = [&] {
    std::memset(p->input, 7, input);
    for (int l = 0; l < 2; ++l) std::memset(p->mv_map[l], 9, units * 4);
  };
  fill();
  release_coded_picture_buffers(p, true);
  EXPECT_TRUE(all_zero(p->input, input));
  for (int l = 0; l < 2; ++l) EXPECT_EQ(p->mv_map[l][units * 2 - 1], int16_t(0x0909)) << "list " << l;
  reset_picture_slot(&slot);
  for (int l = 0; l < 2; ++l) EXPECT_TRUE(all_zero(p->mv_map[l], units * 4)) << "list " << l;
  for (int l = 0; l < 2; ++l) EXPECT_EQ(p->ref_idx_map[l][units - 1], 255) << "list " << l;
  fill();
  release_coded_picture_buffers(p, false);
  EXPECT_TRUE(all_zero(p->input, input));
  for (int l = 0; l < 2; ++l) EXPECT_TRUE(all_zero(p->mv_map[l], units * 4)) << "list " << l;
}

}  // namespace
}  // namespace zbhevc
