#include "analysis/motion_search.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "kernels/distortion.h"

namespace zbhevc {

namespace {

constexpr int32_t kBorder = kLumaPlaneBorder;
constexpr int32_t kMvdMin = -32768, kMvdMax = 32767;
// Start positions remembered for skipping repeats; later ones are priced
// whether repeated or not.
constexpr int32_t kMaxSearchCandidates = 16;

// One block search: the context, the block's distortion kernels and width.
struct Search {
  MotionSearchContext* ctx;
  FixedWidthDistortionFn sad;
  int32_t width, height;

  const uint8_t* reference(int32_t qx, int32_t qy) const {
    const uint8_t* plane = ctx->planes[(qy & 3) * 4 + (qx & 3)];
    return plane + std::ptrdiff_t(ctx->block_y + (qy >> 2) + kBorder) * ctx->padded_stride + ctx->block_x + (qx >> 2) +
           kBorder;
  }
  int32_t sad_at(int32_t qx, int32_t qy) const {
    return int32_t(sad(ctx->source_block, reference(qx, qy), ctx->source_stride, ctx->padded_stride, uint8_t(height)));
  }
  int32_t satd_at(int32_t qx, int32_t qy) const {
    return int32_t(satd_dispatch_by_width(ctx->source_block, reference(qx, qy), ctx->source_stride, ctx->padded_stride,
                                          uint8_t(width), uint8_t(height)));
  }
  // SAD + rate of a quarter-sample vector.
  int32_t price(int32_t qx, int32_t qy) const { return sad_at(qx, qy) + compute_mv_cost(ctx, qx, qy); }
  int32_t price_integer(int32_t x, int32_t y) const { return price(4 * x, 4 * y); }
  int32_t price_satd(int32_t qx, int32_t qy) const { return satd_at(qx, qy) + compute_mv_cost(ctx, qx, qy); }
  bool inside_window(int32_t x, int32_t y) const {
    return x >= ctx->min_x && x <= ctx->max_x && y >= ctx->min_y && y <= ctx->max_y;
  }
};

FixedWidthDistortionFn sad_for_width(int32_t width) {
  const int index = distortion_width_index(width);
  return distortion_kernels().sad[index < 0 ? distortion_width_index(64) : index];
}

int32_t clamp_component(int32_t v, int32_t low, int32_t high) { return std::min(std::max(v, low), high); }

// Whether mvd_coding can carry the difference of (x, y) to the predictor.
bool mvd_codable(MotionVector p, int32_t x, int32_t y) {
  const int32_t dx = x - p.x, dy = y - p.y;
  return dx >= kMvdMin && dx <= kMvdMax && dy >= kMvdMin && dy <= kMvdMax;
}

int32_t predictor_rate(const MotionSearchContext* ctx, int i, int32_t x, int32_t y) {
  return mv_component_cost(ctx->cost_table, x - ctx->predictors[i].x) +
         mv_component_cost(ctx->cost_table, y - ctx->predictors[i].y);
}

// Hexagon points by direction, and the square's neighbours, as (dx, dy).
constexpr int32_t kHexagon[6][2] = {{-2, 0}, {-1, 2}, {1, 2}, {2, 0}, {1, -2}, {-1, -2}};
constexpr int32_t kSquare[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
// Cross steps up, down, left, right; each one's opposite.
constexpr int32_t kCross[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
constexpr int kOpposite[4] = {1, 0, 3, 2};

}  // namespace

void init_motion_search_context(MotionSearchContext* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

void bind_motion_search_picture(MotionSearchContext* ctx, int32_t source_stride, int32_t padded_stride,
                                const MvCostTables* cost_tables, uint8_t sad_only) {
  ctx->source_stride = source_stride;
  ctx->padded_stride = padded_stride;
  ctx->cost_tables = cost_tables;
  ctx->sad_only = sad_only;
}

void set_motion_search_params(MotionSearchContext* ctx, int32_t horizontal_range, int32_t upward_range,
                              int32_t downward_range, int32_t hexagon_range, int32_t half_iterations,
                              int32_t quarter_iterations) {
  // The hexagon and square points are not tested against the window; only
  // the margin keeps them and the refinement inside the built planes.
  ctx->horizontal_range = 4 * horizontal_range;
  ctx->upward_range = 4 * upward_range;
  ctx->downward_range = 4 * downward_range;
  ctx->half_iterations = half_iterations;
  ctx->quarter_iterations = quarter_iterations;
  ctx->hexagon_step_limit = hexagon_range / 2;
  ctx->margin = motion_search_margin(half_iterations, quarter_iterations);
}

void set_motion_search_lambda(MotionSearchContext* ctx, int32_t lambda) {
  ctx->motion_lambda = lambda;
  ctx->cost_table = ctx->cost_tables ? mv_cost_table_for_lambda(ctx->cost_tables, lambda) : nullptr;
  assert(ctx->cost_table);
}

void set_motion_search_window(MotionSearchContext* ctx, int32_t padded_width, int32_t padded_height, int32_t x,
                              int32_t y, int32_t size) {
  ctx->padded_width = padded_width;
  ctx->padded_height = padded_height;
  const int32_t width = padded_width - 2 * kBorder, height = padded_height - 2 * kBorder;
  const int32_t m = ctx->margin;
  // Ranges in quarter samples; the divisions truncate toward zero.
  const int32_t max_x = std::min(ctx->horizontal_range, 4 * (width + kWindowReachRight - x - size)) / 4 - m;
  const int32_t max_y = std::min(ctx->downward_range, 4 * (height + kWindowReachBelow - y - size)) / 4 - m;
  const int32_t min_x = std::max(-ctx->horizontal_range, -4 * (x + kWindowReachLeft)) / 4 + m;
  const int32_t min_y = std::max(-ctx->upward_range, -4 * (y + kWindowReachAbove)) / 4 + m;
  ctx->max_x = int16_t(max_x);
  ctx->max_y = int16_t(max_y);
  ctx->min_x = int16_t(min_x);
  ctx->min_y = int16_t(min_y);
}

void set_motion_search_ref_planes(MotionSearchContext* ctx, const uint8_t* const planes[16]) {
  for (int i = 0; i < 16; ++i) ctx->planes[i] = planes[i];
}

void set_motion_search_block(MotionSearchContext* ctx, const uint8_t* source_block, int32_t x, int32_t y) {
  ctx->source_block = source_block;
  ctx->block_x = int16_t(x);
  ctx->block_y = int16_t(y);
}

void bind_mv_cost_arrays(MotionSearchContext* ctx, MotionVector predictor0, MotionVector predictor1) {
  ctx->predictors[0] = predictor0;
  ctx->predictors[1] = predictor1;
}

int32_t compute_mv_cost(const MotionSearchContext* ctx, int32_t x, int32_t y) {
  return std::min(predictor_rate(ctx, 1, x, y), predictor_rate(ctx, 0, x, y));
}

int32_t choose_mvp_index(const MotionSearchContext* ctx, uint8_t* index, int32_t x, int32_t y) {
  const bool ok0 = mvd_codable(ctx->predictors[0], x, y), ok1 = mvd_codable(ctx->predictors[1], x, y);
  const int32_t rate0 = predictor_rate(ctx, 0, x, y), rate1 = predictor_rate(ctx, 1, x, y);
  if (ok1 && (!ok0 || rate1 < rate0)) {
    *index = 1;
    return rate1;
  }
  *index = 0;
  return ok0 ? rate0 : kUncodableMvRate;
}

int32_t refine_subpel_motion(MotionSearchContext* ctx, MotionVector* mv, int32_t cost, int32_t width, int32_t height) {
  const Search s{ctx, sad_for_width(width), width, height};
  int32_t vx = mv->x, vy = mv->y;
  // The point a step came from cost more than where it went, so it is not
  // priced again.
  int half_came_from = -1;
  for (int step = 0; step < ctx->half_iterations; ++step) {
    int best = -1;
    for (int d = 0; d < 4; ++d) {
      if (d == half_came_from) continue;
      const int32_t c = s.price(vx + 2 * kCross[d][0], vy + 2 * kCross[d][1]);
      if (c < cost) {
        cost = c;
        best = d;
      }
    }
    if (best < 0) break;
    vx += 2 * kCross[best][0];
    vy += 2 * kCross[best][1];
    half_came_from = kOpposite[best];
  }
  const bool satd = !ctx->sad_only;
  if (satd) cost = s.price_satd(vx, vy);
  int came_from = -1;
  for (int step = 0; step < ctx->quarter_iterations; ++step) {
    int best = -1;
    for (int d = 0; d < 4; ++d) {
      if (d == came_from) continue;
      const int32_t px = vx + kCross[d][0], py = vy + kCross[d][1];
      const int32_t c = satd ? s.price_satd(px, py) : s.price(px, py);
      if (c < cost) {
        cost = c;
        best = d;
      }
    }
    if (best < 0) break;
    vx += kCross[best][0];
    vy += kCross[best][1];
    came_from = kOpposite[best];
  }
  mv->x = int16_t(vx);
  mv->y = int16_t(vy);
  return cost;
}

int32_t search_motion_vector(MotionSearchContext* ctx, int32_t* mv_rate, MotionVector* mv, uint8_t* mvp_index,
                             const MotionVector* candidates, int32_t candidate_count, int32_t width, int32_t height) {
  const Search s{ctx, sad_for_width(width), width, height};
  const MotionVector none{0, 0};
  bind_mv_cost_arrays(ctx, candidate_count > 0 ? candidates[0] : none,
                      candidate_count > 1   ? candidates[1]
                      : candidate_count > 0 ? candidates[0]
                                            : none);

  // Start candidates at their quarter-sample positions, clamped into the
  // window first.
  int32_t cand_cost = kNoSearchCost;
  int32_t cand_x = 0, cand_y = 0;
  int32_t priced_x[kMaxSearchCandidates], priced_y[kMaxSearchCandidates];
  int32_t priced = 0;
  for (int32_t i = 0; i < candidate_count; ++i) {
    const int32_t qx = clamp_component(candidates[i].x, 4 * ctx->min_x, 4 * ctx->max_x);
    const int32_t qy = clamp_component(candidates[i].y, 4 * ctx->min_y, 4 * ctx->max_y);
    // A position priced before cannot win (ties keep the first).
    bool repeated = false;
    for (int32_t j = 0; j < priced && !repeated; ++j) repeated = priced_x[j] == qx && priced_y[j] == qy;
    if (repeated) continue;
    if (priced < kMaxSearchCandidates) {
      priced_x[priced] = qx;
      priced_y[priced] = qy;
      ++priced;
    }
    const int32_t c = s.price(qx, qy);
    if (c < cand_cost) {
      cand_cost = c;
      cand_x = qx;
      cand_y = qy;
    }
  }

  int32_t x = (cand_x + 2) >> 2, y = (cand_y + 2) >> 2;
  const bool candidate_is_integer = candidate_count > 0 && ((cand_x | cand_y) & 3) == 0;
  int32_t cost = candidate_is_integer ? cand_cost : s.price_integer(x, y);

  // Hexagon: a first ring of six points, then the three points ahead of the
  // last move while it improves, is inside the window and has steps left.
  int direction = -1;
  for (int d = 0; d < 6; ++d) {
    const int32_t c = s.price_integer(x + kHexagon[d][0], y + kHexagon[d][1]);
    if (c < cost) {
      cost = c;
      direction = d;
    }
  }
  if (direction >= 0) {
    x += kHexagon[direction][0];
    y += kHexagon[direction][1];
    for (int32_t moves = 1; moves < ctx->hexagon_step_limit && s.inside_window(x, y); ++moves) {
      int best = -1;
      for (int turn = 1; turn >= -1; --turn) {
        const int d = (direction + turn + 6) % 6;
        const int32_t c = s.price_integer(x + kHexagon[d][0], y + kHexagon[d][1]);
        if (c < cost) {
          cost = c;
          best = d;
        }
      }
      if (best < 0) break;
      direction = best;
      x += kHexagon[direction][0];
      y += kHexagon[direction][1];
    }
  }

  int best_square = -1;
  for (int i = 0; i < 8; ++i) {
    const int32_t c = s.price_integer(x + kSquare[i][0], y + kSquare[i][1]);
    if (c < cost) {
      cost = c;
      best_square = i;
    }
  }
  if (best_square >= 0) {
    x += kSquare[best_square][0];
    y += kSquare[best_square][1];
  }

  // The integer result wins a tie against the best start candidate.
  MotionVector result{int16_t(4 * x), int16_t(4 * y)};
  if (cand_cost < cost) {
    result = {int16_t(cand_x), int16_t(cand_y)};
    cost = cand_cost;
  }
  if (ctx->half_iterations != 0 || ctx->quarter_iterations != 0)
    cost = refine_subpel_motion(ctx, &result, cost, width, height);

  const int32_t rate = choose_mvp_index(ctx, mvp_index, result.x, result.y);
  // A vector no predictor can code must not win any decision: its cost
  // carries the uncodable rate instead of the one the search priced.
  if (rate == kUncodableMvRate) cost = cost - compute_mv_cost(ctx, result.x, result.y) + kUncodableMvRate;
  *mv = result;
  *mv_rate = rate;
  return cost;
}

}  // namespace zbhevc
