// Motion-vector cost tables: one table of 16-bit costs per distinct motion
// lambda, indexed by the vector component difference offset by 16384.
#pragma once

#include <cstdint>

namespace zbhevc {

inline constexpr int kMvCostTableCount = 29;
inline constexpr int kMvCostTableSize = 32769;

struct MvCostTables {
  uint16_t cost[kMvCostTableCount][kMvCostTableSize];
};

}  // namespace zbhevc
