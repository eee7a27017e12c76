/*
 * Checks the arithmetic that turns encoder settings into parameter-set values: level, bit-rate
 * limits, timing, sample aspect ratio, tile rows, POC LSB width and picture buffering. Some tests
 * call a choosing function directly, through a table of inputs and expected results. The others
 * build an EncoderContext with context_with and take one of two paths: prepare_own_parameter_sets
 * fills the VPS and SPS from the settings, while derive_coding_settings reads settings back out of
 * sets already stored in the config. No context is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "encoder/encoder_context.h"
#include "encoder/parameter_set_setup.h"

using namespace zbhevc;

namespace {

// A value between two powers of two rounds up: 109 lies between 64 and 128 and gives 7. Zero has
// no logarithm, so its result is pinned to 32.
TEST(ParameterSetSetup, CeilLog2) {
  const struct {
    int value, log2;
  } cases[] = {{.value = 1, .log2 = 0},   {.value = 2, .log2 = 1},   {.value = 3, .log2 = 2},
               {.value = 4, .log2 = 2},   {.value = 5, .log2 = 3},   {.value = 0, .log2 = 32},
               {.value = 510, .log2 = 9}, {.value = 109, .log2 = 7}, {.value = 65536, .log2 = 16}};
  for (auto& c : cases) EXPECT_EQ(ceil_log2(c.value), c.log2) << c.value;
}

// Level numbers are 30 times the level, so 93 is level 3.1 and 186 is 6.2. The result is the
// lowest level that meets every limit at once: picture size, sample rate, bit rate and tile
// counts. Setting 255 asks for a choice; the fixed setting 30 returns 0.
TEST(ParameterSetSetup, LevelChoice) {
  struct Case {
    int profile = 1, setting = 255, tier = 0, w, h;
    float fps;
    int br, maxbr = 0;
    int cols = 0, rows = 0;
    int level;
  };
  // Far beyond any integer type: multiplied by the picture size it must be limited before it is
  // converted, since an out-of-range float conversion is undefined.
  const float huge = 1e30f;
  // 1920x1088 is 2,088,960 samples. At 30 fps that makes 62.7 million samples a second, which
  // level 120 allows; at 60 fps it makes 125.3 million, which needs 123. The three 1280x768 rows
  // differ only in tile counts, so those alone raise the level from 93 to 150 or 180.
  const Case cases[] = {
      {.setting = 30, .w = 1920, .h = 1088, .fps = 30, .br = 8000000, .maxbr = 8000000, .level = 0},  // a fixed level
                                                                                                      // is not chosen
      {.w = 1920, .h = 1088, .fps = 30, .br = 8000000, .maxbr = 8000000, .level = 120},  // size 120, rate 120, bit rate
                                                                                         // 93
      {.w = 1920, .h = 1088, .fps = 30, .br = 0, .level = 186},  // no bit rate: the highest level
      {.w = 128, .h = 64, .fps = 15, .br = 100000, .level = 30},
      {.w = 128, .h = 64, .fps = 15, .br = 129000, .level = 60},                     // just above level 1's 128 kbit/s
      {.w = 1920, .h = 1088, .fps = 60, .br = 8000000, .level = 123},                // sample rate 125 M
      {.profile = 3, .w = 1920, .h = 1088, .fps = 60, .br = 8000000, .level = 120},  // no sample-rate limit for profile
                                                                                     // 3
      {.tier = 1, .w = 1920, .h = 1088, .fps = 30, .br = 0, .maxbr = 40000000, .level = 123},  // High tier: 120 allows
                                                                                               // 30 Mbit/s, 123 50
      {.w = 1920, .h = 1088, .fps = 30, .br = 0, .maxbr = 40000000, .level = 153},  // Main tier: 150 allows 25, 153 40
      {.w = 4096, .h = 64, .fps = 30, .br = 1000000, .level = 120},  // 8 x MaxLumaPs bounds the longer side
      {.w = 1280, .h = 768, .fps = 30, .br = 4000000, .cols = 3, .level = 93},
      {.w = 1280, .h = 768, .fps = 30, .br = 4000000, .cols = 6, .level = 150},
      {.w = 1280, .h = 768, .fps = 30, .br = 4000000, .rows = 12, .level = 180},
      {.w = 16384, .h = 16384, .fps = huge, .br = 1000000, .level = 186},  // huge rate saturates, no overflow
      {.w = 8192, .h = 4352, .fps = 120, .br = 1000000, .level = 186},     // 4.28e9 samples/s: past 32 bits
      {.w = 64, .h = 64, .fps = std::numeric_limits<float>::quiet_NaN(), .br = 1000, .level = 30},
      {.w = 1920, .h = 1088, .fps = 30, .br = INT32_MAX, .level = 186},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_level_idc(c.profile, c.setting, c.tier, c.w, c.h, c.fps, c.br, c.maxbr, uint16_t(c.cols),
                               uint16_t(c.rows)),
              c.level)
        << c.w << "x" << c.h << "@" << c.fps << " br " << c.br << "/" << c.maxbr << " tier " << c.tier;
}

// The first output is 1.1 times the second, as the 11 and 10 Mbit/s of level 93 show. The second
// is the plain limit of the level and tier.
TEST(ParameterSetSetup, LevelMaxBitrate) {
  int32_t a, b;
  get_level_max_bitrate(93, 0, &a, &b);
  EXPECT_EQ(a, 11000000);
  EXPECT_EQ(b, 10000000);
  get_level_max_bitrate(186, 1, &a, &b);
  EXPECT_EQ(a, 880000000);
  EXPECT_EQ(b, 800000000);
  // 42 is not a defined level. The call still yields a limit, and a different one for each tier.
  get_level_max_bitrate(42, 0, &a, &b);
  EXPECT_EQ(b, 350000);
  get_level_max_bitrate(42, 1, &a, &b);
  EXPECT_EQ(b, 30000000);
}

// The frame rate is scale divided by units. Rates near a 1001-based or whole rate snap to it,
// simple halves such as 7.5 become 15/2, and the rest use 10000 units, so 33.3 gives 333000/10000.
TEST(ParameterSetSetup, TimingFromFrameRate) {
  struct Case {
    float fps;
    int present;
    uint32_t units, scale;
  };
  // 23.988 and 29.985 lie about midway between the 1001-based rate and the whole one, and both go
  // to the whole one. The last row fixes single-precision arithmetic: 400000.5 times 10000 is
  // 4000005000, which a float rounds to 4000005120. 500000.5 would need about 5.0e9, more than 32
  // bits hold.
  const Case cases[] = {
      {.fps = 29.97f, .present = 1, .units = 1001, .scale = 30000},
      {.fps = 23.988f, .present = 1, .units = 1, .scale = 24},
      {.fps = 100.0f, .present = 1, .units = 1, .scale = 100},
      {.fps = 14.985f, .present = 1, .units = 1001, .scale = 15000},
      {.fps = 33.3f, .present = 1, .units = 10000, .scale = 333000},
      {.fps = 7.5f, .present = 1, .units = 2, .scale = 15},
      {.fps = 23.976f, .present = 1, .units = 1001, .scale = 24000},
      {.fps = 59.94f, .present = 1, .units = 1001, .scale = 60000},
      {.fps = 29.985f, .present = 1, .units = 1, .scale = 30},
      {.fps = 25.0f, .present = 1, .units = 1, .scale = 25},
      {.fps = 18.0f, .present = 1, .units = 1, .scale = 18},
      {.fps = 0.0f, .present = 0, .units = 0, .scale = 0},
      {.fps = -5.0f, .present = 0, .units = 0, .scale = 0},
      {.fps = std::numeric_limits<float>::quiet_NaN(), .present = 0, .units = 0, .scale = 0},
      // Rates whose time_scale would be 0 or saturate are not signalled.
      {.fps = 1e30f, .present = 0, .units = 0, .scale = 0},
      {.fps = std::numeric_limits<float>::infinity(), .present = 0, .units = 0, .scale = 0},
      {.fps = 1e-5f, .present = 0, .units = 0, .scale = 0},
      {.fps = 500000.5f, .present = 0, .units = 0, .scale = 0},
      {.fps = 0.004f, .present = 1, .units = 10000, .scale = 40},
      {.fps = 400000.5f, .present = 1, .units = 10000, .scale = 4000005120u},
  };
  for (const Case& c : cases) {
    // Nonzero start values show that a rejected rate writes zeros to both outputs instead of
    // leaving them untouched.
    uint32_t units = 7, scale = 7;
    EXPECT_EQ(choose_timing(c.fps, &units, &scale), c.present) << c.fps;
    EXPECT_EQ(units, c.units) << c.fps;
    EXPECT_EQ(scale, c.scale) << c.fps;
  }
}

// The sample ratio is the display ratio times height over width. For 16:9 at 1440x1080 it is 4:3,
// which has the table code 14; at 720x576 it is 64:45, which has no code and is sent explicitly
// under 255.
TEST(ParameterSetSetup, SampleAspectRatio) {
  struct Case {
    float dar;
    int w, h;
    int idc, sar_w, sar_h;
  };
  const Case cases[] = {
      {.dar = 16.0f / 9, .w = 1920, .h = 1080, .idc = 1, .sar_w = 1, .sar_h = 1},
      {.dar = 16.0f / 9, .w = 1440, .h = 1080, .idc = 14, .sar_w = 1, .sar_h = 1},
      {.dar = 4.0f / 3, .w = 1440, .h = 1080, .idc = 1, .sar_w = 1, .sar_h = 1},
      {.dar = 16.0f / 9, .w = 720, .h = 576, .idc = 255, .sar_w = 64, .sar_h = 45},
      {.dar = 4.0f / 3, .w = 720, .h = 576, .idc = 255, .sar_w = 16, .sar_h = 15},
      {.dar = 4.0f / 3, .w = 720, .h = 480, .idc = 255, .sar_w = 8, .sar_h = 9},
      {.dar = 2.0f, .w = 1080, .h = 1080, .idc = 16, .sar_w = 1, .sar_h = 1},
      {.dar = 16.0f / 9, .w = 1280, .h = 1080, .idc = 15, .sar_w = 1, .sar_h = 1},
  };
  for (const Case& c : cases) {
    uint8_t idc = 0;
    uint16_t sw = 0, sh = 0;
    choose_sample_aspect_ratio(c.dar, c.w, c.h, &idc, &sw, &sh);
    EXPECT_EQ(idc, c.idc) << c.w << "x" << c.h << " dar " << c.dar;
    // The explicit width and height carry meaning only with code 255, so for table codes the 1, 1
    // in the rows is not compared.
    if (c.idc == 255) {
      EXPECT_EQ(sw, c.sar_w) << c.w << "x" << c.h;
      EXPECT_EQ(sh, c.sar_h) << c.w << "x" << c.h;
    }
  }
  // An unreachable ratio ends the search at its bound instead of looping.
  uint8_t idc;
  uint16_t sw, sh;
  // The wanted ratio of a billion to one cannot be expressed in two 16-bit numbers, so the width
  // stops at 65535, the largest value its type holds.
  choose_sample_aspect_ratio(1e9f, 64, 64, &idc, &sw, &sh);
  EXPECT_EQ(idc, 255);
  EXPECT_EQ(sw, 65535);
}

// Tile rows depend on height, width in CTBs and level together. Pairs of rows change one input at
// a time: a height of 704 gives one tile row and 768 gives four, and a width of 3 CTBs gives one
// where 4 gives four.
TEST(ParameterSetSetup, TileRows) {
  struct Case {
    int aligned_h, width_ctbs, level, rows;
  };
  const Case cases[] = {
      {.aligned_h = 1088, .width_ctbs = 30, .level = 30, .rows = 1},
      {.aligned_h = 1088, .width_ctbs = 30, .level = 120, .rows = 4},
      {.aligned_h = 1088, .width_ctbs = 30, .level = 90, .rows = 2},
      {.aligned_h = 2176, .width_ctbs = 60, .level = 150, .rows = 8},
      {.aligned_h = 2176, .width_ctbs = 60, .level = 93, .rows = 3},
      {.aligned_h = 2048, .width_ctbs = 32, .level = 186, .rows = 8},
      {.aligned_h = 704, .width_ctbs = 20, .level = 186, .rows = 1},
      {.aligned_h = 768, .width_ctbs = 20, .level = 186, .rows = 4},
      {.aligned_h = 1088, .width_ctbs = 3, .level = 120, .rows = 1},
      {.aligned_h = 1088, .width_ctbs = 4, .level = 120, .rows = 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_tile_rows_for(c.aligned_h, c.width_ctbs, 64, c.level), c.rows)
        << c.aligned_h << " " << c.width_ctbs << " " << c.level;
}

// The SPS codes this width minus 4 in the range 0 to 12, hence the bounds 4 and 16.
TEST(ParameterSetSetup, PocLsbBits) {
  EXPECT_EQ(choose_poc_lsb_bits(18, 2), 7);       // IBBPBB
  EXPECT_EQ(choose_poc_lsb_bits(0, 0), 4);        // never below 4
  EXPECT_EQ(choose_poc_lsb_bits(1197, 398), 16);  // never above 16
}

// Builds a 1920x1080, 25 fps context with the given picture pattern and stops before any parameter
// set is prepared, so that the caller can choose between preparing its own sets and filling in
// imported ones.
std::unique_ptr<EncoderContext> context_with(const char* pattern, int pyramid) {
  auto c = std::make_unique<EncoderContext>();
  context_set_frame_size(c.get(), 1920, 1080, 0, 25.0f);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(context_set_gop_pattern(c.get(), pattern), 1);
  context_set_b_pyramid(c.get(), pyramid);
  // A fixed level of 30 keeps the level choice out of these tests.
  context_set_profile_level(c.get(), 1, 30, 0, 0);
  return c;
}

// The buffer holds the longest B run plus two pictures, at most 16: IBBP has a run of 2 and needs
// 4. Reordering is 0 without B pictures, 1 with them and 2 with a pyramid. The pattern repeats, so
// the run ending IPBBB is closed by the next I.
TEST(ParameterSetSetup, DpbAndReorderFollowTheCyclicBRun) {
  struct Case {
    const char* pattern;
    int pyramid;
    int dpb, reorder;
  };
  const Case cases[] = {
      {.pattern = "IPPP", .pyramid = 0, .dpb = 2, .reorder = 0},
      {.pattern = "IBBP", .pyramid = 0, .dpb = 4, .reorder = 1},
      {.pattern = "IBBBP", .pyramid = 1, .dpb = 5, .reorder = 2},
      {.pattern = "IPBBB", .pyramid = 0, .dpb = 5, .reorder = 1},
      {.pattern = "IPBBBBBBBBBBBBBBBBBBBB",
       .pyramid = 0,
       .dpb = 16,
       .reorder = 1},  // 20 B pictures: capped at 16 (minus1 15)
  };
  for (const Case& t : cases) {
    auto c = context_with(t.pattern, t.pyramid);
    // Both sets are filled in one call and must agree, so the same expectations are applied to the
    // VPS and the SPS.
    prepare_own_parameter_sets(&c->config);
    EXPECT_EQ(c->config.vps.vps_max_dec_pic_buffering[0], t.dpb) << t.pattern;
    EXPECT_EQ(c->config.vps.vps_max_num_reorder_pics[0], t.reorder) << t.pattern;
    EXPECT_EQ(c->config.sps.sps_max_dec_pic_buffering[0], t.dpb) << t.pattern;
    EXPECT_EQ(c->config.sps.sps_max_num_reorder_pics[0], t.reorder) << t.pattern;
  }
}

TEST(ParameterSetSetup, SpsReferenceSetAndVuiTiming) {
  auto c = context_with("IBBBP", 0);
  // An aspect ratio is what brings the VUI into the SPS; the timing checked below travels inside
  // it.
  context_set_display_aspect_ratio(c.get(), 16.0f / 9);
  prepare_own_parameter_sets(&c->config);
  const SeqParameterSet& sps = c->config.sps;
  const ShortTermRefPicSet& s0 = sps.st_ref_pic_set[0];
  EXPECT_EQ(s0.num_delta_pocs, 2);
  EXPECT_EQ(s0.num_negative_pics, 1);
  EXPECT_EQ(s0.num_positive_pics, 1);
  // The two references are the previous picture and the one after the whole B run, so a run of 3
  // gives +3.
  EXPECT_EQ(s0.delta_poc[0], -1);
  EXPECT_EQ(s0.delta_poc[1], 3);
  EXPECT_EQ(s0.used_by_curr_pic[0] + s0.used_by_curr_pic[1], 2);
  // The SPS points at the profile and level stored in the VPS of the same config. A memberwise
  // copy of the config would keep pointing into its source.
  EXPECT_EQ(sps.profile_tier_level, &c->config.vps.profile_tier_level);
  ASSERT_EQ(sps.vui_parameters_present_flag, 1);
  const VuiParameters& vui = sps.vui_parameters;
  EXPECT_EQ(vui.vui_timing_info_present_flag, 1);
  EXPECT_EQ(vui.vui_time_scale, 25u);
  // Not the VPS's stored 0 minus 1: meaningless without its flag, so 0.
  EXPECT_EQ(vui.vui_num_ticks_poc_diff_one_minus1, 0u);
}

// Here the records are the input, as after an import. The context was set to level 30, but the
// level of 120 in the VPS has to win.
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
  // The CTB size is 2 to the power 3 + 2, so 32, or 8 units of 4 samples. The largest transform is
  // 2 to the power 2 + 2, so 16.
  EXPECT_EQ(k.ctu_size, 32);
  EXPECT_EQ(k.log2_ctu_size, 5);
  EXPECT_EQ(k.ctu_size_in_4x4, 8);
  EXPECT_EQ(k.max_tu_size, 16);
  EXPECT_EQ(k.log2_max_tu_size, 4);
  EXPECT_EQ(k.sao, 0);  // SAO only with wavefront processing
  // 1920 / 32 is exactly 60, while 1080 / 32 is 33.75 and rounds up to 34.
  EXPECT_EQ(k.ctu_columns, 60);
  EXPECT_EQ(k.ctu_rows, 34);

  // The same config is derived again, so stale results would show: the tile rows must drop from 3
  // to 1 and SAO must come on.
  k.pps.entropy_coding_sync_enabled_flag = 1;
  k.pps.tiles_enabled_flag = 0;
  derive_coding_settings(&k);
  EXPECT_EQ(k.wpp, 1);
  EXPECT_EQ(k.tile_row_count, 1);
  EXPECT_EQ(k.sao, 1);

  // With neither wavefront nor tiles in the PPS, the tile row count no longer comes from the
  // record, whose num_tile_rows is still 3.
  k.pps.entropy_coding_sync_enabled_flag = 0;
  derive_coding_settings(&k);
  EXPECT_EQ(k.tile_row_count, 4);  // chosen: 1088 high at level 120
}

}  // namespace
