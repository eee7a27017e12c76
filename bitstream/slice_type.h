// slice_type as coded in the slice segment header; pictures carry the same
// values as their picture type.
#pragma once

#include <cstdint>

namespace zbhevc {

enum class SliceType : int32_t {
  kB = 0,
  kP = 1,
  kI = 2,
};

}  // namespace zbhevc
