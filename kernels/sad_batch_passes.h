// The pass loop of the batched SAD entries, shared by the per-instruction-set
// files: a list of references goes through `pass(std::integral_constant<int,
// N>, refs, sads)` in passes of up to kSadBatchPass, N known at compile time
// so that each pass keeps its accumulators in registers.
//
// Included only by per-instruction-set files; internal linkage, so each file
// keeps its own copy compiled with its own flags.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernels/sad_batch.h"

namespace zbhevc {
namespace {

template <typename Pass>
inline void sad_batch_in_passes(const uint8_t* const* refs, int count, uint32_t* sads, const Pass& pass) {
  for (; count > 0; count -= kSadBatchPass, refs += kSadBatchPass, sads += kSadBatchPass) {
    switch (count < kSadBatchPass ? count : kSadBatchPass) {
      case 1:
        pass(std::integral_constant<int, 1>{}, refs, sads);
        break;
      case 2:
        pass(std::integral_constant<int, 2>{}, refs, sads);
        break;
      case 3:
        pass(std::integral_constant<int, 3>{}, refs, sads);
        break;
      case 4:
        pass(std::integral_constant<int, 4>{}, refs, sads);
        break;
      case 5:
        pass(std::integral_constant<int, 5>{}, refs, sads);
        break;
      case 6:
        pass(std::integral_constant<int, 6>{}, refs, sads);
        break;
      case 7:
        pass(std::integral_constant<int, 7>{}, refs, sads);
        break;
      default:
        pass(std::integral_constant<int, 8>{}, refs, sads);
        break;
    }
  }
}

}  // namespace
}  // namespace zbhevc
