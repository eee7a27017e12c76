/*
 * Checks motion vector cost tables against an independent float formula: which lambda a QP maps
 * to, which table a lambda selects, what the entries hold and what look-ups return. The fixture
 * builds one private set of tables for the whole suite, and its tests only read it. The last test
 * compares that set with the process-wide one, fetched from eight threads at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/mv_cost_tables.h"

using namespace zbhevc;

namespace {

class MvCostTablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = std::make_unique<MvCostTables>();
    build_mv_cost_tables(tables_.get());
  }
  static void TearDownTestSuite() { tables_.reset(); }
  static std::unique_ptr<MvCostTables> tables_;
};
std::unique_ptr<MvCostTables> MvCostTablesTest::tables_;

// The defining formula, in single precision and the order it is written.
int formula_cost(int lambda, int d) {
  const float l = float(lambda);
  if (d == 0) return int(0.718f * l + 0.5f);
  // Dividing by ln 2 turns the logarithm into log2. With lambda 1, d = 1 gives 1 * 2 + 1.718 =
  // 3.718, rounded to 4; d = 0 takes the branch above and gives 0.718, rounded to 1.
  const float bits = std::log(float(std::abs(d) + 1)) / 0.6931472f * 2.0f + 0.718f + 1.0f;
  return int(bits * l + 0.5f);
}

TEST(MotionLambda, FollowsTheQpFormulaAndSharesTablesByLambda) {
  int tables = 0;
  for (int qp = 0; qp < 52; ++qp) {
    const int expected = std::max(1, int(std::floor(std::pow(2.0, (qp - 12) / 6.0) + 0.5)));
    EXPECT_EQ(motion_lambda_for_qp(qp), expected) << "QP " << qp;
    EXPECT_EQ(mv_cost_table_index_for_lambda(expected), mv_cost_table_index_for_qp(qp)) << "QP " << qp;
    // Lambda never falls as QP rises, so each change from the previous QP marks a new table.
    if (qp == 0 || motion_lambda_for_qp(qp) != motion_lambda_for_qp(qp - 1)) ++tables;
  }
  EXPECT_EQ(tables, kMvCostTableCount);
  for (int qp = 0; qp <= 15; ++qp) EXPECT_EQ(mv_cost_table_index_for_qp(qp), 0);
  EXPECT_EQ(mv_cost_table_index_for_qp(51), kMvCostTableCount - 1);
  // Rounding skips 12: QP 33 gives 11.31, so 11, and QP 34 gives 12.70, so 13. The largest lambda,
  // at QP 51, is 91, so 92 has no table either.
  EXPECT_EQ(mv_cost_table_index_for_lambda(12), kNoMvCostTable);
  EXPECT_EQ(mv_cost_table_index_for_lambda(92), kNoMvCostTable);
}

TEST_F(MvCostTablesTest, EveryTableFollowsItsFormulaAndIsSymmetric) {
  for (int qp : {0, 16, 22, 27, 32, 37, 45, 51}) {
    const int lambda = motion_lambda_for_qp(qp);
    const int16_t* t = mv_cost_table_for_lambda(tables_.get(), lambda);
    ASSERT_NE(t, nullptr);
    for (int d = -kMvCostCentre; d <= kMvCostCentre; ++d)
      ASSERT_EQ(t[kMvCostCentre + d], formula_cost(lambda, d)) << "QP " << qp << " difference " << d;
  }
}

TEST_F(MvCostTablesTest, KnownValues) {
  const int16_t* one = mv_cost_table_for_lambda(tables_.get(), 1);
  EXPECT_EQ(one[kMvCostCentre], 1);
  EXPECT_EQ(one[kMvCostCentre + 1], 4);
  EXPECT_EQ(one[kMvCostCentre - 3], 6);
  const int16_t* top = mv_cost_table_for_lambda(tables_.get(), 91);
  EXPECT_EQ(top[kMvCostCentre], 65);
  EXPECT_EQ(top[kMvCostCentre + 16384], 2704);
  EXPECT_EQ(top[0], 2704);
}

TEST_F(MvCostTablesTest, LookUpsPastTheTablePriceAsItsEnds) {
  const int16_t* t = mv_cost_table_for_lambda(tables_.get(), 91);
  EXPECT_EQ(mv_component_cost(t, 65534), t[kMvCostCentre + kMvCostCentre]);
  EXPECT_EQ(mv_component_cost(t, -65535), t[0]);
  EXPECT_EQ(mv_component_cost(t, 16385), 2704);
  EXPECT_EQ(mv_component_cost(t, -5), t[kMvCostCentre - 5]);
}

// The process's tables are built once, by whichever thread asks first, and
// hold what a fresh build holds.
TEST_F(MvCostTablesTest, SharedTablesAreOneCompleteBuildForEveryThread) {
  std::vector<const MvCostTables*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector sized beforehand, so no lock is needed; the joins
  // come before the slots are read.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = shared_mv_cost_tables(); });
  for (auto& t : threads) t.join();
  for (const MvCostTables* t : seen) EXPECT_EQ(t, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(std::memcmp(seen[0], tables_.get(), sizeof(MvCostTables)), 0);
}

}  // namespace
