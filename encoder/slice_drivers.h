// The slice drivers: the start of a slice (flags, qPY_PREV seed, the CTU
// syntax parameters, substream and header writers), the one wavefront slice
// of a picture, the slices of the tile-row CTU ranges coded on the frame
// thread without wavefront processing, the end of a slice's substreams, and
// the resets of a CTU row's writer and estimator state.
#pragma once

#include <cstdint>

namespace zbhevc {

struct CabacWriter;
struct FrameContext;
struct PictureCoder;
struct RateControl;

void bind_picture_coder(PictureCoder* coder, FrameContext* f);
void start_slice(PictureCoder* coder, int32_t first_ctu);
void start_slice_wpp(PictureCoder* coder, FrameContext* f);
// Returns the slice's size in bits; the slice header is written too.
int32_t code_slice(PictureCoder* coder, FrameContext* f, RateControl* rc);
int32_t finish_slice(PictureCoder* coder);
int32_t finish_substreams(PictureCoder* coder, int row);
// Resets row `row`'s writer for a new substream; contexts are left as the
// row above handed them over.
void start_row_writer(PictureCoder* coder, int row);
// Resets the per-slice values of an estimator row state; contexts untouched.
void init_row_writer_state(PictureCoder* coder, CabacWriter* state);
// The slice NAL unit of the slice just finished, into the picture's access
// unit (the first NAL unit of the access unit gets the zero_byte).
void write_slice_nal(PictureCoder* coder);

}  // namespace zbhevc
