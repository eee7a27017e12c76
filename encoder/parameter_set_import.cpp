#include "encoder/parameter_set_import.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitstream/parameter_set_parsers.h"
#include "encoder/encoder_context.h"
#include "encoder/parameter_set_setup.h"

namespace zbhevc {

namespace {

// The three sets parsed against each other; every parser takes what it can
// (accept flag set). 0 or the first parser's code.
ParameterSetError parse_request(const ParameterSetRequest* request, ImportedParameterSets* sets) {
  if (ParameterSetError e = parse_vps(&sets->vps, request->vps, request->vps_length, 1)) return e;
  if (ParameterSetError e = parse_sps(&sets->sps, request->sps, &sets->vps, request->sps_length, 1)) return e;
  sets->sps.profile_tier_level = &sets->vps.profile_tier_level;
  return parse_pps(&sets->pps, request->pps, &sets->sps, request->pps_length, 1);
}

// Luma size after the conformance and default display windows (offsets in
// chroma samples).
void cropped_size(const SeqParameterSet& sps, int64_t* width, int64_t* height) {
  const VuiParameters& v = sps.vui_parameters;
  *width =
      int64_t(sps.pic_width_in_luma_samples) - 2 * (int64_t(sps.conf_win_left_offset) + v.def_disp_win_left_offset +
                                                    sps.conf_win_right_offset + v.def_disp_win_right_offset);
  *height =
      int64_t(sps.pic_height_in_luma_samples) - 2 * (int64_t(sps.conf_win_top_offset) + v.def_disp_win_top_offset +
                                                     sps.conf_win_bottom_offset + v.def_disp_win_bottom_offset);
}

// time_scale / num_units_in_tick within 0.015 of the rate, in single
// precision; a zero term or a NaN rate never is.
bool timing_matches(uint32_t num_units_in_tick, uint32_t time_scale, float frame_rate) {
  if (num_units_in_tick == 0 || time_scale == 0) return false;
  const float rate = float(time_scale) / float(num_units_in_tick);
  return std::fabs(rate - frame_rate) <= 0.015f;
}

// The coded size the encoder's own SPS has for the frame size: the even
// size rounded up to the 8-sample minimum coding block that an imported SPS
// must have.
bool coded_size_is_own(const EncoderConfig& k, const SeqParameterSet& sps) {
  const int min_cb = 1 << sps.log2_min_luma_coding_block_size;
  if (k.even_width <= 0 || k.even_height <= 0) return false;
  const int coded_w = ((k.even_width - 1) / min_cb + 1) * min_cb;
  const int coded_h = ((k.even_height - 1) / min_cb + 1) * min_cb;
  return sps.pic_width_in_luma_samples == coded_w && sps.pic_height_in_luma_samples == coded_h;
}

// Tile rows as the slices of the picture follow them: uniform spacing.
bool tile_rows_are_uniform(const SeqParameterSet& sps, const PicParameterSet& pps) {
  if (!pps.tiles_enabled_flag || pps.uniform_spacing_flag) return true;
  const int ctb = 1 << (sps.log2_min_luma_coding_block_size + sps.log2_diff_max_min_luma_coding_block_size);
  const int h = (sps.pic_height_in_luma_samples + ctb - 1) / ctb;
  const int rows = pps.num_tile_rows;
  for (int j = 0; j < rows; ++j)
    if (pps.row_height[j] != (j + 1) * h / rows - j * h / rows) return false;
  return true;
}

// A copy of the caller's bytes; the context frees it with std::free.
uint8_t* copy_bytes(const uint8_t* bytes, size_t length) {
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(std::max<size_t>(length, 1)));
  if (copy && length) std::memcpy(copy, bytes, length);
  return copy;
}

}  // namespace

int check_parameter_sets(EncoderContext* c, ParameterSetRequest* request) {
  if (request == nullptr) return E_FAIL;
  auto sets = std::make_unique<ImportedParameterSets>();
  ParameterSetError code = parse_request(request, sets.get());
  const ParameterSetTarget* t = request->target;
  // Without a target nothing can fit it.
  if (code == kPsOk && t == nullptr) code = kSpsPictureSize;
  if (code == kPsOk) {
    const EncoderConfig& k = c->config;
    const VideoParameterSet& vps = sets->vps;
    const SeqParameterSet& sps = sets->sps;
    const PicParameterSet& pps = sets->pps;
    int64_t w = 0, h = 0;
    cropped_size(sps, &w, &h);
    // Without a display aspect ratio of its own the encoder shows the
    // picture with square samples.
    const float target_aspect = k.display_aspect_ratio > 0.0f ? k.display_aspect_ratio
                                : h > 0                       ? float(w) / float(h)
                                                              : 0.0f;
    const int32_t w32 = int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
    const int32_t h32 = int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX));
    const int level = choose_level_idc(k.profile, k.level, k.tier, t->width, t->height, t->frame_rate, t->bit_rate,
                                       t->max_bit_rate, pps.num_tile_columns, pps.num_tile_rows);
    if (sps.sps_video_parameter_set_id != vps.vps_video_parameter_set_id) {
      code = kSpsVpsId;
    } else if (pps.pps_seq_parameter_set_id != sps.sps_seq_parameter_set_id) {
      code = kPpsSpsId;
    } else if (vps.profile_tier_level.general_level_idc < level) {
      code = kPtlLevelTooLow;
    } else if (k.tier < vps.profile_tier_level.general_tier_flag) {
      code = kPtlTier;
    } else if (ParameterSetError e =
                   check_vui_aspect_ratio(&sps.vui_parameters, k.ptl_extra_byte != 0, w32, h32, target_aspect)) {
      code = e;
    } else if (vps.vps_timing_info_present_flag &&
               !timing_matches(vps.vps_num_units_in_tick, vps.vps_time_scale, t->frame_rate)) {
      code = kVpsTiming;
    } else if (sps.vui_parameters_present_flag && sps.vui_parameters.vui_timing_info_present_flag &&
               !timing_matches(sps.vui_parameters.vui_num_units_in_tick, sps.vui_parameters.vui_time_scale,
                               t->frame_rate)) {
      code = kVuiTiming;
    } else if (w != t->width || h != t->height || w < 0 || h < 0) {
      code = kSpsPictureSize;
    }
  }
  if (code == kPsOk) return 0;
  request->vps_length = uint32_t(code);
  return E_FAIL;
}

int import_parameter_sets(EncoderContext* c, ParameterSetRequest* request) {
  if (request == nullptr) return 0;
  auto sets = std::make_unique<ImportedParameterSets>();
  ParameterSetError code = parse_request(request, sets.get());
  // Beyond what the parsers test: sets that refer to each other and that
  // describe the pictures this encoder codes; otherwise the emitted stream
  // would not decode.
  if (code == kPsOk) {
    int64_t w = 0, h = 0;
    cropped_size(sets->sps, &w, &h);
    if (sets->sps.sps_video_parameter_set_id != sets->vps.vps_video_parameter_set_id)
      code = kSpsVpsId;
    else if (sets->pps.pps_seq_parameter_set_id != sets->sps.sps_seq_parameter_set_id)
      code = kPpsSpsId;
    else if (!coded_size_is_own(c->config, sets->sps) || w <= 0 || h <= 0)
      code = kSpsPictureSize;
    else if (!tile_rows_are_uniform(sets->sps, sets->pps))
      code = kPpsTileRows;
  }
  if (code != kPsOk) {
    // A failed import leaves the encoder's state as it was.
    request->vps_length = uint32_t(code);
    return 0;
  }
  uint8_t* vps = copy_bytes(request->vps, request->vps_length);
  uint8_t* sps = copy_bytes(request->sps, request->sps_length);
  uint8_t* pps = copy_bytes(request->pps, request->pps_length);
  if (!vps || !sps || !pps) {
    std::free(vps);
    std::free(sps);
    std::free(pps);
    return 0;
  }
  std::free(c->raw_vps);
  std::free(c->raw_sps);
  std::free(c->raw_pps);
  c->raw_vps = vps;
  c->raw_sps = sps;
  c->raw_pps = pps;
  c->raw_vps_length = int32_t(request->vps_length);
  c->raw_sps_length = int32_t(request->sps_length);
  c->raw_pps_length = int32_t(request->pps_length);
  c->imported_sets = std::move(sets);
  c->imported_sets->sps.profile_tier_level = &c->imported_sets->vps.profile_tier_level;
  c->imported_parameter_sets = 1;
  c->config.pps_fix_up = 1;
  return 1;
}

bool imported_parameter_sets_fit(const EncoderContext* c) {
  const EncoderConfig& k = c->config;
  const ImportedParameterSets* sets = c->imported_sets.get();
  if (!sets) return false;
  const SeqParameterSet& sps = sets->sps;
  // A decoder recovers the POC from its LSBs while consecutive pictures in
  // coding order lie less than half the LSB range apart; the widest step is
  // from the last B of a run to the anchor after the next one's place.
  const int64_t half_poc_range = int64_t(1) << (sps.log2_max_pic_order_cnt_lsb - 1);
  return coded_size_is_own(k, sps) && tile_rows_are_uniform(sps, sets->pps) &&
         sps.sps_max_dec_pic_buffering[0] >= own_dpb_size(&k) &&
         sps.sps_max_num_reorder_pics[0] >= own_num_reorder_pics(&k) &&
         half_poc_range > int64_t(std::max(k.longest_b_run, 0)) + 2;
}

void apply_imported_parameter_sets(EncoderContext* c) {
  EncoderConfig& k = c->config;
  k.vps = c->imported_sets->vps;
  k.sps = c->imported_sets->sps;
  k.sps.profile_tier_level = &k.vps.profile_tier_level;
  k.pps = c->imported_sets->pps;
  derive_coding_settings(&k);
  c->reemit_vps = c->reemit_sps = c->reemit_pps = 0;
  if (k.pps_fix_up) fix_up_imported_pps(c);
}

void fix_up_imported_pps(EncoderContext* c) {
  c->reemit_vps = c->reemit_sps = c->reemit_pps = 0;
  PicParameterSet& pps = c->config.pps;
  bool changed = false;
  auto clear = [&changed](uint8_t* flag) {
    if (*flag) changed = true;
    *flag = 0;
  };
  clear(&pps.sign_data_hiding_enabled_flag);
  clear(&pps.transform_skip_enabled_flag);
  clear(&pps.weighted_pred_flag);
  clear(&pps.weighted_bipred_flag);
  // Quantisation groups smaller than the CTU are not coded.
  clear(&pps.diff_cu_qp_delta_depth);
  if (pps.pps_cb_qp_offset != pps.pps_cr_qp_offset) {
    pps.pps_cb_qp_offset = pps.pps_cr_qp_offset = std::min(pps.pps_cb_qp_offset, pps.pps_cr_qp_offset);
    changed = true;
  }
  // The writer carries no extension data.
  pps.pps_extension_flag = 0;
  pps.pps_extension_data_flag = 0;
  if (!changed) return;
  // The raw PPS keeps its id in the stream: the next one, wrapping within
  // 0..63, is free.
  pps.pps_pic_parameter_set_id = uint8_t((pps.pps_pic_parameter_set_id + 1) % 64);
  c->reemit_pps = 1;
}

}  // namespace zbhevc
