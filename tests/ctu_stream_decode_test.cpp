// Hand-made CTUs written by the CTU syntax and residual writers, wrapped
// into minimal streams and decoded by ffmpeg and libde265: every decoder run
// must give exactly the picture the scalar model of the standard predicts.
#include <gtest/gtest.h>

#include <random>

#include "bitstream/ctu_syntax_record.h"
#include "support/intra_reconstruction_model.h"
#include "support/mini_stream.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

struct Generator {
  std::mt19937 rng;
  const MiniStreamConfig& cfg;
  double split_probability = 0.5;
  double cbf_probability = 0.5;
  bool residual = true;

  Generator(uint32_t seed, const MiniStreamConfig& c) : rng(seed), cfg(c) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

  void fill_block(std::vector<int16_t>* plane, int stride, int x0, int y0, int n) {
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) (*plane)[size_t((y0 + y) * stride + x0 + x)] = 0;
    const int style = uniform(0, 5);
    auto level = [&]() {
      int v = uniform(1, style == 4 ? 600 : 6);
      if (chance(0.05)) v = uniform(7, 3000);
      return int16_t(chance(0.5) ? -v : v);
    };
    if (style == 0) {  // DC only
      (*plane)[size_t(y0 * stride + x0)] = level();
    } else if (style == 1) {  // dense low-magnitude block
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          if (chance(0.7)) (*plane)[size_t((y0 + y) * stride + x0 + x)] = int16_t(uniform(-3, 3));
      (*plane)[size_t((y0 + n - 1) * stride + x0 + n - 1)] = level();
    } else {  // sparse, biased to low frequencies
      const int count = uniform(1, std::min(n * n, 24));
      const int reach = style == 2 ? std::min(n, 8) : n;
      for (int i = 0; i < count; ++i)
        (*plane)[size_t((y0 + uniform(0, reach - 1)) * stride + x0 + uniform(0, reach - 1))] = level();
    }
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
        if (sum == 0) continue;
        int16_t& first = (*plane)[size_t((y0 + sy) * stride + x0 + sx)];
        if (first == 0) {
          first = 1;
          sum += 1;
        }
        first = int16_t((sum & 1) ? -std::abs(first) : std::abs(first));
      }
  }

  void transform_tree(MiniCtu* m, int x0, int y0, int log2, int depth, int tu_depth) {
    const int log2_ctu = cfg.log2_ctu;
    const int ctu = cfg.ctu_size();
    if (depth < tu_depth) {
      const int h = 1 << (log2 - 1);
      for (int i = 0; i < 4; ++i)
        transform_tree(m, x0 + (i & 1) * h, y0 + (i >> 1) * h, log2 - 1, depth + 1, tu_depth);
      if (log2 == 3) chroma_block(m, x0, y0, 3);  // the 4x4 luma TUs share one chroma block
      return;
    }
    const int cbf = residual && chance(cbf_probability);
    set_cbf_luma(m, log2_ctu, x0, y0, log2, cbf);
    if (cbf) fill_block(&m->coeff_y, ctu, x0, y0, 1 << log2);
    if (log2 > 2) chroma_block(m, x0, y0, log2);
  }

  void chroma_block(MiniCtu* m, int x0, int y0, int log2_luma) {
    const int stride = cfg.ctu_size() / 2;
    for (int c = 1; c <= 2; ++c) {
      const int cbf = residual && chance(cbf_probability);
      set_cbf_chroma(m, cfg.log2_ctu, c, x0, y0, log2_luma, cbf);
      if (cbf) fill_block(c == 1 ? &m->coeff_cb : &m->coeff_cr, stride, x0 / 2, y0 / 2, 1 << (log2_luma - 1));
    }
  }

  void coding_unit(MiniCtu* m, int x0, int y0, int log2) {
    const bool nxn = log2 == cfg.log2_min_cb && chance(0.5);
    int modes[4];
    for (int& mode : modes) {
      const int kind = uniform(0, 3);
      mode = kind == 0 ? uniform(0, 1) : (kind == 1 ? (chance(0.5) ? 10 : 26) : uniform(0, 34));
    }
    set_intra_cu(m, cfg.log2_ctu, x0, y0, log2, nxn ? PART_NxN : PART_2Nx2N, modes, uniform(0, 4));
    int tu_depth = std::max(0, log2 - cfg.log2_max_tb);
    if (nxn) tu_depth = std::max(tu_depth, 1);
    transform_tree(m, x0, y0, log2, 0, tu_depth);
  }

  void quadtree(MiniCtu* m, int cx, int cy, int x0, int y0, int log2) {
    if (cx + x0 >= cfg.width || cy + y0 >= cfg.height) return;
    const int size = 1 << log2;
    const bool inside = cx + x0 + size <= cfg.width && cy + y0 + size <= cfg.height;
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
    s = SaoCtuParams{};
    if (x > 0 && chance(0.25)) {
      s.merge_left = 1;
      return;
    }
    if (y > 0 && chance(0.25)) {
      s.merge_up = 1;
      return;
    }
    for (int c = 0; c < 2; ++c) s.type_idx[c] = uint8_t(uniform(0, 2));
    s.type_idx[2] = s.type_idx[1];
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 4; ++i) {
        s.offset_abs[c][i] = uint8_t(chance(0.3) ? 0 : uniform(0, 7));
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
      begin_mini_ctu(cfg, ctus, a);
      MiniCtu* m = &(*ctus)[size_t(a)];
      const int cx = a % cols * cfg.ctu_size(), cy = a / cols * cfg.ctu_size();
      quadtree(m, cx, cy, 0, 0, cfg.log2_ctu);
      if (cfg.cu_qp_delta) {
        const int step = uniform(0, 3);
        int qp = cfg.slice_qp + (step == 0 ? 0 : (step == 1 ? uniform(-4, 4) : uniform(-12, 12)));
        qp = std::clamp(qp, 0, 51);
        const int n = ctu_units_per_row(cfg.log2_ctu);
        for (int u = 0; u < 32 * (n + 1); ++u) m->record.qp[u] = uint8_t(qp);
      }
      if (cfg.sao) sao(m, a % cols, a / cols);
    }
  }
};

void expect_decoders_match(const MiniStreamConfig& cfg, std::vector<MiniCtu>* ctus,
                           const std::string& name) {
  const std::vector<uint8_t> stream = encode_mini_picture(cfg, ctus);
  const YuvPicture expected = reconstruct_intra_picture(cfg, *ctus);
  for (const DecodeResult& r : decode_with_all_decoders(stream, cfg.width, cfg.height, cfg.wavefront, name)) {
    EXPECT_TRUE(r.picture == expected)
        << name << " " << r.decoder << ": " << describe_difference(expected, r.picture) << "\n"
        << r.log.substr(0, 2000);
  }
}

TEST(CtuStreamDecode, FlatDcPicture) {
  MiniStreamConfig cfg;
  std::vector<MiniCtu> ctus = make_mini_ctus(cfg);
  begin_mini_ctu(cfg, &ctus, 0);
  const std::vector<uint8_t> stream = encode_mini_picture(cfg, &ctus);
  const YuvPicture expected = reconstruct_intra_picture(cfg, ctus);
  for (uint8_t v : expected.y) ASSERT_EQ(v, 128);
  for (const DecodeResult& r : decode_with_all_decoders(stream, cfg.width, cfg.height, false, "flat"))
    EXPECT_TRUE(r.picture == expected) << r.decoder << ": " << describe_difference(expected, r.picture)
                                       << "\n" << r.log;
  free_mini_ctus(&ctus);
}

struct PictureCase {
  const char* name;
  int width, height;
  int log2_ctu, log2_min_cb, log2_max_tb;
  int depth_intra;
  bool wavefront, cu_qp_delta, sao, transquant_bypass;
  int slice_qp;
  bool sign_hiding = false;
};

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
    Generator gen(seed * 7919 + uint32_t(pc.width), cfg);
    gen.picture(&ctus);
    expect_decoders_match(cfg, &ctus, std::string(pc.name) + "_" + std::to_string(seed));
    free_mini_ctus(&ctus);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RandomPictures,
    ::testing::Values(
        PictureCase{"one_ctu", 64, 64, 6, 3, 5, 1, false, false, false, false, 30},
        PictureCase{"odd_size", 200, 136, 6, 3, 5, 1, false, false, false, false, 27},
        PictureCase{"qp_delta", 192, 128, 6, 3, 5, 1, false, true, false, false, 32},
        PictureCase{"sao", 136, 120, 6, 3, 5, 1, false, false, true, false, 35},
        PictureCase{"bypass_flag", 128, 64, 6, 3, 5, 1, false, false, false, true, 22},
        PictureCase{"ctu32_tb16", 96, 80, 5, 3, 4, 0, false, true, false, false, 30},
        PictureCase{"ctu16_cb16", 80, 48, 4, 4, 4, 1, false, false, false, false, 26},
        PictureCase{"low_qp", 64, 64, 6, 3, 5, 1, false, false, false, false, 4},
        PictureCase{"sign_hiding", 136, 72, 6, 3, 5, 1, false, true, false, false, 28, true},
        PictureCase{"wpp_1col", 56, 136, 6, 3, 5, 1, true, true, true, false, 30},
        PictureCase{"wpp_2col", 120, 136, 6, 3, 5, 1, true, true, false, false, 30},
        PictureCase{"wpp_3col", 184, 136, 6, 3, 5, 1, true, false, true, false, 30},
        PictureCase{"wpp_4col", 256, 192, 6, 3, 5, 1, true, true, true, false, 30}),
    [](const ::testing::TestParamInfo<PictureCase>& param) { return std::string(param.param.name); });

}  // namespace
