// Motion compensation of a CU candidate's prediction units: each PU lands
// at its place in the CTU-sized buffers, predicted from its place in the
// picture, and nothing else of the buffers changes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/cu_decision_records.h"
#include "analysis/motion_search.h"
#include "analysis/pu_motion_compensation.h"
#include "support/interpolation_model.h"
#include "support/kernel_check.h"
#include "support/reference_picture.h"

using namespace zbhevc;

namespace {

TEST(PuMotionCompensation, PredictsEachUnitAtItsPlaceInTheCtuAndThePicture) {
  std::mt19937 rng(test::kFixedSeed);
  test::ReferencePicture refs[2];
  for (auto& ref : refs)
    test::make_reference_picture(
        &ref, 200, 136, [&](int, int, int) { return uint8_t(rng()); }, rng);
  MotionCompState mc;
  motion_comp_bind(&mc, &refs[0].planes, &refs[1].planes, refs[0].luma_stride, refs[0].chroma_stride, 200, 136);
  const model::Picture p0 = refs[0].model_picture(), p1 = refs[1].model_picture();

  // A 32x32 CU at (32, 0) of the CTU at (128, 64) split 2NxnU: PU 0 32x8,
  // PU 1 32x24 at (0, 8); each PU with its own direction and vectors.
  auto cu = std::make_unique<CuCandidate>();
  std::memset(cu.get(), 0, sizeof(CuCandidate));
  cu->ctu_x = 128;
  cu->ctu_y = 64;
  cu->x = 32;
  cu->y = 0;
  cu->size = 32;
  cu->pu_count = 2;
  const struct {
    uint8_t x, y, width, height, direction;
    MotionVector l0, l1;
  } pus[2] = {
      {.x = 0, .y = 0, .width = 32, .height = 8, .direction = 2, .l0 = {.x = -13, .y = 7}, .l1 = {.x = 5, .y = -2}},
      {.x = 0,
       .y = 8,
       .width = 32,
       .height = 24,
       .direction = 1,
       .l0 = {.x = 400, .y = -900},
       .l1 = {.x = -3, .y = 1}}};
  for (int i = 0; i < 2; ++i) {
    cu->pu_width[i] = pus[i].width;
    cu->pu_height[i] = pus[i].height;
    cu->pu_x[i] = pus[i].x;
    cu->pu_y[i] = pus[i].y;
    cu->inter_dir[i] = pus[i].direction;
    cu->mv_l0[i] = pack_mv(pus[i].l0);
    cu->mv_l1[i] = pack_mv(pus[i].l1);
  }
  std::memset(cu->pred_luma, 0xEE, sizeof cu->pred_luma);
  std::memset(cu->pred_cb, 0xEE, sizeof cu->pred_cb);
  std::memset(cu->pred_cr, 0xEE, sizeof cu->pred_cr);
  std::vector<uint8_t> luma(64 * 64, 0xEE), cb(32 * 32, 0xEE), cr(32 * 32, 0xEE);
  for (int i = 0; i < 2; ++i) {
    motion_compensate_pu(&mc, cu.get(), i);
    const int bx = 32 + pus[i].x, by = pus[i].y;
    const int16_t mv0[2] = {pus[i].l0.x, pus[i].l0.y}, mv1[2] = {pus[i].l1.x, pus[i].l1.y};
    model::predict_pu(&p0, &p1, 128 + bx, 64 + by, pus[i].width, pus[i].height, pus[i].direction, mv0, mv1,
                      luma.data() + by * 64 + bx, 64, cb.data() + (by / 2) * 32 + bx / 2,
                      cr.data() + (by / 2) * 32 + bx / 2, 32);
  }
  for (int i = 0; i < 64 * 64; ++i)
    ASSERT_EQ(cu->pred_luma[i], luma[size_t(i)]) << "luma at " << i % 64 << "," << i / 64;
  for (int i = 0; i < 32 * 32; ++i) {
    ASSERT_EQ(cu->pred_cb[i], cb[size_t(i)]) << "Cb at " << i % 32 << "," << i / 32;
    ASSERT_EQ(cu->pred_cr[i], cr[size_t(i)]) << "Cr at " << i % 32 << "," << i / 32;
  }
}

}  // namespace
