// Motion-vector cost tables: one table of 16-bit costs per distinct motion
// lambda, indexed by the vector component difference offset by 16384, with
// the lambda already applied. Immutable once built, so one set serves every
// encoder of the process and every motion search of every thread.
#pragma once

#include <cstdint>

namespace zbhevc {

inline constexpr int kMvCostTableCount = 29;
inline constexpr int kMvCostTableSize = 32769;
// Entry kMvCostCentre + d prices a component difference d in quarter
// samples; differences beyond +-kMvCostCentre are priced as the extremes.
inline constexpr int kMvCostCentre = 16384;
inline constexpr int kMotionLambdaCount = 92;  // lambdas 0..91
inline constexpr uint8_t kNoMvCostTable = 255;

struct MvCostTables {
  int16_t cost[kMvCostTableCount][kMvCostTableSize];
};

// max(1, floor(2^((QP - 12) / 6) + 0.5)) for QP 0..51.
// Defined here so that the table maps are built from it at compile time.
inline constexpr uint8_t kMotionLambdaByQp[52] = {
    1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
    5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91,
};

// Motion lambda of a QP (clamped to 0..51).
int motion_lambda_for_qp(int qp);
// Table of a QP's lambda (QP clamped to 0..51); table of a lambda,
// kNoMvCostTable where no QP has that lambda.
uint8_t mv_cost_table_index_for_qp(int qp);
uint8_t mv_cost_table_index_for_lambda(int lambda);

// Fills all tables: entry 0 is 0.718 * lambda + 0.5, entry d > 0 is
// (2 * log2(d + 1) + 1.718) * lambda + 0.5, both truncated, in single
// precision; the tables are symmetric.
void build_mv_cost_tables(MvCostTables* tables);

// The process's tables, built by the first caller (thread-safe) and kept
// while the library is loaded, so Open costs no table construction after the
// first one.
const MvCostTables* shared_mv_cost_tables();

// The table of a lambda that has one, else null.
const int16_t* mv_cost_table_for_lambda(const MvCostTables* tables, int lambda);

// Cost of one component difference from a table, the difference clamped to
// the table's range (vectors and predictors each reach +-32767, so their
// difference can lie far outside it).
inline int mv_component_cost(const int16_t* table, int difference) {
  if (difference < -kMvCostCentre) difference = -kMvCostCentre;
  if (difference > kMvCostCentre) difference = kMvCostCentre;
  return table[kMvCostCentre + difference];
}

}  // namespace zbhevc
