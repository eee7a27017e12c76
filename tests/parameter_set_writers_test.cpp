/*
 * Writes VPS, SPS and PPS to a byte stream and checks what a reader finds in it. configured turns
 * Settings into a prepared context, parameter_set_bytes emits its three sets, and trace passes the
 * bytes through ffmpeg's trace_headers and picks out one unit of each kind, whose syntax elements
 * are compared by name. One read-back test covers a table of settings, another edits the records
 * directly. The remaining tests need no ffmpeg: they compare whole bytes, start codes, bit counts
 * and the result for a buffer that is too small.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/access_unit_buffer.h"
#include "bitstream/nal_unit_writer.h"
#include "bitstream/parameter_set_writers.h"
#include "encoder/encoder_context.h"
#include "encoder/parameter_set_setup.h"
#include "support/header_trace.h"

using namespace zbhevc;
using zbhevc_test::TracedUnit;

namespace {

// These defaults are also the golden configuration and the base of each matrix case, so changing
// one shifts the expected bytes and many table rows.
struct Settings {
  int width = 1920, height = 1080;
  float fps = 30.0f;
  const char* pattern = "IBBP";
  int wpp = 1, b_pyramid = 0, sao = 0, scaling = 0;
  uint8_t deblocking_disabled = 0;
  // Zero means no display ratio, and then no VUI is written.
  float aspect = 0.0f;
  // Level 30 is taken as given whatever the picture size; cases that want the level chosen set
  // 255.
  int level = 30, tier = 0;
  int bit_rate = 0, max_bit_rate = 0;
  int interlaced = 0;
};

// Applies all settings and only then prepares the sets, because the records are computed from the
// config at that moment. A new field in Settings needs its setter before that call.
std::unique_ptr<EncoderContext> configured(const Settings& s) {
  auto c = std::make_unique<EncoderContext>();
  context_set_frame_size(c.get(), s.width, s.height, 0, s.fps);
  EXPECT_EQ(context_set_gop_pattern(c.get(), s.pattern), 1);
  context_set_profile_level(c.get(), 1, s.level, 0, s.tier);
  context_set_wpp(c.get(), s.wpp);
  context_set_b_pyramid(c.get(), s.b_pyramid);
  context_set_sao(c.get(), s.sao);
  context_set_scaling_list(c.get(), s.scaling);
  context_set_deblocking_disabled(c.get(), s.deblocking_disabled);
  context_set_display_aspect_ratio(c.get(), s.aspect);
  context_set_bit_rates(c.get(), s.bit_rate, s.max_bit_rate);
  context_set_interlaced(c.get(), s.interlaced);
  prepare_own_parameter_sets(&c->config);
  return c;
}

// The writer is constructed and bound to the buffer before the first unit. The order VPS, SPS, PPS
// matters to a decoder, since each set refers to the one before it.
std::vector<uint8_t> parameter_set_bytes(const EncoderConfig& k) {
  AccessUnitBuffer au(0);
  NalUnitWriter w;
  nal_writer_construct(&w);
  nal_writer_bind(&w, &au);
  emit_vps_nal_unit(&w, &k.vps);
  emit_sps_nal_unit(&w, &k.sps);
  emit_pps_nal_unit(&w, &k.pps);
  // The bytes are copied out, as the buffer is local to this function.
  return std::vector<uint8_t>(au.data, au.data + au.length);
}

// Two lowercase digits a byte with no separators, the form of the golden string.
std::string hex(const std::vector<uint8_t>& v) {
  std::string s;
  char b[4];
  for (uint8_t x : v) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

// Returns the first match as a pointer into the caller's vector, or null if that kind is absent.
// The pointer holds only while the vector is neither changed nor destroyed.
const TracedUnit* find_unit(const std::vector<TracedUnit>& units, const std::string& kind) {
  for (const TracedUnit& u : units)
    if (u.kind == kind) return &u;
  return nullptr;
}

// The three pointers refer to elements of units. Moving the struct keeps them valid, because a
// moved vector hands over its storage; a copy would still point into the original.
struct Traced {
  std::vector<TracedUnit> units;
  const TracedUnit* vps = nullptr;
  const TracedUnit* sps = nullptr;
  const TracedUnit* pps = nullptr;
  std::string log;
};

// The name becomes part of the temporary file's name. The log is kept so that a failed lookup can
// show what the tool printed.
Traced trace(const std::vector<uint8_t>& bytes, const std::string& name) {
  Traced t;
  std::string path = zbhevc_test::write_temp_stream(name + ".hevc", bytes.data(), bytes.size());
  t.units = zbhevc_test::trace_headers(path, &t.log);
  // Removed before anything is checked, so a failing expectation leaves no file behind.
  std::remove(path.c_str());
  // Looked up only after units has its final content, since refilling it would invalidate the
  // pointers.
  t.vps = find_unit(t.units, "Video Parameter Set");
  t.sps = find_unit(t.units, "Sequence Parameter Set");
  t.pps = find_unit(t.units, "Picture Parameter Set");
  return t;
}

// Base for the tests that need the external tool. A skip raised in SetUp keeps the test body from
// running, so a machine without ffmpeg reports these tests as skipped, not failed.
class TraceHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zbhevc_test::trace_headers_available()) GTEST_SKIP() << "ffmpeg with trace_headers is not installed";
  }
};

TEST(ParameterSetWriters, GoldenBytesOfDefaultConfiguration) {
  // 1920x1080, 30 fps, IBBP, wavefront, level 30 Main tier, no VUI.
  auto c = configured(Settings{});
  // Covers each bit of the three units, including elements that the read-back tests don't name. An
  // intended change of syntax or defaults needs a new string.
  EXPECT_EQ(hex(parameter_set_bytes(c->config)),
            "0000000140010c01ffff01600000030080000003000003001e1140c00000030040000007940000000142010101600000030080"
            "000003000003001ea003c08010e59045924d125ab2000000014401c073c189");
}

TEST(ParameterSetWriters, FirstNalUnitsUseLongStartCodes) {
  auto c = configured(Settings{});
  auto bytes = parameter_set_bytes(c->config);
  std::vector<size_t> starts;
  // Three zero bytes in a row cannot occur inside a NAL unit, where emulation prevention breaks
  // them up, so each match is a real start code. Writing the bound as i + 3 < size also avoids
  // unsigned wraparound on a short stream.
  for (size_t i = 0; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) starts.push_back(i);
  // ASSERT, because the lines below index three entries.
  ASSERT_EQ(starts.size(), 3u);
  // The unit type sits one bit up in the first header byte: types 32, 33 and 34 give 0x40, 0x42
  // and 0x44. The second byte, 0x01, stands for layer 0 and the lowest temporal layer.
  EXPECT_EQ(bytes[starts[0] + 4], 0x40);
  EXPECT_EQ(bytes[starts[1] + 4], 0x42);
  EXPECT_EQ(bytes[starts[2] + 4], 0x44);
  for (size_t s : starts) EXPECT_EQ(bytes[s + 5], 0x01);
}

// Expectations of the default settings unless a case says otherwise.
struct MatrixCase {
  // Labels failures and names the temporary file, so it should be unique and usable as a file
  // name.
  const char* name;
  Settings settings;
  // These follow from IBBP: a B run of 2 needs 4 buffers, coded as 3, and 7 POC LSB bits are coded
  // as 3.
  int dpb_minus1 = 3, reorder = 1, poc_lsb_minus4 = 3;
  // Coded sizes are multiples of 8. The conformance offsets count chroma samples, worth two luma
  // samples each in 4:2:0.
  int coded_width = 1920, coded_height = 1080, conf_right = 0, conf_bottom = 0;
  int level = 30;
  uint32_t units_in_tick = 1, time_scale = 30;  // 0, 0: no timing
  int aspect_idc = -1, sar_w = 0, sar_h = 0;    // aspect_idc -1: no VUI
  int tile_rows = 0;                            // 0: wavefront, 1: neither, >1: tiles
};

// Width 1921 is coded as 1928 with a right offset of 3, which leaves 1922, the nearest even width
// that holds the picture. The narrow case is 128 wide, only two 64-sample CTBs, so it gets no
// tiles despite its height; its level of 90 comes from the 4 Mbit/s.
const MatrixCase kMatrix[] = {
    {.name = "default", .settings = {}},
    {.name = "cyclic_b_run_pyramid",
     .settings = {.width = 640, .height = 360, .pattern = "IPBBB", .b_pyramid = 1},
     .dpb_minus1 = 4,
     .reorder = 2,
     .coded_width = 640,
     .coded_height = 360},
    {.name = "no_b_pictures", .settings = {.pattern = "IPPP"}, .dpb_minus1 = 1, .reorder = 0, .poc_lsb_minus4 = 1},
    {.name = "tiles_720p",
     .settings = {.width = 1280, .height = 720, .wpp = 0, .level = 255, .bit_rate = 4000000},
     .coded_width = 1280,
     .coded_height = 720,
     .level = 93,
     .tile_rows = 3},
    {.name = "tiles_1080p",
     .settings = {.wpp = 0, .level = 255, .bit_rate = 8000000, .max_bit_rate = 8000000},
     .level = 120,
     .tile_rows = 4},
    {.name = "narrow_picture_gets_no_tiles",
     .settings = {.width = 128, .height = 800, .wpp = 0, .level = 255, .bit_rate = 4000000},
     .coded_width = 128,
     .coded_height = 800,
     .level = 90,
     .tile_rows = 1},
    {.name = "no_wavefront_no_tiles", .settings = {.wpp = 0}, .tile_rows = 1},
    {.name = "sao_scaling_deblocking_off", .settings = {.sao = 1, .scaling = 1, .deblocking_disabled = 1}},
    {.name = "aspect_16_9_square", .settings = {.aspect = 16.0f / 9.0f}, .aspect_idc = 1, .sar_w = 1, .sar_h = 1},
    {.name = "aspect_16_9_anamorphic",
     .settings = {.width = 1440, .aspect = 16.0f / 9.0f},
     .coded_width = 1440,
     .aspect_idc = 14,
     .sar_w = 1,
     .sar_h = 1},
    {.name = "aspect_extended_sar",
     .settings = {.width = 720, .height = 576, .fps = 25.0f, .aspect = 16.0f / 9.0f},
     .coded_width = 720,
     .coded_height = 576,
     .time_scale = 25,
     .aspect_idc = 255,
     .sar_w = 64,
     .sar_h = 45},
    {.name = "odd_width",
     .settings = {.width = 1918, .fps = 29.97f},
     .conf_right = 1,
     .units_in_tick = 1001,
     .time_scale = 30000},
    {.name = "odd_both",
     .settings = {.width = 1921, .height = 1081, .fps = 23.976f},
     .coded_width = 1928,
     .coded_height = 1088,
     .conf_right = 3,
     .conf_bottom = 3,
     .units_in_tick = 1001,
     .time_scale = 24000},
    {.name = "tiny_no_frame_rate",
     .settings = {.width = 64, .height = 64, .fps = 0.0f},
     .coded_width = 64,
     .coded_height = 64,
     .units_in_tick = 0,
     .time_scale = 0},
    {.name = "interlaced_high_tier", .settings = {.level = 120, .tier = 1, .interlaced = 1}, .level = 120},
};

TEST_F(TraceHeaders, OwnParameterSetsReadBackAsConfigured) {
  for (const MatrixCase& m : kMatrix) {
    SCOPED_TRACE(m.name);
    const Settings& s = m.settings;
    auto c = configured(s);
    Traced t = trace(parameter_set_bytes(c->config), m.name);
    // The pointers are dereferenced right after this, so a missing unit must end the test. That
    // also skips the remaining cases, and the log tells why.
    ASSERT_TRUE(t.vps && t.sps && t.pps) << t.log;
    const TracedUnit& vps = *t.vps;
    const TracedUnit& sps = *t.sps;
    const TracedUnit& pps = *t.pps;

    EXPECT_EQ(vps.get("general_profile_idc"), 1);
    EXPECT_EQ(vps.get("general_profile_compatibility_flag[1]"), 1);
    // Compatibility flag 2 accompanies profile 1 because a Main stream can also be decoded by a
    // Main 10 decoder.
    EXPECT_EQ(vps.get("general_profile_compatibility_flag[2]"), 1);
    EXPECT_EQ(vps.get("general_tier_flag"), s.tier);
    EXPECT_EQ(vps.get("general_level_idc"), m.level);
    // Exactly one of the two source flags is set.
    EXPECT_EQ(vps.get("general_progressive_source_flag"), s.interlaced ? 0 : 1);
    EXPECT_EQ(vps.get("general_interlaced_source_flag"), s.interlaced ? 1 : 0);
    EXPECT_EQ(vps.get("vps_max_dec_pic_buffering_minus1[0]"), m.dpb_minus1);
    EXPECT_EQ(vps.get("vps_max_num_reorder_pics[0]"), m.reorder);
    EXPECT_EQ(vps.get("vps_timing_info_present_flag"), m.time_scale ? 1 : 0);
    // These elements exist in the stream only when the timing flag is 1, so they are looked up
    // under the same condition.
    if (m.time_scale) {
      EXPECT_EQ(vps.get("vps_num_units_in_tick"), m.units_in_tick);
      EXPECT_EQ(vps.get("vps_time_scale"), m.time_scale);
      EXPECT_EQ(vps.get("vps_poc_proportional_to_timing_flag"), 0);
      EXPECT_EQ(vps.get("vps_num_hrd_parameters"), 0);
    }

    EXPECT_EQ(sps.get("general_level_idc"), m.level);
    EXPECT_EQ(sps.get("chroma_format_idc"), 1);
    EXPECT_EQ(sps.get("pic_width_in_luma_samples"), m.coded_width);
    EXPECT_EQ(sps.get("pic_height_in_luma_samples"), m.coded_height);
    // The conditional operator binds more loosely than ||, so either offset alone turns the window
    // on.
    EXPECT_EQ(sps.get("conformance_window_flag"), m.conf_right || m.conf_bottom ? 1 : 0);
    if (m.conf_right || m.conf_bottom) {
      EXPECT_EQ(sps.get("conf_win_left_offset"), 0);
      EXPECT_EQ(sps.get("conf_win_right_offset"), m.conf_right);
      EXPECT_EQ(sps.get("conf_win_top_offset"), 0);
      EXPECT_EQ(sps.get("conf_win_bottom_offset"), m.conf_bottom);
    }
    EXPECT_EQ(sps.get("bit_depth_luma_minus8"), 0);
    EXPECT_EQ(sps.get("log2_max_pic_order_cnt_lsb_minus4"), m.poc_lsb_minus4);
    EXPECT_EQ(sps.get("sps_max_dec_pic_buffering_minus1[0]"), m.dpb_minus1);
    EXPECT_EQ(sps.get("sps_max_num_reorder_pics[0]"), m.reorder);
    // Coded relative to 8, this gives a smallest coding block of 8, and the difference of 3 below
    // makes 64x64 CTBs. The transform sizes run from 4 to 32 in the same way.
    EXPECT_EQ(sps.get("log2_min_luma_coding_block_size_minus3"), 0);
    EXPECT_EQ(sps.get("log2_diff_max_min_luma_coding_block_size"), 3);
    EXPECT_EQ(sps.get("log2_min_luma_transform_block_size_minus2"), 0);
    EXPECT_EQ(sps.get("log2_diff_max_min_luma_transform_block_size"), 3);
    EXPECT_EQ(sps.get("scaling_list_enabled_flag"), s.scaling ? 1 : 0);
    if (s.scaling) {
      // Enabled without data of its own, which selects the standard's default lists.
      EXPECT_EQ(sps.get("sps_scaling_list_data_present_flag"), 0);
    }
    EXPECT_EQ(sps.get("amp_enabled_flag"), 1);
    EXPECT_EQ(sps.get("sample_adaptive_offset_enabled_flag"), s.sao ? 1 : 0);
    EXPECT_EQ(sps.get("pcm_enabled_flag"), 0);
    EXPECT_EQ(sps.get("num_short_term_ref_pic_sets"), 1);
    EXPECT_EQ(sps.get("num_negative_pics"), 1);
    EXPECT_EQ(sps.get("delta_poc_s0_minus1[0]"), 0);
    EXPECT_EQ(sps.get("used_by_curr_pic_s0_flag[0]"), 1);
    // Read from the config, so the expected distance follows each case's pattern. In IBBP the run
    // is 2 and the forward reference, at +2, is coded as 1.
    const int run = c->config.longest_b_run;
    EXPECT_EQ(sps.get("num_positive_pics"), run > 0 ? 1 : 0);
    if (run > 0) {
      EXPECT_EQ(sps.get("delta_poc_s1_minus1[0]"), run - 1);
    }
    EXPECT_EQ(sps.get("long_term_ref_pics_present_flag"), 0);
    EXPECT_EQ(sps.get("sps_temporal_mvp_enabled_flag"), 1);
    EXPECT_EQ(sps.get("strong_intra_smoothing_enabled_flag"), 1);
    EXPECT_EQ(sps.get("vui_parameters_present_flag"), m.aspect_idc >= 0 ? 1 : 0);
    if (m.aspect_idc >= 0) {
      EXPECT_EQ(sps.get("aspect_ratio_info_present_flag"), 1);
      EXPECT_EQ(sps.get("aspect_ratio_idc"), m.aspect_idc);
      if (m.aspect_idc == 255) {
        EXPECT_EQ(sps.get("sar_width"), m.sar_w);
        EXPECT_EQ(sps.get("sar_height"), m.sar_h);
      }
      EXPECT_EQ(sps.get("frame_field_info_present_flag"), 0);
      EXPECT_EQ(sps.get("vui_timing_info_present_flag"), m.time_scale ? 1 : 0);
      if (m.time_scale) {
        EXPECT_EQ(sps.get("vui_num_units_in_tick"), m.units_in_tick);
        EXPECT_EQ(sps.get("vui_time_scale"), m.time_scale);
        EXPECT_EQ(sps.get("vui_poc_proportional_to_timing_flag"), 0);
        EXPECT_EQ(sps.get("vui_hrd_parameters_present_flag"), 0);
      }
      EXPECT_EQ(sps.get("bitstream_restriction_flag"), 0);
    }
    EXPECT_EQ(sps.get("sps_extension_present_flag"), 0);

    EXPECT_EQ(pps.get("init_qp_minus26"), 0);
    EXPECT_EQ(pps.get("num_ref_idx_l0_default_active_minus1"), 0);
    EXPECT_EQ(pps.get("num_ref_idx_l1_default_active_minus1"), 0);
    EXPECT_EQ(pps.get("cu_qp_delta_enabled_flag"), 1);
    EXPECT_EQ(pps.get("diff_cu_qp_delta_depth"), 0);
    // One number in the table covers three modes: 0 is wavefront, 1 is neither tool and more than
    // 1 is tiles. Wavefront and tiles are never both on here.
    EXPECT_EQ(pps.get("entropy_coding_sync_enabled_flag"), m.tile_rows == 0 ? 1 : 0);
    EXPECT_EQ(pps.get("tiles_enabled_flag"), m.tile_rows > 1 ? 1 : 0);
    if (m.tile_rows > 1) {
      EXPECT_EQ(pps.get("num_tile_columns_minus1"), 0);
      EXPECT_EQ(pps.get("num_tile_rows_minus1"), m.tile_rows - 1);
      EXPECT_EQ(pps.get("uniform_spacing_flag"), 1);
      EXPECT_EQ(pps.get("loop_filter_across_tiles_enabled_flag"), 1);
    }
    // The config counts a picture without tiles as one tile row, so the table's 0 for wavefront
    // maps to 1.
    EXPECT_EQ(c->config.tile_row_count, m.tile_rows == 0 ? 1 : m.tile_rows);
    EXPECT_EQ(pps.get("pps_loop_filter_across_slices_enabled_flag"), 1);
    // The control block is written only when deblocking is turned off; otherwise its flag is 0 and
    // the elements below are absent.
    EXPECT_EQ(pps.get("deblocking_filter_control_present_flag"), s.deblocking_disabled ? 1 : 0);
    if (s.deblocking_disabled) {
      EXPECT_EQ(pps.get("deblocking_filter_override_enabled_flag"), 0);
      EXPECT_EQ(pps.get("pps_deblocking_filter_disabled_flag"), 1);
    }
    EXPECT_EQ(pps.get("pps_scaling_list_data_present_flag"), 0);
    EXPECT_EQ(pps.get("lists_modification_present_flag"), 0);
    EXPECT_EQ(pps.get("log2_parallel_merge_level_minus2"), 0);
  }
}

TEST_F(TraceHeaders, RecordDrivenSyntaxReadsBack) {
  // Structures the encoder's own sets never use: predicted reference picture
  // sets, HRD parameters in VPS and VUI, explicit tile rows, PCM, long-term
  // pictures and chroma QP offsets.
  auto c = configured(Settings{});
  // The records are edited after preparation and nothing is derived again, so the values read back
  // can only come from the records themselves.
  EncoderConfig& k = c->config;
  VideoParameterSet& vps = k.vps;
  vps.vps_num_hrd_parameters = 1;
  HrdParameters& vh = vps.hrd_parameters;
  vh.nal_hrd_parameters_present_flag = 1;
  vh.bit_rate_scale = 2;
  vh.cpb_size_scale = 3;
  vh.fixed_pic_rate_general_flag[0] = 1;  // the within-CVS flag is left 0: it is implied
  vh.elemental_duration_in_tc_minus1[0] = 0;
  // One less than the number of buffer entries, so entries 0 and 1 below are both written.
  vh.cpb_cnt_minus1[0] = 1;
  vh.nal_sub_layer[0].bit_rate_value_minus1[0] = 9999;
  vh.nal_sub_layer[0].cpb_size_value_minus1[0] = 1234;
  vh.nal_sub_layer[0].bit_rate_value_minus1[1] = 19999;
  vh.nal_sub_layer[0].cpb_size_value_minus1[1] = 4321;
  vh.nal_sub_layer[0].cbr_flag[1] = 1;

  SeqParameterSet& sps = k.sps;
  sps.num_short_term_ref_pic_sets = 3;
  // Set 0 is still the prepared one for IBBP. Adding delta_rps of -1 to its -1 and +2 gives -2 and
  // +1.
  ShortTermRefPicSet& s1 = sps.st_ref_pic_set[1];  // {-2, +1} from set 0 {-1, +2}
  s1.index = 1;
  s1.inter_ref_pic_set_prediction_flag = 1;
  s1.delta_idx = 1;
  s1.delta_rps = -1;
  s1.ref_num_delta_pocs = 2;
  // One code for each picture of the reference set and a last one for the reference picture
  // itself, so 2 + 1 codes. Code 1 is a used picture, 2 is kept but not used, and 0 is dropped.
  s1.entry_codes[0] = 1;
  s1.entry_codes[1] = 1;
  s1.entry_codes[2] = 0;
  ShortTermRefPicSet& s2 = sps.st_ref_pic_set[2];  // from set 1 shifted by +2: {-1(unused), +3}
  s2.index = 2;
  s2.inter_ref_pic_set_prediction_flag = 1;
  s2.delta_idx = 1;
  s2.delta_rps = 2;
  s2.ref_num_delta_pocs = 2;
  s2.entry_codes[0] = 2;
  s2.entry_codes[1] = 1;
  s2.entry_codes[2] = 0;
  // PCM depths are coded minus 1, so 7 means 8 bits. Blocks run from 8 to 16 samples.
  sps.pcm_enabled_flag = 1;
  sps.pcm_sample_bit_depth_luma_minus1 = 7;
  sps.pcm_sample_bit_depth_chroma_minus1 = 7;
  sps.log2_min_pcm_luma_coding_block_size_minus3 = 0;
  sps.log2_diff_max_min_pcm_luma_coding_block_size = 1;
  sps.long_term_ref_pics_present_flag = 1;
  sps.num_long_term_ref_pics_sps = 2;
  sps.lt_ref_pic_poc_lsb_sps[0] = 5;
  // Written with the SPS's POC LSB width, 7 bits in this configuration, so values must stay below
  // 128.
  sps.lt_ref_pic_poc_lsb_sps[1] = 77;
  sps.used_by_curr_pic_lt_sps_flag[1] = 1;
  sps.vui_parameters_present_flag = 1;
  VuiParameters& vui = sps.vui_parameters;
  vui.aspect_ratio_idc = 255;
  vui.sar_width = 40;
  vui.sar_height = 33;
  vui.video_signal_type_present_flag = 1;
  vui.colour_description_present_flag = 1;
  vui.colour_primaries = 1;
  vui.vui_timing_info_present_flag = 1;
  vui.vui_num_units_in_tick = 1001;
  vui.vui_time_scale = 60000;
  vui.vui_poc_proportional_to_timing_flag = 1;
  vui.vui_num_ticks_poc_diff_one_minus1 = 1;
  vui.vui_hrd_parameters_present_flag = 1;
  // Has to follow the last change to the VPS's HRD record, because this assignment takes its
  // content as it is now.
  vui.hrd_parameters = vh;
  vui.bitstream_restriction_flag = 1;
  vui.log2_max_mv_length_horizontal = 10;
  vui.log2_max_mv_length_vertical = 12;

  PicParameterSet& pps = k.pps;
  // The prepared PPS has wavefront on; it is turned off so that only tiles are in use.
  pps.entropy_coding_sync_enabled_flag = 0;
  pps.tiles_enabled_flag = 1;
  pps.num_tile_columns = 1;
  pps.num_tile_rows = 3;
  pps.uniform_spacing_flag = 0;
  // The heights are in CTBs and add up to the picture: 5 + 7 + 5 = 17 rows of 64, or 1088 lines.
  pps.row_height[0] = 5;
  pps.row_height[1] = 7;
  pps.row_height[2] = 5;
  pps.init_qp = 30;
  pps.pps_cb_qp_offset = -2;
  pps.pps_cr_qp_offset = 3;
  pps.deblocking_filter_control_present_flag = 1;
  pps.deblocking_filter_override_enabled_flag = 1;
  pps.pps_beta_offset_div2 = -3;
  pps.pps_tc_offset_div2 = 2;

  Traced t = trace(parameter_set_bytes(k), "records");
  ASSERT_TRUE(t.vps && t.sps && t.pps) << t.log;
  EXPECT_EQ(t.vps->get("vps_num_hrd_parameters"), 1);
  EXPECT_EQ(t.vps->get("nal_hrd_parameters_present_flag"), 1);
  EXPECT_EQ(t.vps->get("cpb_size_scale"), 3);
  EXPECT_EQ(t.vps->get("fixed_pic_rate_general_flag[0]"), 1);
  // An implied element must not be written, as an extra bit would shift everything after it.
  EXPECT_FALSE(t.vps->has("fixed_pic_rate_within_cvs_flag[0]"));
  EXPECT_EQ(t.vps->get("elemental_duration_in_tc_minus1[0]"), 0);
  EXPECT_EQ(t.vps->get("cpb_cnt_minus1[0]"), 1);
  // A single value in the list shows that the NAL parameters were written once, with no second
  // block for VCL.
  EXPECT_EQ(t.vps->all("bit_rate_value_minus1[0]"), (std::vector<int64_t>{9999}));
  EXPECT_EQ(t.vps->all("cpb_size_value_minus1[1]"), (std::vector<int64_t>{4321}));
  EXPECT_EQ(t.vps->get("cbr_flag[1]"), 1);

  const TracedUnit& ts = *t.sps;
  EXPECT_EQ(ts.get("num_short_term_ref_pic_sets"), 3);
  // Two flags for three sets: the first set has nothing before it to predict from and carries no
  // flag.
  EXPECT_EQ(ts.all("inter_ref_pic_set_prediction_flag"), (std::vector<int64_t>{1, 1}));
  // The offsets are -1 and +2, sent as a sign and a magnitude minus 1, so the signs are 1 and 0
  // and the magnitudes 0 and 1.
  EXPECT_EQ(ts.all("delta_rps_sign"), (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(ts.all("abs_delta_rps_minus1"), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(ts.all("used_by_curr_pic_flag[0]"), (std::vector<int64_t>{1, 0}));
  // Only one value, because this flag is sent just where the used flag is 0. In the first
  // predicted set entry 0 is used, so the flag is implied there.
  EXPECT_EQ(ts.all("use_delta_flag[0]"), (std::vector<int64_t>{1}));
  EXPECT_EQ(ts.all("used_by_curr_pic_flag[2]"), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(ts.get("pcm_sample_bit_depth_luma_minus1"), 7);
  EXPECT_EQ(ts.get("log2_diff_max_min_pcm_luma_coding_block_size"), 1);
  EXPECT_EQ(ts.get("num_long_term_ref_pics_sps"), 2);
  EXPECT_EQ(ts.get("lt_ref_pic_poc_lsb_sps[1]"), 77);
  EXPECT_EQ(ts.get("used_by_curr_pic_lt_sps_flag[1]"), 1);
  EXPECT_EQ(ts.get("sar_width"), 40);
  EXPECT_EQ(ts.get("sar_height"), 33);
  EXPECT_EQ(ts.get("colour_primaries"), 1);
  EXPECT_EQ(ts.get("vui_time_scale"), 60000);
  EXPECT_EQ(ts.get("vui_num_ticks_poc_diff_one_minus1"), 1);
  EXPECT_EQ(ts.get("vui_hrd_parameters_present_flag"), 1);
  // Found in the SPS unit this time, so it comes from the copy in the VUI.
  EXPECT_EQ(ts.get("cpb_size_scale"), 3);
  EXPECT_EQ(ts.get("log2_max_mv_length_horizontal"), 10);
  EXPECT_EQ(ts.get("log2_max_mv_length_vertical"), 12);

  const TracedUnit& tp = *t.pps;
  EXPECT_EQ(tp.get("num_tile_rows_minus1"), 2);
  EXPECT_EQ(tp.get("uniform_spacing_flag"), 0);
  // Heights are coded minus 1, so 5 becomes 4 and 7 becomes 6. The last height is absent because a
  // decoder gets it from what remains of the picture.
  EXPECT_EQ(tp.all("row_height_minus1[0]"), (std::vector<int64_t>{4}));
  EXPECT_EQ(tp.get("row_height_minus1[1]"), 6);
  EXPECT_FALSE(tp.has("row_height_minus1[2]"));
  // Coded relative to 26, so 30 becomes 4.
  EXPECT_EQ(tp.get("init_qp_minus26"), 4);
  EXPECT_EQ(tp.get("pps_cb_qp_offset"), -2);
  EXPECT_EQ(tp.get("pps_cr_qp_offset"), 3);
  EXPECT_EQ(tp.get("deblocking_filter_override_enabled_flag"), 1);
  EXPECT_EQ(tp.get("pps_beta_offset_div2"), -3);
  EXPECT_EQ(tp.get("pps_tc_offset_div2"), 2);
}

TEST(ParameterSetWriters, ReservedFortyFourBitsAndOverflow) {
  ProfileTierLevel ptl{};
  uint8_t buf[32];
  RbspWriter w;
  rbsp_writer_init(&w, buf, sizeof buf);
  write_profile_tier_level(&w, &ptl, 1);
  // The terms are profile space, tier, profile, compatibility flags, four source flags, 44
  // reserved bits and level, 96 bits in all. Losing one reserved bit would shift the level and all
  // that follows.
  EXPECT_EQ(rbsp_bit_count(&w), 2 + 1 + 5 + 32 + 4 + 44 + 8);

  auto c = configured(Settings{});
  uint8_t small[10];
  // Ten bytes cannot hold this SPS, and the failure is reported as -1 instead of a shortened
  // length. The same record then fits into 32 bytes, so the size alone made the difference.
  EXPECT_EQ(write_sps_rbsp(&c->config.sps, small, sizeof small), -1);
  EXPECT_GT(write_sps_rbsp(&c->config.sps, buf, sizeof buf), 0);
}

}  // namespace
