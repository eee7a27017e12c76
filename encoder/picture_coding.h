// Coding of one picture on its frame thread after its serial set-up, the
// wavefront row jobs, the cross-picture row waits, and the output thread
// that delivers access units strictly in coding order.
//
// The per-CTU work (CTU set-up, quadtree decision, entropy coding of a CTU,
// deblocking, SAO, quarter-sample planes, writer and context hand-over) is
// filled in by the analysis, bitstream and filter code at the marked steps;
// the events, counters and row progress that hold the pipeline together are
// complete here.
#pragma once

#include <cstdint>

namespace zbhevc {

struct EncoderContext;
struct EncoderConfig;
struct FrameContext;
struct PictureCoder;
struct PictureSlot;
struct PoolJob;
struct RateControl;
struct CuDecisionWorkspace;
struct IntraSearchContext;
struct InterSearchContext;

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

// Slice drivers.
void start_slice_wpp(PictureCoder* coder, FrameContext* f);
int32_t finish_slice(PictureCoder* coder);
int32_t code_slice(PictureCoder* coder, FrameContext* f, RateControl* rc);

// What a row's passes have already signalled, so that a failure can finish
// the rest of the row's part of the wavefront protocol.
struct RowDecisionProgress {
  int32_t next_ctu_to_signal = -1;  // CTU-done events set before this one
  bool handed_over = false;         // next row's row-start event set
};
struct RowEntropyProgress {
  bool handed_over = false;  // next row's row-entropy event set
};

void decide_ctu_row_step(PictureCoder* coder, CuDecisionWorkspace* w, IntraSearchContext* intra,
                         InterSearchContext* inter, RateControl* rc, int row, RowDecisionProgress* progress);
void entropy_code_row_step(PictureCoder* coder, int row, RateControl* rc, RowEntropyProgress* progress);
// Sets every event of row `row` that `progress` says is still owed.
void finish_row_decision_events(PictureCoder* coder, int row, RowDecisionProgress* progress);
void finish_row_entropy_events(PictureCoder* coder, int row, RowEntropyProgress* progress);

// Blocks until every reference of the picture has published the rows that
// CTU row `row`'s motion search may read.
void wait_reference_rows(PictureCoder* coder, FrameContext* f, int row);
// Wakes the frame threads whose pictures reference the picture in `f`.
void wake_referencing_frame_threads(PictureCoder* coder, FrameContext* f);
void wake_pictures_referencing(const EncoderConfig* k, const PictureSlot* slot, int self_index);
// Copies CTU row `row`'s final samples into the picture's bordered planes in
// row order and publishes the row progress.
void complete_reference_rows(PictureCoder* coder, FrameContext* f, int row);

bool picture_is_reference(const FrameContext* f);
bool slice_sao_on(const FrameContext* f);

}  // namespace zbhevc
