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
  struct { int q; double v; } entries[] = {{0, 0.036}, {12, 0.57}, {22, 5.745}, {27, 18.24}, {32, 57.908},
                                            {37, 183.848}, {51, 4669.44}, {53, 7412.274}};
  for (auto e : entries) EXPECT_EQ(lambda_by_qp[e.q], e.v) << e.q;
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
  EXPECT_EQ(s.variance_threshold, float(std::sqrt(0.036) * 30.0));
  EXPECT_NEAR(s.variance_threshold, 5.6921f, 1e-4);

  struct Case { int qp, offset, chroma; } cases[] = {{51, 12, 51}, {0, -12, 0}, {35, 0, 33}, {36, 0, 34},
                                                      {29, 1, 29}, {43, 0, 37}, {44, 0, 38}};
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
