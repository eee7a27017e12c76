// The CTU-row passes: the decision pass of a row in wavefront order, the
// entropy pass one row behind it, the per-CTU set-up and syntax writing they
// share with the slice loop without wavefront processing, and the row
// stages after the decision (copy into the filtered planes, SAO, reference
// completion).
#pragma once

#include <cstdint>

#include "analysis/ctu_decision.h"

namespace zbhevc {

struct FrameContext;
struct PictureCoder;
struct RateControl;

// What a row's passes have already signalled, so that a failure can finish
// the rest of the row's part of the wavefront protocol.
struct RowDecisionProgress {
  int32_t next_ctu_to_signal = -1;  // CTU-done events set before this one
  bool handed_over = false;         // next row's start gate passed
  // Queues the job of `row` once its start gate opens.
  void (*start_row)(void* user, int row) = nullptr;
  void* start_row_user = nullptr;
};
struct RowEntropyProgress {
  bool handed_over = false;  // next row's row-entropy event set
};

// Raised by a pass that must not go on because its picture has failed.
struct RowAbandoned {};

// qPY_PREV and the current QP of a decision pass (per worker with wavefront
// processing, per slice without).
struct DecisionQpState {
  int32_t qp_y_prev = 0;
  int32_t current_qp = 0;
};

void decide_ctu_row_step(PictureCoder* coder, CtuWorkerScratch* scratch, RateControl* rc, int row,
                         RowDecisionProgress* progress);
void entropy_code_row_step(PictureCoder* coder, int row, RateControl* rc, RowEntropyProgress* progress);
// A row's start gate takes two counts before the row's job may be queued:
// the frame thread's (reference rows ready) and the row above's (contexts
// handed over; row 0 has none). `arm_row_start_gates` gives every row but
// the first its two counts for a new picture; `pass_row_start_gate` takes
// one and is true for the caller that takes the last, which queues the job.
void arm_row_start_gates(FrameContext* f);
bool pass_row_start_gate(FrameContext* f, int row);
// Sets every event of row `row` that `progress` says is still owed.
void finish_row_decision_events(PictureCoder* coder, int row, RowDecisionProgress* progress);
void finish_row_entropy_events(PictureCoder* coder, int row, RowEntropyProgress* progress);

void compute_ctu_availability(PictureCoder* coder, int32_t address, CtuDecisionTask* task);
// With active rate control (and cu_qp_delta in the PPS) a row's first CTU
// takes the row QP; otherwise every CTU the slice QP.
void setup_ctu(PictureCoder* coder, int32_t address, CtuDecisionTask* task, DecisionQpState* qp,
               RateControl* rc = nullptr);
// setup_ctu, then the coder's decision.
void decide_ctu(PictureCoder* coder, int32_t address, CtuWorkerScratch* scratch, DecisionQpState* qp, RateControl* rc);
// Writes CTU `address` with the writer of its row; returns its bits, which
// active rate control also counts.
int32_t write_ctu_syntax(PictureCoder* coder, int32_t address, RateControl* rc);
// Entropy-codes every CTU of `row` (the row must lie in the slice). With
// wavefront processing the row's writer starts its own substream and hands
// its contexts to the next row after its second CTU (its only one in a
// picture one CTU wide); without, it continues the row above's writer.
void entropy_code_ctus(PictureCoder* coder, int row, RowEntropyProgress* progress, RateControl* rc);

// Row stages after the decision. They run for rows of pictures that are
// filtered or coded with SAO (row_is_filtered). The deblocked row goes into
// the deblocked planes with SAO on, else into the final planes; SAO then
// writes the final planes from the deblocked ones.
bool row_is_filtered(const PictureCoder* coder, const FrameContext* f);
void copy_and_deblock_ctu_row(PictureCoder* coder, FrameContext* f, int row);
void decide_sao_row(PictureCoder* coder, FrameContext* f, int row);
// A row coded before the deblocking that its SAO decision would read: every
// CTU keeps SAO off, so that what is coded is what is applied.
void leave_sao_off_row(PictureCoder* coder, FrameContext* f, int row);
void apply_sao_to_rows(PictureCoder* coder, FrameContext* f, int row);
// Around the deblocking of a slice's first row when loop filtering crosses
// slice boundaries: the row-above units of the row's records take the real
// neighbours (QP; prediction mode and cbf_luma unless the slice is I), and
// afterwards go back to what an unavailable row above leaves.
void copy_row_top_neighbours(PictureCoder* coder, int32_t first_ctu);
void reset_row_top_flags(PictureCoder* coder, int32_t first_ctu);
// SAO (when on) and reference completion (for references) of a row whose
// row below has been deblocked.
void finish_row_in_loop(PictureCoder* coder, FrameContext* f, int row);

}  // namespace zbhevc
