// Per-frame-thread picture coding state (FrameContext with its slice part,
// SliceState) and the per-frame-thread coder through which the slice and
// CTU-row drivers work on it (PictureCoder).
//
// Frame thread i always uses frame context i, so a record is reused for every
// picture its thread codes; nothing is cleared between pictures except what
// each stage rewrites. During wavefront coding the pool workers running the
// picture's row jobs share the record, each in its own row: everything they
// write is indexed by CTU row or CTU, and the rows-done counter is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "analysis/ctu_decision.h"
#include "analysis/inter_slice_references.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/nal_unit_writer.h"
#include "common/platform.h"
#include "encoder/interpolation_strip.h"
#include "filters/deblocking.h"

namespace zbhevc {

struct EncoderConfig;
struct PictureSlot;
struct StorablePicture;
// Records of the bitstream, analysis and filter code; the frame context holds
// them by pointer and their owners allocate them (see encoder_open.h).
struct RbspWriter;
struct NalUnitWriter;
struct CtuSyntaxRecord;
struct ShortTermRefPicSet;
struct SaoContext;
struct QuarterPlanePool;

inline constexpr int kMaxRefListEntries = 33;

// Byte positions of FrameContext::slice_flags.
enum SliceFlag : int {
  kSliceFlagMaxNumMergeCand = 0,
  kSliceFlagDeblockingOverride = 1,
  kSliceFlagDeblockingDisabled = 2,
  kSliceFlagSaoLuma = 3,
  kSliceFlagSaoChroma = 4,
  kSliceFlagBetaOffset = 5,
  kSliceFlagTcOffset = 6,
  kSliceFlagLoopFilterAcrossSlices = 7,
};

// The slice part of a frame context: what the slice header writer, the CABAC
// set-up, the CTU syntax writer, the search contexts and the in-loop filters
// receive by pointer.
struct SliceState {
  int32_t picture_counter = 0;  // pictures coded with this record
  int32_t slice_end = 0;        // CTU address after the slice's last CTU
  SliceType slice_type = SliceType::kP;
  int32_t slice_qp = 0;                               // SliceQpY, the picture's frame QP
  int32_t width = 0;                                  // W (64-aligned)
  int32_t luma_stride = 0;                            // W + 160
  int32_t chroma_width = 0;                           // W / 2
  int32_t height = 0;                                 // H (64-aligned)
  uint8_t slice_flags[8] = {5, 0, 0, 0, 0, 0, 0, 0};  // indexed by SliceFlag
  int32_t poc = 0;
  int32_t cb_qp_offset = 0;
  int32_t cr_qp_offset = 0;
  CabacWriter* row_writers = nullptr;           // R substream writers
  CabacWriter* row_estimator_states = nullptr;  // R decision-time states
  RbspWriter* slice_header_writer = nullptr;    // over slice_header_buffer
  RbspWriter* substreams = nullptr;             // over substream_buffers
  NalUnitType nal_unit_type = kNalIdrWRadl;
  int32_t width_in_4x4 = 0;
  int32_t ctu_rows = 0;     // R
  int32_t ctu_columns = 0;  // K
  int32_t ctu_count = 0;    // T
  uint8_t short_term_ref_pic_set_sps_flag = 0;
  uint8_t short_term_ref_pic_set_idx = 0;
  CtuSyntaxRecord* ctu_syntax = nullptr;  // T records
};

struct FrameContext {
  int32_t index = 0;            // frame-thread number 0..15
  int32_t slice_first_ctu = 0;  // slices start at the first CTU of a CTU row
  int32_t slice_index = 0;
  int32_t active_refs_l0 = 0;
  int32_t active_refs_l1 = 0;
  // What the CTU syntax reads from the parameter sets and the slice; filled
  // at every slice start, pointed at by every row writer and estimator state.
  CtuWriteParams write_params = {};
  // What the CTU decision needs of the slice; filled at every slice start,
  // pointed at by every CTU's decision task.
  CtuDecisionSettings decision_settings;
  InterSliceReferences inter_references;  // what decision_settings points at in P and B slices

  SliceState slice;

  // Plane set 1: reconstruction before the in-loop filters; 2: final
  // (filtered) samples; 3: deblocked samples, only with SAO on. Luma is a
  // row table of H rows of W bytes, chroma [2][H/2][W/2].
  uint8_t** recon_luma = nullptr;
  uint8_t*** recon_chroma = nullptr;
  uint8_t** final_luma = nullptr;
  uint8_t*** final_chroma = nullptr;
  uint8_t** deblocked_luma = nullptr;
  uint8_t*** deblocked_chroma = nullptr;

  // Into the input copy of the picture being coded.
  const uint8_t* input_luma = nullptr;
  const uint8_t* input_cb = nullptr;
  const uint8_t* input_cr = nullptr;

  // The picture being coded: set at set-up, cleared once it is coded. Other
  // frame threads read it (and its links) to wake this one.
  std::atomic<PictureSlot*> slot{nullptr};
  StorablePicture* picture = nullptr;
  NalUnitWriter* nal_writer = nullptr;  // owned
  // Set by other frame threads when a picture this one references has
  // published more rows; created signalled.
  std::unique_ptr<AutoResetEvent> reference_progress;

  StorablePicture* l0[kMaxRefListEntries] = {};
  StorablePicture* l1[kMaxRefListEntries] = {};
  int32_t l0_count = 0;
  int32_t l1_count = 0;
  int32_t idr = 0;
  double lambda_scale = 0.0;
  uint8_t first_nal = 1;                                // the next NAL unit is the access unit's first
  ShortTermRefPicSet* reference_picture_set = nullptr;  // the slice's own set

  // Full-sample and horizontal quarter-sample intermediates of reference
  // completion (and of the pre-analysis), one row band at a time; they carry
  // the rows the next band's vertical pass reads.
  InterpolationStrip interpolation_planes;
  int16_t** luma_coefficients = nullptr;     // [T][N * N]
  int16_t*** chroma_coefficients = nullptr;  // [T][2][(N/2) * (N/2)]
  int32_t* substream_sizes = nullptr;        // R

  // Byte stores: the slice header's (slice_header_capacity(R) bytes), and
  // the substreams' (R with wavefront processing, else one), which the CABAC
  // writers grow when a CTU row needs more than the initial capacity.
  uint8_t* slice_header_buffer = nullptr;
  CabacByteBuffer* substream_storage = nullptr;
  int32_t substream_count = 0;
  int32_t substream_capacity = 0;  // initial bytes of each substream store
  // Per CTU row: set once the row's SAO parameters are decided, so that a
  // row whose parameters had to be decided before it was entropy-coded is
  // filtered with exactly those (tile-row slices with SAO).
  uint8_t* sao_decided = nullptr;

  // CTU rows whose entropy pass has finished; the frame thread polls it.
  std::atomic<int32_t> rows_done{0};
  // Per CTU row: the row's job is queued by whoever opens the gate's last
  // count, the frame thread (the references have the rows the job's motion
  // search reads) or the row above (its contexts are handed over).
  std::atomic<int32_t>* row_start_gates = nullptr;  // R
  AutoResetEvent* ctu_done_events = nullptr;        // T
  AutoResetEvent* row_entropy_events = nullptr;     // R
};

struct PictureCoder {
  const EncoderConfig* config = nullptr;
  FrameContext* frame = nullptr;
  SliceState* slice = nullptr;
  StorablePicture* picture = nullptr;
  int32_t slice_index = 0;
  // Owned; the deblocking context is configured and the SAO context bound
  // at every slice, from the records below.
  DeblockingContext* deblocking = nullptr;
  SaoContext* sao = nullptr;
  DeblockingSettings deblocking_settings;
  DeblockingSlice deblocking_slice;
  // Test switch: filter non-reference pictures as well, so that the
  // reconstruction hook gives every picture as a decoder outputs it.
  bool filter_every_picture = false;
  // The reconstruction hook reads the whole reconstruction or final planes
  // once the picture is coded; without it their rows give their pages back
  // as soon as the pipeline has passed them (set at Open).
  bool keep_whole_picture = false;
  // Test seam (PipelineSeams::row_qp, copied at Open): replaces the QP that
  // rate control chose for a CTU row.
  int (*row_qp_seam)(void* user, int32_t poc, int32_t row, int32_t qp) = nullptr;
  void* row_qp_seam_user = nullptr;
  // The CTU decision of this coder's pictures and the frame thread's own
  // scratch for slices coded without wavefront processing.
  CtuDecider decide_ctu = nullptr;
  CtuWorkerScratch frame_scratch;
  // Where a reference takes its quarter-sample planes (the picture
  // manager's pool), set at Open.
  QuarterPlanePool* quarter_planes = nullptr;

  explicit PictureCoder(const EncoderConfig* c);
  ~PictureCoder();
  PictureCoder(const PictureCoder&) = delete;
  PictureCoder& operator=(const PictureCoder&) = delete;
};

}  // namespace zbhevc
