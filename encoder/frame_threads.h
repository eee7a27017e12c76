// From EncodeFrame to a picture being coded: submission into the picture
// pool, the frame threads that take pictures in coding order and run each
// picture's serial set-up strictly one after the other, and the end of the
// stream. submit_frame and flush_and_stop_threads are declared in
// encoder_context.h.
#pragma once

#include <cstdint>

#include "bitstream/nal_unit_writer.h"
#include "bitstream/slice_type.h"

namespace zbhevc {

struct EncoderConfig;
struct EncoderContext;
struct FrameContext;
struct PictureSlot;

// Starts the pool workers, the frame threads and the output thread. 0, or -1
// when a thread cannot be created; what was started then keeps running until
// release_encoder (the pool is stopped at once).
int start_threads(EncoderContext* c);
// Stops every frame thread in index order; each first codes what is queued.
void stop_frame_threads(EncoderContext* c);
void frame_thread_main(void* frame_thread_arg);
// Marks the calling thread as one of c's own (see on_encoder_thread).
void mark_encoder_thread(const EncoderContext* c);

// Serial set-up of the picture in `s` on frame thread i.
void setup_frame(EncoderContext* c, PictureSlot* s, int i);
void set_poc_and_nal_type(EncoderContext* c, int i);
NalUnitType choose_nal_unit_type(const EncoderContext* c, const FrameContext* f);
void emit_parameter_sets(EncoderContext* c, int i);
// The picture's own short-term reference picture set from its lists, and
// how the slice header signals it.
void choose_reference_picture_set(const EncoderConfig* k, FrameContext* f);
void choose_frame_qp_and_lambda_scale(EncoderContext* c, SliceType slice_type, int i);
// The lambda scale of a picture of slice type t at `qp` (single precision
// where the rule says so).
double lambda_scale_for(SliceType slice_type, int qp);

// Marks the encoder failed; every later submission reports E_FAIL.
void mark_encoder_failed(EncoderContext* c);

}  // namespace zbhevc
