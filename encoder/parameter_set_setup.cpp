/*
 * Fills the encoder's VPS, SPS and PPS records from its configuration, and for imported sets works
 * the other way, reading the configuration back out of the records. For its own sets,
 * prepare_own_parameter_sets first settles the POC LSB width, the level and the tile rows, in that
 * order where one depends on another. It then runs the init functions in the order VPS, SPS, PPS,
 * because each later record copies fields from the earlier ones inside the same EncoderConfig. The
 * choose functions hold the decisions and depend on nothing but their arguments, so the import
 * checks can call choose_level_idc as well. derive_coding_settings serves the import path and ends
 * with the same tile-row choice.
 */
#include "encoder/parameter_set_setup.h"

#include <algorithm>
#include <cmath>

#include "encoder/encoder_config.h"

namespace zbhevc {

// Truncates, so callers that want rounding add 0.5 first. The negated test sends NaN to 0 along
// with zero and negative values, and the upper test keeps the cast within range, where it would
// otherwise be undefined.
uint32_t saturate_to_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return uint32_t(v);
}

// Bit rates come out in bits per second at 1100 and 1000 bits per table unit. A level that is not
// in the table keeps the starting value of 350 or 30000 units. The largest product, 800000 * 1100
// = 880000000, still fits an int32_t.
void get_level_max_bitrate(int general_level_idc, int tier_flag, int32_t* max_br_1100, int32_t* max_br_1000) {
  struct Row {
    int level;
    int32_t main_tier, high_tier;
  };
  static const Row kRows[] = {
      {30, 128, 30000},     {60, 1500, 30000},     {63, 3000, 30000},     {90, 6000, 30000},    {93, 10000, 30000},
      {120, 12000, 30000},  {123, 20000, 50000},   {150, 25000, 100000},  {153, 40000, 160000}, {156, 60000, 240000},
      {180, 60000, 240000}, {183, 120000, 480000}, {186, 240000, 800000},
  };
  int32_t kbps = tier_flag ? 30000 : 350;
  for (const Row& r : kRows)
    if (r.level == general_level_idc) kbps = tier_flag ? r.high_tier : r.main_tier;
  *max_br_1100 = kbps * 1100;
  *max_br_1000 = kbps * 1000;
}

// Each criterion (picture size, sample rate, bit rate, tile counts) yields the lowest level that
// satisfies it, and the result is the highest of these. A level setting other than 255 returns 0,
// so the comparison in check_parameter_sets then accepts whatever level the caller's VPS carries.
int choose_level_idc(int profile_idc, int level_setting, int tier_flag, int width, int height, float frame_rate,
                     int32_t bit_rate, int32_t max_bit_rate, uint16_t tile_columns, uint16_t tile_rows) {
  if (level_setting != 255) return 0;

  // MaxLumaPs with the limit width, height <= sqrt(8 * MaxLumaPs) folded in.
  const float m = float(std::max(width, height));
  // The product is formed in 64 bits and a negative one becomes 0 before narrowing.
  const uint32_t area = uint32_t(std::max(int64_t(0), int64_t(width) * height));
  // The second term makes long thin pictures count as larger than their area: 4096x100 has 409600
  // samples, but 4096 * 4096 / 8 = 2097152 decides and gives level 120. For 1920x1080 the area of
  // 2073600 exceeds 460800 and decides itself.
  const uint32_t size = std::max(area, saturate_to_u32(0.125 * m * m + 0.5));
  struct Limit {
    uint32_t limit;
    int level;
  };
  // Must stay in ascending order, since the first limit that is large enough ends the search.
  // Sizes beyond the last entry keep 180.
  static const Limit kSize[] = {{36864, 30},  {122880, 60},   {245760, 63},  {552960, 90},
                                {983040, 93}, {2228224, 120}, {8912896, 150}};
  int level = 180;
  for (const Limit& l : kSize)
    if (l.limit >= size) {
      level = l.level;
      break;
    }

  // The luma sample rate counts for profiles 1 and 2 alone; other profiles are judged by the
  // remaining criteria.
  if (profile_idc == 1 || profile_idc == 2) {
    static const Limit kRate[] = {{552960, 30},     {3686400, 60},     {7372800, 63},    {16588800, 90},
                                  {33177600, 93},   {66846720, 120},   {133693440, 123}, {267386880, 150},
                                  {534773760, 153}, {1069547520, 156}, {2139095040, 183}};
    // 1920x1080 at 60 gives 124416000, which passes 66846720 and fits 133693440, so the rate asks
    // for 123 although the size alone asks for 120.
    const uint32_t rate = saturate_to_u32(double(float(area) * frame_rate) + 0.5);
    int rate_level = 186;
    for (const Limit& l : kRate)
      if (l.limit >= rate) {
        rate_level = l.level;
        break;
      }
    // Taking the maximum means a criterion can raise the level but never lower what an earlier one
    // required.
    level = std::max(level, rate_level);
  }

  // The peak rate counts when it is above the average one, and a rate of 0 on one side is ignored
  // as long as the other is set.
  const int32_t b = std::max(bit_rate, max_bit_rate);
  if (b == 0) {
    level = 186;  // no bit rate known: the highest level
  } else {
    static const int kLevels[] = {30, 60, 63, 90, 93, 120, 123, 150, 153, 156, 180, 183, 186};
    int rate_level = 186;
    // Compares against the 1000-bit figure, the stricter of the two. In the main tier 15000000
    // bits per second exceeds the 12000000 of level 120 and stops at 123. In the high tier every
    // level up to 120 allows 30000000, so lower rates stop at 30 at once.
    for (int l : kLevels) {
      int32_t br1100, br1000;
      get_level_max_bitrate(l, tier_flag, &br1100, &br1000);
      if (br1000 >= b) {
        rate_level = l;
        break;
      }
    }
    level = std::max(level, rate_level);
  }

  const int c = tile_columns, r = tile_rows;
  // Counts of 0 and 1 both map to 30, the lowest level, so a caller that has not chosen its tiles
  // yet can pass 0 without affecting the result.
  const int column_level = c <= 1 ? 30 : c <= 2 ? 90 : c <= 3 ? 93 : c <= 5 ? 120 : c <= 10 ? 150 : 180;
  const int row_level = r <= 1 ? 30 : r <= 2 ? 90 : r <= 3 ? 93 : r <= 5 ? 120 : r <= 11 ? 150 : 180;
  return std::max({level, column_level, row_level});
}

// Upper bound on tile rows for a level. Levels not listed, including an unresolved 255, allow a
// single row, so the level has to be settled before tile rows are chosen.
static int max_tile_rows_of_level(int level) {
  switch (level) {
    case 90:
      return 2;
    case 93:
      return 3;
    case 120:
    case 123:
      return 5;
    case 150:
    case 153:
    case 156:
      return 11;
    case 180:
    case 183:
    case 186:
      return 22;
    default:
      return 1;
  }
}

// The height proposes 1, 4 or 8 rows and the level caps the proposal. A height of 1088 proposes 4,
// which level 120 accepts (limit 5) and level 93 cuts to 3.
int choose_tile_rows_for(int aligned_height, int width_in_ctbs, int ctb_size, int general_level_idc) {
  // The one tile column spans the picture; the Main profile wants tile
  // columns of at least 256 luma samples (counted in whole CTBs).
  if (int64_t(width_in_ctbs) * ctb_size < 256) return 1;
  const int rows = aligned_height >= 2048 ? 8 : aligned_height < 720 ? 1 : 4;
  return std::min(rows, max_tile_rows_of_level(general_level_idc));
}

// Reads the CTU column count, the CTU size and the level, so all three must already be current in
// the configuration.
int choose_tile_rows(const EncoderConfig* config) {
  return choose_tile_rows_for(config->aligned_height, config->ctu_columns, config->ctu_size, config->level);
}

// Finds the LSB width whose range covers twice the largest POC distance, plus one. With a span of
// 4 and a B run of 3 the reach is 2 * 4 * 4 + 1 = 33, which needs 6 bits. Negative inputs count as
// 0, the 64-bit product is capped before it is narrowed, and the clamp keeps the width within the
// 4 to 16 bits the SPS syntax can express.
int choose_poc_lsb_bits(int32_t poc_span, int32_t longest_b_run) {
  const int64_t reach = 2 * int64_t(std::max(poc_span, 0)) * (int64_t(std::max(longest_b_run, 0)) + 1) + 1;
  const int bits = ceil_log2(int32_t(std::min<int64_t>(reach, INT32_MAX)));
  return std::clamp(bits, 4, 16);
}

// Tries ever looser forms of the rate: a table of common rates, a whole number, a multiple of
// 1000/1001, then ten-thousandths. Returns 1 with both terms set, or 0 with both left at 0;
// init_vps stores the return value directly as its timing flag.
int choose_timing(float frame_rate, uint32_t* num_units_in_tick, uint32_t* time_scale) {
  *num_units_in_tick = 0;
  *time_scale = 0;
  // Written as a negation so that a NaN rate is refused too.
  if (!(frame_rate > 0.0f)) return 0;
  struct Rate {
    double rate;
    uint32_t units, scale;
  };
  // The fractional rates are float literals widened to double, so a float input of 29.97f compares
  // exactly equal to its entry.
  static const Rate kRates[] = {
      {7.5, 2, 15}, {15, 1, 15}, {double(23.976f), 1001, 24000},
      {24, 1, 24},  {25, 1, 25}, {double(29.97f), 1001, 30000},
      {30, 1, 30},  {50, 1, 50}, {double(59.94f), 1001, 60000},
      {60, 1, 60},  {12, 1, 12}, {10, 1, 10},
      {5, 1, 5},    {18, 1, 18},
  };
  const double f = frame_rate;
  const double tolerance = double(0.015f);
  bool matched = false;
  // Every entry is tested and a later match wins (23.988 becomes 24).
  for (const Rate& r : kRates) {
    if (std::fabs(f - r.rate) <= tolerance) {
      *num_units_in_tick = r.units;
      *time_scale = r.scale;
      matched = true;
    }
  }
  if (matched) return 1;
  // A time_scale of 0 or one that saturated would signal no rate or a wrong
  // one; such rates are not signalled at all.
  const uint32_t n = saturate_to_u32(f + 0.5);
  // Whole rates outside the table, for example 120, become 120 ticks over 1 unit.
  if (n > 0 && n < UINT32_MAX && std::fabs(float(n) - frame_rate) < 0.0001) {
    *num_units_in_tick = 1;
    *time_scale = n;
    return 1;
  }
  // Detects NTSC-style rates: 119.88 * 1.001 rounds to 120, giving d = 120000. That lies within 10
  // of 1001 * 119.88 = 119999.88, so the result is 120000/1001.
  const uint32_t d = saturate_to_u32(1000.0 * double(saturate_to_u32(1.001 * f + 0.5)));
  if (d > 0 && d < UINT32_MAX && std::fabs(float(d) - 1001.0f * frame_rate) < 10.0f) {
    *num_units_in_tick = 1001;
    *time_scale = d;
    return 1;
  }
  // Last resort with four decimals: 12.5 is neither whole nor near a 1000/1001 multiple and
  // becomes 125000/10000. A rate too small to round to one tick, or too large for 32 bits, is left
  // unsignalled.
  const double ticks = double(10000.0f * frame_rate) + 0.5;
  if (!(ticks >= 1.0 && ticks < double(UINT32_MAX))) return 0;
  *num_units_in_tick = 10000;
  *time_scale = saturate_to_u32(ticks);
  return 1;
}

// Converts the shape of the whole picture into the shape of one sample. 1440x1080 shown at 16:9
// gives 0.75 * 1.7778 = 1.3333, which is table entry 14. The width must not be 0, as it is a
// divisor.
void choose_sample_aspect_ratio(float display_aspect_ratio, int width, int height, uint8_t* aspect_ratio_idc,
                                uint16_t* sar_width, uint16_t* sar_height) {
  const float s = float(height) / float(width) * display_aspect_ratio;
  struct Entry {
    float ratio;
    uint8_t idc;
  };
  static const Entry kTable[] = {
      {0.909f, 3},  {1.0f, 1},    {1.0909f, 2},  {1.2121f, 5},  {1.3333f, 14}, {1.3636f, 11},
      {1.4545f, 4}, {1.5f, 15},   {1.6161f, 13}, {1.6363f, 10}, {1.8181f, 7},  {1.9393f, 12},
      {2.0f, 16},   {2.1818f, 6}, {2.4242f, 9},  {2.909f, 8},
  };
  *sar_width = 1;
  *sar_height = 1;
  for (const Entry& e : kTable) {
    // Neighbouring entries lie more than twice this tolerance apart, so at most one can match and
    // their order does not matter. On a match the explicit width and height stay at 1:1, since the
    // idc alone carries the ratio.
    if (std::fabs(s - e.ratio) < 0.005f) {
      *aspect_ratio_idc = e.idc;
      return;
    }
  }
  *aspect_ratio_idc = 255;  // Extended_SAR
  uint32_t w = 1, h = 1;
  // Walks towards the ratio by raising the height while the fraction is too large and the width
  // otherwise. For 720x480 shown at 4:3 the target is 0.8889, and the walk 1/1, 1/2, 2/2, 2/3 and
  // so on ends at 8/9.
  while (std::fabs(double(s) - double(float(w) / float(h))) >= 0.00001) {
    if (float(w) / float(h) > s) {
      // Stopping at 65535 bounds the loop for ratios it cannot reach and keeps both terms within
      // the 16-bit fields.
      if (++h >= 65535) break;
    } else {
      if (++w >= 65535) break;
    }
  }
  *sar_width = uint16_t(w);
  *sar_height = uint16_t(h);
}

// Needs the frame sizes, the CTU geometry and the B-run length to be set already. The order
// matters: the tile-row choice reads the level, and the init functions read all three results.
void prepare_own_parameter_sets(EncoderConfig* config) {
  config->poc_lsb_bits = choose_poc_lsb_bits(config->poc_span, config->longest_b_run);
  // A level of 255 asks for an automatic choice; any other value is kept. Tile counts are passed
  // as 0 because the rows are fitted to the level afterwards rather than raising it.
  if (config->level == 255)
    config->level =
        choose_level_idc(config->profile, 255, config->tier != 0, config->aligned_width, config->aligned_height,
                         config->frame_rate, config->bit_rate, config->max_bit_rate, 0, 0);
  // Wavefronts and tiles are alternatives here, so wavefront coding forces a single row.
  config->tile_row_count = config->wpp ? 1 : choose_tile_rows(config);
  init_parameter_sets(config);
}

// The order is fixed: init_sps and init_vui read config->vps, and init_pps reads the id from
// config->sps.
void init_parameter_sets(EncoderConfig* config) {
  init_vps(&config->vps, config);
  init_sps(&config->sps, config);
  init_pps(&config->pps, config);
}

// Writes the level as it stands, so an automatic level must be resolved beforehand. The mask of 31
// keeps the profile within the 5-bit field and within the compatibility flags it indexes.
void init_profile_tier_level(ProfileTierLevel* ptl, const EncoderConfig* config) {
  ptl->general_profile_space = 0;
  ptl->general_tier_flag = uint8_t(config->tier ? 1 : 0);
  ptl->general_profile_idc = uint8_t(config->profile & 31);
  for (uint8_t& flag : ptl->general_profile_compatibility_flag) flag = 0;
  ptl->general_profile_compatibility_flag[config->profile & 31] = 1;
  // A Main stream is also Main 10 conforming.
  if (ptl->general_profile_compatibility_flag[1]) ptl->general_profile_compatibility_flag[2] = 1;
  // The two source flags are never both set. An interlaced setting other than 0 or 1 leaves both
  // clear.
  ptl->general_progressive_source_flag = config->interlaced == 0;
  ptl->general_interlaced_source_flag = config->interlaced == 1;
  ptl->general_non_packed_constraint_flag = 0;
  ptl->general_frame_only_constraint_flag = 0;
  ptl->general_reserved_zero_44bits = 0;
  ptl->general_level_idc = uint8_t(config->level);
  for (int i = 0; i < kMaxSubLayers; ++i) {
    ptl->sub_layer_profile_present_flag[i] = 0;
    ptl->sub_layer_level_present_flag[i] = 0;
  }
}

// DPB size (current picture included) and reorder count from the longest B
// run of the pattern, read cyclically: a run at the end of the pattern waits
// for the anchor that starts the next repetition.
int own_dpb_size(const EncoderConfig* config) { return std::min(std::max(config->longest_b_run, 0) + 2, 16); }

// No B pictures means that coding order equals output order and nothing is reordered. Otherwise
// the anchor is coded ahead of the B pictures shown before it, which counts 1, and a B pyramid
// raises the count to 2. imported_parameter_sets_fit holds an imported SPS to the same figure.
int own_num_reorder_pics(const EncoderConfig* config) {
  if (config->longest_b_run <= 0) return 0;
  return config->b_pyramid ? 2 : 1;
}

// Describes one layer with one temporal sub-layer, which is why only index 0 of the buffering
// arrays is filled. init_sps later copies these values so that both sets agree.
void init_vps(VideoParameterSet* vps, const EncoderConfig* config) {
  vps->valid = 0;
  vps->vps_video_parameter_set_id = 0;
  vps->vps_reserved_three_2bits = 3;
  vps->vps_max_layers = 1;
  vps->vps_max_sub_layers = 1;
  vps->vps_temporal_id_nesting_flag = 1;
  vps->vps_reserved_0xffff_16bits = 0xFFFF;
  init_profile_tier_level(&vps->profile_tier_level, config);
  vps->vps_sub_layer_ordering_info_present_flag = 0;
  vps->vps_max_dec_pic_buffering[0] = uint8_t(own_dpb_size(config));
  vps->vps_max_num_reorder_pics[0] = uint8_t(own_num_reorder_pics(config));
  // A coded 0 means that no latency limit is expressed.
  vps->vps_max_latency_increase_plus1[0] = 0;
  vps->vps_max_layer_id = 0;
  vps->vps_num_layer_sets = 1;
  vps->vps_timing_info_present_flag =
      uint8_t(choose_timing(config->frame_rate, &vps->vps_num_units_in_tick, &vps->vps_time_scale));
  vps->vps_poc_proportional_to_timing_flag = 0;
  vps->vps_num_ticks_poc_diff_one = 0;
  vps->vps_num_hrd_parameters = 0;
  vps->hrd_layer_set_idx[0] = vps->hrd_layer_set_idx[1] = 0;
  vps->cprms_present_flag[0] = vps->cprms_present_flag[1] = 0;
  vps->vps_extension_flag = 0;
}

// Describes one reference picture before the current one and, when B pictures are used, one after
// it. A B run of 2 gives the POC deltas -1 and +2 and a total of 2.
void init_short_term_ref_pic_set(ShortTermRefPicSet* rps, const EncoderConfig* config) {
  construct_short_term_ref_pic_set(rps);
  rps->index = 0;
  rps->num_negative_pics = 1;
  rps->delta_poc[0] = -1;
  rps->used_by_curr_pic[0] = 1;
  // Without B pictures num_positive_pics is not written here, so the sum below relies on the
  // construct call having set it.
  if (config->longest_b_run >= 1) {
    rps->num_positive_pics = 1;
    rps->delta_poc[1] = int16_t(config->longest_b_run);
    rps->used_by_curr_pic[1] = 1;
  }
  rps->num_delta_pocs = uint8_t(rps->num_negative_pics + rps->num_positive_pics);
}

// Fills the VUI from the already initialised config->vps and returns whether it is to be sent.
// That depends on the display aspect ratio alone; without one the timing is signalled through the
// VPS only and the aspect fields are left untouched.
int init_vui(VuiParameters* vui, const EncoderConfig* config) {
  const VideoParameterSet& vps = config->vps;
  const float aspect = config->display_aspect_ratio;
  if (aspect > 0.0f) {
    vui->aspect_ratio_info_present_flag = 1;
    // Uses the size before padding to coding blocks, because the display aspect ratio describes
    // the visible picture.
    choose_sample_aspect_ratio(aspect, config->even_width, config->even_height, &vui->aspect_ratio_idc, &vui->sar_width,
                               &vui->sar_height);
  }
  vui->overscan_info_present_flag = vui->overscan_appropriate_flag = 0;
  vui->video_signal_type_present_flag = 0;
  vui->video_format = 0;
  vui->video_full_range_flag = 0;
  vui->colour_description_present_flag = 0;
  vui->colour_primaries = vui->transfer_characteristics = vui->matrix_coeffs = 0;
  vui->chroma_loc_info_present_flag = 0;
  vui->chroma_sample_loc_type_top_field = vui->chroma_sample_loc_type_bottom_field = 0;
  vui->neutral_chroma_indication_flag = 0;
  vui->field_seq_flag = 0;
  vui->frame_field_info_present_flag =
      vps.profile_tier_level.general_progressive_source_flag && vps.profile_tier_level.general_interlaced_source_flag;
  vui->default_display_window_flag = 0;
  vui->def_disp_win_left_offset = vui->def_disp_win_right_offset = 0;
  vui->def_disp_win_top_offset = vui->def_disp_win_bottom_offset = 0;
  vui->vui_timing_info_present_flag = vps.vps_timing_info_present_flag;
  vui->vui_num_units_in_tick = vps.vps_num_units_in_tick;
  vui->vui_time_scale = vps.vps_time_scale;
  vui->vui_poc_proportional_to_timing_flag = vps.vps_poc_proportional_to_timing_flag;
  // Stored as coded; meaningful (and written) only with its flag.
  vui->vui_num_ticks_poc_diff_one_minus1 = vps.vps_poc_proportional_to_timing_flag && vps.vps_num_ticks_poc_diff_one > 0
                                               ? vps.vps_num_ticks_poc_diff_one - 1
                                               : 0;
  vui->hrd_parameters = HrdParameters{};
  vui->vui_hrd_parameters_present_flag = 0;
  vui->bitstream_restriction_flag = 0;
  vui->tiles_fixed_structure_flag = 0;
  vui->motion_vectors_over_pic_boundaries_flag = 0;
  vui->restricted_ref_pic_lists_flag = 0;
  vui->min_spatial_segmentation_idc = 0;
  vui->max_bytes_per_pic_denom = vui->max_bits_per_min_cu_denom = 0;
  vui->log2_max_mv_length_horizontal = vui->log2_max_mv_length_vertical = 0;
  return aspect > 0.0f ? 1 : 0;
}

// Requires config->vps to be complete. Returns the VUI flag it stored.
int init_sps(SeqParameterSet* sps, const EncoderConfig* config) {
  const VideoParameterSet& vps = config->vps;
  sps->sps_video_parameter_set_id = vps.vps_video_parameter_set_id;
  sps->sps_max_sub_layers = 1;
  sps->sps_temporal_id_nesting_flag = 1;
  // Points into the configuration's own VPS instead of copying. Whoever copies the records
  // elsewhere has to redirect this pointer, as apply_imported_parameter_sets does.
  sps->profile_tier_level = &vps.profile_tier_level;
  sps->sps_seq_parameter_set_id = 0;
  sps->chroma_format_idc = 1;
  sps->separate_colour_plane_flag = 0;

  const int min_cb = 1 << config->log2_min_cu_size;
  const int w = config->even_width, h = config->even_height;
  // Rounds up to whole minimum coding blocks: a width of 1366 with 8-sample blocks gives 170 + 1 =
  // 171 blocks, or 1368. coded_size_is_own repeats this formula for imported sets, so the two must
  // change together.
  const int coded_w = ((w - 1) / min_cb + 1) * min_cb;
  const int coded_h = ((h - 1) / min_cb + 1) * min_cb;
  sps->pic_width_in_luma_samples = uint16_t(coded_w);
  sps->pic_height_in_luma_samples = uint16_t(coded_h);
  const bool cropped = coded_w > w || coded_h > h;
  sps->conformance_window_flag = cropped;
  sps->conf_win_left_offset = sps->conf_win_top_offset = 0;
  // Window offsets count chroma samples, which are two luma samples wide and high in 4:2:0. The 2
  // padding columns of 1368 against 1366 become an offset of 1, and the even input size keeps the
  // division exact.
  sps->conf_win_right_offset = uint16_t(cropped ? (coded_w - w) / 2 : 0);
  sps->conf_win_bottom_offset = uint16_t(cropped ? (coded_h - h) / 2 : 0);

  sps->bit_depth_luma = 8;
  sps->bit_depth_chroma = 8;
  // Has to be chosen before this call, as prepare_own_parameter_sets does.
  sps->log2_max_pic_order_cnt_lsb = uint8_t(config->poc_lsb_bits);
  sps->sps_sub_layer_ordering_info_present_flag = 0;
  sps->sps_max_dec_pic_buffering[0] = vps.vps_max_dec_pic_buffering[0];
  sps->sps_max_num_reorder_pics[0] = vps.vps_max_num_reorder_pics[0];
  sps->sps_max_latency_increase_plus1[0] = 0;

  sps->log2_min_luma_coding_block_size = uint8_t(config->log2_min_cu_size);
  sps->log2_diff_max_min_luma_coding_block_size = uint8_t(config->log2_cu_depth_range);
  sps->log2_min_luma_transform_block_size = uint8_t(config->log2_min_tu_size);
  sps->log2_diff_max_min_luma_transform_block_size = uint8_t(config->log2_tu_size_range);
  sps->max_transform_hierarchy_depth_inter = 0;
  sps->max_transform_hierarchy_depth_intra = 0;

  sps->scaling_list_enabled_flag = config->scaling_lists != 0;
  sps->sps_scaling_list_data_present_flag = 0;
  sps->amp_enabled_flag = 1;
  sps->sample_adaptive_offset_enabled_flag = config->sao != 0;
  sps->pcm_enabled_flag = 0;
  sps->pcm_sample_bit_depth_luma_minus1 = sps->pcm_sample_bit_depth_chroma_minus1 = 0;
  sps->log2_min_pcm_luma_coding_block_size_minus3 = 0;
  sps->log2_diff_max_min_pcm_luma_coding_block_size = 0;
  sps->pcm_loop_filter_disabled_flag = 0;

  sps->num_short_term_ref_pic_sets = 1;
  init_short_term_ref_pic_set(&sps->st_ref_pic_set[0], config);
  sps->long_term_ref_pics_present_flag = 0;
  sps->num_long_term_ref_pics_sps = 0;
  for (int i = 0; i < kMaxLongTermRefPicsSps; ++i) {
    sps->lt_ref_pic_poc_lsb_sps[i] = 0;
    sps->used_by_curr_pic_lt_sps_flag[i] = 0;
  }
  sps->sps_temporal_mvp_enabled_flag = 1;
  sps->strong_intra_smoothing_enabled_flag = 1;
  sps->vui_parameters_present_flag = uint8_t(init_vui(&sps->vui_parameters, config));
  sps->sps_extension_flag = 0;
  return sps->vui_parameters_present_flag;
}

// Reads the tile-row count and the wavefront switch from the configuration and the referenced id
// from config->sps, so it runs last of the three.
void init_pps(PicParameterSet* pps, const EncoderConfig* config) {
  pps->pps_pic_parameter_set_id = 0;
  pps->pps_seq_parameter_set_id = config->sps.sps_seq_parameter_set_id;
  pps->dependent_slice_segments_enabled_flag = 0;
  pps->output_flag_present_flag = 0;
  pps->num_extra_slice_header_bits = 0;
  pps->sign_data_hiding_enabled_flag = 0;
  pps->cabac_init_present_flag = 0;
  pps->num_ref_idx_l0_default_active = 1;
  pps->num_ref_idx_l1_default_active = 1;
  pps->init_qp = 26;
  pps->constrained_intra_pred_flag = 0;
  pps->transform_skip_enabled_flag = 0;
  pps->cu_qp_delta_enabled_flag = 1;
  // Depth 0 makes the quantisation group as large as the CTU. fix_up_imported_pps forces the same
  // value on imported sets.
  pps->diff_cu_qp_delta_depth = 0;
  pps->pps_cb_qp_offset = pps->pps_cr_qp_offset = 0;
  pps->pps_slice_chroma_qp_offsets_present_flag = 0;
  pps->weighted_pred_flag = pps->weighted_bipred_flag = 0;
  pps->transquant_bypass_enabled_flag = 0;
  if (config->wpp) {
    pps->tiles_enabled_flag = 0;
    pps->entropy_coding_sync_enabled_flag = 1;
  } else {
    pps->entropy_coding_sync_enabled_flag = 0;
    // A single row is coded as no tiles at all.
    pps->tiles_enabled_flag = config->tile_row_count > 1;
  }
  pps->num_tile_columns = 1;
  pps->num_tile_rows = uint16_t(config->tile_row_count);
  pps->uniform_spacing_flag = 1;
  destroy_pic_parameter_set(pps);
  pps->loop_filter_across_tiles_enabled_flag = 1;
  pps->pps_loop_filter_across_slices_enabled_flag = 1;
  // The control flag has to accompany the disabled flag: without it the disabled flag is absent
  // from the stream and a decoder infers that deblocking is on.
  pps->deblocking_filter_control_present_flag = config->deblocking_disabled != 0;
  pps->deblocking_filter_override_enabled_flag = 0;
  pps->pps_deblocking_filter_disabled_flag = config->deblocking_disabled != 0;
  pps->pps_beta_offset_div2 = pps->pps_tc_offset_div2 = 0;
  pps->pps_scaling_list_data_present_flag = 0;
  pps->lists_modification_present_flag = 0;
  // 2 is the smallest value, meaning 4x4 regions, and so leaves merge estimation unrestricted by
  // parallel merge levels.
  pps->log2_parallel_merge_level = 2;
  pps->slice_segment_header_extension_present_flag = 0;
  pps->pps_extension_flag = 0;
}

// Makes the configuration follow the records, overwriting profile, tier, level and block sizes the
// host may have set. The frame size is not taken from the SPS; even_width and even_height must
// already hold it.
void derive_coding_settings(EncoderConfig* config) {
  const ProfileTierLevel& ptl = config->vps.profile_tier_level;
  const SeqParameterSet& sps = config->sps;
  const PicParameterSet& pps = config->pps;
  config->profile = ptl.general_profile_idc;
  config->tier = ptl.general_tier_flag;
  config->level = ptl.general_level_idc;
  config->poc_lsb_bits = sps.log2_max_pic_order_cnt_lsb;
  config->wpp = pps.entropy_coding_sync_enabled_flag;

  config->log2_min_cu_size = sps.log2_min_luma_coding_block_size;
  config->log2_cu_depth_range = sps.log2_diff_max_min_luma_coding_block_size;
  // The records store a minimum and a range, so the maximum is their sum: 3 + 3 = 6 gives a CTU of
  // 64 samples, or 16 units of 4.
  config->log2_ctu_size = config->log2_min_cu_size + config->log2_cu_depth_range;
  config->ctu_size = 1 << config->log2_ctu_size;
  config->ctu_size_in_4x4 = config->ctu_size / 4;
  config->log2_min_tu_size = sps.log2_min_luma_transform_block_size;
  config->log2_tu_size_range = sps.log2_diff_max_min_luma_transform_block_size;
  config->log2_max_tu_size = config->log2_min_tu_size + config->log2_tu_size_range;
  config->max_tu_size = 1 << config->log2_max_tu_size;

  // Reads config->wpp, assigned above. An SPS that enables SAO without wavefronts leaves the
  // setting off while the SPS flag itself stays set.
  config->sao = sps.sample_adaptive_offset_enabled_flag && config->wpp;
  // Partial CTUs at the right and bottom edges count as whole ones: with 64-sample CTUs, 1920x1080
  // has 30 columns and 17 rows.
  config->ctu_columns = (config->even_width + config->ctu_size - 1) / config->ctu_size;
  config->ctu_rows = (config->even_height + config->ctu_size - 1) / config->ctu_size;
  // After the CTU counts, which the tile-row choice reads.
  config->tile_row_count = config->wpp ? 1 : pps.tiles_enabled_flag ? pps.num_tile_rows : choose_tile_rows(config);
}

}  // namespace zbhevc
