// The SPS (with its short-term reference picture sets and VUI) and PPS
// readers, and the aspect-ratio test of a VUI against a target.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bitstream/parameter_set_parsers.h"
#include "bitstream/parameter_set_unit_reader.h"

namespace zbhevc {

namespace {

// Reads SPS and PPS payloads field by field into records and refuses streams that use features or
// ranges outside what the checks accept. parse_sps and parse_pps hand a reader lambda to
// parse_parameter_set_units; the SPS is tested against a VPS, the PPS against an already filled
// SPS. Most refusals return at once and leave valid unset, while the soft ones are reported after
// the whole record is read, except that SPS reference picture sets turn a soft error into an early
// return. The aspect-ratio check is a separate path that works on a parsed VUI and falls back to
// looser rules for SD widths.
constexpr uint64_t kMaxU32Minus1 = 0xFFFFFFFEull;
// Bounds the coded buffer size, so dpb_minus1 is at most 15 and the size derived from it at most
// 16.
constexpr int kMaxDpbSize = 16;
constexpr int kMaxDelta = 32767;  // what the record's int16 deltas hold

// Bits are consumed strictly in syntax order, so a field that is only tested must still be read in
// its place or everything after it shifts. kSpsNotFound also reports a reader that ran dry, which
// is why many tests look at r->exhausted before naming a specific refusal.
ParameterSetError read_sps(SeqParameterSet* sps, const VideoParameterSet* vps, BitRingBuffer* r) {
  sps->sps_video_parameter_set_id = uint8_t(bit_ring_read_bits(r, 4));
  sps->sps_max_sub_layers = uint8_t(bit_ring_read_bits(r, 3) + 1);
  sps->sps_temporal_id_nesting_flag = read_flag(r);
  // The stored count is the coded value plus one, so only a coded 0 passes. With a single
  // sub-layer, the ordering info below is read once and index 0 of its arrays is enough.
  if (sps->sps_max_sub_layers != 1 || !sps->sps_temporal_id_nesting_flag) return kSpsSubLayers;
  ProfileTierLevel ptl;
  if (ParameterSetError e = parse_profile_tier_level(&ptl, 1, r)) return e;
  if (!same_profile_tier_level(&ptl, &vps->profile_tier_level)) return kSpsProfileTierLevel;
  // The record points into the VPS instead of keeping the local copy, so the VPS must stay alive
  // and in place as long as this SPS is used.
  sps->profile_tier_level = &vps->profile_tier_level;

  if (!read_ue_at_most(r, 15, &sps->sps_seq_parameter_set_id)) return kSpsNotFound;
  // Only 4:2:0 is accepted. The extra colour plane flag is coded for format 3 alone, so nothing
  // has to be skipped here.
  if (bit_ring_read_ue(r) != 1) return r->exhausted ? kSpsNotFound : kSpsChromaFormat;
  sps->chroma_format_idc = 1;
  if (!read_ue_at_most(r, UINT16_MAX, &sps->pic_width_in_luma_samples)) return kSpsNotFound;
  if (!read_ue_at_most(r, UINT16_MAX, &sps->pic_height_in_luma_samples)) return kSpsNotFound;
  sps->conformance_window_flag = read_flag(r);
  if (sps->conformance_window_flag) {
    if (!read_ue_at_most(r, UINT16_MAX, &sps->conf_win_left_offset)) return kSpsNotFound;
    if (!read_ue_at_most(r, UINT16_MAX, &sps->conf_win_right_offset)) return kSpsNotFound;
    if (!read_ue_at_most(r, UINT16_MAX, &sps->conf_win_top_offset)) return kSpsNotFound;
    if (!read_ue_at_most(r, UINT16_MAX, &sps->conf_win_bottom_offset)) return kSpsNotFound;
  }
  const uint64_t luma_depth_minus8 = bit_ring_read_ue(r);
  const uint64_t chroma_depth_minus8 = bit_ring_read_ue(r);
  // Both depths are read before either is judged. A failed read also gives a non-zero value, and
  // the exhausted flag then separates a truncated unit from a real depth other than 8 bits.
  if (luma_depth_minus8 != 0 || chroma_depth_minus8 != 0) return r->exhausted ? kSpsNotFound : kSpsBitDepth;
  sps->bit_depth_luma = sps->bit_depth_chroma = 8;
  const uint64_t poc_lsb_minus4 = bit_ring_read_ue(r);
  if (poc_lsb_minus4 + 4 > 16) return r->exhausted ? kSpsNotFound : kSpsPocLsb;
  sps->log2_max_pic_order_cnt_lsb = uint8_t(poc_lsb_minus4 + 4);

  sps->sps_sub_layer_ordering_info_present_flag = read_flag(r);
  uint8_t dpb_minus1 = 0;
  if (!read_ue_at_most(r, kMaxDpbSize - 1, &dpb_minus1)) return kSpsNotFound;
  sps->sps_max_dec_pic_buffering[0] = uint8_t(dpb_minus1 + 1);
  // Reordering can't need more pictures than the buffer holds besides the current one, so the
  // value just read serves as the limit. A coded buffer size of 4, dpb_minus1 = 3, allows 0 to 3.
  if (!read_ue_at_most(r, dpb_minus1, &sps->sps_max_num_reorder_pics[0])) return kSpsNotFound;
  if (!read_ue_at_most(r, kMaxU32Minus1, &sps->sps_max_latency_increase_plus1[0])) return kSpsNotFound;
  // Soft unless a short-term set follows (see below).
  ParameterSetError soft = kPsOk;
  const uint32_t vps_latency = vps->vps_max_latency_increase_plus1[0];
  const uint32_t sps_latency = sps->sps_max_latency_increase_plus1[0];
  // The SPS may not ask for more than the VPS grants, and the first mismatch found is the one
  // reported. Latency 0 means no limit: with 5 in the VPS, an SPS value of 0 or 6 is refused,
  // while 0 in the VPS accepts any SPS value.
  if (vps->vps_max_dec_pic_buffering[0] < sps->sps_max_dec_pic_buffering[0])
    soft = kSpsDecPicBuffering;
  else if (vps->vps_max_num_reorder_pics[0] < sps->sps_max_num_reorder_pics[0])
    soft = kSpsNumReorderPics;
  else if (vps_latency != 0 && (sps_latency == 0 || sps_latency > vps_latency))
    soft = kSpsMaxLatency;

  // Coding and transform block sizes, tested before they are stored.
  const uint64_t min_cb_minus3 = bit_ring_read_ue(r);
  const uint64_t cb_range = bit_ring_read_ue(r);
  if (r->exhausted) return kSpsNotFound;
  // Exhaustion is ruled out first so that the invalid marker never enters this sum. The smallest
  // coding block must be 8x8 and the CTB 16, 32 or 64: a coded range of 3 gives 0 + 3 + 3 = 6, a
  // 64x64 CTB.
  const uint64_t ctb_log2 = min_cb_minus3 + 3 + cb_range;
  if (min_cb_minus3 != 0 || ctb_log2 < 4 || ctb_log2 > 6) return kSpsCodingBlockSize;
  sps->log2_min_luma_coding_block_size = 3;
  sps->log2_diff_max_min_luma_coding_block_size = uint8_t(cb_range);
  const uint64_t min_tb_minus2 = bit_ring_read_ue(r);
  const uint64_t tb_range = bit_ring_read_ue(r);
  if (r->exhausted) return kSpsNotFound;
  const uint64_t max_tb_log2 = min_tb_minus2 + 2 + tb_range;
  // The smallest transform must be 4x4, below the 8x8 coding block, and the largest at most 32x32
  // and no more than one step under the CTB. A 64x64 CTB (6) therefore needs exactly 32x32 (5),
  // while a 16x16 CTB (4) takes 8x8 or 16x16.
  if (min_tb_minus2 + 2 >= 3 || max_tb_log2 > 5 || max_tb_log2 > ctb_log2 || ctb_log2 - max_tb_log2 > 1)
    return kSpsTransformBlockSize;
  sps->log2_min_luma_transform_block_size = uint8_t(min_tb_minus2 + 2);
  sps->log2_diff_max_min_luma_transform_block_size = uint8_t(tb_range);
  // The number of splits from the CTB down to the smallest transform, for example 6 - 2 = 4 for a
  // 64x64 CTB. It limits both hierarchy depths.
  const uint64_t depth_bound = ctb_log2 - (min_tb_minus2 + 2);
  const uint64_t depth_inter = bit_ring_read_ue(r);
  if (depth_inter > depth_bound) return r->exhausted ? kSpsNotFound : kSpsDepthInter;
  sps->max_transform_hierarchy_depth_inter = uint8_t(depth_inter);
  const uint64_t depth_intra = bit_ring_read_ue(r);
  if (depth_intra > depth_bound) return r->exhausted ? kSpsNotFound : kSpsDepthIntra;
  sps->max_transform_hierarchy_depth_intra = uint8_t(depth_intra);

  sps->scaling_list_enabled_flag = read_flag(r);
  sps->sps_scaling_list_data_present_flag = 0;
  // The second flag exists in the stream only when the first is set, so the short circuit keeps
  // the bit position right. Enabled lists without explicit data pass; explicit data is refused
  // because its syntax is not read here.
  if (sps->scaling_list_enabled_flag && read_flag(r)) return kSpsScalingListData;
  sps->amp_enabled_flag = read_flag(r);
  sps->sample_adaptive_offset_enabled_flag = read_flag(r);
  // Refused on the flag itself, since the PCM sizes that would follow are not read and later
  // fields would be misaligned.
  if (read_flag(r)) return kSpsPcm;
  sps->pcm_enabled_flag = 0;

  uint8_t sets = 0;
  if (!read_ue_at_most(r, kMaxShortTermRefPicSets, &sets)) return r->exhausted ? kSpsNotFound : kSpsShortTermRefPicSets;
  sps->num_short_term_ref_pic_sets = sets;
  // The order matters: a set can be predicted from the one before it, which must already be
  // complete in the same array.
  for (int i = 0; i < sets; ++i)
    if (ParameterSetError e = parse_st_ref_pic_set(sps->st_ref_pic_set, sets, i, dpb_minus1 + 1, r)) return e;
  // With at least one set, a mismatch against the VPS ends the read here, before the remaining
  // fields and the valid flag. Without sets the read goes on and the same error is returned at the
  // end with a complete record.
  if (sets > 0 && soft != kPsOk) return soft;

  sps->long_term_ref_pics_present_flag = read_flag(r);
  if (sps->long_term_ref_pics_present_flag) {
    // The flag may be set, but only with an empty SPS list of long-term pictures, so no list
    // entries have to be read.
    if (bit_ring_read_ue(r) > 0) return r->exhausted ? kSpsNotFound : kSpsLongTermRefPics;
    sps->num_long_term_ref_pics_sps = 0;
  }
  sps->sps_temporal_mvp_enabled_flag = read_flag(r);
  sps->strong_intra_smoothing_enabled_flag = read_flag(r);
  sps->vui_parameters_present_flag = read_flag(r);
  if (sps->vui_parameters_present_flag)
    if (ParameterSetError e = parse_vui_parameters(&sps->vui_parameters, sps, r)) return e;
  sps->sps_extension_flag = read_flag(r);
  if (sps->sps_extension_flag) sps->sps_extension_data_flag = read_extension_data(r);
  // Set before the return of a soft error, so the record counts as complete even when soft is not
  // kPsOk.
  sps->valid = 1;
  return soft;
}

// Appends dPoc to the derived list when there is room; false otherwise.
bool push_delta(int16_t* deltas, uint8_t* used, int* count, int64_t d, uint8_t used_flag) {
  // d arrives as 64 bits so that the sum of a stored delta and delta_rps is tested before it is
  // narrowed to int16. The two arrays advance together under one count, and on refusal nothing is
  // changed.
  if (*count >= kMaxDeltaPocs || d < -kMaxDelta || d > kMaxDelta) return false;
  deltas[*count] = int16_t(d);
  used[*count] = used_flag;
  ++*count;
  return true;
}

// Needs an SPS already filled by its reader: the buffer size limits the reference counts, and the
// block and picture sizes limit the QP depth, tile sizes and merge level. The last four refusals
// come after valid is set and so describe a fully read record.
ParameterSetError read_pps(PicParameterSet* pps, const SeqParameterSet* sps, BitRingBuffer* r) {
  if (!read_ue_at_most(r, 63, &pps->pps_pic_parameter_set_id)) return kPpsNotFound;
  if (!read_ue_at_most(r, 15, &pps->pps_seq_parameter_set_id)) return kPpsNotFound;
  pps->dependent_slice_segments_enabled_flag = read_flag(r);
  pps->output_flag_present_flag = read_flag(r);
  pps->num_extra_slice_header_bits = uint8_t(bit_ring_read_bits(r, 3));
  pps->sign_data_hiding_enabled_flag = read_flag(r);
  pps->cabac_init_present_flag = read_flag(r);
  const uint64_t dpb = sps->sps_max_dec_pic_buffering[0];
  const uint64_t l0_minus1 = bit_ring_read_ue(r);
  const uint64_t l1_minus1 = bit_ring_read_ue(r);
  if (r->exhausted) return kPpsNotFound;
  // The default counts can't exceed the SPS buffer size. A buffer of 16 would still let 16
  // references through, so the next test caps the coded value at 14, that is 15 references.
  // Exhaustion was tested earlier, so the additions don't wrap.
  if (l0_minus1 + 1 > dpb || l1_minus1 + 1 > dpb) return kPpsRefIdxDefault;
  if (l0_minus1 > 14 || l1_minus1 > 14) return kPpsNotFound;
  pps->num_ref_idx_l0_default_active = uint8_t(l0_minus1 + 1);
  pps->num_ref_idx_l1_default_active = uint8_t(l1_minus1 + 1);

  int8_t init_qp_minus26 = 0;
  if (!read_se_within(r, -26, 25, &init_qp_minus26)) return kPpsNotFound;
  // Stored as the absolute QP: the coded range -26 to 25 becomes 0 to 51.
  pps->init_qp = int8_t(init_qp_minus26 + 26);
  if (read_flag(r)) return kPpsConstrainedIntraPred;
  pps->constrained_intra_pred_flag = 0;
  pps->transform_skip_enabled_flag = read_flag(r);
  pps->cu_qp_delta_enabled_flag = read_flag(r);
  pps->diff_cu_qp_delta_depth = 0;
  // The depth can't go below the smallest coding block. With a 64x64 CTB and 8x8 blocks the limit
  // is 3, and 64 halved three times is 8.
  if (pps->cu_qp_delta_enabled_flag &&
      !read_ue_at_most(r, sps->log2_diff_max_min_luma_coding_block_size, &pps->diff_cu_qp_delta_depth))
    return kPpsNotFound;
  if (!read_se_within(r, -12, 12, &pps->pps_cb_qp_offset)) return kPpsNotFound;
  if (!read_se_within(r, -12, 12, &pps->pps_cr_qp_offset)) return kPpsNotFound;
  pps->pps_slice_chroma_qp_offsets_present_flag = read_flag(r);
  pps->weighted_pred_flag = read_flag(r);
  pps->weighted_bipred_flag = read_flag(r);
  if (read_flag(r)) return kPpsTransquantBypass;
  pps->transquant_bypass_enabled_flag = 0;

  pps->tiles_enabled_flag = read_flag(r);
  pps->entropy_coding_sync_enabled_flag = read_flag(r);
  if (pps->tiles_enabled_flag) {
    if (pps->entropy_coding_sync_enabled_flag) return kPpsTilesAndWavefront;
    const uint64_t columns_minus1 = bit_ring_read_ue(r);
    const uint64_t rows_minus1 = bit_ring_read_ue(r);
    if (r->exhausted) return kPpsNotFound;
    // Only horizontal bands are accepted: a single column, and at most 8 rows.
    if (columns_minus1 > 0) return kPpsTileColumns;
    if (rows_minus1 + 1 > 8) return kPpsTileRows;
    pps->num_tile_columns = 1;
    pps->num_tile_rows = uint16_t(rows_minus1 + 1);
    pps->uniform_spacing_flag = read_flag(r);
    const int ctb_log2 = sps->log2_min_luma_coding_block_size + sps->log2_diff_max_min_luma_coding_block_size;
    const int64_t z = int64_t(1) << ctb_log2;
    // Rounded up, so that a partly covered CTB at the edge counts. With 64x64 CTBs, 1920x1080
    // gives w = 1983 / 64 = 30 and h = 1143 / 64 = 17.
    const int64_t w = (int64_t(sps->pic_width_in_luma_samples) + z - 1) / z;
    const int64_t h = (int64_t(sps->pic_height_in_luma_samples) + z - 1) / z;
    const int64_t rows = pps->num_tile_rows;
    if (pps->uniform_spacing_flag) {
      if (z * w < 256) return kPpsTileColumns;
      // Uniform rows differ by at most one CTB, so the rounded-down quotient is the lowest row: 17
      // CTB rows in 4 tiles gives 4, or 256 samples with 64x64 CTBs. More tiles than CTB rows
      // gives 0 and is refused. This branch leaves column_width and row_height unwritten.
      if (z * (h / rows) < 64) return kPpsTileRows;
    } else {
      // One column: no column_width_minus1 is coded, the column is the
      // picture. The last row gets what the others leave, which must be at
      // least one CTB row.
      if (w > UINT16_MAX || z * w < 256) return kPpsTileColumns;
      pps->column_width[0] = uint16_t(w);
      int64_t used = 0, lowest = INT64_MAX;
      // Stops one short because the last height isn't coded. With h = 17, three rows and coded
      // heights of 5 and 6, used becomes 11 and the last row gets 6.
      for (int64_t j = 0; j + 1 < rows; ++j) {
        const uint64_t height_minus1 = bit_ring_read_ue(r);
        if (r->exhausted) return kPpsNotFound;
        if (height_minus1 + 1 > uint64_t(h)) return kPpsTileRows;
        pps->row_height[j] = uint16_t(height_minus1 + 1);
        used += int64_t(height_minus1 + 1);
        lowest = std::min(lowest, int64_t(height_minus1 + 1));
      }
      const int64_t last = h - used;
      if (last <= 0 || last > UINT16_MAX) return kPpsTileRows;
      pps->row_height[rows - 1] = uint16_t(last);
      lowest = std::min(lowest, last);
      // Tested once the derived last row is known, since that may be the lowest. With 16x16 CTBs a
      // row of 3 is 48 samples and fails, while 4 gives exactly 64 and passes.
      if (z * lowest < 64) return kPpsTileRows;
    }
    pps->loop_filter_across_tiles_enabled_flag = read_flag(r);
    if (!pps->loop_filter_across_tiles_enabled_flag) return kPpsLoopFilterAcrossTiles;
  } else {
    // Without tiles the counts are 0, not 1, so users of the record must look at
    // tiles_enabled_flag before using them. The two flags take the values the standard infers.
    pps->num_tile_columns = pps->num_tile_rows = 0;
    pps->uniform_spacing_flag = 1;
    pps->loop_filter_across_tiles_enabled_flag = 1;
  }

  pps->pps_loop_filter_across_slices_enabled_flag = read_flag(r);
  pps->deblocking_filter_control_present_flag = read_flag(r);
  // Values that hold when the control block is absent, written first so that the branches below
  // only replace what is coded.
  pps->deblocking_filter_override_enabled_flag = 0;
  pps->pps_deblocking_filter_disabled_flag = 0;
  pps->pps_beta_offset_div2 = pps->pps_tc_offset_div2 = 0;
  if (pps->deblocking_filter_control_present_flag) {
    pps->deblocking_filter_override_enabled_flag = read_flag(r);
    pps->pps_deblocking_filter_disabled_flag = read_flag(r);
    if (!pps->pps_deblocking_filter_disabled_flag) {
      if (!read_se_within(r, -6, 6, &pps->pps_beta_offset_div2)) return kPpsNotFound;
      if (!read_se_within(r, -6, 6, &pps->pps_tc_offset_div2)) return kPpsNotFound;
    }
  }
  if (read_flag(r)) return kPpsScalingListData;
  pps->pps_scaling_list_data_present_flag = 0;
  pps->lists_modification_present_flag = read_flag(r);
  const int ctb_log2 = sps->log2_min_luma_coding_block_size + sps->log2_diff_max_min_luma_coding_block_size;
  uint8_t merge_level_minus2 = 0;
  // Merge level is limited by the CTB size: a log2 size of 6 allows coded values 0 to 4, stored as
  // 2 to 6. The subtraction relies on an SPS whose CTB is at least 16x16.
  if (!read_ue_at_most(r, uint64_t(ctb_log2 - 2), &merge_level_minus2)) return kPpsNotFound;
  pps->log2_parallel_merge_level = uint8_t(merge_level_minus2 + 2);
  pps->slice_segment_header_extension_present_flag = read_flag(r);
  pps->pps_extension_flag = read_flag(r);
  if (pps->pps_extension_flag) pps->pps_extension_data_flag = read_extension_data(r);
  pps->valid = 1;
  // From here on the record is complete and valid; the first unsupported tool found gives the
  // error code.
  if (pps->sign_data_hiding_enabled_flag) return kPpsSignDataHiding;
  if (pps->transform_skip_enabled_flag) return kPpsTransformSkip;
  if (pps->weighted_pred_flag || pps->weighted_bipred_flag) return kPpsWeightedPrediction;
  if (pps->pps_cb_qp_offset != pps->pps_cr_qp_offset) return kPpsChromaQpOffsets;
  return kPsOk;
}

}  // namespace

// Demands equality in each field listed, the level included, so a lower SPS level under a higher
// VPS level is a mismatch too. Another field that has to agree must be added here.
bool same_profile_tier_level(const ProfileTierLevel* a, const ProfileTierLevel* b) {
  return a->general_tier_flag == b->general_tier_flag && a->general_profile_idc == b->general_profile_idc &&
         a->general_progressive_source_flag == b->general_progressive_source_flag &&
         a->general_interlaced_source_flag == b->general_interlaced_source_flag &&
         a->general_frame_only_constraint_flag == b->general_frame_only_constraint_flag &&
         a->general_level_idc == b->general_level_idc;
}

// Fills sets[st_rps_idx], either from explicit deltas or by shifting an earlier set. An index
// equal to num_short_term_ref_pic_sets marks a set outside the SPS list; the array then needs room
// for that extra entry, and the earlier sets must be parsed already.
ParameterSetError parse_st_ref_pic_set(ShortTermRefPicSet* sets, int num_short_term_ref_pic_sets, int st_rps_idx,
                                       int dpb_size, BitRingBuffer* r) {
  if (st_rps_idx < 0 || st_rps_idx >= kMaxShortTermRefPicSets || st_rps_idx > num_short_term_ref_pic_sets)
    return kSpsShortTermRefPicSets;
  ShortTermRefPicSet* set = &sets[st_rps_idx];
  construct_short_term_ref_pic_set(set);
  set->index = uint8_t(st_rps_idx);
  set->inter_ref_pic_set_prediction_flag = st_rps_idx != 0 ? read_flag(r) : 0;
  // Neither list may hold more pictures than the buffer minus the current one.
  const int most = std::min(dpb_size - 1, kMaxDeltaPocs);
  if (set->inter_ref_pic_set_prediction_flag) {
    uint64_t delta_idx = 1;
    // Inside the SPS list the reference is the set just before, and no distance is coded. For the
    // extra set, index 4 and a coded 1 give a distance of 2 and so set 2.
    if (st_rps_idx == num_short_term_ref_pic_sets) {
      delta_idx = bit_ring_read_ue(r) + 1;  // kInvalidUe wraps to 0 and is refused
      if (delta_idx == 0 || delta_idx > uint64_t(st_rps_idx)) return kSpsShortTermRefPicSets;
    }
    set->delta_idx = uint8_t(delta_idx);
    const int sign = read_flag(r);
    const uint64_t abs_minus1 = bit_ring_read_ue(r);
    // The invalid marker needs its own test, because adding one wraps it to 0, which the range
    // test would let through.
    if (abs_minus1 + 1 > uint64_t(kMaxDelta) || abs_minus1 == kInvalidUe) return kSpsShortTermRefPicSets;
    const int32_t delta_rps = (1 - 2 * sign) * int32_t(abs_minus1 + 1);
    set->delta_rps = int16_t(delta_rps);
    const ShortTermRefPicSet& ref = sets[st_rps_idx - int(delta_idx)];
    const int n = std::min<int>(ref.num_delta_pocs, kMaxDeltaPocs);
    set->ref_num_delta_pocs = uint8_t(n);
    uint8_t used[kMaxDeltaPocs + 1] = {}, use_delta[kMaxDeltaPocs + 1] = {};
    // One entry for each delta of the reference set, plus a last one at index n for the reference
    // set's own picture, whose delta is delta_rps itself. The second flag is coded only when the
    // first is 0, and counts as 1 otherwise. Entry code 1 means used by the current picture, 2
    // kept only, 0 dropped.
    for (int j = 0; j <= n; ++j) {
      used[j] = read_flag(r);
      use_delta[j] = used[j] ? 1 : read_flag(r);
      set->entry_codes[j] = used[j] ? 1 : use_delta[j] ? 2 : 0;
    }
    const int ref_negatives = std::min<int>(ref.num_negative_pics, n);
    const int ref_positives = n - ref_negatives;
    const int16_t* s0 = ref.delta_poc;
    const int16_t* s1 = ref.delta_poc + ref_negatives;
    // Collected in separate arrays because the positives are stored right behind the negatives,
    // whose number is known only after all candidates are tested.
    int16_t negatives[kMaxDeltaPocs], positives[kMaxDeltaPocs];
    uint8_t used_negative[kMaxDeltaPocs], used_positive[kMaxDeltaPocs];
    int nn = 0, np = 0;
    // Negatives must come out nearest first, so the reference's positives are walked from the
    // farthest down, then delta_rps, then its negatives. A reference of -1, -3, 2, 4 shifted by -5
    // with all entries kept gives -1, -3, -5, -6, -8.
    for (int j = ref_positives - 1; j >= 0; --j) {
      const int64_t d = int64_t(s1[j]) + delta_rps;
      if (d < 0 && use_delta[ref_negatives + j] &&
          !push_delta(negatives, used_negative, &nn, d, used[ref_negatives + j]))
        return kSpsShortTermRefPicSets;
    }
    if (delta_rps < 0 && use_delta[n] && !push_delta(negatives, used_negative, &nn, delta_rps, used[n]))
      return kSpsShortTermRefPicSets;
    for (int j = 0; j < ref_negatives; ++j) {
      const int64_t d = int64_t(s0[j]) + delta_rps;
      if (d < 0 && use_delta[j] && !push_delta(negatives, used_negative, &nn, d, used[j]))
        return kSpsShortTermRefPicSets;
    }
    // The mirror image for positives: the same reference shifted by 2 gives 1, 2, 4, 6. A delta
    // that lands on 0 is the current picture itself and enters neither list.
    for (int j = ref_negatives - 1; j >= 0; --j) {
      const int64_t d = int64_t(s0[j]) + delta_rps;
      if (d > 0 && use_delta[j] && !push_delta(positives, used_positive, &np, d, used[j]))
        return kSpsShortTermRefPicSets;
    }
    if (delta_rps > 0 && use_delta[n] && !push_delta(positives, used_positive, &np, delta_rps, used[n]))
      return kSpsShortTermRefPicSets;
    for (int j = 0; j < ref_positives; ++j) {
      const int64_t d = int64_t(s1[j]) + delta_rps;
      if (d > 0 && use_delta[ref_negatives + j] &&
          !push_delta(positives, used_positive, &np, d, used[ref_negatives + j]))
        return kSpsShortTermRefPicSets;
    }
    if (nn > most || np > most - nn) return kSpsShortTermRefPicSets;
    set->num_negative_pics = uint8_t(nn);
    set->num_positive_pics = uint8_t(np);
    for (int i = 0; i < nn; ++i) {
      set->delta_poc[i] = negatives[i];
      set->used_by_curr_pic[i] = used_negative[i];
    }
    for (int i = 0; i < np; ++i) {
      set->delta_poc[nn + i] = positives[i];
      set->used_by_curr_pic[nn + i] = used_positive[i];
    }
    set->num_delta_pocs = uint8_t(nn + np);
    return kPsOk;
  }
  const uint64_t negatives = bit_ring_read_ue(r);
  if (negatives > uint64_t(most)) return r->exhausted ? kSpsNotFound : kSpsShortTermRefPicSets;
  const uint64_t positives = bit_ring_read_ue(r);
  // Subtracting from the limit, already known to be at least negatives, avoids the wrap that
  // adding an invalid value could cause.
  if (positives > uint64_t(most) - negatives) return r->exhausted ? kSpsNotFound : kSpsShortTermRefPicSets;
  set->num_negative_pics = uint8_t(negatives);
  set->num_positive_pics = uint8_t(positives);
  set->num_delta_pocs = uint8_t(negatives + positives);
  set->ref_num_delta_pocs = 0;
  int64_t poc = 0;
  for (int i = 0; i < int(negatives + positives); ++i) {
    // Deltas are coded as distances from the previous entry, and the positives start again from
    // the current picture. Two negatives and one positive with coded steps 0, 1, 0 give -1, -3 and
    // 1.
    if (i == int(negatives)) poc = 0;
    const uint64_t step_minus1 = bit_ring_read_ue(r);
    // Also catches the invalid marker, so the additions below can't wrap.
    if (step_minus1 >= uint64_t(kMaxDelta)) return r->exhausted ? kSpsNotFound : kSpsShortTermRefPicSets;
    poc += i < int(negatives) ? -int64_t(step_minus1 + 1) : int64_t(step_minus1 + 1);
    if (poc < -kMaxDelta || poc > kMaxDelta) return kSpsShortTermRefPicSets;
    set->delta_poc[i] = int16_t(poc);
    set->used_by_curr_pic[i] = read_flag(r);
  }
  return kPsOk;
}

// Each optional group gets its inferred values before its flag is tested, at least for the fields
// that have one. Fixed-length reads aren't checked one by one; the exhausted test at the end
// catches a truncated VUI.
ParameterSetError parse_vui_parameters(VuiParameters* vui, const SeqParameterSet* /*sps*/, BitRingBuffer* r) {
  vui->aspect_ratio_info_present_flag = read_flag(r);
  vui->aspect_ratio_idc = 0;
  if (vui->aspect_ratio_info_present_flag) {
    vui->aspect_ratio_idc = uint8_t(bit_ring_read_bits(r, 8));
    // The extended code: the sample aspect is coded explicitly instead of taken from the table.
    if (vui->aspect_ratio_idc == 255) {
      vui->sar_width = uint16_t(bit_ring_read_bits(r, 16));
      vui->sar_height = uint16_t(bit_ring_read_bits(r, 16));
    }
  }
  vui->overscan_info_present_flag = read_flag(r);
  if (vui->overscan_info_present_flag) vui->overscan_appropriate_flag = read_flag(r);
  vui->video_format = 5;
  vui->video_full_range_flag = 0;
  vui->colour_primaries = vui->transfer_characteristics = vui->matrix_coeffs = 2;
  vui->video_signal_type_present_flag = read_flag(r);
  if (vui->video_signal_type_present_flag) {
    vui->video_format = uint8_t(bit_ring_read_bits(r, 3));
    vui->video_full_range_flag = read_flag(r);
    vui->colour_description_present_flag = read_flag(r);
    if (vui->colour_description_present_flag) {
      vui->colour_primaries = uint8_t(bit_ring_read_bits(r, 8));
      vui->transfer_characteristics = uint8_t(bit_ring_read_bits(r, 8));
      vui->matrix_coeffs = uint8_t(bit_ring_read_bits(r, 8));
    }
  }
  vui->chroma_loc_info_present_flag = read_flag(r);
  vui->chroma_sample_loc_type_top_field = vui->chroma_sample_loc_type_bottom_field = 0;
  if (vui->chroma_loc_info_present_flag) {
    if (!read_ue_at_most(r, 5, &vui->chroma_sample_loc_type_top_field)) return kSpsNotFound;
    if (!read_ue_at_most(r, 5, &vui->chroma_sample_loc_type_bottom_field)) return kSpsNotFound;
  }
  vui->neutral_chroma_indication_flag = read_flag(r);
  vui->field_seq_flag = read_flag(r);
  vui->frame_field_info_present_flag = read_flag(r);
  vui->default_display_window_flag = read_flag(r);
  vui->def_disp_win_left_offset = vui->def_disp_win_right_offset = 0;
  vui->def_disp_win_top_offset = vui->def_disp_win_bottom_offset = 0;
  if (vui->default_display_window_flag) {
    if (!read_ue_at_most(r, UINT16_MAX, &vui->def_disp_win_left_offset)) return kSpsNotFound;
    if (!read_ue_at_most(r, UINT16_MAX, &vui->def_disp_win_right_offset)) return kSpsNotFound;
    if (!read_ue_at_most(r, UINT16_MAX, &vui->def_disp_win_top_offset)) return kSpsNotFound;
    if (!read_ue_at_most(r, UINT16_MAX, &vui->def_disp_win_bottom_offset)) return kSpsNotFound;
  }
  vui->vui_timing_info_present_flag = read_flag(r);
  if (vui->vui_timing_info_present_flag) {
    vui->vui_num_units_in_tick = bit_ring_read_bits(r, 32);
    vui->vui_time_scale = bit_ring_read_bits(r, 32);
    vui->vui_poc_proportional_to_timing_flag = read_flag(r);
    if (vui->vui_poc_proportional_to_timing_flag &&
        !read_ue_at_most(r, kMaxU32Minus1, &vui->vui_num_ticks_poc_diff_one_minus1))
      return kSpsNotFound;
    vui->vui_hrd_parameters_present_flag = read_flag(r);
    // HRD syntax is not read here, and without it the fields behind it could not be located, so
    // its presence ends the parse.
    if (vui->vui_hrd_parameters_present_flag) return r->exhausted ? kSpsNotFound : kVuiHrdParameters;
  }
  vui->bitstream_restriction_flag = read_flag(r);
  vui->tiles_fixed_structure_flag = 0;
  vui->motion_vectors_over_pic_boundaries_flag = 1;
  vui->min_spatial_segmentation_idc = 0;
  vui->max_bytes_per_pic_denom = 2;
  vui->max_bits_per_min_cu_denom = 1;
  vui->log2_max_mv_length_horizontal = vui->log2_max_mv_length_vertical = 15;
  if (vui->bitstream_restriction_flag) {
    vui->tiles_fixed_structure_flag = read_flag(r);
    if (vui->tiles_fixed_structure_flag) return kVuiTilesFixedStructure;
    vui->motion_vectors_over_pic_boundaries_flag = read_flag(r);
    if (!vui->motion_vectors_over_pic_boundaries_flag) return kVuiMotionVectorsOverBoundaries;
    vui->restricted_ref_pic_lists_flag = read_flag(r);
    if (!read_ue_at_most(r, 4095, &vui->min_spatial_segmentation_idc)) return kSpsNotFound;
    const uint64_t bytes_denom = bit_ring_read_ue(r);
    // A larger denominator promises smaller pictures, so only promises no tighter than the default
    // 2 are accepted; the next check does the same for block sizes with 1.
    if (bytes_denom > 2) return r->exhausted ? kSpsNotFound : kVuiMaxBytesPerPicDenom;
    vui->max_bytes_per_pic_denom = uint8_t(bytes_denom);
    const uint64_t bits_denom = bit_ring_read_ue(r);
    if (bits_denom > 1) return r->exhausted ? kSpsNotFound : kVuiMaxBitsPerMinCuDenom;
    vui->max_bits_per_min_cu_denom = uint8_t(bits_denom);
    if (!read_ue_at_most(r, 15, &vui->log2_max_mv_length_horizontal)) return kSpsNotFound;
    if (!read_ue_at_most(r, 15, &vui->log2_max_mv_length_vertical)) return kSpsNotFound;
  }
  return r->exhausted ? kSpsNotFound : kPsOk;
}

ParameterSetError parse_sps(SeqParameterSet* sps, const uint8_t* bytes, const VideoParameterSet* vps, size_t length,
                            int accept_soft) {
  // The reader dereferences the VPS without a test of its own, so null has to stop here.
  if (vps == nullptr) return kSpsNotFound;
  return parse_parameter_set_units(sps, bytes, length, accept_soft, 0x4201, kSpsNotFound,
                                   [vps](SeqParameterSet* s, BitRingBuffer* r) { return read_sps(s, vps, r); });
}

ParameterSetError parse_pps(PicParameterSet* pps, const uint8_t* bytes, const SeqParameterSet* sps, size_t length,
                            int accept_soft) {
  // The SPS is equally required: read_pps takes its limits from it, and a zero buffer size there
  // would refuse every PPS.
  if (sps == nullptr) return kPpsNotFound;
  return parse_parameter_set_units(pps, bytes, length, accept_soft, 0x4401, kPpsNotFound,
                                   [sps](PicParameterSet* p, BitRingBuffer* r) { return read_pps(p, sps, r); });
}

namespace {

// H.265 Table E-1, aspect_ratio_idc 1..16.
constexpr uint16_t kSampleAspect[16][2] = {{1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                           {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                           {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// A NaN difference fails the comparison, so it counts as outside the tolerance.
bool within(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

// Compares the displayed shape, picture ratio times sample ratio, with the target. 1440x1080 with
// aspect_ratio_idc 14 (4:3) gives 5760 / 3240 = 1.778, which matches 16:9. The required flag
// matters only when the VUI carries no aspect information.
ParameterSetError check_vui_aspect_ratio(const VuiParameters* vui, int required, int32_t width, int32_t height,
                                         float target_aspect_ratio) {
  if (!vui->aspect_ratio_info_present_flag) return required ? kSpsAspectRatio : kPsOk;
  uint32_t sar_w = 0, sar_h = 0;
  if (vui->aspect_ratio_idc >= 1 && vui->aspect_ratio_idc <= 16) {
    sar_w = kSampleAspect[vui->aspect_ratio_idc - 1][0];
    sar_h = kSampleAspect[vui->aspect_ratio_idc - 1][1];
  } else if (vui->aspect_ratio_idc == 255) {
    sar_w = vui->sar_width;
    sar_h = vui->sar_height;
  } else {
    return kSpsAspectRatio;
  }
  // No division by zero: a picture or sample aspect without height shows at
  // no ratio.
  if (width <= 0 || height <= 0 || sar_h == 0 || !std::isfinite(target_aspect_ratio)) return kSpsAspectRatio;
  // Converted before multiplying, so large sizes can't overflow an integer product.
  const float d = float(width) * float(sar_w) / (float(height) * float(sar_h));
  if (within(d, target_aspect_ratio, 0.005f)) return kPsOk;
  return check_vui_aspect_ratio_sd(vui, width, height, d, target_aspect_ratio);
}

// Second chance for pictures 480 or 720 wide, whose nominal shape differs slightly from the exact
// computation. It repeats the tolerance and height tests, so it also holds when called directly.
ParameterSetError check_vui_aspect_ratio_sd(const VuiParameters* vui, int32_t width, int32_t height, float d,
                                            float target_aspect_ratio) {
  if (std::fabs(d - target_aspect_ratio) < 0.005f) return kPsOk;
  if (width != 480 && width != 720) return kSpsAspectRatio;
  if (height <= 0) return kSpsAspectRatio;
  const float w = float(width), h = float(height);
  // Of 720 samples only 704 count as the active picture. 720x576 with 12:11 samples gives 1.364
  // over the full width and misses 4:3, but 704 * 12 / (11 * 576) = 1.333 matches.
  const float active = width == 720 ? 704.0f : w;
  const float k169 = 16.0f / 9.0f, k43 = 4.0f / 3.0f;
  float dd = 0.0f;
  switch (vui->aspect_ratio_idc) {
    case 2:
      dd = active * 12.0f / (11.0f * h);
      break;
    case 3:
      dd = active * 10.0f / (11.0f * h);
      break;
    case 4:
      dd = active * 16.0f / (11.0f * h);
      break;
    case 5:
      dd = active * 40.0f / (33.0f * h);
      break;
    case 6:
      // 480x576 with 24:11 samples computes to 1.818, too far from 16:9 for the tolerance, so the
      // nominal ratio is used. Cases 7, 10 and 11 do the same for their own frame size, the last
      // two with 4:3 in place of 1.364.
      dd = (width == 480 && height == 576) ? k169 : w * 24.0f / (11.0f * h);
      break;
    case 7:
      dd = (width == 480 && height == 480) ? k169 : w * 20.0f / (11.0f * h);
      break;
    case 10:
      dd = (width == 480 && height == 576) ? k43 : w * 18.0f / (11.0f * h);
      break;
    case 11:
      dd = (width == 480 && height == 480) ? k43 : w * 15.0f / (11.0f * h);
      break;
    case 255:
      if (vui->sar_height == 0) return kSpsAspectRatio;
      dd = active * float(vui->sar_width) / (h * float(vui->sar_height));
      break;
    default:
      return kSpsAspectRatio;
  }
  // A NaN target would make the greater-than test false and so pass as a match; the isnan test
  // turns it into a refusal.
  return std::fabs(dd - target_aspect_ratio) > 0.005f || std::isnan(dd - target_aspect_ratio) ? kSpsAspectRatio : kPsOk;
}

}  // namespace zbhevc
