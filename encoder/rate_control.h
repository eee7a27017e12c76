// One-pass rate control: the QP of every picture and of every CTU row, so
// that the stream follows the average bit rate while a buffer model sized by
// the maximum bit rate (one second of it) neither empties nor overflows. The
// complexity of an I or P picture comes from the half-resolution
// pre-analysis, sizes from predictors that learn from the bits produced, and
// a B picture's QP from its two references.
#pragma once

#include <cstdint>

#include "bitstream/slice_type.h"
#include "common/platform.h"

namespace zbhevc {

struct EncoderConfig;
struct PreAnalysis;
struct StorablePicture;

// qscale(QP) = 0.85 * 2^((QP - 12) / 6) and its inverse, in double precision.
double qp_to_qscale(double qp);
double qscale_to_qp(double qscale);

// Bits = cost * coefficient / (qscale * count), learnt with a decay.
struct SizePredictor {
  double coefficient = 0.0;
  double count = 0.0;
  double decay = 0.0;
};
void size_predictor_init(SizePredictor* p, double coefficient, double count, double decay);
double size_predictor_predict(const SizePredictor* p, double qscale, double cost);
// Learns nothing from a cost below 100.
void size_predictor_update(SizePredictor* p, double qscale, double cost, double bits);

inline constexpr int kRateSliceTypes = 6;  // indexed by slice type (0 B, 1 P, 2 I)

struct RateControl {
  uint8_t active = 0;                   // bit rate above 0
  PreAnalysis* pre_analysis = nullptr;  // owned
  int32_t width = 0, width_again = 0, height = 0;
  int32_t frames_coded = 0;
  uint64_t total_bits = 0;
  int32_t qp_min = 10, qp_max = 51, qp_step = 4;
  float rate_tolerance = 1.0f;
  int32_t buffer_rate = 0;  // bits per second
  float initial_buffer_fill = 0.8f;
  float qcompress = 0.6f;
  float ip_factor = 1.4f, pb_factor = 1.3f;
  double frame_rate = 0.0, bit_rate = 0.0;
  int32_t frame_threads = 0;
  int32_t ctu_count = 0, ctu_rows = 0, ctu_columns = 0;
  double complexity_sum = 0.0;
  double wanted_sum = 0.0;
  double decay = 1.0;
  double short_term_complexity = 0.0, short_term_weight = 0.0;
  double cost_ratio = 0.0;
  double last_qscale = 0.0;
  double last_raw_qscale = 0.0;
  double last_qscale_per_type[kRateSliceTypes] = {};
  SizePredictor frame_predictors[kRateSliceTypes];
  SizePredictor row_predictors[kRateSliceTypes];
  SizePredictor b_predictor;
  double qscale_min = 0.0, qscale_max = 0.0;
  double step_ratio = 0.0;
  double ip_offset = 0.0, pb_offset = 0.0;
  uint8_t buffer_on = 0;
  double buffer_size = 0.0;
  double buffer_fill = 0.0;
  double buffer_rate_per_frame = 0.0;
  SliceType last_anchor_type = SliceType::kI;
  int32_t longest_b_run = 0;
  int32_t frames_per_type[kRateSliceTypes] = {};
  int32_t b_bits = 0;
  double qp_average_sum = 0.24, qp_average_weight = 0.01;
  uint8_t row_control = 1;  // the PPS carries cu_qp_delta, one quantisation group per CTU
  // Frame QP of the last I or P picture started: the QP of the pre-analysis
  // motion search, which runs before its own picture's frame QP exists.
  int32_t last_anchor_qp = 26;
  // Guards the sums, the predictors, the counts and the buffer model.
  CriticalSection lock;

  RateControl();
  ~RateControl();
  RateControl(const RateControl&) = delete;
  RateControl& operator=(const RateControl&) = delete;
};

// At every Open, also when rate control stays inactive; replaces the
// pre-analysis (one context per frame thread).
void rate_control_init(RateControl* rc, int32_t ctu_count, const EncoderConfig* config);
void rate_control_release_preanalysis(RateControl* rc);

// Chooses the picture's frame QP (and with it picture QP and next-row QP);
// called in coding order by the serial set-up. The references are the first
// entries of the lists (null where absent).
void rate_control_start_frame(RateControl* rc, StorablePicture* picture, const StorablePicture* l0,
                              const StorablePicture* l1, int32_t frame_thread);
double rate_control_estimate_qscale(RateControl* rc, StorablePicture* picture);
double rate_control_base_qscale(RateControl* rc, double complexity, double rate_factor);
double rate_control_clip_qscale_vbv(RateControl* rc, double qscale, const StorablePicture* picture);
void rate_control_accumulate_qp(RateControl* rc, double qp, SliceType type);

// QP of a CTU row's first CTU, from the QP predicted for it: the picture's
// next-row QP within the cu_qp_delta range around it, except that a change
// of exactly one is not worth its bits.
int32_t rate_control_clip_ctu_qp(const RateControl* rc, int32_t previous_qp, const StorablePicture* picture);
// After every entropy-coded CTU: counts its bits, and at a row's end moves
// the next-row QP to keep the picture's plan and the buffer.
void rate_control_update_row(RateControl* rc, int32_t column, int32_t row, int32_t bits, StorablePicture* picture,
                             const StorablePicture* l0, const StorablePicture* l1);
double predict_row_size(const RateControl* rc, const StorablePicture* picture, int32_t row, int32_t qp);
double predict_rows_size(const RateControl* rc, const StorablePicture* picture, int32_t row, int32_t qp);
// Bits of rows 0..row, each unfinished row extrapolated to the full width.
double coded_rows_size(const RateControl* rc, const StorablePicture* picture, int32_t row);

// After the picture's slices are written; `bits` is its coded size.
void rate_control_end_frame(RateControl* rc, StorablePicture* picture, const StorablePicture* l1, int64_t bits);

}  // namespace zbhevc
