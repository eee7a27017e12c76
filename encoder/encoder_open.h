// Open-time allocation of the pipeline's buffers and threads, and their
// release at Close. initialise_encoder, open_rate_control and
// release_encoder are declared in encoder_context.h.
//
// The records of the analysis and filter code (per-worker workspaces and
// search contexts, the deblocking and SAO contexts of each picture coder)
// are created in the marked steps of alloc_thread_buffers.
#pragma once

#include <cstdint>

namespace zbhevc {

struct EncoderContext;
struct FrameContext;
struct PictureCoder;

// Per-worker workspaces, the row job tables and each frame context's planes,
// coefficient buffers, substream sizes and events.
void alloc_thread_buffers(EncoderContext* c);
// One frame context's tables, the tile-row CTU ranges, its CTU syntax
// records, row writers and estimator states, substream stores, slice-header
// and NAL unit writers and its own reference picture set.
void setup_frame_contexts(EncoderContext* c, FrameContext* f);
// Both free what they allocated and may be called again.
void free_thread_buffers(EncoderContext* c);
void free_frame_context_tables(EncoderContext* c);
// Before frame context i codes its picture: the stores this picture leaves
// untouched give their pages back to the system, so that a frame context
// coding a picture nobody references holds no final planes and no
// interpolation strip. They stay allocated and read as zeros.
void release_stores_left_unused(EncoderContext* c, int i);
// Rows the pipeline has passed give their pages back (see
// release_zeroed_range): a row's input samples and coefficients once the row
// is entropy-coded (its decision and SAO decision, the last readers of its
// input, come before);
// its reconstruction once the row below is decided (the last reader of its
// bottom samples) and it has been copied for deblocking; its final samples
// once reference completion has padded them into the reference planes. The
// stores of the rows that remain in flight stay resident, instead of a whole
// picture of each per frame context.
void release_input_row(const PictureCoder* coder, FrameContext* f, int row);
void release_coefficient_row(const PictureCoder* coder, FrameContext* f, int row);
void release_reconstruction_row(const PictureCoder* coder, FrameContext* f, int row);
void release_final_row(const PictureCoder* coder, FrameContext* f, int row);

// Access-unit capacity: ten pictures at the (maximum) bit rate, at most one
// raw frame.
int32_t access_unit_capacity(int32_t bit_rate, int32_t max_bit_rate, float frame_rate, int32_t w, int32_t h);
// Horizontal and downward motion search ranges for F frame threads.
void choose_search_ranges(int32_t w, int32_t h, int32_t frame_threads, int32_t* horizontal, int32_t* downward);

}  // namespace zbhevc
