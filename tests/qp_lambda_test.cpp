/*
 * Checks the tables from QP to lambda and from luma to chroma QP, then the state derived from them
 * for one QP, lambda scale and chroma offset. The state doubles as a cache: a repeated call with
 * equal inputs leaves it alone, so the derivation cases each start from an invalidated one.
 * Doubles are compared exactly where the test repeats the same arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernels/qp_lambda.h"

using namespace zbhevc;

namespace {

QpLambdaState fresh() {
  QpLambdaState s{};
  invalidate_qp_lambda_state(&s);
  return s;
}

TEST(QpLambda, Tables) {
  struct {
    int q;
    double v;
  } entries[] = {{.q = 0, .v = 0.036},   {.q = 12, .v = 0.57},    {.q = 22, .v = 5.745},   {.q = 27, .v = 18.24},
                 {.q = 32, .v = 57.908}, {.q = 37, .v = 183.848}, {.q = 51, .v = 4669.44}, {.q = 53, .v = 7412.274}};
  for (auto e : entries) EXPECT_EQ(lambda_by_qp[e.q], e.v) << e.q;
  // The table holds the formula rounded to three decimals: q = 0 gives 0.57 / 16 = 0.035625,
  // stored as 0.036.
  for (int q = 0; q < 54; ++q)
    EXPECT_NEAR(lambda_by_qp[q], std::round(0.57 * std::pow(2.0, (q - 12) / 3.0) * 1000) / 1000, 1e-9) << q;
  for (int i = 0; i < 30; ++i) EXPECT_EQ(chroma_qp_table[i], i);
  const int mid[] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  for (int i = 30; i <= 43; ++i) EXPECT_EQ(chroma_qp_table[i], mid[i - 30]);
  for (int i = 44; i < 58; ++i) EXPECT_EQ(chroma_qp_table[i], i - 6);
}

TEST(QpLambda, Derivation) {
  QpLambdaState s = fresh();
  set_qp_lambda_state(&s, 0, 2.0, 0);
  EXPECT_EQ(s.qp, 0);
  EXPECT_EQ(s.chroma_qp, 0);
  EXPECT_EQ(s.lambda, 2.0 * 0.036);
  // The threshold uses the table value without the lambda scale: sqrt(0.036) * 30 is about 5.692,
  // although lambda itself is doubled.
  EXPECT_EQ(s.variance_threshold, float(std::sqrt(0.036) * 30.0));
  EXPECT_NEAR(s.variance_threshold, 5.6921f, 1e-4);

  // The offset is added before the table lookup and the sum is kept in range: 29 + 1 = 30 maps to
  // 29, 0 - 12 gives 0, and 51 + 12 = 63 gives 51, the entry for 57.
  struct Case {
    int qp, offset, chroma;
  } cases[] = {{.qp = 51, .offset = 12, .chroma = 51}, {.qp = 0, .offset = -12, .chroma = 0},
               {.qp = 35, .offset = 0, .chroma = 33},  {.qp = 36, .offset = 0, .chroma = 34},
               {.qp = 29, .offset = 1, .chroma = 29},  {.qp = 43, .offset = 0, .chroma = 37},
               {.qp = 44, .offset = 0, .chroma = 38}};
  for (auto c : cases) {
    QpLambdaState t = fresh();
    set_qp_lambda_state(&t, c.qp, 1.5, c.offset);
    EXPECT_EQ(t.chroma_qp, c.chroma) << c.qp << " " << c.offset;
    EXPECT_EQ(t.qp_div6, c.qp / 6);
    EXPECT_EQ(t.qp_mod6, c.qp % 6);
    EXPECT_EQ(t.chroma_qp_div6, c.chroma / 6);
    EXPECT_EQ(t.chroma_qp_mod6, c.chroma % 6);
    EXPECT_EQ(t.chroma_lambda, 1.5 * lambda_by_qp[c.chroma]);
  }
}

TEST(QpLambda, CacheIsKeyedOnQpAndLambdaScale) {
  QpLambdaState s = fresh();
  set_qp_lambda_state(&s, 30, 1.0, 0);
  const double l1 = s.lambda;
  // A square root times 30 cannot be negative, so -1 survives only if the next call skips the
  // computation.
  s.variance_threshold = -1.0f;  // marks a recomputation
  set_qp_lambda_state(&s, 30, 1.0, 0);
  EXPECT_EQ(s.variance_threshold, -1.0f) << "same inputs recompute nothing";
  // A new picture with another lambda scale at the same QP must not keep the
  // old picture's multipliers.
  set_qp_lambda_state(&s, 30, 0.5, 0);
  EXPECT_EQ(s.lambda, 0.5 * lambda_by_qp[30]);
  EXPECT_NE(s.lambda, l1);
  EXPECT_EQ(s.chroma_lambda, 0.5 * lambda_by_qp[s.chroma_qp]);
  // After an invalidation QP 0 is recomputed too.
  invalidate_qp_lambda_state(&s);
  set_qp_lambda_state(&s, 0, 0.5, 0);
  EXPECT_EQ(s.qp, 0);
  EXPECT_EQ(s.lambda, 0.5 * 0.036);
}

}  // namespace
