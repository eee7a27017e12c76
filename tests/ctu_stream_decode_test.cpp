// Hand-made CTUs written by the CTU syntax and residual writers, wrapped
// into minimal streams and decoded by ffmpeg and libde265: every decoder run
// must give exactly the picture the scalar model of the standard predicts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitstream/ctu_syntax_record.h"
#include "filters/deblocking.h"
#include "support/case_name.h"
#include "support/intra_reconstruction_model.h"
#include "support/mini_stream.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

// Builds random but codable CTU content. picture() walks the CTUs in raster order, quadtree() cuts
// each one into CUs, coding_unit() or inter_cu() writes the prediction syntax, and
// transform_tree() sets the coded block flags and fills levels where a flag is 1. All draws come
// from the one rng, so a picture is fixed by seed, configuration and the order of the draws;
// adding or moving a draw changes every picture after it.
struct Generator {
  std::mt19937 rng;
  // Held by reference, so the configuration must outlive the generator.
  const MiniStreamConfig& cfg;
  double split_probability = 0.5;
  // To be set before picture(); with kI, coding_unit() makes intra CUs only.
  SliceType slice_type = SliceType::kI;
  double cbf_probability = 0.5;
  // When false, no flag is drawn at all, but an unsplit inter tree still gets the luma block whose
  // flag the decoder infers as 1.
  bool residual = true;

  Generator(uint32_t seed, const MiniStreamConfig& c) : rng(seed), cfg(c) {}

  // Both bounds are inclusive, and lo must not exceed hi.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

  void fill_block(std::vector<int16_t>* plane, int stride, int x0, int y0, int n) {
    // The styles below write only some positions, so the block is cleared first. Each style then
    // leaves at least one nonzero level, which a block with its coded flag set must have: the
    // syntax codes a last significant position and cannot express an empty block.
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) (*plane)[size_t((y0 + y) * stride + x0 + x)] = 0;
    // Style 0 is DC only, 1 is dense, and 2 to 5 are sparse, so two blocks in three are sparse.
    // Style 2 also limits the reach and style 4 widens the level range.
    const int style = uniform(0, 5);
    // Never returns 0, because the magnitude starts at 1 before the sign is drawn; the callers
    // rely on this for a nonempty block.
    auto level = [&]() {
      int v = uniform(1, style == 4 ? 600 : 6);
      // One level in twenty is redrawn from 7 to 3000, which takes the long escape codes of the
      // remaining level and still fits 16 bits.
      if (chance(0.05)) v = uniform(7, 3000);
      return int16_t(chance(0.5) ? -v : v);
    };
    if (style == 0) {  // DC only
      (*plane)[size_t(y0 * stride + x0)] = level();
    } else if (style == 1) {  // dense low-magnitude block
      // About 60% of the positions end up nonzero, as 70% are drawn and one draw in seven is 0.
      // The write after the loop puts a nonzero level in the far corner, so the last significant
      // position is (n-1, n-1).
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          if (chance(0.7)) (*plane)[size_t((y0 + y) * stride + x0 + x)] = int16_t(uniform(-3, 3));
      (*plane)[size_t((y0 + n - 1) * stride + x0 + n - 1)] = level();
    } else {  // sparse, biased to low frequencies
      // An upper bound: two draws may hit the same position, and the later one replaces the
      // earlier. A 4x4 block is limited to 16, larger ones to 24.
      const int count = uniform(1, std::min(n * n, 24));
      const int reach = style == 2 ? std::min(n, 8) : n;
      for (int i = 0; i < count; ++i)
        (*plane)[size_t((y0 + uniform(0, reach - 1)) * stride + x0 + uniform(0, reach - 1))] = level();
    }
    // Must come after the last level is written, since the signs follow from the final magnitudes.
    if (cfg.sign_hiding) hide_signs(plane, stride, x0, y0, n);
  }

  // With sign data hiding the decoder takes the sign of a sub-block's first
  // level in scan order from the parity of its magnitudes. Position (0, 0)
  // of a sub-block comes first in every scan, so make it nonzero and give it
  // the sign the parity implies (harmless where the sign is coded anyway).
  void hide_signs(std::vector<int16_t>* plane, int stride, int x0, int y0, int n) {
    for (int sy = 0; sy < n; sy += 4)
      for (int sx = 0; sx < n; sx += 4) {
        int sum = 0;
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) sum += std::abs((*plane)[size_t((y0 + sy + y) * stride + x0 + sx + x)]);
        // An empty sub-block codes no sign and has to stay empty.
        if (sum == 0) continue;
        int16_t& first = (*plane)[size_t((y0 + sy) * stride + x0 + sx)];
        // The added 1 counts towards the parity as well. With magnitudes 2 and 3 and a zero at (0,
        // 0), the sum goes from 5 to 6, which is even, so the new level stays +1; without the
        // update it would wrongly become -1.
        if (first == 0) {
          first = 1;
          sum += 1;
        }
        // An odd sum means negative, an even sum positive.
        first = int16_t((sum & 1) ? -std::abs(first) : std::abs(first));
      }
  }

  // `inter_root`: an inter CU's tree without a split, where cbf_luma is
  // inferred 1 when both chroma flags are 0.
  void transform_tree(MiniCtu* m, int x0, int y0, int log2, int depth, int tu_depth, bool inter_root = false) {
    const int log2_ctu = cfg.log2_ctu;
    const int ctu = cfg.ctu_size();
    // The tree is split evenly down to tu_depth. A 64x64 CU with 32x32 as the largest transform
    // has tu_depth 1 and gives four 32x32 blocks.
    if (depth < tu_depth) {
      const int h = 1 << (log2 - 1);
      // Children are visited in z-order. inter_root is not passed on, since cbf_luma is inferred
      // only at depth 0 and is coded in every deeper block.
      for (int i = 0; i < 4; ++i) transform_tree(m, x0 + (i & 1) * h, y0 + (i >> 1) * h, log2 - 1, depth + 1, tu_depth);
      if (log2 == 3) chroma_block(m, x0, y0, 3);  // the 4x4 luma TUs share one chroma block
      return;
    }
    bool chroma = false;
    // Chroma is drawn before luma because the inferred luma flag depends on both chroma flags. At
    // log2 2 the parent handles chroma, as a 4x4 luma block would leave only 2x2 chroma samples.
    if (log2 > 2) chroma = chroma_block(m, x0, y0, log2);
    // If the decoder will infer 1, the flag is forced to 1 and fill_block() supplies a level; a 0
    // here could not be expressed in the stream.
    const int cbf = (inter_root && !chroma) || (residual && chance(cbf_probability));
    set_cbf_luma(m, log2_ctu, x0, y0, log2, cbf);
    if (cbf) fill_block(&m->coeff_y, ctu, x0, y0, 1 << log2);
  }

  // Draws Cb and Cr independently for the chroma under a luma block of size 1 << log2_luma, and
  // returns whether either has levels.
  bool chroma_block(MiniCtu* m, int x0, int y0, int log2_luma) {
    const int stride = cfg.ctu_size() / 2;
    bool any = false;
    for (int c = 1; c <= 2; ++c) {
      const int cbf = residual && chance(cbf_probability);
      any = any || cbf;
      // The flags are addressed by luma position and size, the levels by chroma ones. A 32x32 luma
      // block at (32, 0) fills a 16x16 chroma block at (16, 0).
      set_cbf_chroma(m, cfg.log2_ctu, c, x0, y0, log2_luma, cbf);
      if (cbf) fill_block(c == 1 ? &m->coeff_cb : &m->coeff_cr, stride, x0 / 2, y0 / 2, 1 << (log2_luma - 1));
    }
    return any;
  }

  // Sets one PU's merge and motion syntax over its units; every vector is
  // zero, so AMVP writes zero differences.
  void prediction_unit(MiniCtu* m, int x0, int y0, int w, int h, bool merge) {
    // The values are drawn once per PU and copied to each of its 4x4 units, so that every unit of
    // the PU agrees.
    const int n = ctu_units_per_row(cfg.log2_ctu);
    const int merge_idx = uniform(0, 4);
    // 0 is list 0, 1 is list 1 and 2 is both. Width plus height is 12 only for 8x4 and 4x8 PUs,
    // for which the standard does not allow bi-prediction. In a P slice the direction is 0 and no
    // draw is made.
    const int dir = slice_type == SliceType::kB ? (w + h == 12 ? uniform(0, 1) : uniform(0, 2)) : 0;
    const int mvp0 = uniform(0, 1), mvp1 = uniform(0, 1);
    for (int y = y0 / 4; y < (y0 + h) / 4; ++y)
      for (int x = x0 / 4; x < (x0 + w) / 4; ++x) {
        const int u = y * n + x;
        CtuSyntaxRecord& r = m->record;
        r.merge_flag[u] = uint8_t(merge);
        r.merge_idx[u] = uint8_t(merge_idx);
        r.inter_dir[u] = uint8_t(dir);
        r.mvp_l0_flag[u] = uint8_t(mvp0);
        r.mvp_l1_flag[u] = uint8_t(mvp1);
        r.mvp_l0[2 * u] = r.mvp_l0[2 * u + 1] = r.mvp_l1[2 * u] = r.mvp_l1[2 * u + 1] = 0;
      }
  }

  void inter_cu(MiniCtu* m, int x0, int y0, int log2) {
    const int s = 1 << log2;
    // A skipped CU is 2Nx2N, merges, and has no residual; the choices below depend on this flag.
    const bool skip = chance(0.3);
    int part = PART_2Nx2N;
    // Asymmetric shapes exist only above the minimum CU size. The smallest such CU is therefore at
    // least 16x16, whose quarter strip is 4 samples, exactly one unit.
    if (!skip) part = (cfg.amp && log2 > cfg.log2_min_cb) ? uniform(0, 7) : uniform(0, 2);
    // No inter NxN CU is made; that draw becomes 2NxN, which is then twice as likely as the other
    // shapes when the range is 0 to 7.
    if (part == PART_NxN) part = PART_2NxN;
    set_inter_cu(m, cfg.log2_ctu, x0, y0, log2, part, skip);
    struct Rect {
      int x, y, w, h;
    };
    std::vector<Rect> pus;
    // Rectangles are relative to the CU and listed in coding order. For a 32x32 CU, PART_2NxnU
    // gives 32x8 on top and 32x24 below.
    switch (part) {
      case PART_2Nx2N:
        pus = {{0, 0, s, s}};
        break;
      case PART_2NxN:
        pus = {{0, 0, s, s / 2}, {0, s / 2, s, s / 2}};
        break;
      case PART_Nx2N:
        pus = {{0, 0, s / 2, s}, {s / 2, 0, s / 2, s}};
        break;
      case PART_2NxnU:
        pus = {{0, 0, s, s / 4}, {0, s / 4, s, 3 * s / 4}};
        break;
      case PART_2NxnD:
        pus = {{0, 0, s, 3 * s / 4}, {0, 3 * s / 4, s, s / 4}};
        break;
      case PART_nLx2N:
        pus = {{0, 0, s / 4, s}, {s / 4, 0, 3 * s / 4, s}};
        break;
      // Only PART_nRx2N is left here.
      default:
        pus = {{0, 0, 3 * s / 4, s}, {3 * s / 4, 0, s / 4, s}};
        break;
    }
    bool first_merge = false;
    for (size_t i = 0; i < pus.size(); ++i) {
      const bool merge = skip || chance(0.5);
      // Only the first PU's merge flag matters for the root flag below.
      if (i == 0) first_merge = merge;
      prediction_unit(m, x0 + pus[i].x, y0 + pus[i].y, pus[i].w, pus[i].h, merge);
    }
    // For an unskipped 2Nx2N merge CU, rqt_root_cbf is not coded and is inferred 1, so it must be
    // 1 here too. A skipped CU has 0, and the others draw 1 with probability 0.6.
    const bool root = !skip && ((part == PART_2Nx2N && first_merge) || chance(0.6));
    const int n = ctu_units_per_row(cfg.log2_ctu);
    for (int y = y0 / 4; y < (y0 + s) / 4; ++y)
      for (int x = x0 / 4; x < (x0 + s) / 4; ++x) m->record.rqt_root_cbf[y * n + x] = uint8_t(root);
    // Without a transform tree the flags are cleared explicitly, because the record also goes to
    // the deblocking, which must not see residual here.
    if (!root) {
      set_cbf_luma(m, cfg.log2_ctu, x0, y0, log2, 0);
      set_cbf_chroma(m, cfg.log2_ctu, 1, x0, y0, log2, 0);
      set_cbf_chroma(m, cfg.log2_ctu, 2, x0, y0, log2, 0);
      return;
    }
    // Splits the syntax implies because the CU exceeds the largest transform: a 64x64 CU with a
    // 16x16 limit needs 6 - 4 = 2.
    int tu_depth = std::max(0, log2 - cfg.log2_max_tb);
    // A partitioned CU gets at least one split. It is a maximum and not a sum: a partitioned 64x64
    // CU with 32x32 transforms still has depth 1.
    if (part != PART_2Nx2N) tu_depth = std::max(tu_depth, 1);
    // The last argument marks an unsplit tree, the only one where the luma flag can be inferred. A
    // split tree may end up with every flag 0, which is legal as they are all coded.
    transform_tree(m, x0, y0, log2, 0, tu_depth, tu_depth == 0);
  }

  void coding_unit(MiniCtu* m, int x0, int y0, int log2) {
    if (slice_type != SliceType::kI && chance(0.8)) {
      inter_cu(m, x0, y0, log2);
      return;
    }
    // Intra NxN is only codable at the minimum CU size.
    const bool nxn = log2 == cfg.log2_min_cb && chance(0.5);
    int modes[4];
    for (int& mode : modes) {
      const int kind = uniform(0, 3);
      // A quarter of the modes are planar or DC, a quarter pure horizontal (10) or vertical (26),
      // and the rest any of the 35. Four are drawn even for 2Nx2N, so the number of draws does not
      // depend on the partition.
      mode = kind == 0 ? uniform(0, 1) : (kind == 1 ? (chance(0.5) ? 10 : 26) : uniform(0, 34));
    }
    set_intra_cu(m, cfg.log2_ctu, x0, y0, log2, nxn ? PART_NxN : PART_2Nx2N, modes, uniform(0, 4));
    int tu_depth = std::max(0, log2 - cfg.log2_max_tb);
    // NxN implies the first split, so each of the four luma modes has its own transform block.
    if (nxn) tu_depth = std::max(tu_depth, 1);
    transform_tree(m, x0, y0, log2, 0, tu_depth);
  }

  void quadtree(MiniCtu* m, int cx, int cy, int x0, int y0, int log2) {
    // cx and cy are the CTU's place in the picture, x0 and y0 the node's place in the CTU. A node
    // that starts outside the picture has no CU and makes no draw.
    if (cx + x0 >= cfg.width || cy + y0 >= cfg.height) return;
    const int size = 1 << log2;
    const bool inside = cx + x0 + size <= cfg.width && cy + y0 + size <= cfg.height;
    // A node crossing the picture edge must split. At width 200 the last 64x64 CTU column starts
    // at 192, so its nodes split down to 8x8. At the minimum size no split is possible, so the
    // picture dimensions must be multiples of the minimum CU size.
    const bool split = log2 > cfg.log2_min_cb && (!inside || chance(split_probability));
    if (!split) {
      coding_unit(m, x0, y0, log2);
      return;
    }
    const int h = size / 2;
    for (int i = 0; i < 4; ++i) quadtree(m, cx, cy, x0 + (i & 1) * h, y0 + (i >> 1) * h, log2 - 1);
  }

  void sao(MiniCtu* m, int x, int y) {
    SaoCtuParams& s = m->record.sao;
    // Reset first, so that a merged CTU returns with nothing but its merge flag set.
    s = SaoCtuParams{};
    // x and y count CTUs; merging needs a neighbour on that side.
    if (x > 0 && chance(0.25)) {
      s.merge_left = 1;
      return;
    }
    if (y > 0 && chance(0.25)) {
      s.merge_up = 1;
      return;
    }
    for (int c = 0; c < 2; ++c) s.type_idx[c] = uint8_t(uniform(0, 2));
    // One type is coded for both chroma planes, so Cr must repeat that of Cb; the same holds for
    // the edge class at the end.
    s.type_idx[2] = s.type_idx[1];
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 4; ++i) {
        s.offset_abs[c][i] = uint8_t(chance(0.3) ? 0 : uniform(0, 7));
        // Only nonzero offsets have a coded sign, so a zero offset keeps sign 0.
        s.band_sign[c][i] = uint8_t(s.offset_abs[c][i] && chance(0.5));
      }
      s.band_position[c] = uint8_t(uniform(0, 31));
      s.eo_class[c] = uint8_t(uniform(0, 3));
    }
    s.eo_class[2] = s.eo_class[1];
  }

  void picture(std::vector<MiniCtu>* ctus) {
    const int cols = cfg.ctu_columns();
    for (int a = 0; a < int(ctus->size()); ++a) {
      // Prepares the CTU's record before anything is drawn into it; it gets the whole vector and
      // the slice type along with the address.
      begin_mini_ctu(cfg, ctus, a, slice_type);
      MiniCtu* m = &(*ctus)[size_t(a)];
      const int cx = a % cols * cfg.ctu_size(), cy = a / cols * cfg.ctu_size();
      quadtree(m, cx, cy, 0, 0, cfg.log2_ctu);
      if (cfg.cu_qp_delta) {
        const int step = uniform(0, 3);
        // A quarter of the CTUs keep the slice QP, a quarter move by up to 4 and half by up to 12.
        // Two CTUs thus differ by at most 24, inside the -26 to 25 that the standard allows for a
        // QP delta at 8 bits.
        int qp = cfg.slice_qp + (step == 0 ? 0 : (step == 1 ? uniform(-4, 4) : uniform(-12, 12)));
        qp = std::clamp(qp, 0, 51);
        const int n = ctu_units_per_row(cfg.log2_ctu);
        // One QP for the whole CTU. The map has 32 entries per row and a border row on top, so a
        // 64x64 CTU with n = 16 sets 32 * 17 = 544 entries, borders included.
        for (int u = 0; u < 32 * (n + 1); ++u) m->record.qp[u] = uint8_t(qp);
      }
      if (cfg.sao) sao(m, a % cols, a / cols);
    }
  }
};

// The model reads the CTUs as the encoder leaves them, since encoding takes them by mutable
// pointer. check_stream() returns an empty string on a match, and the check is not fatal, so the
// caller still gets to free the CTUs.
void expect_decoders_match(const MiniStreamConfig& cfg, std::vector<MiniCtu>* ctus, const std::string& name) {
  const std::vector<uint8_t> stream = encode_mini_picture(cfg, ctus);
  const YuvPicture expected = reconstruct_intra_picture(cfg, *ctus);
  EXPECT_EQ(check_stream(stream, clip_of(std::vector{expected}), name, cfg.wavefront), "") << name;
}

TEST(CtuStreamDecode, FlatDcPicture) {
  MiniStreamConfig cfg;
  std::vector<MiniCtu> ctus = make_mini_ctus(cfg);
  begin_mini_ctu(cfg, &ctus, 0);
  const std::vector<uint8_t> stream = encode_mini_picture(cfg, &ctus);
  const YuvPicture expected = reconstruct_intra_picture(cfg, ctus);
  // With no neighbours to predict from, the reference samples are 1 << 7 = 128, and DC prediction
  // without residual spreads that value over the picture.
  for (uint8_t v : expected.y) ASSERT_EQ(v, 128);
  EXPECT_EQ(check_stream(stream, clip_of(std::vector{expected}), "flat", false), "");
  free_mini_ctus(&ctus);
}

// One parameter set for RandomPictures; the defaults are 64x64 CTUs, 8x8 minimum CUs and
// transforms up to 32x32.
struct PictureCase {
  const char* name;
  int width, height;
  int log2_ctu = 6, log2_min_cb = 3, log2_max_tb = 5;
  int depth_intra = 1;
  bool wavefront = false, cu_qp_delta = false, sao = false, transquant_bypass = false;
  int slice_qp = 30;
  bool sign_hiding = false;
};

// GoogleTest finds this by argument type and prints the case through it rather than as raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { print_case_name(c, os); }

class RandomPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(RandomPictures, DecodersMatchModel) {
  const PictureCase& pc = GetParam();
  MiniStreamConfig cfg;
  cfg.width = pc.width;
  cfg.height = pc.height;
  cfg.log2_ctu = pc.log2_ctu;
  cfg.log2_min_cb = pc.log2_min_cb;
  cfg.log2_max_tb = pc.log2_max_tb;
  cfg.depth_intra = pc.depth_intra;
  cfg.wavefront = pc.wavefront;
  cfg.cu_qp_delta = pc.cu_qp_delta;
  cfg.sao = pc.sao;
  cfg.transquant_bypass = pc.transquant_bypass;
  cfg.slice_qp = pc.slice_qp;
  cfg.sign_hiding = pc.sign_hiding;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::vector<MiniCtu> ctus = make_mini_ctus(cfg);
    // Cases of equal width share seeds: one_ctu and low_qp both start from 7919 + 64 = 7983 and
    // draw the same content, so they differ in slice QP only.
    Generator gen(seed * 7919 + uint32_t(pc.width), cfg);
    gen.picture(&ctus);
    expect_decoders_match(cfg, &ctus, std::string(pc.name) + "_" + std::to_string(seed));
    free_mini_ctus(&ctus);
  }
}

// Widths and heights are multiples of each case's minimum CU size, as quadtree() needs. The wpp
// cases have 1 to 4 CTU columns because a wavefront row takes its contexts from the second CTU of
// the row above, which a one-column picture does not have.
INSTANTIATE_TEST_SUITE_P(
    Cases, RandomPictures,
    ::testing::Values(
        PictureCase{.name = "one_ctu", .width = 64, .height = 64},
        PictureCase{.name = "odd_size", .width = 200, .height = 136, .slice_qp = 27},
        PictureCase{.name = "qp_delta", .width = 192, .height = 128, .cu_qp_delta = true, .slice_qp = 32},
        PictureCase{.name = "sao", .width = 136, .height = 120, .sao = true, .slice_qp = 35},
        PictureCase{.name = "bypass_flag", .width = 128, .height = 64, .transquant_bypass = true, .slice_qp = 22},
        PictureCase{.name = "ctu32_tb16",
                    .width = 96,
                    .height = 80,
                    .log2_ctu = 5,
                    .log2_max_tb = 4,
                    .depth_intra = 0,
                    .cu_qp_delta = true},
        PictureCase{.name = "ctu16_cb16",
                    .width = 80,
                    .height = 48,
                    .log2_ctu = 4,
                    .log2_min_cb = 4,
                    .log2_max_tb = 4,
                    .slice_qp = 26},
        PictureCase{.name = "low_qp", .width = 64, .height = 64, .slice_qp = 4},
        PictureCase{.name = "sign_hiding",
                    .width = 136,
                    .height = 72,
                    .cu_qp_delta = true,
                    .slice_qp = 28,
                    .sign_hiding = true},
        PictureCase{
            .name = "wpp_1col", .width = 56, .height = 136, .wavefront = true, .cu_qp_delta = true, .sao = true},
        PictureCase{.name = "wpp_2col", .width = 120, .height = 136, .wavefront = true, .cu_qp_delta = true},
        PictureCase{.name = "wpp_3col", .width = 184, .height = 136, .wavefront = true, .sao = true},
        PictureCase{
            .name = "wpp_4col", .width = 256, .height = 192, .wavefront = true, .cu_qp_delta = true, .sao = true}),
    CaseName());

// An IDR picture followed by a P or B picture of skipped, merged and AMVP
// CUs of every partition shape (zero motion), intra CUs and residual.
// The library's deblocking of a modelled picture, from the CTUs' records and
// motion maps that are zero vectors to reference index 0 (the picture
// before, in every list).
void deblock_model_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus, SliceType type,
                           YuvPicture* picture) {
  // The deblocking wants one contiguous array. The copies share the arrays of the original
  // records, so ctus must stay allocated during the call and the copies must not be freed.
  std::vector<CtuSyntaxRecord> records;
  for (const MiniCtu& m : ctus) records.push_back(m.record);
  // One reference index per 4x4 unit, and two vector components per index in the map below.
  const std::vector<uint8_t> ref_idx(size_t(cfg.width / 4) * size_t(cfg.height / 4), 0);
  const std::vector<int16_t> mv(2 * ref_idx.size(), 0);
  int32_t start = 0;
  DeblockingSettings settings;
  settings.width = cfg.width;
  settings.height = cfg.height;
  settings.ctu_size = cfg.ctu_size();
  settings.max_tu_size = 1 << cfg.log2_max_tb;
  // The whole picture is one slice starting at CTU 0. The settings point to the local start, which
  // has to live as long as they are used.
  settings.slice_start_count = 1;
  settings.slice_starts = &start;
  DeblockingSlice slice;
  slice.slice_type = type;
  slice.ctu_columns = cfg.ctu_columns();
  slice.ctu_rows = cfg.ctu_rows();
  slice.ctu_syntax = records.data();
  slice.motion_map_stride = cfg.width / 4;
  // Both lists share the same maps, as all motion is zero and refers to the same picture.
  for (int l = 0; l < 2; ++l) {
    slice.ref_idx_map[l] = ref_idx.data();
    slice.mv_map[l] = mv.data();
  }
  DeblockingContext context;
  init_deblocking_context(&context);
  configure_deblocking_context(&context, &settings, 1);
  // Row tables of exactly the picture's rows: nothing past the coded size
  // may be reached.
  std::vector<uint8_t*> rows[3];
  std::vector<uint8_t>* planes[3] = {&picture->y, &picture->cb, &picture->cr};
  for (int c = 0; c < 3; ++c) {
    const int w = c ? cfg.width / 2 : cfg.width, h = c ? cfg.height / 2 : cfg.height;
    // The pointers lead into the picture's own planes, so the filter works in place and the
    // caller's picture becomes the deblocked one.
    for (int y = 0; y < h; ++y) rows[c].push_back(planes[c]->data() + size_t(y) * size_t(w));
  }
  uint8_t** const chroma[2] = {rows[1].data(), rows[2].data()};
  for (int r = 0; r < cfg.ctu_rows(); ++r) deblock_ctu_row(&context, rows[0].data(), chroma, &slice, r);
  free_deblocking_context(&context);
}

// One parameter set for InterPictures: an IDR picture and one P or B picture of the same size.
struct InterCase {
  const char* name;
  SliceType slice_type;
  int width, height;
  bool amp = false, wavefront = false, cu_qp_delta = false, sao = false;
  // Has no default, so each case names it. At 0 the transform split of a partitioned CU is
  // inferred; at 1 it is coded.
  int depth_inter;
  // Deblocking on: the expected pictures are the model's reconstructions
  // deblocked by the library, the second predicted from the deblocked first
  // (one QP, no SAO, and the transform trees this encoder's parameter sets
  // allow: no coded splits).
  bool deblocking = false;
};

void PrintTo(const InterCase& c, std::ostream* os) { print_case_name(c, os); }

class InterPictures : public ::testing::TestWithParam<InterCase> {};

TEST_P(InterPictures, DecodersMatchModel) {
  const InterCase& ic = GetParam();
  MiniStreamConfig cfg;
  cfg.width = ic.width;
  cfg.height = ic.height;
  cfg.amp = ic.amp;
  cfg.wavefront = ic.wavefront;
  cfg.cu_qp_delta = ic.cu_qp_delta;
  cfg.sao = ic.sao;
  cfg.depth_inter = ic.depth_inter;
  cfg.deblocking = ic.deblocking;
  // The generator's intra trees contain only splits that the syntax implies, so they remain
  // codable at depth 0.
  if (ic.deblocking) cfg.depth_intra = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::vector<MiniCtu> idr = make_mini_ctus(cfg);
    Generator gen0(seed, cfg);
    gen0.picture(&idr);
    std::vector<uint8_t> stream = encode_mini_picture(cfg, &idr);
    YuvPicture first = reconstruct_intra_picture(cfg, idr);
    // Has to happen before the second picture is modelled, because decoders predict from the
    // deblocked reference.
    if (ic.deblocking) deblock_model_picture(cfg, idr, SliceType::kI, &first);
    std::vector<MiniCtu> ctus = make_mini_ctus(cfg);
    // Gives 36, 67 and 98, apart from the IDR seeds 1 to 3, so the two pictures do not start from
    // the same draws.
    Generator gen(seed * 31 + 5, cfg);
    gen.slice_type = ic.slice_type;
    gen.picture(&ctus);
    MiniPicture pic;
    pic.slice_type = ic.slice_type;
    pic.poc = 1;
    const std::vector<uint8_t> second_bytes = encode_mini_picture(cfg, &ctus, pic);
    // Both pictures form one stream, as the second can only be decoded with the first as its
    // reference.
    stream.insert(stream.end(), second_bytes.begin(), second_bytes.end());
    YuvPicture second = reconstruct_picture(cfg, ctus, &first);
    if (ic.deblocking) deblock_model_picture(cfg, ctus, ic.slice_type, &second);
    const std::string name = std::string(ic.name) + "_" + std::to_string(seed);
    // Both pictures are compared, so an error in the reference shows up as well as one in the
    // inter picture.
    EXPECT_EQ(check_stream(stream, clip_of(std::vector{first, second}), name, cfg.wavefront), "") << name;
    free_mini_ctus(&idr);
    free_mini_ctus(&ctus);
  }
}

// The deblocked cases keep QP delta and SAO off and depth_inter at 0, as the expected picture is
// built with one QP and with deblocking as the last step.
INSTANTIATE_TEST_SUITE_P(Cases, InterPictures,
                         ::testing::Values(InterCase{.name = "p_amp",
                                                     .slice_type = SliceType::kP,
                                                     .width = 136,
                                                     .height = 72,
                                                     .amp = true,
                                                     .depth_inter = 1},
                                           InterCase{.name = "p_no_amp_split_inferred",
                                                     .slice_type = SliceType::kP,
                                                     .width = 128,
                                                     .height = 64,
                                                     .cu_qp_delta = true,
                                                     .depth_inter = 0},
                                           InterCase{.name = "b_amp",
                                                     .slice_type = SliceType::kB,
                                                     .width = 136,
                                                     .height = 72,
                                                     .amp = true,
                                                     .cu_qp_delta = true,
                                                     .depth_inter = 1},
                                           InterCase{.name = "b_wpp_sao",
                                                     .slice_type = SliceType::kB,
                                                     .width = 192,
                                                     .height = 136,
                                                     .amp = true,
                                                     .wavefront = true,
                                                     .cu_qp_delta = true,
                                                     .sao = true,
                                                     .depth_inter = 1},
                                           InterCase{.name = "p_amp_deblocked",
                                                     .slice_type = SliceType::kP,
                                                     .width = 136,
                                                     .height = 72,
                                                     .amp = true,
                                                     .depth_inter = 0,
                                                     .deblocking = true},
                                           InterCase{.name = "p_wpp_deblocked",
                                                     .slice_type = SliceType::kP,
                                                     .width = 200,
                                                     .height = 136,
                                                     .wavefront = true,
                                                     .depth_inter = 0,
                                                     .deblocking = true},
                                           InterCase{.name = "p_amp_wpp_deblocked",
                                                     .slice_type = SliceType::kP,
                                                     .width = 72,
                                                     .height = 200,
                                                     .amp = true,
                                                     .wavefront = true,
                                                     .depth_inter = 0,
                                                     .deblocking = true}),
                         CaseName());

}  // namespace
