// The SAO decision of a CTU row: statistics, offsets, type and merge choice.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bitstream/ctu_syntax_record.h"
#include "filters/sao.h"
#include "kernels/qp_lambda.h"
#include "kernels/sao_kernels.h"

namespace zbhevc {

namespace {

// Class index of band offset in the statistics arrays, right after the edge classes 0 to 3, so one
// loop up to and including it tries every type.
constexpr int kBandClass = 4;

// s / n rounded half away from zero, clipped to -5..5.
int rounded_mean(int64_t n, int64_t s) {
  // Adding n before dividing by 2n rounds to nearest, and negating twice keeps both signs
  // symmetric: s = 5, n = 2 gives 12 / 4 = 3, and s = -5 gives -3. n must not be zero, so callers
  // skip empty categories and bands.
  const int64_t m = s >= 0 ? (2 * s + n) / (2 * n) : -((-2 * s + n) / (2 * n));
  return int(std::clamp<int64_t>(m, -5, 5));
}

// Counts and sums of one component over the region [x0, x0 + w) x
// [y0, y0 + h) of a plane of the given picture size.
void collect_stats(SaoContext* s, int c, uint8_t* const* deblocked, const uint8_t* source, int stride, int x0, int y0,
                   int w, int h, int pic_w, int pic_h) {
  const SaoKernels& k = sao_kernels();
  int32_t(*counts)[33] = s->counts[c];
  int32_t(*sums)[33] = s->sums[c];
  // The + 1 puts band b at index b + 1. Bands need no neighbours, so the whole region counts.
  k.band_stats(deblocked, source, stride, x0, x0 + w, y0, y0 + h, counts[kBandClass] + 1, sums[kBandClass] + 1);
  // Samples whose neighbour along the class would lie outside the picture
  // are left out.
  const int xs = std::max(x0, 1), xe = std::min(x0 + w, pic_w - 1);
  const int ys = std::max(y0, 1), ye = std::min(y0 + h, pic_h - 1);
  // Class 0 trims only columns, class 1 only rows and the two diagonals both. sao_edge_region
  // trims the same way, so the estimate covers the samples the filter will change.
  k.edge_stats[0](deblocked, source, stride, xs, xe, y0, y0 + h, counts[0], sums[0]);
  k.edge_stats[1](deblocked, source, stride, x0, x0 + w, ys, ye, counts[1], sums[1]);
  k.edge_stats[2](deblocked, source, stride, xs, xe, ys, ye, counts[2], sums[2]);
  k.edge_stats[3](deblocked, source, stride, xs, xe, ys, ye, counts[3], sums[3]);
}

// Tries each offset from the start towards zero and keeps the cheapest by d + lambda * bins. With
// sum 6, count 3, start 2 and no extra bins, lambda 2 gives -12 + 6 = -6 for 2 and -9 + 4 = -5 for
// 1, so 2 stays; lambda 4 gives 0 and -1, so 1 wins.
int rdo_offset(int64_t sum, int offset, int64_t count, double lambda, int extra_bins, double* distortion,
               double* cost) {
  *distortion = 0.0;
  *cost = lambda;
  if (offset == 0) return 0;
  const int step = offset > 0 ? -1 : 1;
  int best = 0;
  double best_cost = 0.0, best_distortion = 0.0;
  bool first = true;
  for (int o = offset; o != 0; o += step) {
    const int magnitude = std::abs(o);
    const int bins = (magnitude == 4 ? 4 : magnitude + 1) + extra_bins;
    // Change in squared error when o is added to count samples whose source-minus-deblocked
    // differences total sum; negative means an improvement.
    const double d = double(count) * o * o - 2.0 * o * double(sum);
    const double j = d + lambda * bins;
    if (first || j < best_cost) {
      best = o;
      best_cost = j;
      best_distortion = d;
      first = false;
    }
  }
  // Zero costs one bin and wins only when strictly cheaper; the outputs then keep the values
  // preset at the top.
  if (lambda < best_cost) return 0;
  *distortion = best_distortion;
  *cost = best_cost;
  return best;
}

// Sum over the offsets o_k of o_k * (n_k * o_k - 2 * s_k) for component c.
double parameter_distortion(const SaoContext* s, const SaoCtuParams* p, int c) {
  // Cb and Cr share one type and one edge class, stored at index 1, but have their own offsets and
  // statistics.
  const int type = p->type_idx[c == 2 ? 1 : c];
  double d = 0.0;
  if (type == 2) {
    const int k = p->eo_class[c == 2 ? 1 : c];
    const int signed_offsets[4] = {p->offset_abs[c][0], p->offset_abs[c][1], -p->offset_abs[c][2],
                                   -p->offset_abs[c][3]};
    for (int i = 0; i < 4; ++i) {
      const double o = signed_offsets[i];
      d += o * (double(s->counts[c][k][i + 1]) * o - 2.0 * double(s->sums[c][k][i + 1]));
    }
  } else if (type == 1) {
    for (int i = 0; i < 4; ++i) {
      const double o = p->band_sign[c][i] ? -p->offset_abs[c][i] : p->offset_abs[c][i];
      // The mask wraps the band and the + 1 matches the shift made in collect_stats: position 30
      // reads indices 31, 32, 1 and 2.
      const int band = ((p->band_position[c] + i) & 31) + 1;
      d += o * (double(s->counts[c][kBandClass][band]) * o - 2.0 * double(s->sums[c][kBandClass][band]));
    }
  }
  return d;
}

// The estimator counts in 1/32768 bit; the decisions compare differences of these truncated
// values.
uint64_t whole_bits(const CabacEstimator* e) { return e->estimated_bits >> 15; }

}  // namespace

void init_sao_context(SaoContext* s) {
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  // The memset also wipes the binding, so it is assigned again to bring back its non-zero
  // defaults, such as lambda_scale 1.0.
  s->binding = SaoBinding{};
  s->binding.luma_on = s->binding.chroma_on = 1;
  s->ctu_size = 64;
  s->chroma_ctu_size = 32;
}

void bind_sao_context(SaoContext* s, const SaoBinding* binding) {
  s->binding = *binding;
  s->ctu_size = binding->ctu_size;
  s->chroma_ctu_size = binding->ctu_size / 2;
}

void set_sao_lambdas(SaoContext* s, int qp) {
  // The clamp keeps qp inside both tables. The binding must be set before this call because its
  // lambda_scale is read here.
  qp = std::clamp(qp, 0, 51);
  s->luma_lambda = s->binding.lambda_scale * lambda_by_qp[qp];
  s->chroma_lambda = s->binding.lambda_scale * lambda_by_qp[chroma_qp_table[qp]];
}

void begin_sao_row(SaoContext* s, int32_t first_ctu) {
  const SaoBinding& b = s->binding;
  s->estimator = &b.row_estimators[first_ctu / b.ctu_columns];
  // Only the bit count is saved. end_sao_row puts it back, so the trial bits do not stay in the
  // row's total, while the estimator's other state remains as the SAO decisions left it.
  s->saved_bits = s->estimator->estimated_bits;
  s->estimator->estimated_bits &= 32768;
  // The QP of the first unit of the row's first CTU sets the lambdas for the entire row.
  set_sao_lambdas(s, b.ctu_syntax[first_ctu].qp[padded_index_xy(0, 0)]);
}

void end_sao_row(SaoContext* s, int32_t) { s->estimator->estimated_bits = s->saved_bits; }

void collect_sao_luma_stats(SaoContext* s, int x, int y) {
  const SaoBinding& b = s->binding;
  const int w = std::min(s->ctu_size, b.width - x), h = std::min(s->ctu_size, b.height - y);
  collect_stats(s, 0, b.deblocked_luma, b.source[0], b.source_stride, x, y, w, h, b.width, b.height);
}

void collect_sao_chroma_stats(SaoContext* s, int x, int y) {
  const SaoBinding& b = s->binding;
  const int cw = b.width / 2, ch = b.height / 2;
  const int w = std::min(s->chroma_ctu_size, cw - x), h = std::min(s->chroma_ctu_size, ch - y);
  for (int c = 0; c < 2; ++c)
    collect_stats(s, c + 1, b.deblocked_chroma[c], b.source[c + 1], b.source_stride / 2, x, y, w, h, cw, ch);
}

int rdo_sao_edge_offset(const SaoContext*, int64_t sum, int offset, int64_t count, double lambda, double* distortion,
                        double* cost) {
  return rdo_offset(sum, offset, count, lambda, 0, distortion, cost);
}

int rdo_sao_band_offset(const SaoContext*, int64_t sum, int offset, int64_t count, double lambda, double* distortion,
                        double* cost) {
  return rdo_offset(sum, offset, count, lambda, 1, distortion, cost);
}

// Fills the parameters for one class and returns only the distortion change; the caller prices the
// syntax. Statistics of the current CTU must already be collected.
double estimate_sao_offsets(SaoContext* s, SaoCtuParams* p, int type_class, int c, double lambda) {
  const int shared = c == 2 ? 1 : c;
  int32_t* offsets = s->offsets[c][type_class];
  const int32_t* counts = s->counts[c][type_class];
  const int32_t* sums = s->sums[c][type_class];
  if (type_class < kBandClass) {
    double d = 0.0;
    for (int cat = 1; cat <= 4; ++cat) {
      int o = 0;
      if (counts[cat] != 0) {
        const int m = rounded_mean(counts[cat], sums[cat]);
        // Categories 1 and 2 (local minima) only rise, 3 and 4 only fall.
        const bool against = cat <= 2 ? m < 0 : m > 0;
        if (!against) {
          double dist, cost;
          o = rdo_sao_edge_offset(s, sums[cat], m, counts[cat], lambda, &dist, &cost);
          d += dist;
        }
      }
      offsets[cat] = o;
      p->offset_abs[c][cat - 1] = uint8_t(std::abs(o));
      p->band_sign[c][cat - 1] = 0;
    }
    p->type_idx[shared] = 2;
    p->eo_class[c] = uint8_t(type_class);
    return d;
  }
  double dist[32] = {}, cost[32] = {};
  cost[0] = lambda;
  for (int band = 0; band < 32; ++band) {
    offsets[band + 1] = 0;
    if (counts[band + 1] == 0) continue;
    const int m = rounded_mean(counts[band + 1], sums[band + 1]);
    double dd, jj;
    const int o = rdo_sao_band_offset(s, sums[band + 1], m, counts[band + 1], lambda, &dd, &jj);
    offsets[band + 1] = o;
    if (o == 0) continue;
    dist[band] = dd;
    cost[band] = jj;
  }
  int position = 0;
  double best = 0.0;
  // Picks the cheapest run of four consecutive bands. Starts end at 28, whose run is 28 to 31, so
  // no run chosen here wraps; on a tie the lowest start stays.
  for (int start = 0; start <= 28; ++start) {
    const double j = cost[start] + cost[start + 1] + cost[start + 2] + cost[start + 3];
    if (start == 0 || j < best) {
      best = j;
      position = start;
    }
  }
  double d = 0.0;
  for (int k = 0; k < 4; ++k) {
    const int o = offsets[position + k + 1];
    p->offset_abs[c][k] = uint8_t(std::abs(o));
    p->band_sign[c][k] = o < 0 ? 1 : 0;
    d += dist[position + k];
  }
  p->type_idx[shared] = 1;
  p->band_position[c] = uint8_t(position);
  return d;
}

double decide_sao_luma_type(SaoContext* s, int32_t ctu) {
  SaoCtuParams* out = &s->binding.ctu_syntax[ctu].sao;
  const double lambda = s->luma_lambda;
  CabacEstimator before;
  copy_estimator(&before, s->estimator);
  const SaoCtuParams off{};
  // Off is the baseline and advances the real estimator. Each candidate is priced on a copy of the
  // state before it, and that copy replaces the real one only if the candidate is strictly
  // cheaper.
  estimate_sao_luma(s->estimator, &off);
  *out = off;
  double best = double(whole_bits(s->estimator) - whole_bits(&before)) * lambda, best_d = 0.0;
  for (int k = 0; k <= kBandClass; ++k) {
    SaoCtuParams candidate{};
    const double d = estimate_sao_offsets(s, &candidate, k, 0, lambda);
    CabacEstimator e;
    copy_estimator(&e, &before);
    estimate_sao_luma(&e, &candidate);
    const double cost = double(whole_bits(&e) - whole_bits(&before)) * lambda + d;
    if (cost < best) {
      best = cost;
      best_d = d;
      *out = candidate;
      copy_estimator(s->estimator, &e);
    }
  }
  // Dividing by lambda turns distortion into bits, so luma and chroma, which have different
  // lambdas, can be added. The rate is left out because the row loop reads it from the estimator.
  return best_d / lambda;
}

double decide_sao_chroma_type(SaoContext* s, int32_t ctu) {
  SaoCtuParams* out = &s->binding.ctu_syntax[ctu].sao;
  const double lambda = s->chroma_lambda;
  CabacEstimator before;
  copy_estimator(&before, s->estimator);
  // Starts from the stored parameters to keep the luma choice, so luma has to be decided first.
  SaoCtuParams off = *out;
  off.type_idx[1] = 0;
  estimate_sao_chroma(s->estimator, &off);
  *out = off;
  double best = double(whole_bits(s->estimator) - whole_bits(&before)) * lambda, best_d = 0.0;
  for (int k = 0; k <= kBandClass; ++k) {
    SaoCtuParams candidate = off;
    const double d =
        estimate_sao_offsets(s, &candidate, k, 1, lambda) + estimate_sao_offsets(s, &candidate, k, 2, lambda);
    CabacEstimator e;
    copy_estimator(&e, &before);
    estimate_sao_chroma(&e, &candidate);
    const double cost = double(whole_bits(&e) - whole_bits(&before)) * lambda + d;
    if (cost < best) {
      best = cost;
      best_d = d;
      *out = candidate;
      copy_estimator(s->estimator, &e);
    }
  }
  return best_d / lambda;
}

double estimate_sao_luma_distortion(const SaoContext* s, const SaoCtuParams* p) {
  return parameter_distortion(s, p, 0) / s->luma_lambda;
}

double estimate_sao_chroma_distortion(const SaoContext* s, const SaoCtuParams* p) {
  return (parameter_distortion(s, p, 1) + parameter_distortion(s, p, 2)) / s->chroma_lambda;
}

void decide_sao_ctu_row(SaoContext* s, int32_t first_ctu) {
  const SaoBinding& b = s->binding;
  const int row = first_ctu / b.ctu_columns;
  const int y = row * s->ctu_size;
  // A CTU may merge up only if the row above belongs to the slice: with 10 columns and a slice
  // starting at CTU 0, CTU 20 is in row 2 and may.
  const bool up = row > b.slice_first_ctu / b.ctu_columns;
  begin_sao_row(s, first_ctu);
  CabacEstimator* e = s->estimator;
  int32_t a = first_ctu;
  for (int x = 0; x < b.width; x += s->ctu_size, ++a) {
    const bool left = x > 0;
    CabacEstimator start;
    copy_estimator(&start, e);
    // The CTU's own parameters are reached only after declining each available merge, so those
    // zero flags are part of their price.
    if (left) estimate_sao_merge_flag(e, 0);
    if (up) estimate_sao_merge_flag(e, 0);
    std::memset(s->offsets, 0, sizeof(s->offsets));
    // collect_stats does not clear the arrays, so the previous CTU's values must go first.
    std::memset(s->counts, 0, sizeof(s->counts));
    std::memset(s->sums, 0, sizeof(s->sums));
    SaoCtuParams* params = &b.ctu_syntax[a].sao;
    *params = SaoCtuParams{};
    double own = 0.0;
    if (b.luma_on) {
      collect_sao_luma_stats(s, x, y);
      own += decide_sao_luma_type(s, a);
    }
    if (b.chroma_on) {
      collect_sao_chroma_stats(s, x / 2, y / 2);
      own += decide_sao_chroma_type(s, a);
    }
    // Without a neighbour the own choice stands, and the estimator already holds its state.
    if (!left && !up) continue;
    // Prices a neighbour's parameters on this CTU's statistics, in bits. The estimator must
    // already have advanced by the merge flags.
    auto merged_cost = [&](const SaoCtuParams* n) {
      double d = 0.0;
      if (b.luma_on) d += estimate_sao_luma_distortion(s, n);
      if (b.chroma_on) d += estimate_sao_chroma_distortion(s, n);
      return double(whole_bits(e) - whole_bits(&start)) + d;
    };
    CabacEstimator best;
    copy_estimator(&best, e);
    double cost = double(whole_bits(e) - whole_bits(&start)) + own;
    const SaoCtuParams* neighbours[2] = {left ? &b.ctu_syntax[a - 1].sao : nullptr,
                                         up ? &b.ctu_syntax[a - b.ctu_columns].sao : nullptr};
    for (int m = 0; m < 2; ++m) {
      if (!neighbours[m]) continue;
      copy_estimator(e, &start);
      // Merging up is coded after a declined left merge, so with a left neighbour it costs two
      // flags.
      if (m == 1 && left) estimate_sao_merge_flag(e, 0);
      estimate_sao_merge_flag(e, 1);
      const double c = merged_cost(neighbours[m]);
      // The strict comparison prefers the own parameters, then left, on ties.
      if (c < cost) {
        *params = *neighbours[m];
        // The copy brought the neighbour's own merge flags along, so both are set afresh. As the
        // rest is a full copy, later merges and the filter need not follow a chain.
        params->merge_left = m == 0 ? 1 : 0;
        params->merge_up = m == 1 ? 1 : 0;
        copy_estimator(&best, e);
        cost = c;
      }
    }
    // The next CTU is priced from the winner's state, not from the last one tried.
    copy_estimator(e, &best);
  }
  end_sao_row(s, first_ctu);
}

}  // namespace zbhevc
