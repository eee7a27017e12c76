// The deblocking filter against the scalar model of the standard: random
// CU, TU and PU layouts of I, P and B pictures (with motion near the
// boundary-strength thresholds, QP offsets, slice boundaries that are not
// filtered across) at coded sizes that are not multiples of the CTU size,
// in 64-aligned buffers whose padding must stay untouched; the boundary
// strength over a table of edge kinds; the luma decisions beside their
// thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/ctu_syntax_record.h"
#include "filters/deblocking.h"
#include "kernels/deblocking_kernels.h"
#include "support/case_name.h"
#include "support/kernel_check.h"
#include "support/loop_filter_model.h"

namespace zbhevc_test {
namespace {

using zbhevc::SliceType;

// The literal 16 used below as the row length of part_mode and rqt_root_cbf, and as the bound of
// the unit loops, is kCtu / 4, the number of 4x4 units along a CTU side, so it has to change
// together with this value.
constexpr int kCtu = 64;
constexpr int kL0Poc[2] = {8, 16};  // POC of reference index 0, 1 of each list:
constexpr int kL1Poc[2] = {16, 8};  // the same two pictures in both lists

// A picture's decisions twice: as CTU syntax records and motion maps for the
// library, and as the model's picture-level description.
struct FilterPicture {
  // width and height are the coded size and must be multiples of 8, because the quadtree stops
  // splitting at 8x8. The aligned pair is the same size rounded up to whole CTUs.
  int width, height, aligned_w, aligned_h;
  SliceType type;
  std::vector<zbhevc::CtuSyntaxRecord> records;
  // One entry per 4x4 unit of the aligned area, in rows of aligned_w / 4; 255 marks a list the
  // unit does not use.
  std::vector<uint8_t> ref_idx[2];
  // Two entries per unit, horizontal then vertical, laid out in the same order as ref_idx.
  std::vector<int16_t> mv[2];
  // Covers the coded area only, so its unit rows are width / 4 long. At width 72 that is 18 units
  // against 32 in the maps above, and one index never serves both.
  DeblockModelInput model;

  FilterPicture(int w, int h, SliceType t) : width(w), height(h), type(t) {
    // Rounds up to whole CTUs: a width of 72 gives (72 + 63) / 64 * 64 = 128, and a height of 40
    // gives 64.
    aligned_w = (w + kCtu - 1) / kCtu * kCtu;
    aligned_h = (h + kCtu - 1) / kCtu * kCtu;
    records.resize(size_t(columns() * rows()));
    for (auto& r : records) zbhevc::alloc_ctu_syntax_record(&r, 6);
    for (int l = 0; l < 2; ++l) {
      // Starts every unit as unpredicted. Intra CUs and the padding never reach set_motion and
      // keep this state.
      ref_idx[l].assign(size_t(aligned_w / 4) * size_t(aligned_h / 4), 255);
      mv[l].assign(2 * ref_idx[l].size(), 0);
    }
    model.width = w;
    model.height = h;
    model.intra_slice = t == SliceType::kI;
    const size_t units = size_t(w / 4) * size_t(h / 4);
    model.qp.assign(units, 0);
    model.cbf.assign(units, 0);
    model.motion.assign(units, ModelMotion{});
  }
  // The records' storage is allocated in the constructor and released here, so exactly one object
  // may own it; this is why copying is deleted.
  ~FilterPicture() {
    for (auto& r : records) zbhevc::free_ctu_syntax_record(&r);
  }
  FilterPicture(const FilterPicture&) = delete;
  FilterPicture& operator=(const FilterPicture&) = delete;
  int columns() const { return aligned_w / kCtu; }
  int rows() const { return aligned_h / kCtu; }
};

// Draws the random decisions of a picture and writes each one into both descriptions, so that
// library and model filter the same layout. A single rng feeds run() and later fill_planes(), so
// adding, dropping or reordering a draw changes everything generated after it. The test
// initialises this aggregate by position, which ties it to the order of the members.
struct Generator {
  std::mt19937 rng;
  FilterPicture* pic;
  int qp_lo, qp_hi;
  // Redrawn by run() for each CTU. CUs of one CTU stay within 10 of it, hence at most 20 apart,
  // while the step across a CTU border can be much larger.
  int cu_base = 0;
  std::vector<std::pair<ModelCu, int>> cus;  // with the CU's base sample value

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(int percent) { return uniform(0, 99) < percent; }

  // Stores the decisions of the 4x4 unit at luma position (x, y) in the CTU record and in the
  // model. With two CTU columns, (72, 40) lands in record 1 at unit (2, 10).
  void unit_set(const ModelCu& cu, int x, int y, int cbf, int qp) {
    zbhevc::CtuSyntaxRecord& r = pic->records[size_t((y / kCtu) * pic->columns() + x / kCtu)];
    const int ux = (x % kCtu) / 4, uy = (y % kCtu) / 4;
    const int pad = zbhevc::padded_index_xy(ux, uy);
    // Counts the doublings from 8 up to the CU size, so that sizes 8, 16, 32 and 64 give 0 to 3
    // and the stored depth becomes 3, 2, 1 and 0.
    int log2 = 0;
    while ((8 << log2) < cu.size) ++log2;
    r.depth[pad] = uint8_t(3 - log2);
    // part_mode is indexed in plain raster order, 16 units to a row, unlike the neighbouring
    // arrays, which use the padded index.
    r.part_mode[uy * 16 + ux] = uint8_t(cu.part_mode);
    r.pred_mode[pad] = cu.intra ? zbhevc::MODE_INTRA : zbhevc::MODE_INTER;
    r.cbf_luma[pad] = uint8_t(cbf);
    r.qp[pad] = uint8_t(qp);
    // The model's index runs over the whole picture with the unpadded width, not per CTU.
    const size_t m = size_t(y / 4) * size_t(pic->width / 4) + size_t(x / 4);
    pic->model.cbf[m] = uint8_t(cbf);
    pic->model.qp[m] = uint8_t(qp);
  }

  // Draws one motion for a prediction unit and copies it to all its 4x4 units. The library gets
  // reference indices per list, the model gets the POCs they stand for.
  void set_motion(int x, int y, int w, int h) {
    ModelMotion motion;
    int refs[2] = {255, 255};
    int vectors[2][2] = {};
    const bool b = pic->type == SliceType::kB;
    // P pictures take list 0 without consuming a draw; only B pictures choose between one list and
    // both.
    const int use = b ? uniform(0, 2) : 0;  // 0 L0, 1 L1, 2 both
    for (int l = 0; l < 2; ++l) {
      if (!(use == 2 || use == l)) continue;
      refs[l] = uniform(0, 1);
      // Vectors near each other so that differences of 3, 4 and 5 occur.
      vectors[l][0] = uniform(-5, 5);
      vectors[l][1] = uniform(-5, 5);
      // The model's vectors are packed from slot 0 whatever list they come from: a unit using only
      // L1 with index 0 gets poc[0] = 16 and count 1. The model therefore compares pictures, not
      // list positions.
      motion.poc[motion.count] = (l ? kL1Poc : kL0Poc)[refs[l]];
      motion.mv[motion.count][0] = vectors[l][0];
      motion.mv[motion.count][1] = vectors[l][1];
      ++motion.count;
    }
    for (int yy = y; yy < y + h; yy += 4)
      for (int xx = x; xx < x + w; xx += 4) {
        // Same unit, two strides: at width 72 the unit at (64, 4) is entry 1 * 32 + 16 = 48 of the
        // maps and 1 * 18 + 16 = 34 of the model.
        const size_t u = size_t(yy / 4) * size_t(pic->aligned_w / 4) + size_t(xx / 4);
        for (int l = 0; l < 2; ++l) {
          pic->ref_idx[l][u] = uint8_t(refs[l]);
          pic->mv[l][2 * u] = int16_t(refs[l] == 255 ? 0 : vectors[l][0]);
          pic->mv[l][2 * u + 1] = int16_t(refs[l] == 255 ? 0 : vectors[l][1]);
        }
        pic->model.motion[size_t(yy / 4) * size_t(pic->width / 4) + size_t(xx / 4)] = motion;
      }
  }

  // A transform tree as the encoder's syntax shapes it, a random cbf per TU.
  void transform_units(const ModelCu& cu, int x, int y, int size, int depth, bool coded, int qp) {
    // Two splits are forced: down to the largest transform size of 32, and once at depth 0 when
    // the CU is partitioned. A 32x32 CU with PART_2NxN gets four 16x16 TUs, and an 8x8 CU with
    // PART_NxN gets four 4x4 TUs. Other blocks become one TU.
    if (size > 32 || (depth == 0 && cu.part_mode != zbhevc::PART_2Nx2N)) {
      const int h = size / 2;
      // Bit 0 of j selects the right half and bit 1 the lower half, which gives z-order.
      for (int j = 0; j < 4; ++j) transform_units(cu, x + (j & 1) * h, y + (j >> 1) * h, h, depth + 1, coded, qp);
      return;
    }
    // In a CU without a residual each TU gets cbf 0, and the short circuit then takes no draw.
    const int cbf = coded && chance(50) ? 1 : 0;
    for (int yy = y; yy < y + size; yy += 4)
      for (int xx = x; xx < x + size; xx += 4) unit_set(cu, xx, yy, cbf, qp);
  }

  // Decides everything about one CU: prediction mode, partitioning, QP, residual, motion and
  // sample level. The block must lie inside a single CTU, which holds because quadtree() starts
  // from a CTU and only halves it.
  void leaf(int x, int y, int size) {
    ModelCu cu{x, y, size, zbhevc::PART_2Nx2N, pic->type == SliceType::kI || chance(25)};
    if (cu.intra) {
      // The four-way intra partition is offered only at 8x8, the smallest CU size generated here.
      if (size == 8 && chance(40)) cu.part_mode = zbhevc::PART_NxN;
    } else {
      // The order matters: the three symmetric shapes come first, so that the index range below
      // can cut off the asymmetric ones.
      static const int kParts[] = {zbhevc::PART_2Nx2N, zbhevc::PART_2NxN,  zbhevc::PART_Nx2N, zbhevc::PART_2NxnU,
                                   zbhevc::PART_2NxnD, zbhevc::PART_nLx2N, zbhevc::PART_nRx2N};
      // At size 8 an asymmetric partition would be 2 samples thick, less than the 4x4 unit in
      // which motion is stored. From 16 on, size / 4 is at least 4.
      cu.part_mode = kParts[uniform(0, size >= 16 ? 6 : 2)];
    }
    const int qp = uniform(qp_lo, qp_hi);
    // Intra CUs always count as coded here, so their TUs draw individual cbf values; 40 percent of
    // the inter CUs have no residual at all.
    const bool coded = cu.intra || chance(60);
    zbhevc::CtuSyntaxRecord& r = pic->records[size_t((y / kCtu) * pic->columns() + x / kCtu)];
    for (int yy = y; yy < y + size; yy += 4)
      for (int xx = x; xx < x + size; xx += 4) r.rqt_root_cbf[((yy % kCtu) / 4) * 16 + (xx % kCtu) / 4] = coded;
    transform_units(cu, x, y, size, 0, coded, qp);
    if (!cu.intra) {
      const int s = size;
      // The partitions together cover the whole CU, each with its own motion. For PART_2NxnU at
      // size 32 they are 32x8 and 32x24, giving an edge on the 8x8 deblocking grid. At size 16
      // that edge lies at 4, off the grid, and must stay unfiltered.
      switch (cu.part_mode) {
        case zbhevc::PART_2NxN:
          set_motion(x, y, s, s / 2), set_motion(x, y + s / 2, s, s / 2);
          break;
        case zbhevc::PART_Nx2N:
          set_motion(x, y, s / 2, s), set_motion(x + s / 2, y, s / 2, s);
          break;
        case zbhevc::PART_2NxnU:
          set_motion(x, y, s, s / 4), set_motion(x, y + s / 4, s, 3 * s / 4);
          break;
        case zbhevc::PART_2NxnD:
          set_motion(x, y, s, 3 * s / 4), set_motion(x, y + 3 * s / 4, s, s / 4);
          break;
        case zbhevc::PART_nLx2N:
          set_motion(x, y, s / 4, s), set_motion(x + s / 4, y, 3 * s / 4, s);
          break;
        case zbhevc::PART_nRx2N:
          set_motion(x, y, 3 * s / 4, s), set_motion(x + 3 * s / 4, y, s / 4, s);
          break;
        default:
          set_motion(x, y, s, s);
          break;
      }
    }
    // The model receives the CU geometry, partitioning and intra flag through this list; the
    // per-unit arrays hold only cbf, QP and motion.
    pic->model.cus.push_back(cu);
    cus.push_back({cu, std::clamp(cu_base + uniform(-10, 10), 16, 240)});
  }

  // Splits a block at random down to 8x8 and calls leaf() for the final ones. Blocks that start
  // outside the picture produce nothing.
  void quadtree(int x, int y, int size) {
    if (x >= pic->width || y >= pic->height) return;
    // A CU may not cross the picture border. At width 72 the CTU at x = 64 is split to 32, 16 and
    // then 8, where 64 + 8 = 72 just fits.
    const bool must_split = x + size > pic->width || y + size > pic->height;
    if (size > 8 && (must_split || chance(55))) {
      const int h = size / 2;
      for (int j = 0; j < 4; ++j) quadtree(x + (j & 1) * h, y + (j >> 1) * h, h);
      return;
    }
    leaf(x, y, size);
  }

  // Visits the CTUs in raster order, so the left and above records handed to the initialisation
  // already hold their final decisions.
  void run() {
    const int cols = pic->columns();
    for (int a = 0; a < cols * pic->rows(); ++a) {
      const int cx = (a % cols) * kCtu, cy = (a / cols) * kCtu;
      // Neighbours that do not exist stay null: the left ones in column 0, the above ones in row
      // 0, and above_right also in the last column.
      zbhevc::CtuNeighbours nb{};
      if (cx > 0) nb.left = &pic->records[size_t(a - 1)];
      if (cy > 0) nb.above = &pic->records[size_t(a - cols)];
      if (nb.above && cx + kCtu < pic->aligned_w) nb.above_right = &pic->records[size_t(a - cols + 1)];
      if (nb.above && cx > 0) nb.above_left = &pic->records[size_t(a - cols - 1)];
      zbhevc::CtuSyntaxRecord& r = pic->records[size_t(a)];
      zbhevc::init_ctu_syntax_record(&r, &nb, pic->type, 30, nullptr, nullptr, nullptr, nullptr);
      // Units outside the picture hold stale decisions (small CUs) that the
      // filter must not use.
      for (int uy = 0; uy < 16; ++uy)
        for (int ux = 0; ux < 16; ++ux)
          if (cx + 4 * ux >= pic->width || cy + 4 * uy >= pic->height) r.depth[zbhevc::padded_index_xy(ux, uy)] = 3;
      cu_base = uniform(40, 210);
      quadtree(cx, cy, kCtu);
    }
  }
};

// Blocky planes: every CU a flat level with a little noise, every sample of
// the padding random.
void fill_planes(Generator* g, std::vector<uint8_t>* y, std::vector<uint8_t> chroma[2]) {
  const FilterPicture& p = *g->pic;
  y->resize(size_t(p.aligned_w) * size_t(p.aligned_h));
  // Randomises the whole plane first. The CUs tile the coded area and overwrite it, so only the
  // padding keeps these values.
  for (auto& v : *y) v = uint8_t(g->uniform(0, 255));
  for (int c = 0; c < 2; ++c) {
    // 4:2:0 chroma: half the width and half the height, a quarter of the samples.
    chroma[c].resize(y->size() / 4);
    for (auto& v : chroma[c]) v = uint8_t(g->uniform(0, 255));
  }
  for (const auto& [cu, base] : g->cus) {
    for (int yy = cu.y; yy < cu.y + cu.size; ++yy)
      for (int xx = cu.x; xx < cu.x + cu.size; ++xx)
        (*y)[size_t(yy) * size_t(p.aligned_w) + size_t(xx)] = uint8_t(std::clamp(base + g->uniform(-2, 2), 0, 255));
    // Chroma levels run opposite to luma, and Cr lies 7 above Cb, so mixed-up planes would show. A
    // base of 100 gives Cb near 155 and Cr near 162.
    for (int c = 0; c < 2; ++c)
      for (int yy = cu.y / 2; yy < (cu.y + cu.size) / 2; ++yy)
        for (int xx = cu.x / 2; xx < (cu.x + cu.size) / 2; ++xx)
          chroma[c][size_t(yy) * size_t(p.aligned_w / 2) + size_t(xx)] =
              uint8_t(std::clamp(255 - base + 7 * c + g->uniform(-1, 1), 0, 255));
  }
}

// Builds the row pointers that deblock_ctu_row takes. They point into the plane, so it must not be
// resized while they are in use.
std::vector<uint8_t*> row_table(std::vector<uint8_t>& plane, int stride) {
  std::vector<uint8_t*> rows(plane.size() / size_t(stride));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = plane.data() + i * size_t(stride);
  return rows;
}

// Returns the position and both values of the first mismatch, or an empty string if there is none.
// With a stride of 128, index 130 is reported as (2, 1). Both planes must have the same size.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int stride) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::ostringstream s;
    s << "(" << i % size_t(stride) << ", " << i / size_t(stride) << "): " << int(a[i]) << " vs model " << int(b[i]);
    return s.str();
  }
  return "";
}

// The cases below use designated initialisers, which have to follow the order of these members.
struct PictureCase {
  const char* name;
  int width, height;
  SliceType type;
  int qp_lo, qp_hi;
  int beta_offset_div2 = 0, tc_offset_div2 = 0, cb_qp_offset = 0, cr_qp_offset = 0;
  bool filter_across_slices = true;
  // CTU rows at which a slice begins, ascending from 0; slices here consist of whole CTU rows.
  std::vector<int> slice_start_rows = {0};
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { print_case_name(c, os); }

class DeblockingPictures : public ::testing::TestWithParam<PictureCase> {};

// Generates a picture, filters one copy with the model and the other with the library, and
// compares the entire aligned planes. Including the padding in the comparison is what reveals a
// write outside the coded area.
TEST_P(DeblockingPictures, EqualTheModel) {
  const PictureCase& c = GetParam();
  const uint32_t seed = zbhevc::test::test_seed(zbhevc::test::kFixedSeed);
  for (int round = 0; round < 3; ++round) {
    FilterPicture pic(c.width, c.height, c.type);
    Generator g{std::mt19937(seed + uint32_t(round)), &pic, c.qp_lo, c.qp_hi, 0, {}};
    g.run();
    pic.model.beta_offset_div2 = c.beta_offset_div2;
    pic.model.tc_offset_div2 = c.tc_offset_div2;
    pic.model.cb_qp_offset = c.cb_qp_offset;
    pic.model.cr_qp_offset = c.cr_qp_offset;
    pic.model.filter_across_slices = c.filter_across_slices;
    pic.model.slice_start_ctu_rows = c.slice_start_rows;
    std::vector<uint8_t> y, chroma[2];
    fill_planes(&g, &y, chroma);
    // The copies must be taken before either filter runs, since both work in place.
    std::vector<uint8_t> model_y = y, model_chroma[2] = {chroma[0], chroma[1]};
    model_deblock_picture(pic.model, model_y.data(), pic.aligned_w, model_chroma[0].data(), model_chroma[1].data(),
                          pic.aligned_w / 2);

    // Converts CTU rows to CTU addresses: with four columns, rows 0, 1 and 3 become 0, 4 and 12.
    // The settings hold a pointer to this vector, which lives until the end of the round.
    std::vector<int32_t> starts;
    for (int r : c.slice_start_rows) starts.push_back(r * pic.columns());
    zbhevc::DeblockingSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.beta_offset_div2 = c.beta_offset_div2;
    settings.tc_offset_div2 = c.tc_offset_div2;
    settings.cb_qp_offset = c.cb_qp_offset;
    settings.cr_qp_offset = c.cr_qp_offset;
    settings.slice_start_count = int32_t(starts.size());
    settings.slice_starts = starts.data();
    zbhevc::DeblockingSlice slice;
    slice.slice_type = c.type;
    slice.filter_across_slices = c.filter_across_slices;
    slice.ctu_columns = pic.columns();
    slice.ctu_rows = pic.rows();
    slice.ctu_syntax = pic.records.data();
    // Counted in 4x4 units, and from the aligned width, to match the layout of ref_idx and mv.
    slice.motion_map_stride = pic.aligned_w / 4;
    for (int l = 0; l < 2; ++l) {
      slice.ref_idx_map[l] = pic.ref_idx[l].data();
      slice.mv_map[l] = pic.mv[l].data();
      for (int i = 0; i < 2; ++i) slice.ref_poc[l][i] = (l ? kL1Poc : kL0Poc)[i];
    }
    // The context is initialised, configured, used for the CTU rows from top to bottom and then
    // freed, anew in each round.
    zbhevc::DeblockingContext context;
    zbhevc::init_deblocking_context(&context);
    zbhevc::configure_deblocking_context(&context, &settings, c.filter_across_slices);
    std::vector<uint8_t*> luma_rows = row_table(y, pic.aligned_w);
    std::vector<uint8_t*> cb_rows = row_table(chroma[0], pic.aligned_w / 2);
    std::vector<uint8_t*> cr_rows = row_table(chroma[1], pic.aligned_w / 2);
    uint8_t** const chroma_rows[2] = {cb_rows.data(), cr_rows.data()};
    for (int r = 0; r < pic.rows(); ++r) zbhevc::deblock_ctu_row(&context, luma_rows.data(), chroma_rows, &slice, r);
    zbhevc::free_deblocking_context(&context);

    const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round) + ", ";
    EXPECT_EQ(first_difference(y, model_y, pic.aligned_w), "") << where << "luma";
    EXPECT_EQ(first_difference(chroma[0], model_chroma[0], pic.aligned_w / 2), "") << where << "Cb";
    EXPECT_EQ(first_difference(chroma[1], model_chroma[1], pic.aligned_w / 2), "") << where << "Cr";
    // Stops after the first round that differs, so that its messages are not followed by those of
    // later rounds.
    if (HasFailure()) return;
  }
}

// The sizes vary the padding: 1080 lines leave 8 rows below the picture (17 * 64 = 1088), while a
// width of 64 leaves none at the right and makes the first column also the last. Slice starts 0, 1
// and 3 in a picture of four CTU rows give slices of one, two and one rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeblockingPictures,
    ::testing::Values(
        PictureCase{.name = "I_72x40", .width = 72, .height = 40, .type = SliceType::kI, .qp_lo = 28, .qp_hi = 42},
        PictureCase{.name = "I_1920x1080_offsets",
                    .width = 1920,
                    .height = 1080,
                    .type = SliceType::kI,
                    .qp_lo = 22,
                    .qp_hi = 40,
                    .beta_offset_div2 = 2,
                    .tc_offset_div2 = -1,
                    .cb_qp_offset = 5,
                    .cr_qp_offset = -3},
        PictureCase{.name = "P_136x200", .width = 136, .height = 200, .type = SliceType::kP, .qp_lo = 24, .qp_hi = 45},
        // qPi below 0 and above 57 for chroma, beta and tC clipped at both
        // ends.
        PictureCase{.name = "P_200x136_extreme_offsets",
                    .width = 200,
                    .height = 136,
                    .type = SliceType::kP,
                    .qp_lo = 0,
                    .qp_hi = 51,
                    .beta_offset_div2 = 6,
                    .tc_offset_div2 = 6,
                    .cb_qp_offset = -12,
                    .cr_qp_offset = 12},
        PictureCase{.name = "B_264x136",
                    .width = 264,
                    .height = 136,
                    .type = SliceType::kB,
                    .qp_lo = 26,
                    .qp_hi = 44,
                    .beta_offset_div2 = -3,
                    .tc_offset_div2 = 3},
        PictureCase{.name = "B_200x200_slices_not_crossed",
                    .width = 200,
                    .height = 200,
                    .type = SliceType::kB,
                    .qp_lo = 30,
                    .qp_hi = 40,
                    .filter_across_slices = false,
                    .slice_start_rows = {0, 1, 3}},
        PictureCase{.name = "P_64x200_one_ctu_wide",
                    .width = 64,
                    .height = 200,
                    .type = SliceType::kP,
                    .qp_lo = 30,
                    .qp_hi = 45}),
    CaseName{});

// Boundary strength of one segment between unit P (left) and unit Q.
struct UnitSide {
  // An intra side keeps both references at 255 and its vectors at zero.
  bool intra = false;
  bool cbf = false;
  int refs[2] = {255, 255};  // reference index per list
  // Vectors per list in quarter samples; a difference of 4, one whole sample, in either component
  // is enough for strength 1.
  int mv[2][2] = {};
};
struct StrengthCase {
  const char* name;
  SliceType type;
  // Tells whether the edge is a transform edge; a coded cbf raises the strength only there, not on
  // a mere prediction edge.
  bool transform_edge;
  UnitSide p, q;
  int expected;
};
void PrintTo(const StrengthCase& c, std::ostream* os) { print_case_name(c, os); }

class BoundaryStrength : public ::testing::TestWithParam<StrengthCase> {};

// Calls boundary_strength directly on two hand-made units, without filtering samples. The units
// meet at x = 8, a position on the deblocking grid.
TEST_P(BoundaryStrength, OfEveryEdgeKind) {
  const StrengthCase& c = GetParam();
  zbhevc::CtuSyntaxRecord record;
  zbhevc::alloc_ctu_syntax_record(&record, 6);
  zbhevc::CtuNeighbours nb{};
  zbhevc::init_ctu_syntax_record(&record, &nb, c.type, 30, nullptr, nullptr, nullptr, nullptr);
  // P is unit (1, 0), Q unit (2, 0) of the only CTU.
  std::vector<uint8_t> ref_idx[2] = {std::vector<uint8_t>(16, 255), std::vector<uint8_t>(16, 255)};
  // The maps hold just the top row of 16 units, two vector components each, which suffices because
  // both units lie in row 0.
  std::vector<int16_t> mv[2] = {std::vector<int16_t>(32), std::vector<int16_t>(32)};
  const UnitSide* sides[2] = {&c.p, &c.q};
  for (int s = 0; s < 2; ++s) {
    const int pad = zbhevc::padded_index_xy(1 + s, 0);
    record.pred_mode[pad] = sides[s]->intra ? zbhevc::MODE_INTRA : zbhevc::MODE_INTER;
    record.cbf_luma[pad] = sides[s]->cbf;
    for (int l = 0; l < 2; ++l) {
      ref_idx[l][size_t(1 + s)] = uint8_t(sides[s]->refs[l]);
      // Unit 1 + s owns entries 2 * (1 + s) and the next one, so P uses 2 and 3 and Q uses 4 and
      // 5.
      mv[l][size_t(2 * (1 + s))] = int16_t(sides[s]->mv[l][0]);
      mv[l][size_t(2 * (1 + s) + 1)] = int16_t(sides[s]->mv[l][1]);
    }
  }
  zbhevc::DeblockingSlice slice;
  slice.slice_type = c.type;
  slice.ctu_columns = slice.ctu_rows = 1;
  slice.ctu_syntax = &record;
  slice.motion_map_stride = 16;
  for (int l = 0; l < 2; ++l) {
    slice.ref_idx_map[l] = ref_idx[l].data();
    slice.mv_map[l] = mv[l].data();
    for (int i = 0; i < 2; ++i) slice.ref_poc[l][i] = (l ? kL1Poc : kL0Poc)[i];
  }
  zbhevc::DeblockingContext context;
  zbhevc::init_deblocking_context(&context);
  // No CTU row is processed here, so the test itself fills in the context fields for the slice,
  // the current CTU and its size.
  context.slice = &slice;
  context.ctu = &record;
  context.ctu_size = kCtu;
  EXPECT_EQ(zbhevc::boundary_strength(&context, 1, 0, 2, 0, c.transform_edge), c.expected);
  zbhevc::free_ctu_syntax_record(&record);
}

// L0 index 0 and L1 index 1 name one picture (POC 8), as do L0 index 1 and
// L1 index 0 (POC 16).
const StrengthCase kStrengthCases[] = {
    {.name = "intra_p_side",
     .type = SliceType::kP,
     .transform_edge = false,
     .p = {.intra = true},
     .q = {.refs = {0, 255}},
     .expected = 2},
    {.name = "intra_q_side",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 255}},
     .q = {.intra = true},
     .expected = 2},
    {.name = "coded_luma_on_transform_edge",
     .type = SliceType::kP,
     .transform_edge = true,
     .p = {.cbf = true, .refs = {0, 255}},
     .q = {.refs = {0, 255}},
     .expected = 1},
    {.name = "coded_luma_on_prediction_edge_same_motion",
     .type = SliceType::kP,
     .transform_edge = false,
     .p = {.cbf = true, .refs = {0, 255}},
     .q = {.refs = {0, 255}},
     .expected = 0},
    {.name = "same_motion",
     .type = SliceType::kP,
     .transform_edge = true,
     .p = {.refs = {0, 255}, .mv = {{7, -2}}},
     .q = {.refs = {0, 255}, .mv = {{7, -2}}},
     .expected = 0},
    {.name = "vectors_3_apart",
     .type = SliceType::kP,
     .transform_edge = true,
     .p = {.refs = {0, 255}, .mv = {{3, 0}}},
     .q = {.refs = {0, 255}, .mv = {{0, 0}}},
     .expected = 0},
    {.name = "vectors_exactly_4_apart_x",
     .type = SliceType::kP,
     .transform_edge = true,
     .p = {.refs = {0, 255}, .mv = {{4, 0}}},
     .q = {.refs = {0, 255}, .mv = {{0, 0}}},
     .expected = 1},
    {.name = "vectors_exactly_4_apart_y",
     .type = SliceType::kB,
     .transform_edge = false,
     .p = {.refs = {255, 0}, .mv = {{}, {0, -2}}},
     .q = {.refs = {255, 0}, .mv = {{}, {0, 2}}},
     .expected = 1},
    {.name = "different_pictures",
     .type = SliceType::kP,
     .transform_edge = true,
     .p = {.refs = {0, 255}},
     .q = {.refs = {1, 255}},
     .expected = 1},
    {.name = "one_picture_through_both_lists",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 255}, .mv = {{1, 1}}},
     .q = {.refs = {255, 1}, .mv = {{}, {2, 2}}},
     .expected = 0},
    {.name = "different_vector_counts",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 255}},
     .q = {.refs = {0, 0}},
     .expected = 1},
    {.name = "bi_two_pictures_crossed_lists_close",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 0}, .mv = {{10, 0}, {-10, 0}}},
     .q = {.refs = {1, 1}, .mv = {{-9, 0}, {11, 0}}},
     .expected = 0},
    {.name = "bi_two_pictures_one_vector_far",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 0}, .mv = {{10, 0}, {-10, 0}}},
     .q = {.refs = {1, 1}, .mv = {{-10, 4}, {10, 0}}},
     .expected = 1},
    {.name = "bi_different_picture_sets",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 0}},
     .q = {.refs = {0, 1}},
     .expected = 1},
    // Both vectors of both units to POC 8: filtered only when neither
    // pairing matches.
    {.name = "bi_one_picture_crossed_pairing_matches",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 1}, .mv = {{0, 0}, {8, 8}}},
     .q = {.refs = {0, 1}, .mv = {{8, 8}, {0, 0}}},
     .expected = 0},
    {.name = "bi_one_picture_straight_pairing_matches",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 1}, .mv = {{0, 0}, {8, 8}}},
     .q = {.refs = {0, 1}, .mv = {{3, 3}, {5, 5}}},
     .expected = 0},
    {.name = "bi_one_picture_neither_pairing_matches",
     .type = SliceType::kB,
     .transform_edge = true,
     .p = {.refs = {0, 1}, .mv = {{0, 0}, {8, 8}}},
     .q = {.refs = {0, 1}, .mv = {{4, 0}, {8, 4}}},
     .expected = 1},
};

// Vectors are paired by picture, not by list. In bi_two_pictures_crossed_lists_close, P's L0
// vector (10, 0) and Q's L1 vector (11, 0) both refer to POC 8, and the other two, (-10, 0) and
// (-9, 0), to POC 16. Each pair is 1 apart, so the strength is 0, although the vectors within each
// list are about 20 apart.
INSTANTIATE_TEST_SUITE_P(Cases, BoundaryStrength, ::testing::ValuesIn(kStrengthCases), CaseName{});

// The luma decisions and filters beside their thresholds: random segments
// whose second differences, steps and side differences straddle beta, tC
// and their fractions, at every tabulated beta and tC.
TEST(DeblockingLumaSegment, DecisionsBesideTheThresholdsEqualTheModel) {
  const uint32_t seed = zbhevc::test::test_seed(zbhevc::test::kFixedSeed);
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The tC table runs up to index 53, because strength 2 adds 2 to the QP, while beta ends at 51;
  // hence the clamp for beta alone.
  for (int q = 16; q <= 53; ++q)
    for (int n = 0; n < 600; ++n) {
      const int beta = zbhevc::kDeblockBeta[std::min(q, 51)];
      const int tc = zbhevc::kDeblockTc[q];
      // Index 0 is the library's copy and index 1 the model's. Each of the four lines holds p3 to
      // p0 in entries 0 to 3 and q0 to q3 in 4 to 7.
      uint8_t lines[2][4][8];
      // The strong filter requires a step below (5 * tC + 1) >> 1. For tC = 4 that limit is 10 and
      // the steps drawn reach 14, so both outcomes occur.
      const int base = uniform(0, 255), step = uniform(-3 * tc - 2, 3 * tc + 2);
      // A slope alone adds nothing to the second differences but does enlarge |p3 - p0| and |q0 -
      // q3|. The noise drives the second differences, and the lower bound of 1 keeps some of it
      // possible when beta / 8 is 0.
      const int slope = uniform(-2, 2), spread = uniform(0, std::max(1, beta / 8));
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 8; ++i) {
          const int v = base + slope * i + (i >= 4 ? step : 0) + uniform(-spread, spread);
          lines[0][k][i] = lines[1][k][i] = uint8_t(std::clamp(v, 0, 255));
        }
      // The pointer addresses q0 of the first line; 1 is the distance between samples across the
      // edge and 8 the distance from line to line.
      zbhevc::deblock_luma_segment(&lines[0][0][4], 1, 8, beta, tc);
      model_filter_luma_segment(&lines[1][0][4], 1, 8, beta, tc);
      // Compares all 32 bytes, so p3 and q3, which no luma filter may change, are checked as well.
      ASSERT_EQ(std::memcmp(lines[0], lines[1], sizeof(lines[0])), 0) << "seed " << seed << " Q " << q << " case " << n;
    }
}

// delta = (9 * -1 + 8) >> 4 is -1 with a floor shift and 0 with a
// truncating one: p0 and q0 move by one.
TEST(DeblockingLumaSegment, NegativeDeltaShiftsRoundDown) {
  uint8_t line[4][8];
  for (auto& l : line) {
    // The 110 at p3 rules out the strong filter: |110 - 100| + |99 - 102| = 13 is not below 20 >>
    // 3 = 2. The second differences on both sides are 0, so the normal filter does run.
    const uint8_t v[8] = {110, 100, 100, 100, 99, 100, 101, 102};
    std::memcpy(l, v, 8);
  }
  // With tC = 1 the correction of p1 and q1 is limited to tC >> 1 = 0, so only p0 and q0 can move:
  // 100 - 1 = 99 and 99 + 1 = 100.
  zbhevc::deblock_luma_segment(&line[0][4], 1, 8, 20, 1);
  for (const auto& l : line) {
    EXPECT_EQ(l[3], 99);
    EXPECT_EQ(l[4], 100);
    EXPECT_EQ(l[2], 100);
    EXPECT_EQ(l[5], 100);
  }
}

TEST(DeblockingChromaQp, FollowsTheMappingForAnyIndex) {
  // The values sit at the ends of the mapping's ranges: identity below 30, a table from 30 to 43,
  // where 34 and 35 share 33, and qpi - 6 above that. Negative input passes through, and 63 gives
  // 57 without being capped at 51.
  const struct {
    int qpi, qpc;
  } cases[] = {{.qpi = -12, .qpc = -12}, {.qpi = 0, .qpc = 0},   {.qpi = 29, .qpc = 29}, {.qpi = 30, .qpc = 29},
               {.qpi = 34, .qpc = 33},   {.qpi = 35, .qpc = 33}, {.qpi = 43, .qpc = 37}, {.qpi = 44, .qpc = 38},
               {.qpi = 57, .qpc = 51},   {.qpi = 63, .qpc = 57}};
  for (const auto& c : cases) EXPECT_EQ(zbhevc::deblock_chroma_qp(c.qpi), c.qpc) << c.qpi;
}

}  // namespace
}  // namespace zbhevc_test
