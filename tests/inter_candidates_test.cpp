// Merge, AMVP and temporal candidate lists of the inter search against the
// decoder-side model (support/inter_candidate_model), over random
// neighbourhoods of configurations that matter: availability and intra
// neighbours, same and different references, parallel merge levels, picture
// edges, and vector scaling.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/cu_decision_records.h"
#include "analysis/inter_candidates.h"
#include "bitstream/ctu_syntax_record.h"
#include "support/inter_candidate_model.h"
#include "support/inter_cu_fixture.h"

namespace zbhevc {
namespace {

// One row of the parameterised test. The defaults describe a P slice at POC 8 that refers to POC
// 4, and each row in the instantiation below overrides what it needs. Those rows use designated
// initializers, so the fields must be named there in the order they are declared here.
struct SceneConfig {
  const char* name;
  int slice_type = 1;  // 0 B, 1 P
  int width = 200, height = 136;
  int poc = 8;
  std::vector<int> l0_poc = {4};
  // Must hold at least one POC when slice_type is 0: random_motion() reduces a random number
  // modulo this size.
  std::vector<int> l1_poc = {};
  int intra_percent = 20;
  int log2_par_mrg_level = 2;
  bool temporal_mvp = true;
  bool last_ctu = false;  // the CTU at the picture's bottom-right corner
  // Number of random scenes, seeded 1 to this value; the 1080-line row lowers it because every
  // scene fills a grid for the whole picture.
  uint32_t scenes = 400;
  int col_poc = 4;
  // POCs the collocated picture's own list 0 and list 1 refer to. With col_poc 4 the defaults give
  // distances 4 and 8 for list 0, and -8 and -12 for list 1.
  std::vector<int> col_ref_poc[2] = {{0, -4}, {12, 16}};
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// a dump of the struct's bytes.
void PrintTo(const SceneConfig& c, std::ostream* os) { *os << c.name; }

// One motion of the small pool a scene draws from, so that neighbours often
// repeat each other.
model::UnitMotion random_motion(std::mt19937& rng, const SceneConfig& c) {
  static const model::Mv pool[] = {{0, 0}, {4, -4}, {13, 7}, {-9, 2}, {64, -33}};
  model::UnitMotion m;
  // 0 uses list 0 only, 1 uses list 1 only, 2 uses both. A P slice is fixed to list 0 and so never
  // touches l1_poc, which may be empty there.
  const int dir = c.slice_type == 1 ? 0 : int(rng() % 3);
  if (dir != 1) {
    m.ref_idx[0] = int(rng() % c.l0_poc.size());
    m.mv[0] = pool[rng() % 5];
  }
  if (dir != 0) {
    m.ref_idx[1] = int(rng() % c.l1_poc.size());
    m.mv[1] = pool[rng() % 5];
  }
  return m;
}

// Motion of one unit of the collocated picture. Both lists can be used whatever the current slice
// type is, because that picture was coded with its own slice type and references.
model::UnitMotion random_col_motion(std::mt19937& rng, const SceneConfig& c) {
  model::UnitMotion m;
  if (int(rng() % 100) < 30) return m;  // intra
  const int dir = int(rng() % 3);
  // The large vectors, up to the limits of int16_t, make temporal scaling reach its clipping.
  static const model::Mv pool[] = {{6, -2}, {-17, 40}, {1000, -999}, {32767, -32768}};
  if (dir != 1) {
    m.ref_idx[0] = int(rng() % c.col_ref_poc[0].size());
    m.mv[0] = pool[rng() % 4];
  }
  if (dir != 0) {
    m.ref_idx[1] = int(rng() % c.col_ref_poc[1].size());
    m.mv[1] = pool[rng() % 4];
  }
  return m;
}

// Interleaves the low four bits of the coordinates, x in the even bits and y in the odd ones,
// which gives 0 to 255 for the 16x16 units of a CTU. Unit (3, 2) becomes 1 + 4 + 8 = 13.
int z_order(int ux, int uy) {
  int z = 0;
  for (int b = 0; b < 4; ++b) z |= (((ux >> b) & 1) << (2 * b)) | (((uy >> b) & 1) << (2 * b + 1));
  return z;
}

// Packs x into the low and y into the high 16 bits, the form the encoder's lists use. The casts to
// uint16_t keep the sign of a negative x from spilling into y: (4, -4) becomes 0xFFFC0004.
uint32_t packed(model::Mv v) { return uint32_t(uint16_t(int16_t(v.x))) | (uint32_t(uint16_t(int16_t(v.y))) << 16); }
// The model marks an unused list with a negative index, the encoder's maps with kRefIdxUnused.
uint8_t stored(int ref_idx) { return ref_idx < 0 ? kRefIdxUnused : uint8_t(ref_idx); }

// A prediction unit's size and place in its CU, in quarters of the CU size.
struct PuQuarters {
  // Position defaults to the CU's corner, so the table below names x or y only for a second PU
  // that is moved.
  uint8_t w, h, x = 0, y = 0;
};
// The PUs of each part mode; the scenes never draw NxN (3).
constexpr PuQuarters kShapes[8][2] = {
    {{.w = 4, .h = 4}, {}},                        // 2Nx2N
    {{.w = 4, .h = 2}, {.w = 4, .h = 2, .y = 2}},  // 2NxN
    {{.w = 2, .h = 4}, {.w = 2, .h = 4, .x = 2}},  // Nx2N
    {{}, {}},                                      // NxN
    {{.w = 4, .h = 1}, {.w = 4, .h = 3, .y = 1}},  // 2NxnU
    {{.w = 4, .h = 3}, {.w = 4, .h = 1, .y = 3}},  // 2NxnD
    {{.w = 1, .h = 4}, {.w = 3, .h = 4, .x = 1}},  // nLx2N
    {{.w = 3, .h = 4}, {.w = 1, .h = 4, .x = 3}},  // nRx2N
};

// PU 1 of 2Nx2N and both PUs of NxN are empty entries, so callers ask for PU 1 only when the mode
// splits the CU.
const PuQuarters& shape_pu(int part_mode, int pu) { return kShapes[part_mode][pu]; }

// A CU of one CTU with its neighbourhood in both representations: the model's
// picture grid and the encoder's CTU record, picture motion maps and
// references.
class Scene {
 public:
  // The steps depend on each other: the model needs the chosen CU and PU to decide what is already
  // decoded, and the encoder side is copied from the finished model. All draws come from one
  // generator, so the same config and seed rebuild the same scene. Sizes round up to whole CTUs:
  // 200x136 becomes 256x192, a grid of 4x3 CTUs with 64 units per row.
  Scene(const SceneConfig& c, uint32_t seed) : c_(c), rng_(seed) {
    aligned_w_ = (c.width + 63) / 64 * 64;
    aligned_h_ = (c.height + 63) / 64 * 64;
    stride_ = aligned_w_ / 4;
    const int cols = aligned_w_ / 64, rows = aligned_h_ / 64;
    ctu_col_ = c.last_ctu ? cols - 1 : int(rng_() % cols);
    ctu_row_ = c.last_ctu ? rows - 1 : int(rng_() % rows);
    choose_cu();
    build_model();
    build_encoder_side();
  }
  // Releases what build_encoder_side() allocated. The unique_ptr members rule out copying a Scene,
  // so the record has a single owner.
  ~Scene() { free_ctu_syntax_record(&record_); }

  // Model PU and encoder candidate for PU `pu` of the CU's shape.
  model::PredictionUnit model_pu(int pu) const {
    // Fills in picture coordinates, whereas the encoder candidate holds PU positions relative to
    // its CU. A 32x32 CU in 2NxnU has q = 8, so its PU 1 is 32x24 and starts 8 samples below the
    // CU's top edge.
    model::PredictionUnit u;
    u.x_cb = ctu_x() + cu_x_;
    u.y_cb = ctu_y() + cu_y_;
    u.n_cb_s = size_;
    const PuQuarters& g = shape_pu(part_mode_, pu);
    const int q = size_ / 4;
    u.x_pb = u.x_cb + g.x * q;
    u.y_pb = u.y_cb + g.y * q;
    u.n_pb_w = g.w * q;
    u.n_pb_h = g.h * q;
    u.part_idx = pu;
    u.part_mode = part_mode_;
    return u;
  }
  // Takes the part mode as an argument instead of reading part_mode_, because the merge check
  // temporarily describes the CU as 2Nx2N while the scene keeps its real shape.
  void set_candidate_pu(int part_mode, int pu) {
    const PuQuarters& g = shape_pu(part_mode, pu);
    const int q = size_ / 4;
    cu_->part_mode = uint8_t(part_mode);
    cu_->pu_count = part_mode == 0 ? 1 : 2;
    cu_->pu_width[pu] = uint8_t(g.w * q);
    cu_->pu_height[pu] = uint8_t(g.h * q);
    cu_->pu_x[pu] = uint8_t(g.x * q);
    cu_->pu_y[pu] = uint8_t(g.y * q);
  }

  // A reference, so the config must outlive the scene.
  const SceneConfig& c_;
  std::mt19937 rng_;
  int aligned_w_, aligned_h_, stride_;
  int ctu_col_, ctu_row_;
  // Size and position are in luma samples, the position relative to the CTU; pu_ is the PU whose
  // lists are compared.
  int size_ = 8, cu_x_ = 0, cu_y_ = 0, part_mode_ = 0, pu_ = 0;
  model::Picture pic_;
  CtuSyntaxRecord record_{};
  // Picture-wide maps with one entry per 4x4 unit in rows of stride_. The record and refs_ point
  // into this storage, so the vectors must not be resized after build_encoder_side().
  std::vector<uint8_t> ref_idx_map_[2], col_ref_idx_[2];
  // Two entries per unit, x then y, hence the doubled indices wherever these are used.
  std::vector<int16_t> mv_map_[2], col_mv_[2];
  // Sixteen entries per list: list 1 starts at index 16.
  int32_t col_distance_[32] = {};
  InterSliceReferences refs_;
  std::unique_ptr<InterSearchContext> ctx_ = std::make_unique<InterSearchContext>();
  std::unique_ptr<CuCandidate> cu_ = std::make_unique<CuCandidate>();

 private:
  int ctu_x() const { return ctu_col_ * 64; }
  int ctu_y() const { return ctu_row_ * 64; }

  // Draws a size from 8 to 64 and a position aligned to it until the whole CU lies inside the
  // picture. In the corner CTU of a 72x40 picture only 8 columns remain, so only 8x8 CUs pass.
  void choose_cu() {
    for (;;) {
      size_ = 8 << (rng_() % 4);
      cu_x_ = int(rng_() % (64 / size_)) * size_;
      cu_y_ = int(rng_() % (64 / size_)) * size_;
      if (ctu_x() + cu_x_ + size_ <= c_.width && ctu_y() + cu_y_ + size_ <= c_.height) break;
    }
    static const int modes[] = {0, 1, 2, 4, 5, 6, 7};
    // An 8x8 CU gets only the symmetric modes: a quarter of it is 2 samples, less than the 4x4
    // unit in which motion is stored.
    part_mode_ = size_ == 8 ? int(rng_() % 3) : modes[rng_() % 7];
    pu_ = part_mode_ == 0 ? 0 : int(rng_() % 2);
  }

  // Decoded before the PU: earlier CTUs, earlier CUs of this CTU in z order,
  // and for the second PU the first one.
  bool decoded(int x, int y, bool* in_first_pu) const {
    *in_first_pu = false;
    // CTUs are compared by raster index, so the CTU above right counts as decoded and the one to
    // the right or below left does not.
    const int cols = aligned_w_ / 64;
    const int ctu = (y / 64) * cols + x / 64, current = ctu_row_ * cols + ctu_col_;
    if (ctu != current) return ctu < current;
    const int lx = x - ctu_x(), ly = y - ctu_y();
    // Inside the CU, z order is not enough: nothing is decoded for PU 0, and for PU 1 just the
    // area of PU 0 is.
    if (lx >= cu_x_ && lx < cu_x_ + size_ && ly >= cu_y_ && ly < cu_y_ + size_) {
      if (pu_ == 0) return false;
      const model::PredictionUnit first = model_pu(0);
      *in_first_pu =
          x >= first.x_pb && x < first.x_pb + first.n_pb_w && y >= first.y_pb && y < first.y_pb + first.n_pb_h;
      return *in_first_pu;
    }
    // The CU covers one contiguous z-order range, so comparing with its first unit suffices. For a
    // 16x16 CU at (16, 0) that unit has index 16; the unit at (12, 16), below and to the left, has
    // index 37 and is not yet decoded.
    return z_order(lx / 4, ly / 4) < z_order(cu_x_ / 4, cu_y_ / 4);
  }

  void build_model() {
    model::Picture& p = pic_;
    p.width = c_.width;
    p.height = c_.height;
    p.slice_type = c_.slice_type;
    p.poc = c_.poc;
    p.l0_poc = c_.l0_poc;
    p.l1_poc = c_.l1_poc;
    p.active_l0 = int(c_.l0_poc.size());
    p.active_l1 = int(c_.l1_poc.size());
    p.log2_par_mrg_level = c_.log2_par_mrg_level;
    p.temporal_mvp = c_.temporal_mvp;
    p.col_poc = c_.col_poc;
    p.col_ref_poc[0] = c_.col_ref_poc[0];
    p.col_ref_poc[1] = c_.col_ref_poc[1];
    // The unit rows are rounded up, so a height that is not a multiple of 4 still gets its last
    // row.
    const size_t units = size_t(p.units_per_row()) * size_t((p.height + 3) / 4);
    p.decoded.assign(units, 0);
    p.intra.assign(units, 0);
    p.motion.assign(units, {});
    p.col_motion.assign(units, {});
    // Drawn once before the loop, so that all units of the first PU carry the same motion, as a
    // real PU does.
    const model::UnitMotion first_pu = random_motion(rng_, c_);
    // Raster order matters: the top-left unit of each 8x8 block is visited before the other three,
    // which copy its motion unless it is intra. Intra itself is drawn per 4x4 unit, so a block can
    // mix both.
    for (int y = 0; y < p.height; y += 4)
      for (int x = 0; x < p.width; x += 4) {
        const size_t u = size_t(p.unit(x, y));
        bool in_first = false;
        p.decoded[u] = decoded(x, y, &in_first);
        if (in_first) {
          p.motion[u] = first_pu;
        } else if (p.decoded[u]) {
          p.intra[u] = int(rng_() % 100) < c_.intra_percent;
          // Motion is drawn per 8x8 block, so that neighbours share it often.
          if (!p.intra[u])
            p.motion[u] = ((x | y) & 4) && !p.intra[size_t(p.unit(x & ~7, y & ~7))]
                              ? p.motion[size_t(p.unit(x & ~7, y & ~7))]
                              : random_motion(rng_, c_);
        }
        // Filled for every unit, decoded or not: the collocated picture is complete, and the
        // temporal candidate may lie below and to the right of the PU, where the current picture
        // has no motion yet.
        p.col_motion[u] = random_col_motion(rng_, c_);
      }
  }

  // Translates the finished model into the encoder's structures. It draws no random numbers, so
  // both sides describe the same neighbourhood.
  void build_encoder_side() {
    alloc_ctu_syntax_record(&record_, 6);
    // Intra is the starting value, so positions outside the picture, units not yet decoded and
    // real intra units all look alike to the candidate derivation. Only decoded inter neighbours
    // are switched to MODE_INTER below.
    std::memset(record_.pred_mode, MODE_INTRA, 32 * 18);
    const size_t units = size_t(stride_) * size_t(aligned_h_ / 4);
    for (int l = 0; l < 2; ++l) {
      ref_idx_map_[l].assign(units, kRefIdxUnused);
      mv_map_[l].assign(2 * units, 0);
      col_ref_idx_[l].assign(units, kRefIdxUnused);
      col_mv_[l].assign(2 * units, 0);
    }
    const model::Picture& p = pic_;
    for (int y = 0; y < p.height; y += 4)
      for (int x = 0; x < p.width; x += 4) {
        // Indexes the encoder's maps, whose rows span the CTU-aligned width; p.unit() indexes the
        // model's own grid. Units between the picture edge and the aligned edge are not visited
        // and stay unused.
        const size_t m = size_t(y / 4) * size_t(stride_) + size_t(x / 4);
        const model::UnitMotion& cur = p.motion[size_t(p.unit(x, y))];
        const model::UnitMotion& col = p.col_motion[size_t(p.unit(x, y))];
        for (int l = 0; l < 2; ++l) {
          ref_idx_map_[l][m] = stored(cur.ref_idx[l]);
          col_ref_idx_[l][m] = stored(col.ref_idx[l]);
          if (cur.ref_idx[l] >= 0) {
            mv_map_[l][2 * m] = int16_t(cur.mv[l].x);
            mv_map_[l][2 * m + 1] = int16_t(cur.mv[l].y);
          }
          if (col.ref_idx[l] >= 0) {
            col_mv_[l][2 * m] = int16_t(col.mv[l].x);
            col_mv_[l][2 * m + 1] = int16_t(col.mv[l].y);
          }
        }
        // Unit position relative to the CTU. The record has a border one unit wide, so -1 and 16
        // are valid; the column right of the CTU is taken only at row -1, since further down it
        // belongs to a later CTU.
        const int ux = x / 4 - ctu_col_ * 16, uy = y / 4 - ctu_row_ * 16;
        if (ux >= -1 && ux <= 16 && uy >= -1 && uy <= 16 && !(ux == 16 && uy >= 0)) {
          const size_t u = size_t(p.unit(x, y));
          if (p.decoded[u] && !p.intra[u]) record_.pred_mode[padded_index_xy(ux, uy)] = MODE_INTER;
        }
      }
    // First unit of this CTU in the picture maps. Pointing the record there makes its indices
    // relative to the CTU, with left and upper neighbours at negative offsets. For CTU (1, 1) and
    // a stride of 64 the origin is 16 * 64 + 16 = 1040, or 2080 in the vector maps.
    const size_t origin = size_t(ctu_row_ * 16) * size_t(stride_) + size_t(ctu_col_ * 16);
    record_.ref_idx_l0 = ref_idx_map_[0].data() + origin;
    record_.ref_idx_l1 = ref_idx_map_[1].data() + origin;
    record_.mv_l0 = mv_map_[0].data() + 2 * origin;
    record_.mv_l1 = mv_map_[1].data() + 2 * origin;

    // Collocated POC minus reference POC, the distance a collocated vector spans. It is negative
    // when the reference comes later in output order.
    for (int l = 0; l < 2; ++l)
      for (size_t i = 0; i < c_.col_ref_poc[l].size(); ++i)
        col_distance_[l * 16 + int(i)] = c_.col_poc - c_.col_ref_poc[l][i];
    refs_.current_poc = c_.poc;
    refs_.l0_count = int(c_.l0_poc.size());
    refs_.l1_count = int(c_.l1_poc.size());
    for (size_t i = 0; i < c_.l0_poc.size(); ++i) refs_.l0_poc[i] = c_.l0_poc[i];
    for (size_t i = 0; i < c_.l1_poc.size(); ++i) refs_.l1_poc[i] = c_.l1_poc[i];
    refs_.active_l0 = refs_.l0_count;
    refs_.active_l1 = refs_.l1_count;
    refs_.temporal_mvp = c_.temporal_mvp;
    // Each config's col_poc is the first entry of its l0_poc, so the collocated picture does come
    // from list 0.
    refs_.collocated_from_l0 = 1;
    for (int l = 0; l < 2; ++l) {
      refs_.col_ref_idx[l] = col_ref_idx_[l].data();
      refs_.col_mv[l] = col_mv_[l].data();
    }
    refs_.col_poc_distance = col_distance_;
    refs_.motion_map_stride = stride_;
    refs_.log2_par_mrg_level = c_.log2_par_mrg_level;

    // Called before the assignments, so that the scene's values stand whatever it writes.
    init_inter_search_context(ctx_.get());
    ctx_->refs = &refs_;
    ctx_->slice_type = SliceType(c_.slice_type);
    ctx_->picture_width = c_.width;
    ctx_->picture_height = c_.height;
    ctx_->ctu_size = 64;
    ctx_->merge_candidate_count = 5;
    ctx_->log2_par_mrg_level = int16_t(c_.log2_par_mrg_level);
    ctx_->temporal_mvp = c_.temporal_mvp;

    // Every field not set below is zero. The cast to void* keeps compilers from warning about
    // memset on a class type.
    std::memset(static_cast<void*>(cu_.get()), 0, sizeof(CuCandidate));
    cu_->ctu = &record_;
    // The CTU position is in picture samples, while x and y are relative to the CTU.
    cu_->ctu_x = ctu_x();
    cu_->ctu_y = ctu_y();
    cu_->x = uint32_t(cu_x_);
    cu_->y = uint32_t(cu_y_);
    cu_->size = uint8_t(size_);
    set_candidate_pu(part_mode_, 0);
    if (part_mode_ != 0) set_candidate_pu(part_mode_, 1);
  }
};

// Names the seed and the drawn geometry, which with the config's name is enough to rebuild a
// failing scene.
std::string describe(const Scene& s, uint32_t seed) {
  return "seed " + std::to_string(seed) + ", CTU (" + std::to_string(s.ctu_col_) + ", " + std::to_string(s.ctu_row_) +
         "), CU " + std::to_string(s.size_) + " at (" + std::to_string(s.cu_x_) + ", " + std::to_string(s.cu_y_) +
         "), part mode " + std::to_string(s.part_mode_) + ", PU " + std::to_string(s.pu_);
}

class CandidateLists : public ::testing::TestWithParam<SceneConfig> {};

// For each seed, the encoder's AMVP, temporal and merge results for one PU are compared with the
// model's. The AMVP and temporal checks come first because the merge check may change the
// candidate's shape.
TEST_P(CandidateLists, MatchTheDecoderDerivation) {
  const SceneConfig& c = GetParam();
  for (uint32_t seed = 1; seed <= c.scenes; ++seed) {
    Scene s(c, seed);
    SCOPED_TRACE(describe(s, seed));
    const model::PredictionUnit u = s.model_pu(s.pu_);
    InterSearchContext* ctx = s.ctx_.get();
    CuCandidate* cu = s.cu_.get();

    SpatialNeighbours nb;
    derive_spatial_neighbours(ctx, &nb, cu, s.pu_);
    // List 1 exists only in B slices, where slice_type is 0.
    for (int l = 0; l < (c.slice_type == 0 ? 2 : 1); ++l) {
      uint32_t amvp[2];
      build_amvp_list(ctx, amvp, cu, &nb, s.pu_, l);
      const std::array<model::Mv, 2> want = model::mvp_list(s.pic_, u, l);
      EXPECT_EQ(amvp[0], packed(want[0])) << "AMVP list " << l << " entry 0";
      EXPECT_EQ(amvp[1], packed(want[1])) << "AMVP list " << l << " entry 1";
      uint32_t col;
      model::Mv want_col;
      const bool found = model::temporal_candidate(s.pic_, u, l, &want_col);
      EXPECT_EQ(derive_temporal_mv_candidate(ctx, &col, cu, s.pu_, l), found ? 1 : 0) << "temporal list " << l;
      // Compared even when no candidate was found, so both sides must also leave the same vector
      // in that case.
      EXPECT_EQ(col, packed(want_col)) << "temporal list " << l;
    }

    // The merge list as the shape handlers build it: the neighbour inside the
    // first PU left out, the 2Nx2N list reused for a single merge list.
    SpatialNeighbours merge_nb = nb;
    // With a parallel merge level above 4x4, both PUs of an 8x8 CU share the merge list of the
    // unsplit CU. The candidate is therefore rewritten as 2Nx2N and its neighbours derived again,
    // while the model still receives the original PU and must reach the same list on its own.
    const bool single = c.log2_par_mrg_level > 2 && s.size_ == 8;
    int pu = s.pu_;
    if (single) {
      s.set_candidate_pu(0, 0);
      pu = 0;
      derive_spatial_neighbours(ctx, &merge_nb, cu, 0);
    } else if (s.pu_ == 1) {
      // Modes 1, 4 and 5 stack the PUs, so PU 0 is the neighbour above PU 1 (B1); in the other
      // split modes it is the one to the left (A1). Merging with it would repeat the motion of an
      // unsplit CU. AMVP may still use it, which is why only the copy is changed.
      const bool horizontal = s.part_mode_ == 1 || s.part_mode_ == 4 || s.part_mode_ == 5;
      merge_nb.unit[horizontal ? kNbB1 : kNbA1] = kNeighbourUnavailable;
    }
    uint32_t mv[2][kMaxMergeCandidates] = {};
    uint8_t ref_idx[2][kMaxMergeCandidates];
    // A P slice fills row 0 only; row 1 must read as unused to match the model.
    std::memset(ref_idx, kRefIdxUnused, sizeof(ref_idx));
    if (c.slice_type == 0) {
      build_merge_list_b(ctx, mv, ref_idx, cu, pu, &merge_nb);
      // Width plus height of 12 means 8x4 or 4x8, sizes for which HEVC forbids bi-prediction. The
      // real PU's size decides, even when the list was built for the unsplit CU.
      if (u.n_pb_w + u.n_pb_h == 12) keep_list0_of_bi_merge_candidates(ref_idx);
    } else {
      build_merge_list_p(ctx, mv[0], ref_idx[0], cu, pu, &merge_nb);
    }
    const std::vector<model::MergeCandidate> want = model::merge_list(s.pic_, u);
    for (int i = 0; i < kMaxMergeCandidates; ++i)
      for (int l = 0; l < 2; ++l) {
        EXPECT_EQ(ref_idx[l][i], stored(want[size_t(i)].ref_idx[l])) << "merge " << i << " list " << l;
        // The vector of an unused list has no meaning, so only its reference index is compared.
        if (want[size_t(i)].ref_idx[l] >= 0) {
          EXPECT_EQ(mv[l][i], packed(want[size_t(i)].mv[l])) << "merge " << i << " list " << l;
        }
      }
    // Stops at the first failing scene; the remaining seeds would mostly repeat the same message.
    if (::testing::Test::HasFailure()) return;
  }
}

// Each row isolates one condition. b_shared_reference puts POC 4 in both lists, so vectors from
// either list can refer to the same picture. b_no_later_reference has only earlier references,
// which changes the list a collocated vector is taken from. b_far_references has distances such as
// 100 - 400 = -300, beyond the range scaling clips to. The names become test name suffixes, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Neighbourhoods, CandidateLists,
    ::testing::Values(
        SceneConfig{.name = "p_all_inter", .intra_percent = 0},
        SceneConfig{.name = "p_intra_neighbours", .intra_percent = 50},
        SceneConfig{.name = "p_two_references", .l0_poc = {4, 0}},
        SceneConfig{.name = "p_no_temporal", .temporal_mvp = false},
        SceneConfig{.name = "p_merge_level_4", .log2_par_mrg_level = 4},
        SceneConfig{.name = "p_picture_corner", .width = 1920, .height = 1080, .last_ctu = true, .scenes = 40},
        SceneConfig{.name = "b_one_reference_each", .slice_type = 0, .poc = 6, .l0_poc = {4}, .l1_poc = {8}},
        SceneConfig{.name = "b_shared_reference", .slice_type = 0, .poc = 6, .l0_poc = {4}, .l1_poc = {4, 8}},
        SceneConfig{.name = "b_two_later_references", .slice_type = 0, .poc = 6, .l0_poc = {4}, .l1_poc = {8, 12}},
        SceneConfig{
            .name = "b_intra_neighbours", .slice_type = 0, .poc = 6, .l0_poc = {4}, .l1_poc = {8}, .intra_percent = 60},
        SceneConfig{.name = "b_merge_level_3",
                    .slice_type = 0,
                    .poc = 6,
                    .l0_poc = {4},
                    .l1_poc = {8},
                    .log2_par_mrg_level = 3},
        SceneConfig{.name = "b_merge_level_6",
                    .slice_type = 0,
                    .poc = 6,
                    .l0_poc = {4},
                    .l1_poc = {8},
                    .log2_par_mrg_level = 6},
        SceneConfig{.name = "b_no_later_reference", .slice_type = 0, .poc = 6, .l0_poc = {4}, .l1_poc = {2}},
        SceneConfig{.name = "b_far_references",
                    .slice_type = 0,
                    .poc = 100,
                    .l0_poc = {28},
                    .l1_poc = {190, 400},
                    .col_poc = 28,
                    .col_ref_poc = {{-72, -300}, {100, 250}}},
        SceneConfig{.name = "b_picture_corner",
                    .slice_type = 0,
                    .width = 72,
                    .height = 40,
                    .poc = 6,
                    .l0_poc = {4},
                    .l1_poc = {8},
                    .last_ctu = true}),
    [](const ::testing::TestParamInfo<SceneConfig>& param) { return std::string(param.param.name); });

// Merge candidates are priced in list order and ties keep the first, so a
// candidate that predicts as an earlier one can never win; one that differs
// only in the lists it uses, or in a vector, must still be priced. The
// fixture's motion is (-12, -4); every list predicts from the same planes.
TEST(MergeEvaluation, RepeatedCandidatesNeverHideADifferentOne) {
  // The fixture's motion predicts the block exactly and so costs zero; the zero vector does not,
  // and loses to it.
  const uint32_t zero = 0, motion = pack_mv(-12, -4);
  struct Case {
    const char* name;
    uint8_t ref_idx[2][kMaxMergeCandidates];
    uint32_t mv[2][kMaxMergeCandidates];
    // Index the evaluation must return: the first candidate that predicts with the fixture's
    // motion.
    int best;
  };
  constexpr uint8_t U = kRefIdxUnused;
  // In the first case the match appears at 3, behind three equal zero vectors, and its copy at 4
  // must not displace it. In the second it appears at 1, and the copy at 3 ties and loses.
  const Case p_cases[] = {
      {.name = "p_match_after_repeats",
       .ref_idx = {{0, 0, 0, 0, 0}, {U, U, U, U, U}},
       .mv = {{zero, zero, zero, motion, motion}, {}},
       .best = 3},
      {.name = "p_repeat_of_the_match",
       .ref_idx = {{0, 0, 0, 0, 0}, {U, U, U, U, U}},
       .mv = {{zero, motion, zero, motion, zero}, {}},
       .best = 1},
  };
  // In the second case candidates 0 and 1 use list 0 alone, 2 and 3 use both lists, and only 4
  // uses list 1 alone with the matching vector.
  const Case b_cases[] = {
      // Candidate 1 holds candidate 0's two vector fields but uses the other
      // list.
      {.name = "b_same_fields_other_list",
       .ref_idx = {{0, U, 0, 0, 0}, {U, 0, U, U, U}},
       .mv = {{zero, zero, zero, zero, zero}, {motion, motion, zero, zero, zero}},
       .best = 1},
      {.name = "b_match_after_repeats",
       .ref_idx = {{0, 0, 0, 0, U}, {U, U, 0, 0, 0}},
       .mv = {{zero, zero, zero, zero, zero}, {zero, zero, zero, zero, motion}},
       .best = 4},
  };
  for (SliceType type : {SliceType::kP, SliceType::kB}) {
    auto f = std::make_unique<InterCuFixture>(type, 32, uint8_t(0));
    CuCandidate* cu = f->first_32x32();
    cu->part_mode = PART_2Nx2N;
    cu->pu_count = 1;
    cu->pu_width[0] = cu->pu_height[0] = 32;
    cu->pu_x[0] = cu->pu_y[0] = 0;
    for (const Case& c : type == SliceType::kP ? p_cases : b_cases) {
      SCOPED_TRACE(c.name);
      int best = -1;
      const uint32_t cost = type == SliceType::kP
                                ? eval_merge_candidates_p(f->inter.get(), &best, cu, 0, c.mv[0], c.ref_idx[0])
                                : eval_merge_candidates_b(f->inter.get(), &best, cu, 0, c.mv, c.ref_idx);
      EXPECT_EQ(best, c.best);
      // Zero even for index 3 or 4, so the returned cost holds no charge for the candidate's index
      // here.
      EXPECT_EQ(cost, 0u);
    }
  }
}

// The merge evaluation keeps, per list, the SATD of every uni-predicted
// candidate whose block lies at its own position, for the motion search of
// the same block: exactly the prediction cost it measured. A candidate
// clamped into the block window, a bi-predicted one and every candidate of a
// SAD-priced (fast) evaluation leave nothing.
TEST(MergeEvaluation, KeepsTheSatdsOfUnclampedUniCandidates) {
  constexpr uint8_t U = kRefIdxUnused;
  // Vectors are in quarter samples: -4000 points 1000 samples to the left, far enough to be
  // clamped, while (5, -3) is a fractional position close to the block.
  const uint32_t motion = pack_mv(-12, -4), near = pack_mv(5, -3), far_left = pack_mv(-4000, 8);
  // Read by column: 0 is list 0 with the fixture's motion, 1 is list 0 far left, 2 is list 1 near,
  // 3 is bi-predicted and 4 is list 0 near.
  const uint8_t ref_idx[2][kMaxMergeCandidates] = {{0, 0, U, 0, 0}, {U, U, 0, 0, U}};
  const uint32_t mv[2][kMaxMergeCandidates] = {{motion, far_left, 0, near, near}, {0, 0, near, motion, 0}};
  for (uint8_t fast : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(fast ? "fast" : "full");
    auto f = std::make_unique<InterCuFixture>(SliceType::kB, 32, fast);
    CuCandidate* cu = f->first_32x32();
    cu->part_mode = PART_2Nx2N;
    cu->pu_count = 1;
    cu->pu_width[0] = cu->pu_height[0] = 32;
    cu->pu_x[0] = cu->pu_y[0] = 0;
    InterSearchContext* ctx = f->inter.get();
    int best = -1;
    eval_merge_candidates_b(ctx, &best, cu, 0, mv, ref_idx);
    const auto& kept = ctx->merge_satd;
    // Source and size identify the block the kept values belong to. They are set in the fast
    // evaluation too, where the counts are zero.
    EXPECT_EQ(kept.source, cu->src_luma);
    EXPECT_EQ(kept.width, 32);
    EXPECT_EQ(kept.height, 32);
    if (fast) {
      EXPECT_EQ(kept.count[0], 0);
      EXPECT_EQ(kept.count[1], 0);
      continue;
    }
    // List 0: candidates 0 and 4 (1 is clamped, 3 is bi-predicted); list 1:
    // candidate 2.
    const uint32_t want[2][2] = {{motion, near}, {near, 0}};
    // Fatal checks, because the loop below indexes want[l] by these counts.
    ASSERT_EQ(kept.count[0], 2);
    ASSERT_EQ(kept.count[1], 1);
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < kept.count[l]; ++i) {
        EXPECT_EQ(kept.entries[l][i].mv, want[l][i]);
        // Only the vector of list l counts in a uni-directional cost; the other is passed as zero.
        const uint32_t m0 = l == 0 ? want[l][i] : 0, m1 = l == 1 ? want[l][i] : 0;
        EXPECT_EQ(kept.entries[l][i].satd, compute_pu_prediction_cost(ctx, cu->src_luma, ctx->luma_width, 32, 32, l, m0,
                                                                      m1, cu->ctu_x, cu->ctu_y, true));
      }
  }
}

TEST(ScaleMv, FollowsTheDistanceRatio) {
  struct Case {
    int tb, td, x, y, want_x, want_y;
  };
  // tb is the distance wanted and td the one the vector spans, so the result is about mv * tb /
  // td: 8 * 1 / 2 = 4 in the first row. In the third, 16000 * 4 = 64000 exceeds 16 bits and clips
  // to 32767. In the last, both distances clip to the same value, so 100 stays 100 instead of
  // becoming 150.
  const Case cases[] = {
      {.tb = 1, .td = 2, .x = 8, .y = -8, .want_x = 4, .want_y = -4},
      {.tb = -1, .td = 1, .x = 5, .y = -3, .want_x = -5, .want_y = 3},
      {.tb = 4, .td = 1, .x = 16000, .y = -16000, .want_x = 32767, .want_y = -32768},  // clipped
      // The same reference: unchanged, although the factor for 72 would not be
      // exactly one.
      {.tb = 72, .td = 72, .x = 1000, .y = -7, .want_x = 1000, .want_y = -7},
      // No distance to divide by: unchanged.
      {.tb = 3, .td = 0, .x = 9, .y = 9, .want_x = 9, .want_y = 9},
      // Distances beyond the clipping range scale as their clipped values.
      {.tb = 300, .td = 200, .x = 100, .y = 100, .want_x = 100, .want_y = 100},
  };
  for (const Case& c : cases) {
    uint32_t mv = pack_mv(c.x, c.y);
    // Scales in place, so the vector is packed again for every case.
    scale_mv(&mv, c.tb, c.td);
    EXPECT_EQ(mv_x(mv), c.want_x) << c.tb << "/" << c.td;
    EXPECT_EQ(mv_y(mv), c.want_y) << c.tb << "/" << c.td;
  }
}

}  // namespace
}  // namespace zbhevc
