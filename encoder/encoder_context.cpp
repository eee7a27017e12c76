#include "encoder/encoder_context.h"

#include <algorithm>
#include <cstdlib>

namespace zbhevc {

EncoderContext::EncoderContext() {
  for (int i = 0; i < kMaxFrameThreads; ++i) {
    config.frame_contexts[i].index = i;
    config.frame_contexts[i].reference_progress = std::make_unique<AutoResetEvent>(true);
  }
  config.frame_thread_count = std::min(processor_count(), kMaxFrameThreads);
  config.pool_thread_count = 1;
}

EncoderContext::~EncoderContext() {
  std::free(raw_vps);
  std::free(raw_sps);
  std::free(raw_pps);
}

}  // namespace zbhevc
