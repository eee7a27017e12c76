#include "analysis/mv_cost_tables.h"

#include <cmath>
#include <cstring>

namespace zbhevc {

namespace {

// Tables are numbered by the first QP of their lambda, in QP order.
struct TableMaps {
  uint8_t by_qp[52];
  uint8_t by_lambda[kMotionLambdaCount];
};

constexpr TableMaps make_table_maps() {
  TableMaps m{};
  for (auto& e : m.by_lambda) e = kNoMvCostTable;
  int next = 0;
  for (int qp = 0; qp < 52; ++qp) {
    const int lambda = kMotionLambdaByQp[qp];
    if (m.by_lambda[lambda] == kNoMvCostTable) m.by_lambda[lambda] = uint8_t(next++);
    m.by_qp[qp] = m.by_lambda[lambda];
  }
  return m;
}

constexpr TableMaps kTableMaps = make_table_maps();
static_assert(kTableMaps.by_qp[51] == kMvCostTableCount - 1, "one table per distinct lambda");

}  // namespace

int motion_lambda_for_qp(int qp) {
  if (qp < 0) qp = 0;
  if (qp > 51) qp = 51;
  return kMotionLambdaByQp[qp];
}

uint8_t mv_cost_table_index_for_qp(int qp) {
  if (qp < 0) qp = 0;
  if (qp > 51) qp = 51;
  return kTableMaps.by_qp[qp];
}

uint8_t mv_cost_table_index_for_lambda(int lambda) {
  if (lambda < 0 || lambda >= kMotionLambdaCount) return kNoMvCostTable;
  return kTableMaps.by_lambda[lambda];
}

void build_mv_cost_tables(MvCostTables* tables) {
  std::memset(tables, 0, sizeof(*tables));
  // The bits of a difference do not depend on the lambda: one logarithm per
  // difference serves every table.
  float lambdas[kMvCostTableCount];
  for (int qp = 0; qp < 52; ++qp) lambdas[kTableMaps.by_qp[qp]] = float(kMotionLambdaByQp[qp]);
  for (int i = 0; i < kMvCostTableCount; ++i) tables->cost[i][kMvCostCentre] = int16_t(0.718f * lambdas[i] + 0.5f);
  for (int d = 1; d <= kMvCostCentre; ++d) {
    const float bits = std::log(float(d + 1)) / 0.6931472f * 2.0f + 0.718f + 1.0f;
    for (int i = 0; i < kMvCostTableCount; ++i) {
      const auto c = int16_t(bits * lambdas[i] + 0.5f);
      tables->cost[i][kMvCostCentre + d] = c;
      tables->cost[i][kMvCostCentre - d] = c;
    }
  }
}

const MvCostTables* shared_mv_cost_tables() {
  // Static storage, built by the first caller while any others wait; it
  // lives as long as the library is loaded.
  struct Built {
    MvCostTables tables;
    Built() { build_mv_cost_tables(&tables); }
  };
  static const Built shared;
  return &shared.tables;
}

const int16_t* mv_cost_table_for_lambda(const MvCostTables* tables, int lambda) {
  const uint8_t index = mv_cost_table_index_for_lambda(lambda);
  return index == kNoMvCostTable ? nullptr : tables->cost[index];
}

}  // namespace zbhevc
