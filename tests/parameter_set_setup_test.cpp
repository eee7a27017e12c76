#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "encoder/encoder_context.h"
#include "encoder/parameter_set_setup.h"

using namespace zbhevc;

namespace {

TEST(ParameterSetSetup, CeilLog2) {
  const int cases[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {0, 32}, {510, 9}, {109, 7}, {65536, 16}};
  for (auto& c : cases) EXPECT_EQ(ceil_log2(c[0]), c[1]) << c[0];
}

TEST(ParameterSetSetup, LevelChoice) {
  struct Case { int profile, setting, tier, w, h; float fps; int br, maxbr; int cols, rows; int level; };
  const float huge = 1e30f;
  const Case cases[] = {
      {1, 30, 0, 1920, 1088, 30, 8000000, 8000000, 0, 0, 0},        // a fixed level is not chosen
      {1, 255, 0, 1920, 1088, 30, 8000000, 8000000, 0, 0, 120},     // size 120, rate 120, bit rate 93
      {1, 255, 0, 1920, 1088, 30, 0, 0, 0, 0, 186},                 // no bit rate: the highest level
      {1, 255, 0, 128, 64, 15, 100000, 0, 0, 0, 30},
      {1, 255, 0, 128, 64, 15, 129000, 0, 0, 0, 60},                // just above level 1's 128 kbit/s
      {1, 255, 0, 1920, 1088, 60, 8000000, 0, 0, 0, 123},           // sample rate 125 M
      {3, 255, 0, 1920, 1088, 60, 8000000, 0, 0, 0, 120},           // no sample-rate limit for profile 3
      {1, 255, 1, 1920, 1088, 30, 0, 40000000, 0, 0, 123},          // High tier: 120 allows 30 Mbit/s, 123 50
      {1, 255, 0, 1920, 1088, 30, 0, 40000000, 0, 0, 153},          // Main tier: 150 allows 25, 153 40
      {1, 255, 0, 4096, 64, 30, 1000000, 0, 0, 0, 120},             // 8 x MaxLumaPs bounds the longer side
      {1, 255, 0, 1280, 768, 30, 4000000, 0, 3, 0, 93},
      {1, 255, 0, 1280, 768, 30, 4000000, 0, 6, 0, 150},
      {1, 255, 0, 1280, 768, 30, 4000000, 0, 0, 12, 180},
      {1, 255, 0, 16384, 16384, huge, 1000000, 0, 0, 0, 186},       // huge rate saturates, no overflow
      {1, 255, 0, 8192, 4352, 120, 1000000, 0, 0, 0, 186},          // 4.28e9 samples/s: past 32 bits
      {1, 255, 0, 64, 64, std::numeric_limits<float>::quiet_NaN(), 1000, 0, 0, 0, 30},
      {1, 255, 0, 1920, 1088, 30, INT32_MAX, 0, 0, 0, 186},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_level_idc(c.profile, c.setting, c.tier, c.w, c.h, c.fps, c.br, c.maxbr, uint16_t(c.cols),
                               uint16_t(c.rows)),
              c.level)
        << c.w << "x" << c.h << "@" << c.fps << " br " << c.br << "/" << c.maxbr << " tier " << c.tier;
}

TEST(ParameterSetSetup, LevelMaxBitrate) {
  int32_t a, b;
  get_level_max_bitrate(93, 0, &a, &b);
  EXPECT_EQ(a, 11000000);
  EXPECT_EQ(b, 10000000);
  get_level_max_bitrate(186, 1, &a, &b);
  EXPECT_EQ(a, 880000000);
  EXPECT_EQ(b, 800000000);
  get_level_max_bitrate(42, 0, &a, &b);
  EXPECT_EQ(b, 350000);
  get_level_max_bitrate(42, 1, &a, &b);
  EXPECT_EQ(b, 30000000);
}

TEST(ParameterSetSetup, TimingFromFrameRate) {
  struct Case { float fps; int present; uint32_t units, scale; };
  const Case cases[] = {
      {29.97f, 1, 1001, 30000}, {23.988f, 1, 1, 24},     {100.0f, 1, 1, 100},     {14.985f, 1, 1001, 15000},
      {33.3f, 1, 10000, 333000}, {7.5f, 1, 2, 15},       {23.976f, 1, 1001, 24000}, {59.94f, 1, 1001, 60000},
      {29.985f, 1, 1, 30},       {25.0f, 1, 1, 25},      {18.0f, 1, 1, 18},        {0.0f, 0, 0, 0},
      {-5.0f, 0, 0, 0},          {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
      // Rates whose time_scale would be 0 or saturate are not signalled.
      {1e30f, 0, 0, 0},          {std::numeric_limits<float>::infinity(), 0, 0, 0},
      {1e-5f, 0, 0, 0},          {500000.5f, 0, 0, 0},
      {0.004f, 1, 10000, 40},    {400000.5f, 1, 10000, 4000005120u},
  };
  for (const Case& c : cases) {
    uint32_t units = 7, scale = 7;
    EXPECT_EQ(choose_timing(c.fps, &units, &scale), c.present) << c.fps;
    EXPECT_EQ(units, c.units) << c.fps;
    EXPECT_EQ(scale, c.scale) << c.fps;
  }
}

TEST(ParameterSetSetup, SampleAspectRatio) {
  struct Case { float dar; int w, h; int idc, sar_w, sar_h; };
  const Case cases[] = {
      {16.0f / 9, 1920, 1080, 1, 1, 1}, {16.0f / 9, 1440, 1080, 14, 1, 1}, {4.0f / 3, 1440, 1080, 1, 1, 1},
      {16.0f / 9, 720, 576, 255, 64, 45}, {4.0f / 3, 720, 576, 255, 16, 15}, {4.0f / 3, 720, 480, 255, 8, 9},
      {2.0f, 1080, 1080, 16, 1, 1}, {16.0f / 9, 1280, 1080, 15, 1, 1},
  };
  for (const Case& c : cases) {
    uint8_t idc = 0;
    uint16_t sw = 0, sh = 0;
    choose_sample_aspect_ratio(c.dar, c.w, c.h, &idc, &sw, &sh);
    EXPECT_EQ(idc, c.idc) << c.w << "x" << c.h << " dar " << c.dar;
    if (c.idc == 255) {
      EXPECT_EQ(sw, c.sar_w) << c.w << "x" << c.h;
      EXPECT_EQ(sh, c.sar_h) << c.w << "x" << c.h;
    }
  }
  // An unreachable ratio ends the search at its bound instead of looping.
  uint8_t idc;
  uint16_t sw, sh;
  choose_sample_aspect_ratio(1e9f, 64, 64, &idc, &sw, &sh);
  EXPECT_EQ(idc, 255);
  EXPECT_EQ(sw, 65535);
}

TEST(ParameterSetSetup, TileRows) {
  struct Case { int aligned_h, width_ctbs, level, rows; };
  const Case cases[] = {
      {1088, 30, 30, 1},  {1088, 30, 120, 4}, {1088, 30, 90, 2},  {2176, 60, 150, 8}, {2176, 60, 93, 3},
      {2048, 32, 186, 8}, {704, 20, 186, 1},  {768, 20, 186, 4},  {1088, 3, 120, 1},  {1088, 4, 120, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_tile_rows_for(c.aligned_h, c.width_ctbs, 64, c.level), c.rows)
        << c.aligned_h << " " << c.width_ctbs << " " << c.level;
}

TEST(ParameterSetSetup, PocLsbBits) {
  EXPECT_EQ(choose_poc_lsb_bits(18, 2), 7);    // IBBPBB
  EXPECT_EQ(choose_poc_lsb_bits(0, 0), 4);     // never below 4
  EXPECT_EQ(choose_poc_lsb_bits(1197, 398), 16);  // never above 16
}

std::unique_ptr<EncoderContext> context_with(const char* pattern, int pyramid) {
  auto c = std::make_unique<EncoderContext>();
  context_set_frame_size(c.get(), 1920, 1080, 0, 25.0f);
  EXPECT_EQ(context_set_gop_pattern(c.get(), pattern), 1);
  context_set_b_pyramid(c.get(), pyramid);
  context_set_profile_level(c.get(), 1, 30, 0, 0);
  return c;
}

TEST(ParameterSetSetup, DpbAndReorderFollowTheCyclicBRun) {
  struct Case { const char* pattern; int pyramid; int dpb, reorder; };
  const Case cases[] = {
      {"IPPP", 0, 2, 0}, {"IBBP", 0, 4, 1}, {"IBBBP", 1, 5, 2}, {"IPBBB", 0, 5, 1},
      {"IPBBBBBBBBBBBBBBBBBBBB", 0, 16, 1},  // 20 B pictures: capped at 16 (minus1 15)
  };
  for (const Case& t : cases) {
    auto c = context_with(t.pattern, t.pyramid);
    prepare_own_parameter_sets(&c->config);
    EXPECT_EQ(c->config.vps.vps_max_dec_pic_buffering[0], t.dpb) << t.pattern;
    EXPECT_EQ(c->config.vps.vps_max_num_reorder_pics[0], t.reorder) << t.pattern;
    EXPECT_EQ(c->config.sps.sps_max_dec_pic_buffering[0], t.dpb) << t.pattern;
    EXPECT_EQ(c->config.sps.sps_max_num_reorder_pics[0], t.reorder) << t.pattern;
  }
}

TEST(ParameterSetSetup, SpsReferenceSetAndVuiTiming) {
  auto c = context_with("IBBBP", 0);
  context_set_display_aspect_ratio(c.get(), 16.0f / 9);
  prepare_own_parameter_sets(&c->config);
  const SeqParameterSet& sps = c->config.sps;
  const ShortTermRefPicSet& s0 = sps.st_ref_pic_set[0];
  EXPECT_EQ(s0.num_delta_pocs, 2);
  EXPECT_EQ(s0.num_negative_pics, 1);
  EXPECT_EQ(s0.num_positive_pics, 1);
  EXPECT_EQ(s0.delta_poc[0], -1);
  EXPECT_EQ(s0.delta_poc[1], 3);
  EXPECT_EQ(s0.used_by_curr_pic[0] + s0.used_by_curr_pic[1], 2);
  EXPECT_EQ(sps.profile_tier_level, &c->config.vps.profile_tier_level);
  ASSERT_EQ(sps.vui_parameters_present_flag, 1);
  const VuiParameters& vui = sps.vui_parameters;
  EXPECT_EQ(vui.vui_timing_info_present_flag, 1);
  EXPECT_EQ(vui.vui_time_scale, 25u);
  // Not the VPS's stored 0 minus 1: meaningless without its flag, so 0.
  EXPECT_EQ(vui.vui_num_ticks_poc_diff_one_minus1, 0u);
}

TEST(ParameterSetSetup, DerivedFromImportedSets) {
  auto c = context_with("IBBP", 0);
  EncoderConfig& k = c->config;
  k.vps.profile_tier_level.general_profile_idc = 1;
  k.vps.profile_tier_level.general_tier_flag = 0;
  k.vps.profile_tier_level.general_level_idc = 120;
  k.sps.log2_max_pic_order_cnt_lsb = 9;
  k.sps.log2_min_luma_coding_block_size = 3;
  k.sps.log2_diff_max_min_luma_coding_block_size = 2;  // 32x32 CTBs
  k.sps.log2_min_luma_transform_block_size = 2;
  k.sps.log2_diff_max_min_luma_transform_block_size = 2;
  k.sps.sample_adaptive_offset_enabled_flag = 1;
  k.pps.entropy_coding_sync_enabled_flag = 0;
  k.pps.tiles_enabled_flag = 1;
  k.pps.num_tile_rows = 3;
  derive_coding_settings(&k);
  EXPECT_EQ(k.level, 120);
  EXPECT_EQ(k.tier, 0);
  EXPECT_EQ(k.poc_lsb_bits, 9);
  EXPECT_EQ(k.wpp, 0);
  EXPECT_EQ(k.tile_row_count, 3);
  EXPECT_EQ(k.ctu_size, 32);
  EXPECT_EQ(k.log2_ctu_size, 5);
  EXPECT_EQ(k.half_ctu_size, 16);
  EXPECT_EQ(k.ctu_size_in_4x4, 8);
  EXPECT_EQ(k.units_4x4_per_ctu, 64);
  EXPECT_EQ(k.max_tu_size, 16);
  EXPECT_EQ(k.log2_max_tu_size, 4);
  EXPECT_EQ(k.sao, 0);  // SAO only with wavefront processing
  EXPECT_EQ(k.ctu_columns, 60);
  EXPECT_EQ(k.ctu_rows, 34);

  k.pps.entropy_coding_sync_enabled_flag = 1;
  k.pps.tiles_enabled_flag = 0;
  derive_coding_settings(&k);
  EXPECT_EQ(k.wpp, 1);
  EXPECT_EQ(k.tile_row_count, 1);
  EXPECT_EQ(k.sao, 1);

  k.pps.entropy_coding_sync_enabled_flag = 0;
  derive_coding_settings(&k);
  EXPECT_EQ(k.tile_row_count, 4);  // chosen: 1088 high at level 120
}

}  // namespace
