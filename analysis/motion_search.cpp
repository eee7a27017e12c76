#include "analysis/motion_search.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "kernels/distortion.h"
#include "kernels/sad_batch.h"

namespace zbhevc {

namespace {

constexpr int32_t kBorder = kLumaPlaneBorder;
constexpr int32_t kMvdMin = -32768, kMvdMax = 32767;

// Quarter-sample vectors a search may price: [low_x, high_x] x [low_y, high_y].
struct VectorReach {
  int32_t low_x, high_x, low_y, high_y;
};

// One block search: the block, the offset of its position in every
// reference plane, its distortion kernels and the predictors its rate is
// measured against. Held by value so that the kernel calls between prices
// do not make the compiler reload the context.
//
// The rate of a component is read at the table's centre plus its difference
// to the predictor. When every difference the search can meet lies inside
// the table (`direct`, the usual case) the lookups need no clamping; a
// predictor far from the window brings the clamped lookups back.
struct Search {
  const uint8_t* const* planes;
  const uint8_t* src;
  FixedWidthDistortionFn sad, satd;
  SadBatchFn sad_batch;
  std::ptrdiff_t block_offset;
  int32_t src_stride, ref_stride;
  uint8_t height;
  const int16_t* table;
  int32_t px0, py0, px1, py1;
  int32_t ox0, oy0, ox1, oy1;  // table index of a component: component + kMvCostCentre - predictor
  bool direct;
  VectorReach reach;
  int16_t min_x, max_x, min_y, max_y;
  const KnownSatd* known;
  int32_t known_count;

  Search(const MotionSearchContext* ctx, int32_t width, int32_t height, const VectorReach& reach);

  const uint8_t* reference(int32_t qx, int32_t qy) const {
    return planes[(qy & 3) * 4 + (qx & 3)] + block_offset + std::ptrdiff_t(qy >> 2) * ref_stride + (qx >> 2);
  }
  int32_t sad_at(int32_t qx, int32_t qy) const {
    return int32_t(sad(src, reference(qx, qy), src_stride, ref_stride, height));
  }
  int32_t satd_at(int32_t qx, int32_t qy) const {
    const uint32_t packed = pack_mv({int16_t(qx), int16_t(qy)});
    for (int32_t i = 0; i < known_count; ++i)
      if (known[i].mv == packed) return int32_t(known[i].satd);
    return satd ? int32_t(satd(src, reference(qx, qy), src_stride, ref_stride, height)) : 0;
  }
  int32_t rate(int32_t qx, int32_t qy) const {
    if (direct) {
      assert(qx >= reach.low_x && qx <= reach.high_x && qy >= reach.low_y && qy <= reach.high_y);
      return std::min(table[qx + ox1] + table[qy + oy1], table[qx + ox0] + table[qy + oy0]);
    }
    const int32_t r1 = mv_component_cost(table, qx - px1) + mv_component_cost(table, qy - py1);
    const int32_t r0 = mv_component_cost(table, qx - px0) + mv_component_cost(table, qy - py0);
    return std::min(r1, r0);
  }
  // SAD + rate of a quarter-sample vector.
  int32_t price(int32_t qx, int32_t qy) const { return sad_at(qx, qy) + rate(qx, qy); }
  int32_t price_integer(int32_t x, int32_t y) const { return price(4 * x, 4 * y); }
  int32_t price_satd(int32_t qx, int32_t qy) const { return satd_at(qx, qy) + rate(qx, qy); }
  bool inside_window(int32_t x, int32_t y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }

  // prices[i] = SAD + rate of the quarter-sample vector (qx[i], qy[i]), for
  // up to kSadBatchPass vectors measured in one pass.
  void price_batch(const int32_t* qx, const int32_t* qy, int count, int32_t* prices) const {
    const uint8_t* refs[kSadBatchPass];
    uint32_t sads[kSadBatchPass];
    for (int i = 0; i < count; ++i) refs[i] = reference(qx[i], qy[i]);
    sad_batch(src, src_stride, refs, ref_stride, count, height, sads);
    for (int i = 0; i < count; ++i) prices[i] = int32_t(sads[i]) + rate(qx[i], qy[i]);
  }
  // The same for the integer points (x, y) + offsets[i] around (x, y).
  template <int Count>
  void price_pattern(int32_t x, int32_t y, const int32_t (*offsets)[2], int32_t* prices) const {
    static_assert(Count <= kSadBatchPass);
    const uint8_t* refs[Count];
    uint32_t sads[Count];
    const uint8_t* centre = planes[0] + block_offset + std::ptrdiff_t(y) * ref_stride + x;
    for (int i = 0; i < Count; ++i) refs[i] = centre + std::ptrdiff_t(offsets[i][1]) * ref_stride + offsets[i][0];
    sad_batch(src, src_stride, refs, ref_stride, Count, height, sads);
    for (int i = 0; i < Count; ++i)
      prices[i] = int32_t(sads[i]) + rate(4 * (x + offsets[i][0]), 4 * (y + offsets[i][1]));
  }
};

// A width the tables do not hold measures with the 64-wide SAD, and with no
// SATD (cost 0), as the width dispatchers do.
Search::Search(const MotionSearchContext* ctx, int32_t width, int32_t h, const VectorReach& r)
    : planes(ctx->planes),
      src(ctx->source_block),
      block_offset(std::ptrdiff_t(ctx->block_y + kBorder) * ctx->padded_stride + ctx->block_x + kBorder),
      src_stride(ctx->source_stride),
      ref_stride(ctx->padded_stride),
      height(uint8_t(h)),
      table(ctx->cost_table),
      px0(ctx->predictors[0].x),
      py0(ctx->predictors[0].y),
      px1(ctx->predictors[1].x),
      py1(ctx->predictors[1].y),
      ox0(kMvCostCentre - px0),
      oy0(kMvCostCentre - py0),
      ox1(kMvCostCentre - px1),
      oy1(kMvCostCentre - py1),
      reach(r),
      min_x(ctx->min_x),
      max_x(ctx->max_x),
      min_y(ctx->min_y),
      max_y(ctx->max_y),
      known(ctx->known_satd),
      known_count(ctx->known_satd_count) {
  const DistortionKernels& k = distortion_kernels();
  const int index = distortion_width_index(width);
  const int sad_index = index < 0 ? distortion_width_index(64) : index;
  sad = k.sad[sad_index];
  sad_batch = sad_batch_kernels().sad[sad_index];
  satd = index < 0 ? nullptr : k.satd[index];
  auto inside = [](int32_t low, int32_t high, int32_t offset) {
    return low + offset >= 0 && high + offset <= 2 * kMvCostCentre;
  };
  direct = inside(r.low_x, r.high_x, ox0) && inside(r.low_x, r.high_x, ox1) && inside(r.low_y, r.high_y, oy0) &&
           inside(r.low_y, r.high_y, oy1);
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
// The three points ahead of a move in direction d: directions d + 1, d and
// d - 1 (modulo 6), in the order they are priced.
constexpr int32_t kHexagonAhead[6][3][2] = {
    {{-1, 2}, {-2, 0}, {-1, -2}}, {{1, 2}, {-1, 2}, {-2, 0}},  {{2, 0}, {1, 2}, {-1, 2}},
    {{1, -2}, {2, 0}, {1, 2}},    {{-1, -2}, {1, -2}, {2, 0}}, {{-2, 0}, {-1, -2}, {1, -2}},
};
constexpr bool hexagon_ahead_matches() {
  for (int d = 0; d < 6; ++d)
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 2; ++c)
        if (kHexagonAhead[d][i][c] != kHexagon[(d + 1 - i + 6) % 6][c]) return false;
  return true;
}
static_assert(hexagon_ahead_matches());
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

void set_motion_search_known_satd(MotionSearchContext* ctx, const KnownSatd* known, int32_t count) {
  ctx->known_satd = known;
  ctx->known_satd_count = count;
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

namespace {

// The cross points `size` quarter samples around (vx, vy) but the one in
// direction `skip`, priced in order: the direction of the lowest price below
// *cost (the earliest on ties), which becomes *cost, or -1 when none is.
int cross_step(const Search& s, int32_t vx, int32_t vy, int32_t size, int skip, bool satd, int32_t* cost) {
  int32_t qx[4], qy[4], prices[4];
  int dirs[4], n = 0;
  for (int d = 0; d < 4; ++d) {
    if (d == skip) continue;
    qx[n] = vx + size * kCross[d][0];
    qy[n] = vy + size * kCross[d][1];
    dirs[n++] = d;
  }
  if (satd) {
    for (int i = 0; i < n; ++i) prices[i] = s.price_satd(qx[i], qy[i]);
  } else {
    s.price_batch(qx, qy, n, prices);
  }
  int best = -1;
  for (int i = 0; i < n; ++i)
    if (prices[i] < *cost) {
      *cost = prices[i];
      best = dirs[i];
    }
  return best;
}

int32_t refine(const Search& s, MotionVector* mv, int32_t cost, int32_t half_iterations, int32_t quarter_iterations,
               bool satd) {
  int32_t vx = mv->x, vy = mv->y;
  // The point a step came from cost more than where it went, so it is not
  // priced again.
  int came_from = -1;
  for (int step = 0; step < half_iterations; ++step) {
    const int best = cross_step(s, vx, vy, 2, came_from, false, &cost);
    if (best < 0) break;
    vx += 2 * kCross[best][0];
    vy += 2 * kCross[best][1];
    came_from = kOpposite[best];
  }
  if (satd) cost = s.price_satd(vx, vy);
  came_from = -1;
  for (int step = 0; step < quarter_iterations; ++step) {
    const int best = cross_step(s, vx, vy, 1, came_from, satd, &cost);
    if (best < 0) break;
    vx += kCross[best][0];
    vy += kCross[best][1];
    came_from = kOpposite[best];
  }
  mv->x = int16_t(vx);
  mv->y = int16_t(vy);
  return cost;
}

}  // namespace

int32_t refine_subpel_motion(MotionSearchContext* ctx, MotionVector* mv, int32_t cost, int32_t width, int32_t height) {
  const int32_t steps = 2 * ctx->half_iterations + ctx->quarter_iterations;
  const VectorReach reach{mv->x - steps, mv->x + steps, mv->y - steps, mv->y + steps};
  return refine(Search(ctx, width, height, reach), mv, cost, ctx->half_iterations, ctx->quarter_iterations,
                !ctx->sad_only);
}

int32_t search_motion_vector(MotionSearchContext* ctx, int32_t* mv_rate, MotionVector* mv, uint8_t* mvp_index,
                             const MotionVector* candidates, int32_t candidate_count, int32_t width, int32_t height) {
  const MotionVector none{0, 0};
  bind_mv_cost_arrays(ctx, candidate_count > 0 ? candidates[0] : none,
                      candidate_count > 1   ? candidates[1]
                      : candidate_count > 0 ? candidates[0]
                                            : none);
  // Candidates are clamped into the window, and the later stages step past
  // it by the overshoot at most.
  const int32_t o = motion_search_overshoot(ctx->half_iterations, ctx->quarter_iterations);
  const VectorReach reach{4 * ctx->min_x - o, 4 * ctx->max_x + o, 4 * ctx->min_y - o, 4 * ctx->max_y + o};
  const Search s(ctx, width, height, reach);

  // Start candidates at their quarter-sample positions, clamped into the
  // window first.
  int32_t cand_cost = kNoSearchCost;
  int32_t cand_x = 0, cand_y = 0;
  for (int32_t first = 0; first < candidate_count;) {
    // A pass of distinct positions: one priced before cannot win (ties keep
    // the first).
    int32_t qx[kSadBatchPass], qy[kSadBatchPass], prices[kSadBatchPass];
    int n = 0;
    for (; first < candidate_count && n < kSadBatchPass; ++first) {
      const int32_t x = clamp_component(candidates[first].x, 4 * s.min_x, 4 * s.max_x);
      const int32_t y = clamp_component(candidates[first].y, 4 * s.min_y, 4 * s.max_y);
      bool repeated = false;
      for (int32_t j = 0; j < n && !repeated; ++j) repeated = qx[j] == x && qy[j] == y;
      if (repeated || (cand_cost != kNoSearchCost && x == cand_x && y == cand_y)) continue;
      qx[n] = x;
      qy[n++] = y;
    }
    s.price_batch(qx, qy, n, prices);
    for (int i = 0; i < n; ++i)
      if (prices[i] < cand_cost) {
        cand_cost = prices[i];
        cand_x = qx[i];
        cand_y = qy[i];
      }
  }

  int32_t x = (cand_x + 2) >> 2, y = (cand_y + 2) >> 2;
  const bool candidate_is_integer = candidate_count > 0 && ((cand_x | cand_y) & 3) == 0;
  int32_t cost = candidate_is_integer ? cand_cost : s.price_integer(x, y);

  // Hexagon: a first ring of six points, then the three points ahead of the
  // last move while it improves, is inside the window and has steps left.
  int direction = -1;
  int32_t prices[8];
  s.price_pattern<6>(x, y, kHexagon, prices);
  for (int d = 0; d < 6; ++d)
    if (prices[d] < cost) {
      cost = prices[d];
      direction = d;
    }
  if (direction >= 0) {
    x += kHexagon[direction][0];
    y += kHexagon[direction][1];
    for (int32_t moves = 1; moves < ctx->hexagon_step_limit && s.inside_window(x, y); ++moves) {
      int best = -1;
      // Directions d + 1, d, d - 1, in that order.
      s.price_pattern<3>(x, y, kHexagonAhead[direction], prices);
      for (int i = 0; i < 3; ++i)
        if (prices[i] < cost) {
          cost = prices[i];
          best = (direction + 1 - i + 6) % 6;
        }
      if (best < 0) break;
      direction = best;
      x += kHexagon[direction][0];
      y += kHexagon[direction][1];
    }
  }

  int best_square = -1;
  s.price_pattern<8>(x, y, kSquare, prices);
  for (int i = 0; i < 8; ++i)
    if (prices[i] < cost) {
      cost = prices[i];
      best_square = i;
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
    cost = refine(s, &result, cost, ctx->half_iterations, ctx->quarter_iterations, !ctx->sad_only);

  const int32_t rate = choose_mvp_index(ctx, mvp_index, result.x, result.y);
  // A vector no predictor can code must not win any decision: its cost
  // carries the uncodable rate instead of the one the search priced.
  if (rate == kUncodableMvRate) cost = cost - s.rate(result.x, result.y) + kUncodableMvRate;
  *mv = result;
  *mv_rate = rate;
  return cost;
}

}  // namespace zbhevc
