// Coding of one picture on its frame thread after its serial set-up, the
// wavefront row jobs, the cross-picture row waits, and the output thread
// that delivers access units strictly in coding order.
//
// The slice drivers are in slice_drivers.h, the row passes and the per-CTU
// steps in ctu_row_pipeline.h.
#pragma once

#include <cstdint>

#include "encoder/ctu_row_pipeline.h"
#include "encoder/slice_drivers.h"

namespace zbhevc {

struct EncoderContext;
struct EncoderConfig;
struct FrameContext;
struct PictureCoder;
struct PictureSlot;
struct PoolJob;
struct RateControl;
struct StorablePicture;

// Longest single wait of a frame thread for reference rows before it checks
// the progress again, in ms (the wake-ups are the normal path).
inline constexpr int kReferenceWaitMs = 20;

// Codes all slices of the picture in `s` on frame thread i; returns the
// access unit's byte count.
int32_t code_picture(EncoderContext* c, PictureSlot* s, int i);
void code_picture_slices(EncoderContext* c, int i);
// Pool job of one CTU row (argument: RowJobArg). Never throws; a failing
// pass completes its events, the row still counts as done, and the encoder
// is marked failed.
int ctu_row_job(PoolJob* job, int worker_index);
void output_thread_main(EncoderContext* c);
// Order of the output heap: the smallest coding number on top.
bool output_heap_after(const PictureSlot* a, const PictureSlot* b);

// Blocks until every reference of the picture has published the rows that
// CTU row `row`'s motion search may read.
void wait_reference_rows(PictureCoder* coder, FrameContext* f, int row);
// Wakes the frame threads whose pictures reference the picture in `f`.
void wake_referencing_frame_threads(PictureCoder* coder, FrameContext* f);
void wake_pictures_referencing(const EncoderConfig* k, const PictureSlot* slot, int self_index);
// Copies CTU row `row`'s final samples into the picture's bordered planes,
// extends them into the borders of the coded picture, builds the rows' 15
// quarter-sample luma planes and then publishes the row progress; rows are
// completed strictly in order.
void complete_reference_rows(PictureCoder* coder, FrameContext* f, int row);
// The quarter-sample phases of padded rows [first, end) of the picture's luma
// planes, through the frame context's interpolation planes: the horizontal
// phases (and the intermediates the vertical pass reads), then the vertical
// ones, which read intermediate rows first - 3 .. end + 3.
void build_subpel_planes_horizontal(PictureCoder* coder, int first, int end, int stride, StorablePicture* picture);
void build_subpel_planes_vertical(PictureCoder* coder, int first, int end, int stride, StorablePicture* picture);

bool picture_is_reference(const FrameContext* f);
// References, and every picture under the coder's test switch: their final
// planes get the whole in-loop filtering.
bool picture_is_filtered(const PictureCoder* coder, const FrameContext* f);
bool slice_sao_on(const FrameContext* f);
// Hands the picture just coded on frame thread i to the reconstruction hook.
void report_reconstruction(EncoderContext* c, PictureSlot* s, int i);

}  // namespace zbhevc
