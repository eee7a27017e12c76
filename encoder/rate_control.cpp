/*
 * Turns a picture's pre-analysis cost into a qscale, a QP and a bit plan, then corrects its models
 * with the bits that picture really took. For each picture rate_control_start_frame runs first,
 * rate_control_update_row follows every coded CTU, and rate_control_end_frame closes the loop by
 * updating the totals and predictors the next estimate reads. Pictures overlap, so the shared
 * sums, predictors and buffer model change under the lock, while per-row values live in the
 * picture as relaxed atomics. QP and qscale are two scales for one quantity: factors on qscale are
 * offsets on QP.
 */
#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "encoder/encoder_config.h"
#include "encoder/picture_store.h"
#include "encoder/pre_analysis.h"

namespace zbhevc {

namespace {

int type_index(SliceType t) { return int(t); }

// The QP a B picture takes from its references, before the P/B offset: two
// I references average (plus the I/P offset), an I reference yields to the
// other, and two others weigh each by its own POC distance.
double b_reference_qp(const RateControl* rc, int32_t poc, const StorablePicture* a, const StorablePicture* b) {
  // Read once: the reference's ending replaces its picture QP meanwhile.
  const double qa = double(a->picture_qp.load(std::memory_order_relaxed));
  const double qb = double(b->picture_qp.load(std::memory_order_relaxed));
  const bool ia = a->slice_type == SliceType::kI, ib = b->slice_type == SliceType::kI;
  if (ia) return ib ? (qa + qb) * 0.5 + rc->ip_offset : qb;
  if (ib) return qa;
  const double da = std::abs(double(poc - a->poc)), db = std::abs(double(poc - b->poc));
  // Two references at the picture's own POC would otherwise give 0 / 0 and a NaN QP.
  if (da + db == 0.0) return (qa + qb) * 0.5;
  return (qa * da + qb * db) / (da + db);
}

}  // namespace

// Six QP steps double the qscale: QP 12 gives 0.85, QP 18 gives 1.7 and QP 24 gives 3.4.
double qp_to_qscale(double qp) { return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0); }
double qscale_to_qp(double qscale) { return 12.0 + 6.0 * std::log2(qscale / 0.85); }

void size_predictor_init(SizePredictor* p, double coefficient, double count, double decay) {
  p->coefficient = coefficient;
  p->count = count;
  p->decay = decay;
}

double size_predictor_predict(const SizePredictor* p, double qscale, double cost) {
  return cost * p->coefficient / (qscale * p->count);
}

void size_predictor_update(SizePredictor* p, double qscale, double cost, double bits) {
  if (cost < 100.0) return;
  p->coefficient = p->coefficient * p->decay + bits * qscale / cost;
  p->count = p->count * p->decay + 1.0;
}

RateControl::RateControl() = default;

RateControl::~RateControl() { rate_control_release_preanalysis(this); }

// Clearing the pointer lets both rate_control_init and the destructor call this, in any order. The
// delete needs the complete PreAnalysis type, which the header only forward-declares.
void rate_control_release_preanalysis(RateControl* rc) {
  delete rc->pre_analysis;
  rc->pre_analysis = nullptr;
}

void rate_control_init(RateControl* rc, int32_t ctu_count, const EncoderConfig* k) {
  const int32_t w = k->aligned_width, h = k->aligned_height;
  rc->width = w;
  rc->width_again = w;
  rc->height = h;
  rate_control_release_preanalysis(rc);
  rc->pre_analysis = new PreAnalysis(w, w, h, k->frame_thread_count, k->mv_cost_tables, k);

  rc->frames_coded = 0;
  rc->total_bits = 0;
  rc->frame_rate = double(k->frame_rate);
  rc->frame_threads = k->frame_thread_count;
  rc->bit_rate = double(k->bit_rate);
  rc->active = k->bit_rate > 0 ? 1 : 0;
  // The set-up below divides by the bit rate, so it must not run for a rate of zero. The
  // pre-analysis and the frame counters above are set either way.
  if (!rc->active) return;

  rc->rate_tolerance = 1.0f;
  rc->ctu_count = ctu_count;
  rc->decay = 1.0;
  rc->ctu_rows = k->ctu_rows;
  rc->ctu_columns = k->ctu_columns;
  rc->wanted_sum = rc->bit_rate / rc->frame_rate;
  // The complexity of an average picture at the start, in units of the
  // pre-analysis cost (one unit per 8x8 half-resolution block).
  const double blocks = std::ceil(double(h / 2) / 8.0) * std::ceil(double(w / 2) / 8.0);
  // wanted_sum / complexity_sum is the rate factor that divides the raw qscale, so a larger
  // starting value here gives the first pictures a higher QP.
  rc->complexity_sum = 0.01 * std::pow(700000.0, double(rc->qcompress)) * std::sqrt(blocks);
  rc->step_ratio = std::pow(2.0, double(rc->qp_step) / 6.0);
  rc->last_qscale = qp_to_qscale(26.0);
  rc->last_raw_qscale = 0.0;
  rc->short_term_complexity = rc->short_term_weight = 0.0;
  rc->cost_ratio = 0.0;
  for (int t = 0; t < kRateSliceTypes; ++t) {
    rc->last_qscale_per_type[t] = qp_to_qscale(24.0);
    size_predictor_init(&rc->frame_predictors[t], 2.0, 1.0, 0.5);
    size_predictor_init(&rc->row_predictors[t], 0.25, 1.0, 0.5);
    rc->frames_per_type[t] = 0;
  }
  size_predictor_init(&rc->b_predictor, 2.0, 1.0, 0.5);
  rc->b_bits = 0;
  rc->qscale_min = qp_to_qscale(double(rc->qp_min));
  rc->qscale_max = qp_to_qscale(double(rc->qp_max));
  // Dividing a qscale by 1.4 equals lowering the QP by about 2.91, and multiplying it by 1.3
  // equals raising the QP by about 2.27.
  rc->ip_offset = 6.0 * std::log2(double(rc->ip_factor));
  rc->pb_offset = 6.0 * std::log2(double(rc->pb_factor));
  rc->last_anchor_qp = 26;

  rc->buffer_rate = k->max_bit_rate > 0 ? k->max_bit_rate : k->bit_rate;
  // The running mean starts at 0.24 / 0.01 = QP 24, with so little weight that the first picture
  // nearly replaces it: a P picture at QP 30 moves it to about 29.9.
  rc->qp_average_sum = 0.24;
  rc->qp_average_weight = 0.01;
  rc->last_anchor_type = SliceType::kI;
  rc->buffer_on = 0;
  if (rc->buffer_rate > 0) {
    rc->buffer_rate_per_frame = double(rc->buffer_rate) / rc->frame_rate;
    rc->buffer_size = double(rc->buffer_rate);
    rc->buffer_fill = double(rc->initial_buffer_fill) * rc->buffer_size;
    // The decay drops below 1 only when frame rate times buffer rate over bit rate is under 1.5.
    // At 30 frames per second with equal rates the maximum picks 0, so the long-term sums forget
    // nothing.
    rc->decay =
        1.0 - (0.5 / rc->frame_rate) * std::max(0.0, 1.5 - rc->frame_rate * double(rc->buffer_rate) / rc->bit_rate);
    rc->buffer_on = 1;
  }
  rc->longest_b_run = k->longest_b_run;
  // Row QPs need cu_qp_delta, and a quantisation group of the whole CTU:
  // the CU decision predicts every CU's QP from the previous CTU, which is
  // the decoder's prediction only when no group starts inside a CTU (an
  // imported PPS may ask for smaller groups).
  rc->row_control = k->pps.cu_qp_delta_enabled_flag && k->pps.diff_cu_qp_delta_depth == 0 ? 1 : 0;
}

void rate_control_accumulate_qp(RateControl* rc, double qp, SliceType type) {
  rc->qp_average_weight = rc->qp_average_weight * 0.95 + 1.0;
  rc->qp_average_sum = rc->qp_average_sum * 0.95 + qp + (type == SliceType::kI ? rc->ip_offset : 0.0);
}

// With qcompress 0.6 the complexity is raised to the power 0.4, so costly pictures get a higher
// QP, but less than in proportion: 100000 becomes 100, and a rate factor of 25 makes that qscale
// 4. A non-finite result leaves the stored values untouched and repeats the last qscale.
double rate_control_base_qscale(RateControl* rc, double complexity, double rate_factor) {
  const double v = std::pow(complexity, 1.0 - double(rc->qcompress));
  if (!std::isfinite(v)) return rc->last_qscale;
  rc->last_raw_qscale = v;
  rc->last_qscale = v / rate_factor;
  return v / rate_factor;
}

double rate_control_estimate_qscale(RateControl* rc, StorablePicture* picture) {
  const double c = double(picture->preanalysis_cost);
  const int t = type_index(picture->slice_type);
  // Measured before this cost joins the running sums, so the ratio compares the picture with its
  // predecessors only. The buffer clip uses it to recognise a sudden jump in cost.
  rc->cost_ratio = rc->short_term_complexity == 0.0 ? 1.0 : c * rc->short_term_weight / rc->short_term_complexity;
  rc->short_term_complexity = rc->short_term_complexity * 0.5 + c / (25.0 / rc->frame_rate);
  rc->short_term_weight = rc->short_term_weight * 0.5 + 1.0;
  // Without a cost there is no complexity to work from, so the last qscale is kept and neither the
  // step limits nor the buffer clip apply.
  if (c == 0.0) {
    const double q = rc->last_qscale;
    rc->last_qscale_per_type[t] = q;
    picture->planned_bits = 0.0;
    return q;
  }
  double q = double(float(rate_control_base_qscale(rc, rc->short_term_complexity / rc->short_term_weight,
                                                   rc->wanted_sum / rc->complexity_sum)));
  // Bits spent beyond (or short of) what the time coded so far allows.
  double overflow = 1.0;
  // Only ended pictures are counted, less those that frame threads hold back. With 4 threads the
  // time stays at or below zero until the fourth picture ends, and overflow stays 1.
  const double seconds = double(rc->frames_coded - rc->frame_threads + 1) / rc->frame_rate;
  const double wanted = rc->bit_rate * seconds;
  if (wanted > 0.0) {
    // At 1000000 bits per second, 5000000 bits spent after 4 seconds are 1000000 too many. Divided
    // by 2 * 1000000 * sqrt(4), that gives an overflow of 1.25.
    overflow = 1.0 + (double(rc->total_bits) - wanted) /
                         (2.0 * double(rc->rate_tolerance) * rc->bit_rate * std::max(1.0, std::sqrt(seconds)));
    overflow = std::clamp(overflow, 0.5, 2.0);
    q *= overflow;
  }
  if (picture->slice_type == SliceType::kI && rc->last_anchor_type != SliceType::kI) {
    q = qp_to_qscale(rc->qp_average_sum / rc->qp_average_weight) / double(rc->ip_factor);
  } else if (rc->frames_coded > 0) {
    // Limits the change against the last picture of the same type. With qp_step 4 and a last QP of
    // 30 the range is 26 to 34, widened to 38 when clearly overspent or to 22 when clearly
    // underspent.
    const double p = rc->last_qscale_per_type[t], k = rc->step_ratio;
    double hi = p * k, lo = p / k;
    if (overflow > 1.1 && rc->frames_coded > 3)
      hi *= k;
    else if (overflow < 0.9)
      lo /= k;
    q = lo > q ? lo : std::min(q, hi);
  }
  q = rate_control_clip_qscale_vbv(rc, q, picture);
  rc->last_qscale_per_type[t] = q;
  // Until a picture has ended, the P entry follows the chosen qscale, so the first step limit for
  // P pictures starts from a real choice and not from the initial QP 24.
  if (rc->buffer_on && rc->frames_coded == 0) rc->last_qscale_per_type[type_index(SliceType::kP)] = q;
  rc->last_qscale = q;
  picture->planned_bits = size_predictor_predict(&rc->frame_predictors[t], q, c);
  return q;
}

// Raises the qscale where the predicted size threatens the buffer. The reductions inside only take
// back such raises, because the result is held at or above the incoming q0 before the final clamp
// to the QP range.
double rate_control_clip_qscale_vbv(RateControl* rc, double q, const StorablePicture* picture) {
  const double q0 = q;
  const SliceType type = picture->slice_type;
  const int t = type_index(type);
  const double c = double(picture->preanalysis_cost);
  const double fill = picture->buffer_fill;
  if (rc->buffer_on) {
    if (type == SliceType::kP || (type == SliceType::kI && rc->last_anchor_type == SliceType::kI)) {
      // A buffer 40% full gives 2 * 0.4 = 0.8, so the qscale grows by a quarter; the clamp limits
      // the growth to double.
      if (fill / rc->buffer_size < 0.5) q /= std::clamp(2.0 * fill / rc->buffer_size, 0.5, 1.0);
    }
    if (c > 0.0) {
      double b = size_predictor_predict(&rc->frame_predictors[t], q, c);
      // A picture that would take too much of the buffer at once.
      if (type == SliceType::kP && rc->cost_ratio < 1.5 && b > fill / 4.5) {
        // Predicted bits are inversely proportional to qscale, so b is scaled along with q. With a
        // fill of 900000 a P picture may take 200000; a prediction of 400000 gives g = 0.5 and
        // doubles q.
        const double g = std::clamp(fill / (4.5 * b), 0.2, 1.0);
        q /= g;
        b *= g;
      } else if (b > fill * 0.5) {
        const double g = std::clamp(fill / (2.0 * b), 0.2, 1.0);
        q /= g;
        b *= g;
      }
      if (b < 0.5 * rc->buffer_rate_per_frame) q *= 2.0 * b / rc->buffer_rate_per_frame;
      double q1 = std::max(q0, q);
      if (type == SliceType::kP) {
        // The B pictures that follow the P picture drain the buffer too.
        const double qb = double(rc->pb_factor) * q1;
        const double bb = size_predictor_predict(&rc->b_predictor, qb, c);
        const double n = rc->buffer_rate_per_frame >= bb ? double(rc->longest_b_run) : 0.0;
        // The bits that must be spent over this picture and its n B pictures to keep the buffer
        // from overflowing. With size 1000000, fill 980000, 40000 per frame and n = 2 that is
        // 100000; a predicted spend of 50000 then halves q1.
        const double room = fill - rc->buffer_size + (n + 1.0) * rc->buffer_rate_per_frame;
        if (room > n * bb + b) q1 *= std::max((n * bb + b) / room, b / (0.5 * rc->buffer_size));
      }
      q = std::max(q0, q1);
    }
  }
  return std::clamp(q, rc->qscale_min, rc->qscale_max);
}

void rate_control_start_frame(RateControl* rc, StorablePicture* picture, const StorablePicture* l0,
                              const StorablePicture* l1, int32_t frame_thread) {
  const SliceType type = picture->slice_type;
  double qp;
  if (type != SliceType::kB) {
    const StorablePicture* reference = type == SliceType::kP ? l0 : nullptr;
    // Runs before the lock is taken, so that the long analysis does not hold up other frame
    // threads. The row costs are needed only when the buffer model is on.
    picture->preanalysis_cost = preanalysis_frame_cost(rc->pre_analysis, picture, reference, rc->buffer_on != 0,
                                                       frame_thread, rc->last_anchor_qp);
    std::lock_guard<CriticalSection> guard(rc->lock);
    if (rc->buffer_on) picture->buffer_fill = rc->buffer_fill;
    const double q = rate_control_estimate_qscale(rc, picture);
    qp = qscale_to_qp(q);
    const double over = picture->planned_bits - rc->buffer_rate_per_frame;
    // The part of the plan above one frame's income leaves the buffer now, so that pictures
    // started before this one ends see it as spent. With a plan of 150000, an income of 100000 and
    // a fill of 800000, 50000 is reserved; an actual size of 140000 later brings the fill to
    // 760000.
    const double reserve = over < 0.0 ? 0.0 : std::min(rc->buffer_fill, over);
    picture->reserved_bits = reserve;
    rc->buffer_fill -= reserve;
  } else {
    // A single reference stands in for the missing one. With neither, the last qscale is used and
    // no bits are planned.
    const StorablePicture* a = l0 ? l0 : l1;
    const StorablePicture* b = l1 ? l1 : l0;
    std::lock_guard<CriticalSection> guard(rc->lock);
    qp = a ? b_reference_qp(rc, picture->poc, a, b) : qscale_to_qp(rc->last_qscale);
    qp += rc->pb_offset;
    picture->preanalysis_cost = 0;
    picture->planned_bits =
        b ? size_predictor_predict(&rc->b_predictor, qp_to_qscale(qp), double(b->preanalysis_cost)) : 0.0;
    picture->reserved_bits = 0.0;
  }
  picture->qp_sum = 0.0f;
  const int32_t frame_qp = std::clamp(int32_t(qp + 0.5), 0, 51);
  picture->frame_qp = frame_qp;
  picture->picture_qp.store(float(frame_qp), std::memory_order_relaxed);
  picture->next_row_qp.store(frame_qp, std::memory_order_relaxed);
  // Rows start with the frame QP, so a B picture that reads this picture's row QPs finds a usable
  // value in them from the start. Zero bits make an unstarted row add nothing to coded_rows_size.
  for (int32_t r = 0; r < picture->rate_rows; ++r) {
    picture->row_qp[r].store(frame_qp, std::memory_order_relaxed);
    picture->row_bits[r].store(0, std::memory_order_relaxed);
    picture->row_position[r].store(0, std::memory_order_relaxed);
  }
  // The earlier guards ended with their own branches, so the lock is not taken twice by this
  // thread.
  std::lock_guard<CriticalSection> guard(rc->lock);
  rate_control_accumulate_qp(rc, qp, type);
  if (type != SliceType::kB) {
    rc->last_anchor_type = type;
    rc->last_anchor_qp = frame_qp;
  }
}

int32_t rate_control_clip_ctu_qp(const RateControl* rc, int32_t previous_qp, const StorablePicture* picture) {
  // The cu_qp_delta range of 8-bit video around the predicted QP.
  const int32_t lo = std::max(rc->qp_min, previous_qp - 26);
  const int32_t hi = std::min(rc->qp_max, previous_qp + 25);
  const int32_t wanted = picture->next_row_qp.load(std::memory_order_relaxed);
  const int32_t r = wanted < lo ? lo : std::min(wanted, hi);
  // From a predicted QP of 30, a wanted 31 stays 30 while a wanted 32 is taken.
  return std::abs(r - previous_qp) == 1 ? previous_qp : r;
}

double coded_rows_size(const RateControl* rc, const StorablePicture* picture, int32_t row) {
  double bits = 0.0;
  for (int32_t r = 0; r <= row; ++r) {
    // The counted CTUs of a row are its columns 0..position.
    const double counted = double(picture->row_position[r].load(std::memory_order_relaxed)) + 1.0;
    // 5000 bits in the first 10 of 40 columns count as 20000.
    bits += double(picture->row_bits[r].load(std::memory_order_relaxed)) * double(rc->ctu_columns) / counted;
  }
  return bits;
}

double predict_row_size(const RateControl* rc, const StorablePicture* picture, int32_t row, int32_t qp) {
  return size_predictor_predict(&rc->row_predictors[type_index(picture->slice_type)], qp_to_qscale(double(qp)),
                                double(picture->row_cost[row].load(std::memory_order_relaxed)));
}

// Rows after `row` are predicted from their cost even if some of their CTUs are already coded.
double predict_rows_size(const RateControl* rc, const StorablePicture* picture, int32_t row, int32_t qp) {
  double bits = coded_rows_size(rc, picture, row);
  for (int32_t r = row + 1; r < rc->ctu_rows; ++r) bits += predict_row_size(rc, picture, r, qp);
  return bits;
}

void rate_control_update_row(RateControl* rc, int32_t x, int32_t y, int32_t bits, StorablePicture* picture,
                             const StorablePicture* l0, const StorablePicture* l1) {
  if (!rc->buffer_on || !rc->row_control) return;
  // The first CTU of a row discards whatever count was there before.
  const int32_t before = x == 0 ? 0 : picture->row_bits[y].load(std::memory_order_relaxed);
  picture->row_bits[y].store(before + bits, std::memory_order_relaxed);
  picture->row_position[y].store(x, std::memory_order_relaxed);
  if (x != rc->ctu_columns - 1) return;

  std::lock_guard<CriticalSection> guard(rc->lock);
  const int32_t g = picture->row_qp[y].load(std::memory_order_relaxed);
  // Done before the early returns below, so every finished row enters the mean that
  // rate_control_end_frame takes as the picture QP.
  picture->qp_sum += float(rc->ctu_columns * g);
  const bool last_row = y == rc->ctu_rows - 1;
  if (picture->slice_type == SliceType::kB) {
    if (last_row) return;
    const StorablePicture* a = l0 ? l0 : l1;
    const StorablePicture* b = l1 ? l1 : l0;
    if (!a) return;
    // Row y + 1 exists because the last row has returned above. With a B offset of 2.27, cut to 2,
    // and reference rows at 30 and 33, the next row gets at least QP 35.
    const int32_t ref =
        std::max(a->row_qp[y + 1].load(std::memory_order_relaxed), b->row_qp[y + 1].load(std::memory_order_relaxed));
    picture->next_row_qp.store(std::min(51, std::max(picture->frame_qp, int32_t(rc->pb_offset) + ref)),
                               std::memory_order_relaxed);
    return;
  }
  const int t = type_index(picture->slice_type);
  int32_t next = picture->next_row_qp.load(std::memory_order_relaxed);
  // Predicted before the predictor learns from this row, so the overshoot test below compares with
  // what was expected.
  const double d = predict_row_size(rc, picture, y, next);
  size_predictor_update(&rc->row_predictors[t], qp_to_qscale(double(g)),
                        double(picture->row_cost[y].load(std::memory_order_relaxed)),
                        double(picture->row_bits[y].load(std::memory_order_relaxed)));
  // Until a picture of this type has ended, the plan rests on untrained predictor values and is no
  // basis for moving the QP.
  if (last_row || rc->frames_per_type[t] <= 0) return;
  const int32_t hi = std::min(rc->qp_max, g + rc->qp_step);
  int32_t lo = std::max(rc->qp_min, g - rc->qp_step);
  const double plan = picture->planned_bits, fill = picture->buffer_fill;
  // Too little of the plan spent yet to judge the rest by.
  if (0.05 * plan > coded_rows_size(rc, picture, y)) return;
  if (double(picture->row_bits[y].load(std::memory_order_relaxed)) > std::max(d, 1.0) * 500.0)
    next = std::min(next + 10, hi);
  double total = predict_rows_size(rc, picture, y, next);
  const double spare = double(float(fill - plan));
  lo = std::max(lo, picture->frame_qp);
  // With size 1000000, fill 600000 and plan 200000, spare is 400000: the QP rises until the total
  // is at most 280000 and at least 200000 stays in the buffer. The second loop may go past the
  // step limit, up to qp_max, when under 0.5% of the buffer would be left.
  while (next < hi && (total > (1.0 + spare / rc->buffer_size) * plan || fill - total < 0.5 * spare))
    total = predict_rows_size(rc, picture, y, ++next);
  while (next < rc->qp_max && fill - total < 0.005 * rc->buffer_size) total = predict_rows_size(rc, picture, y, ++next);
  const int32_t first_row_qp = picture->row_qp[0].load(std::memory_order_relaxed);
  // Lowers the QP when the total stays under 80% of the plan or is too small to keep the buffer
  // from overflowing, but not below the frame QP or the first row's QP.
  while (next > lo && next > first_row_qp &&
         ((0.8 * plan > total && next <= g) || 1.1 * (fill - rc->buffer_size + rc->buffer_rate_per_frame) > total))
    total = predict_rows_size(rc, picture, y, --next);
  picture->next_row_qp.store(next, std::memory_order_relaxed);
}

void rate_control_end_frame(RateControl* rc, StorablePicture* picture, const StorablePicture* l1, int64_t bits) {
  const SliceType type = picture->slice_type;
  const int t = type_index(type);
  // Rows counted only when the row control ran; otherwise the frame QP holds.
  if (rc->row_control && rc->buffer_on && rc->ctu_count > 0)
    picture->picture_qp.store(picture->qp_sum / float(rc->ctu_count), std::memory_order_relaxed);
  const double qscale = qp_to_qscale(double(picture->picture_qp.load(std::memory_order_relaxed)));
  std::lock_guard<CriticalSection> guard(rc->lock);
  rc->frames_coded += 1;
  rc->total_bits += uint64_t(bits) + 40;
  // The raw qscale stays 0 until a picture with a nonzero cost has been
  // estimated: until then no complexity can be attributed to the bits.
  const double raw = rc->last_raw_qscale * (type == SliceType::kB ? std::abs(double(rc->pb_factor)) : 1.0);
  // Dividing by the raw qscale turns the bits into rate-factor units: 100000 bits at qscale 4 and
  // raw 100 add 4000, and a wanted 100000 over 4000 gives back the factor 25 that was in use.
  const double added = raw > 0.0 ? qscale * double(bits) / raw : 0.0;
  rc->complexity_sum = (rc->complexity_sum + added) * rc->decay;
  rc->wanted_sum = rc->decay * (rc->bit_rate / rc->frame_rate + rc->wanted_sum);
  rc->frames_per_type[t] += 1;
  if (type == SliceType::kB) {
    // At least 1, since it is used as a divisor. B sizes are learnt as the mean of a whole run
    // against the L1 picture's cost; without an L1 picture the cost of 0 teaches nothing.
    const int32_t run = std::max(1, rc->longest_b_run);
    rc->b_bits += int32_t(bits);
    if (rc->frames_per_type[t] % run == 0) {
      size_predictor_update(&rc->b_predictor, qscale, l1 ? double(l1->preanalysis_cost) : 0.0,
                            double(rc->b_bits) / double(run));
      rc->b_bits = 0;
      rc->b_predictor.coefficient = std::min(rc->b_predictor.coefficient, 10.0);
    }
  }
  // B pictures have a cost of 0 and so leave the frame predictors alone.
  if (picture->preanalysis_cost >= rc->ctu_count && picture->preanalysis_cost > 0)
    size_predictor_update(&rc->frame_predictors[t], qscale, double(picture->preanalysis_cost), double(bits));
  // Returns the reservation, then charges the real size and adds one frame's income.
  rc->buffer_fill = std::clamp(picture->reserved_bits - double(bits) + rc->buffer_rate_per_frame + rc->buffer_fill, 0.0,
                               rc->buffer_size);
}

}  // namespace zbhevc
