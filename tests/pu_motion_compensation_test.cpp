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
    test::make_reference_picture(&ref, 200, 136, [&](int, int, int) { return uint8_t(rng()); }, rng);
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
  const uint8_t widths[2] = {32, 32}, heights[2] = {8, 24}, xs[2] = {0, 0}, ys[2] = {0, 8};
  const MotionVector l0[2] = {{-13, 7}, {400, -900}}, l1[2] = {{5, -2}, {-3, 1}};
  const uint8_t directions[2] = {2, 1};
  for (int i = 0; i < 2; ++i) {
    cu->pu_width[i] = widths[i];
    cu->pu_height[i] = heights[i];
    cu->pu_x[i] = xs[i];
    cu->pu_y[i] = ys[i];
    cu->inter_dir[i] = directions[i];
    cu->mv_l0[i] = pack_mv(l0[i]);
    cu->mv_l1[i] = pack_mv(l1[i]);
  }
  std::memset(cu->pred_luma, 0xEE, sizeof cu->pred_luma);
  std::memset(cu->pred_cb, 0xEE, sizeof cu->pred_cb);
  std::memset(cu->pred_cr, 0xEE, sizeof cu->pred_cr);
  std::vector<uint8_t> luma(64 * 64, 0xEE), cb(32 * 32, 0xEE), cr(32 * 32, 0xEE);
  for (int i = 0; i < 2; ++i) {
    motion_compensate_pu(&mc, cu.get(), i);
    const int bx = 32 + xs[i], by = ys[i];
    const int16_t mv0[2] = {l0[i].x, l0[i].y}, mv1[2] = {l1[i].x, l1[i].y};
    model::predict_pu(&p0, &p1, 128 + bx, 64 + by, widths[i], heights[i], directions[i], mv0, mv1,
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
