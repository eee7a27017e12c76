// The inter decision end to end and in its parts: motion is found (a picture
// panned by a quarter-sample vector codes in a fraction of the bits of its I
// picture and decodes to the reconstruction), and the partition shapes tried
// by CU size and settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/inter_cu_decision.h"
#include "analysis/inter_search_context.h"
#include "support/clip_source.h"
#include "support/encoder_run.h"

namespace zbhevc_test {
namespace {

TEST(InterDecision, PanningPictureCodesInAFractionOfItsIPicture) {
  const Clip clip = make_clip(ClipContent::kPan, 200, 136, 4);
  ASSERT_EQ(clip.frames.size(), 4u);
  for (int preset : {3, 8}) {
    EncodeSettings s;
    s.pattern = "IPPP";
    s.width = clip.width;
    s.height = clip.height;
    s.frames = 4;
    s.threads = 2;
    s.preset = preset;
    s.qp_i = s.qp_p = s.qp_b = 27;
    s.source = &clip;
    const EncodeOutcome out = encode_frames(s);
    ASSERT_EQ(out.units.size(), 4u);
    for (size_t i = 1; i < out.units.size(); ++i)
      EXPECT_LT(out.units[i].size() * 6, out.units[0].size())
          << "preset " << preset << ": P picture " << i << " " << out.units[i].size() << " bytes, I picture "
          << out.units[0].size();
    EXPECT_EQ(decode_and_compare("pan_preset" + std::to_string(preset), out), "");
  }
}

struct ShapeCase {
  const char* name;
  int size;
  uint8_t fast;
  uint8_t amp;
  std::vector<uint8_t> shapes;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class PartitionShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PartitionShapes, AreTriedInOrder) {
  using namespace zbhevc;
  const ShapeCase& c = GetParam();
  InterSliceReferences refs;
  refs.amp_enabled = c.amp;
  refs.log2_min_cu_size = 3;
  auto ctx = std::make_unique<InterSearchContext>();
  init_inter_search_context(ctx.get());
  ctx->refs = &refs;
  ctx->fast = c.fast;
  uint8_t shapes[8];
  const int n = list_partition_candidates(ctx.get(), shapes, c.size);
  EXPECT_EQ(std::vector<uint8_t>(shapes, shapes + n), c.shapes);
}

using namespace zbhevc;
INSTANTIATE_TEST_SUITE_P(
    Sizes, PartitionShapes,
    ::testing::Values(
        ShapeCase{.name = "cu64_amp",
                  .size = 64,
                  .fast = 0,
                  .amp = 1,
                  .shapes = {PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N}},
        ShapeCase{.name = "cu16_no_amp", .size = 16, .fast = 0, .amp = 0, .shapes = {PART_2Nx2N, PART_2NxN, PART_Nx2N}},
        // At the minimum size there are no asymmetric shapes, and inter NxN
        // is never tried.
        ShapeCase{.name = "cu8_minimum", .size = 8, .fast = 0, .amp = 1, .shapes = {PART_2Nx2N, PART_2NxN, PART_Nx2N}},
        ShapeCase{.name = "cu32_fast", .size = 32, .fast = 1, .amp = 1, .shapes = {PART_2Nx2N}}),
    [](const ::testing::TestParamInfo<ShapeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zbhevc_test
