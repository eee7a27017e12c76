/*
 * Sets a context's defaults ahead of Open and, at destruction, frees what it still holds, whether
 * or not release_encoder has already run.
 */
#include "encoder/encoder_context.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/encoder_open.h"
#include "encoder/parameter_set_import.h"

namespace zbhevc {

EncoderContext::EncoderContext() {
  for (int i = 0; i < kMaxFrameThreads; ++i) {
    config.frame_contexts[i].index = i;
    config.frame_contexts[i].reference_progress = std::make_unique<AutoResetEvent>(true);
  }
  config.frame_thread_count = std::min(processor_count(), kMaxFrameThreads);
  config.pool_thread_count = 1;
  // The pool keeps this address, so the context must stay where it was built.
  pool.failure_flag = &failed;
}

EncoderContext::~EncoderContext() {
  // A context destroyed while open still stops its threads before its
  // buffers go.
  if (threads_exist) release_encoder(this);
  thread_pool_stop(&pool);
  picture_coders.clear();
  // Both calls may repeat release_encoder's; pointers nulled there make the second pass harmless.
  free_thread_buffers(this);
  free_frame_context_tables(this);
  std::free(raw_vps);
  std::free(raw_sps);
  std::free(raw_pps);
}

}  // namespace zbhevc
