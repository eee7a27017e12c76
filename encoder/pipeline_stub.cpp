// Stand-ins for the frame pipeline until it is built: Open performs the
// thread split and reports success for the settings it applied, but frames
// cannot be coded yet, so submission reports failure.
#include "encoder/encoder_context.h"

namespace zbhevc {

int initialise_encoder(EncoderContext* c) {
  choose_wpp_thread_counts(c, c->config.frame_thread_count, &c->config.frame_thread_count,
                           &c->config.pool_thread_count);
  c->threads_exist = true;
  return 0;
}

int open_rate_control(EncoderContext*) { return 0; }

int submit_frame(EncoderContext*, const InputFrame*, int, int, uint8_t, int64_t) { return E_FAIL; }

int flush_and_stop_threads(EncoderContext*) { return 0; }

void release_encoder(EncoderContext* c) { c->threads_exist = false; }

int check_parameter_sets(EncoderContext*, ParameterSetRequest*) { return E_FAIL; }

int import_parameter_sets(EncoderContext*, ParameterSetRequest*) { return 0; }

}  // namespace zbhevc
