// Placeholder: the frame context records are being written on another branch.
#pragma once
#include <memory>
#include "encoder/platform.h"
namespace zbhevc {
struct FrameContext {
  int32_t index = 0;
  std::unique_ptr<AutoResetEvent> reference_progress;
};
}  // namespace zbhevc
