/*
 * Serialises VPS, SPS and PPS records into H.265 RBSP bytes and wraps them as NAL units. Each emit
 * function hands its record to a shared helper, which runs the matching RBSP writer on a temporary
 * buffer and passes the bytes to write_nal_unit. The RBSP writers send the syntax elements through
 * one RbspWriter in syntax order, sharing routines for the nested structures. A decoder finds its
 * place only by order and by earlier flags, so the conditions here must match the syntax exactly.
 * Overflow is checked once, at the end.
 */
#include "bitstream/parameter_set_writers.h"

#include <vector>

namespace zbhevc {

namespace {

// Writes the 88 bits that the general part and a sub-layer entry have in common: 8 for space, tier
// and profile, 32 compatibility flags, 4 source and constraint flags and 44 reserved bits. The
// level is left to the caller, because a sub-layer can carry its level without a profile.
void write_profile_block(RbspWriter* w, uint8_t profile_space, uint8_t tier_flag, uint8_t profile_idc,
                         const uint8_t* compatibility, uint8_t progressive, uint8_t interlaced, uint8_t non_packed,
                         uint8_t frame_only, uint8_t reserved_44) {
  rbsp_write_bits(w, 2, profile_space);
  rbsp_write_flag(w, tier_flag);
  rbsp_write_bits(w, 5, profile_idc);
  for (int j = 0; j < 32; ++j) rbsp_write_flag(w, compatibility[j]);
  rbsp_write_flag(w, progressive);
  rbsp_write_flag(w, interlaced);
  rbsp_write_flag(w, non_packed);
  rbsp_write_flag(w, frame_only);
  rbsp_write_bits(w, 44, reserved_44);
}

void write_sub_layer_ordering(RbspWriter* w, uint8_t present_flag, int max_sub_layers_minus1,
                              const uint8_t* dec_pic_buffering, const uint8_t* num_reorder,
                              const uint32_t* latency_plus1) {
  rbsp_write_flag(w, present_flag);
  // With the flag at 0 only the highest sub-layer is coded, and a decoder applies its values to
  // the lower ones. For max_sub_layers_minus1 = 2 the loop covers i = 2 alone, or 0, 1 and 2 with
  // the flag at 1.
  for (int i = present_flag ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    // The record holds the size itself and the syntax codes it minus 1, so an entry that is
    // written has to be at least 1; 0 would wrap to 4294967295.
    rbsp_write_ue(w, uint32_t(dec_pic_buffering[i]) - 1);
    rbsp_write_ue(w, num_reorder[i]);
    rbsp_write_ue(w, latency_plus1[i]);
  }
}

// Sub-layer counts of a record, kept inside the 8 entries the arrays have.
int sub_layers_minus1(uint8_t sub_layers) {
  int m = int(sub_layers) - 1;
  // A stored 0 gives -1 and is raised to 0; a stored 9 gives 8 and is lowered to 7, the largest
  // index.
  return m < 0 ? 0 : m > kMaxSubLayers - 1 ? kMaxSubLayers - 1 : m;
}

// Closes the RBSP and turns the writer's state into the result the RBSP functions return: the byte
// count, or -1. The overflow flag is read after the trailing bits because those can be what no
// longer fits.
int32_t finish_rbsp(RbspWriter* w) {
  rbsp_write_trailing_bits(w);
  return w->overflow ? -1 : w->byte_count;
}

// Takes the record as const void* and its writer as a plain function pointer, so one body serves
// the three record types. When the writer returns -1, no NAL unit is written.
void emit(NalUnitWriter* nal, NalUnitType nal_unit_type, int32_t (*write)(const void*, uint8_t*, int32_t),
          const void* record) {
  std::vector<uint8_t> rbsp(kParameterSetRbspCapacity);
  int32_t length = write(record, rbsp.data(), kParameterSetRbspCapacity);
  // The records' fixed bounds keep every RBSP far below the capacity.
  if (length < 0) return;
  write_nal_unit(nal, rbsp.data(), length, nal_unit_type, 0, 1);
}

}  // namespace

// Used for the VPS and the SPS. sub_layers is the count itself, not the minus-1 form; a count of 1
// writes just the general part, 96 bits with the level.
void write_profile_tier_level(RbspWriter* w, const ProfileTierLevel* ptl, int sub_layers) {
  const int max_minus1 = sub_layers_minus1(uint8_t(sub_layers));
  write_profile_block(w, ptl->general_profile_space, ptl->general_tier_flag, ptl->general_profile_idc,
                      ptl->general_profile_compatibility_flag, ptl->general_progressive_source_flag,
                      ptl->general_interlaced_source_flag, ptl->general_non_packed_constraint_flag,
                      ptl->general_frame_only_constraint_flag, ptl->general_reserved_zero_44bits);
  rbsp_write_bits(w, 8, ptl->general_level_idc);
  for (int i = 0; i < max_minus1; ++i) {
    rbsp_write_flag(w, ptl->sub_layer_profile_present_flag[i]);
    rbsp_write_flag(w, ptl->sub_layer_level_present_flag[i]);
  }
  // Pads the flag pairs to eight whenever there are lower sub-layers: with max_minus1 = 2, two
  // real pairs and six reserved ones make 16 bits. With a single sub-layer neither is in the
  // syntax.
  if (max_minus1 > 0)
    for (int i = max_minus1; i < 8; ++i) rbsp_write_bits(w, 2, ptl->reserved_zero_2bits);
  for (int i = 0; i < max_minus1; ++i) {
    const SubLayerProfileTierLevel& s = ptl->sub_layers[i];
    if (ptl->sub_layer_profile_present_flag[i])
      write_profile_block(w, s.sub_layer_profile_space, s.sub_layer_tier_flag, s.sub_layer_profile_idc,
                          s.sub_layer_profile_compatibility_flag, s.sub_layer_progressive_source_flag,
                          s.sub_layer_interlaced_source_flag, s.sub_layer_non_packed_constraint_flag,
                          s.sub_layer_frame_only_constraint_flag, s.sub_layer_reserved_zero_44bits);
    if (ptl->sub_layer_level_present_flag[i]) rbsp_write_bits(w, 8, s.sub_layer_level_idc);
  }
}

// cpb_cnt_minus1 is the last index, so 0 still writes one entry. The sub-picture flag comes from
// the enclosing HRD record and adds two values to each entry.
void write_sub_layer_hrd_parameters(RbspWriter* w, const SubLayerHrdParameters* sub, int cpb_cnt_minus1,
                                    int sub_pic_hrd_params_present_flag) {
  const int last = cpb_cnt_minus1 < kMaxCpbCount ? cpb_cnt_minus1 : kMaxCpbCount - 1;
  for (int j = 0; j <= last; ++j) {
    rbsp_write_ue(w, sub->bit_rate_value_minus1[j]);
    rbsp_write_ue(w, sub->cpb_size_value_minus1[j]);
    if (sub_pic_hrd_params_present_flag) {
      rbsp_write_ue(w, sub->cpb_size_du_value_minus1[j]);
      rbsp_write_ue(w, sub->bit_rate_du_value_minus1[j]);
    }
    rbsp_write_flag(w, sub->cbr_flag[j]);
  }
}

// Writes the common part when asked, then one block per sub-layer. When the common part is left
// out, the record's NAL, VCL and sub-picture flags still decide what follows, so they must match
// what the decoder already holds.
void write_hrd_parameters(RbspWriter* w, const HrdParameters* hrd, int common_inf_present_flag,
                          int max_sub_layers_minus1) {
  if (common_inf_present_flag) {
    rbsp_write_flag(w, hrd->nal_hrd_parameters_present_flag);
    rbsp_write_flag(w, hrd->vcl_hrd_parameters_present_flag);
    if (hrd->nal_hrd_parameters_present_flag || hrd->vcl_hrd_parameters_present_flag) {
      rbsp_write_flag(w, hrd->sub_pic_hrd_params_present_flag);
      if (hrd->sub_pic_hrd_params_present_flag) {
        rbsp_write_bits(w, 8, hrd->tick_divisor_minus2);
        rbsp_write_bits(w, 5, hrd->du_cpb_removal_delay_increment_length_minus1);
        rbsp_write_flag(w, hrd->sub_pic_cpb_params_in_pic_timing_sei_flag);
        rbsp_write_bits(w, 5, hrd->dpb_output_delay_du_length_minus1);
      }
      rbsp_write_bits(w, 4, hrd->bit_rate_scale);
      rbsp_write_bits(w, 4, hrd->cpb_size_scale);
      if (hrd->sub_pic_hrd_params_present_flag) rbsp_write_bits(w, 4, hrd->cpb_size_du_scale);
      rbsp_write_bits(w, 5, hrd->initial_cpb_removal_delay_length_minus1);
      rbsp_write_bits(w, 5, hrd->au_cpb_removal_delay_length_minus1);
      rbsp_write_bits(w, 5, hrd->dpb_output_delay_length_minus1);
    }
  }
  const int last = max_sub_layers_minus1 < kMaxSubLayers ? max_sub_layers_minus1 : kMaxSubLayers - 1;
  for (int i = 0; i <= last; ++i) {
    rbsp_write_flag(w, hrd->fixed_pic_rate_general_flag[i]);
    // A decoder infers fixed_pic_rate_within_cvs_flag 1 whenever the general
    // flag is 1, so the syntax that follows must be chosen the same way.
    const int within_cvs = hrd->fixed_pic_rate_general_flag[i] || hrd->fixed_pic_rate_within_cvs_flag[i];
    if (!hrd->fixed_pic_rate_general_flag[i]) rbsp_write_flag(w, hrd->fixed_pic_rate_within_cvs_flag[i]);
    // low_delay_hrd_flag is inferred 0 when it is not coded.
    int low_delay = 0;
    if (within_cvs) {
      rbsp_write_ue(w, uint32_t(uint16_t(hrd->elemental_duration_in_tc_minus1[i])));
    } else {
      low_delay = hrd->low_delay_hrd_flag[i];
      rbsp_write_flag(w, low_delay);
    }
    // With low_delay at 1 the count is not coded and the decoder infers 0, so exactly one CPB
    // entry may follow in each list, whatever cpb_cnt_minus1 holds in the record.
    const int cpb_cnt_minus1 = low_delay ? 0 : hrd->cpb_cnt_minus1[i];
    if (!low_delay) rbsp_write_ue(w, hrd->cpb_cnt_minus1[i]);
    if (hrd->nal_hrd_parameters_present_flag)
      write_sub_layer_hrd_parameters(w, &hrd->nal_sub_layer[i], cpb_cnt_minus1, hrd->sub_pic_hrd_params_present_flag);
    if (hrd->vcl_hrd_parameters_present_flag)
      write_sub_layer_hrd_parameters(w, &hrd->vcl_sub_layer[i], cpb_cnt_minus1, hrd->sub_pic_hrd_params_present_flag);
  }
}

// Writes the VUI as gated groups: a presence flag goes out first and its fields follow only when
// it is 1, so values kept in the record behind a 0 flag do not reach the stream.
void write_vui_parameters(RbspWriter* w, const VuiParameters* v, int sps_max_sub_layers_minus1) {
  rbsp_write_flag(w, v->aspect_ratio_info_present_flag);
  if (v->aspect_ratio_info_present_flag) {
    rbsp_write_bits(w, 8, v->aspect_ratio_idc);
    // The explicit sample aspect ratio is coded only for idc 255; with other values sar_width and
    // sar_height stay unwritten.
    if (v->aspect_ratio_idc == 255) {
      rbsp_write_bits(w, 16, v->sar_width);
      rbsp_write_bits(w, 16, v->sar_height);
    }
  }
  rbsp_write_flag(w, v->overscan_info_present_flag);
  if (v->overscan_info_present_flag) rbsp_write_flag(w, v->overscan_appropriate_flag);
  rbsp_write_flag(w, v->video_signal_type_present_flag);
  if (v->video_signal_type_present_flag) {
    rbsp_write_bits(w, 3, v->video_format);
    rbsp_write_flag(w, v->video_full_range_flag);
    rbsp_write_flag(w, v->colour_description_present_flag);
    if (v->colour_description_present_flag) {
      rbsp_write_bits(w, 8, v->colour_primaries);
      rbsp_write_bits(w, 8, v->transfer_characteristics);
      rbsp_write_bits(w, 8, v->matrix_coeffs);
    }
  }
  rbsp_write_flag(w, v->chroma_loc_info_present_flag);
  if (v->chroma_loc_info_present_flag) {
    rbsp_write_ue(w, v->chroma_sample_loc_type_top_field);
    rbsp_write_ue(w, v->chroma_sample_loc_type_bottom_field);
  }
  rbsp_write_flag(w, v->neutral_chroma_indication_flag);
  rbsp_write_flag(w, v->field_seq_flag);
  rbsp_write_flag(w, v->frame_field_info_present_flag);
  rbsp_write_flag(w, v->default_display_window_flag);
  if (v->default_display_window_flag) {
    rbsp_write_ue(w, v->def_disp_win_left_offset);
    rbsp_write_ue(w, v->def_disp_win_right_offset);
    rbsp_write_ue(w, v->def_disp_win_top_offset);
    rbsp_write_ue(w, v->def_disp_win_bottom_offset);
  }
  rbsp_write_flag(w, v->vui_timing_info_present_flag);
  if (v->vui_timing_info_present_flag) {
    rbsp_write_bits(w, 32, v->vui_num_units_in_tick);
    rbsp_write_bits(w, 32, v->vui_time_scale);
    rbsp_write_flag(w, v->vui_poc_proportional_to_timing_flag);
    if (v->vui_poc_proportional_to_timing_flag) rbsp_write_ue(w, v->vui_num_ticks_poc_diff_one_minus1);
    // The HRD flag sits inside the timing group: without timing info, neither the flag nor the HRD
    // structure is written, even if the record has the flag set.
    rbsp_write_flag(w, v->vui_hrd_parameters_present_flag);
    if (v->vui_hrd_parameters_present_flag) write_hrd_parameters(w, &v->hrd_parameters, 1, sps_max_sub_layers_minus1);
  }
  rbsp_write_flag(w, v->bitstream_restriction_flag);
  if (v->bitstream_restriction_flag) {
    rbsp_write_flag(w, v->tiles_fixed_structure_flag);
    rbsp_write_flag(w, v->motion_vectors_over_pic_boundaries_flag);
    rbsp_write_flag(w, v->restricted_ref_pic_lists_flag);
    rbsp_write_ue(w, v->min_spatial_segmentation_idc);
    rbsp_write_ue(w, v->max_bytes_per_pic_denom);
    rbsp_write_ue(w, v->max_bits_per_min_cu_denom);
    rbsp_write_ue(w, v->log2_max_mv_length_horizontal);
    rbsp_write_ue(w, v->log2_max_mv_length_vertical);
  }
}

// Writes one set, either predicted from an earlier set or as explicit lists. st_rps_idx must be
// the set's position, since the index stored in the record is not read. slice_header_form is for a
// set sent in a slice header, where delta_idx has to be coded; in an SPS the decoder takes the set
// directly before.
void write_st_ref_pic_set(RbspWriter* w, const ShortTermRefPicSet* rps, int st_rps_idx, int slice_header_form) {
  const int predicted = st_rps_idx != 0 && rps->inter_ref_pic_set_prediction_flag;
  if (st_rps_idx != 0) rbsp_write_flag(w, predicted);
  if (predicted) {
    if (slice_header_form) rbsp_write_ue(w, uint32_t(rps->delta_idx) - 1);
    // The sign and the magnitude minus 1 are coded apart: delta_rps = -3 gives flag 1 and then 2.
    // A delta of 0 has no code, so a predicted set needs a nonzero one.
    rbsp_write_flag(w, rps->delta_rps < 0);
    const int magnitude = rps->delta_rps < 0 ? -rps->delta_rps : rps->delta_rps;
    rbsp_write_ue(w, uint32_t(magnitude - 1));
    const int last = rps->ref_num_delta_pocs < kMaxDeltaPocs ? rps->ref_num_delta_pocs : kMaxDeltaPocs;
    // Runs one past the predicting set's entries, as the extra code is for deltaRps itself: 3
    // entries give j = 0 to 3. The clamp at 16 keeps j inside the 17 entry_codes.
    for (int j = 0; j <= last; ++j) {
      const uint8_t code = rps->entry_codes[j];
      rbsp_write_flag(w, code == 1);
      if (code != 1) rbsp_write_flag(w, code == 2);
    }
    return;
  }
  const int negatives = rps->num_negative_pics;
  const int total =
      negatives + rps->num_positive_pics <= kMaxDeltaPocs ? negatives + rps->num_positive_pics : kMaxDeltaPocs;
  rbsp_write_ue(w, uint32_t(negatives));
  rbsp_write_ue(w, uint32_t(total - negatives));
  int previous = 0;
  // Each entry is coded as its distance from the previous one, minus 1. Negative pictures -1 and
  // -3 give 0 and 1; a positive 2 after them gives 1, because previous is back at 0. Both lists
  // must run nearest first, or a difference would go negative and wrap.
  for (int i = 0; i < total; ++i) {
    if (i == negatives) previous = 0;
    const int delta = rps->delta_poc[i];
    // Negative entries step further back, positive ones further ahead.
    rbsp_write_ue(w, uint32_t(i < negatives ? previous - delta - 1 : delta - previous - 1));
    rbsp_write_flag(w, rps->used_by_curr_pic[i]);
    previous = delta;
  }
}

// Returns the number of RBSP bytes put in out, or -1 when they did not fit in capacity; the SPS
// and PPS writers do the same.
int32_t write_vps_rbsp(const VideoParameterSet* vps, uint8_t* out, int32_t capacity) {
  RbspWriter writer;
  RbspWriter* w = &writer;
  rbsp_writer_init(w, out, capacity);
  // The clamped count serves the coded field, the profile block and the ordering loop alike, so
  // that the decoder reads as many sub-layers as are written.
  const int max_minus1 = sub_layers_minus1(vps->vps_max_sub_layers);
  rbsp_write_bits(w, 4, vps->vps_video_parameter_set_id);
  rbsp_write_bits(w, 2, vps->vps_reserved_three_2bits);
  rbsp_write_bits(w, 6, uint32_t(vps->vps_max_layers) - 1);
  rbsp_write_bits(w, 3, uint32_t(max_minus1));
  rbsp_write_flag(w, vps->vps_temporal_id_nesting_flag);
  rbsp_write_bits(w, 16, vps->vps_reserved_0xffff_16bits);
  write_profile_tier_level(w, &vps->profile_tier_level, max_minus1 + 1);
  write_sub_layer_ordering(w, vps->vps_sub_layer_ordering_info_present_flag, max_minus1, vps->vps_max_dec_pic_buffering,
                           vps->vps_max_num_reorder_pics, vps->vps_max_latency_increase_plus1);
  rbsp_write_bits(w, 6, vps->vps_max_layer_id);
  rbsp_write_ue(w, uint32_t(vps->vps_num_layer_sets) - 1);
  // layer_id_included_flag is not kept; records written hold one layer set,
  // and any further set is written as including no layer.
  for (int i = 1; i < vps->vps_num_layer_sets; ++i)
    for (int j = 0; j <= vps->vps_max_layer_id; ++j) rbsp_write_flag(w, 0);
  rbsp_write_flag(w, vps->vps_timing_info_present_flag);
  if (vps->vps_timing_info_present_flag) {
    rbsp_write_bits(w, 32, vps->vps_num_units_in_tick);
    rbsp_write_bits(w, 32, vps->vps_time_scale);
    rbsp_write_flag(w, vps->vps_poc_proportional_to_timing_flag);
    if (vps->vps_poc_proportional_to_timing_flag) rbsp_write_ue(w, vps->vps_num_ticks_poc_diff_one - 1);
    rbsp_write_ue(w, vps->vps_num_hrd_parameters);
    for (int i = 0; i < vps->vps_num_hrd_parameters; ++i) {
      // The record keeps two index entries and one HRD structure. A count above 2 reuses entry 1,
      // and the same hrd_parameters is written each time, so the structures match the coded count.
      const int k = i < 2 ? i : 1;
      rbsp_write_ue(w, vps->hrd_layer_set_idx[k]);
      if (i > 0) rbsp_write_flag(w, vps->cprms_present_flag[k]);
      write_hrd_parameters(w, &vps->hrd_parameters, i == 0 ? 1 : vps->cprms_present_flag[k], max_minus1);
    }
  }
  rbsp_write_flag(w, vps->vps_extension_flag);
  return finish_rbsp(w);
}

int32_t write_sps_rbsp(const SeqParameterSet* sps, uint8_t* out, int32_t capacity) {
  RbspWriter writer;
  RbspWriter* w = &writer;
  rbsp_writer_init(w, out, capacity);
  const int max_minus1 = sub_layers_minus1(sps->sps_max_sub_layers);
  rbsp_write_bits(w, 4, sps->sps_video_parameter_set_id);
  rbsp_write_bits(w, 3, uint32_t(max_minus1));
  rbsp_write_flag(w, sps->sps_temporal_id_nesting_flag);
  // An SPS without a linked profile still needs the block in its place, so a default record, which
  // is all zeros, is written for a null pointer.
  const ProfileTierLevel empty_ptl{};
  write_profile_tier_level(w, sps->profile_tier_level ? sps->profile_tier_level : &empty_ptl, max_minus1 + 1);
  rbsp_write_ue(w, sps->sps_seq_parameter_set_id);
  rbsp_write_ue(w, sps->chroma_format_idc);
  if (sps->chroma_format_idc == 3) rbsp_write_flag(w, sps->separate_colour_plane_flag);
  rbsp_write_ue(w, sps->pic_width_in_luma_samples);
  rbsp_write_ue(w, sps->pic_height_in_luma_samples);
  rbsp_write_flag(w, sps->conformance_window_flag);
  if (sps->conformance_window_flag) {
    rbsp_write_ue(w, sps->conf_win_left_offset);
    rbsp_write_ue(w, sps->conf_win_right_offset);
    rbsp_write_ue(w, sps->conf_win_top_offset);
    rbsp_write_ue(w, sps->conf_win_bottom_offset);
  }
  rbsp_write_ue(w, uint32_t(sps->bit_depth_luma) - 8);
  rbsp_write_ue(w, uint32_t(sps->bit_depth_chroma) - 8);
  // The constructed value is 0, so at least 4 has to be stored before this call; 8, for example,
  // is coded as 4.
  rbsp_write_ue(w, uint32_t(sps->log2_max_pic_order_cnt_lsb) - 4);
  write_sub_layer_ordering(w, sps->sps_sub_layer_ordering_info_present_flag, max_minus1, sps->sps_max_dec_pic_buffering,
                           sps->sps_max_num_reorder_pics, sps->sps_max_latency_increase_plus1);
  rbsp_write_ue(w, uint32_t(sps->log2_min_luma_coding_block_size) - 3);
  rbsp_write_ue(w, sps->log2_diff_max_min_luma_coding_block_size);
  rbsp_write_ue(w, uint32_t(sps->log2_min_luma_transform_block_size) - 2);
  rbsp_write_ue(w, sps->log2_diff_max_min_luma_transform_block_size);
  rbsp_write_ue(w, sps->max_transform_hierarchy_depth_inter);
  rbsp_write_ue(w, sps->max_transform_hierarchy_depth_intra);
  rbsp_write_flag(w, sps->scaling_list_enabled_flag);
  // Only the default scaling lists are used: no scaling_list_data() follows.
  if (sps->scaling_list_enabled_flag) rbsp_write_flag(w, sps->sps_scaling_list_data_present_flag);
  rbsp_write_flag(w, sps->amp_enabled_flag);
  rbsp_write_flag(w, sps->sample_adaptive_offset_enabled_flag);
  rbsp_write_flag(w, sps->pcm_enabled_flag);
  if (sps->pcm_enabled_flag) {
    rbsp_write_bits(w, 4, sps->pcm_sample_bit_depth_luma_minus1);
    rbsp_write_bits(w, 4, sps->pcm_sample_bit_depth_chroma_minus1);
    rbsp_write_ue(w, sps->log2_min_pcm_luma_coding_block_size_minus3);
    rbsp_write_ue(w, sps->log2_diff_max_min_pcm_luma_coding_block_size);
    rbsp_write_flag(w, sps->pcm_loop_filter_disabled_flag);
  }
  const int sets = sps->num_short_term_ref_pic_sets < kMaxShortTermRefPicSets ? sps->num_short_term_ref_pic_sets
                                                                              : kMaxShortTermRefPicSets;
  rbsp_write_ue(w, uint32_t(sets));
  // i doubles as the set's index, and the 0 selects the SPS form. Sets go out in array order
  // because a predicted one refers to its predecessor.
  for (int i = 0; i < sets; ++i) write_st_ref_pic_set(w, &sps->st_ref_pic_set[i], i, 0);
  rbsp_write_flag(w, sps->long_term_ref_pics_present_flag);
  if (sps->long_term_ref_pics_present_flag) {
    const int count = sps->num_long_term_ref_pics_sps < kMaxLongTermRefPicsSps ? sps->num_long_term_ref_pics_sps
                                                                               : kMaxLongTermRefPicsSps;
    rbsp_write_ue(w, uint32_t(count));
    for (int i = 0; i < count; ++i) {
      // The entry's width is the LSB length coded earlier: with log2_max_pic_order_cnt_lsb = 8,
      // each takes 8 bits. The decoder derives the same width from that earlier value.
      rbsp_write_bits(w, sps->log2_max_pic_order_cnt_lsb, sps->lt_ref_pic_poc_lsb_sps[i]);
      rbsp_write_flag(w, sps->used_by_curr_pic_lt_sps_flag[i]);
    }
  }
  rbsp_write_flag(w, sps->sps_temporal_mvp_enabled_flag);
  rbsp_write_flag(w, sps->strong_intra_smoothing_enabled_flag);
  rbsp_write_flag(w, sps->vui_parameters_present_flag);
  if (sps->vui_parameters_present_flag) write_vui_parameters(w, &sps->vui_parameters, max_minus1);
  rbsp_write_flag(w, sps->sps_extension_flag);
  return finish_rbsp(w);
}

int32_t write_pps_rbsp(const PicParameterSet* pps, uint8_t* out, int32_t capacity) {
  RbspWriter writer;
  RbspWriter* w = &writer;
  rbsp_writer_init(w, out, capacity);
  rbsp_write_ue(w, pps->pps_pic_parameter_set_id);
  rbsp_write_ue(w, pps->pps_seq_parameter_set_id);
  rbsp_write_flag(w, pps->dependent_slice_segments_enabled_flag);
  rbsp_write_flag(w, pps->output_flag_present_flag);
  rbsp_write_bits(w, 3, pps->num_extra_slice_header_bits);
  rbsp_write_flag(w, pps->sign_data_hiding_enabled_flag);
  rbsp_write_flag(w, pps->cabac_init_present_flag);
  rbsp_write_ue(w, uint32_t(pps->num_ref_idx_l0_default_active) - 1);
  rbsp_write_ue(w, uint32_t(pps->num_ref_idx_l1_default_active) - 1);
  // Signed because an initial QP can lie below 26: init_qp 30 gives 4 and 20 gives -6.
  rbsp_write_se(w, int32_t(pps->init_qp) - 26);
  rbsp_write_flag(w, pps->constrained_intra_pred_flag);
  rbsp_write_flag(w, pps->transform_skip_enabled_flag);
  rbsp_write_flag(w, pps->cu_qp_delta_enabled_flag);
  if (pps->cu_qp_delta_enabled_flag) rbsp_write_ue(w, pps->diff_cu_qp_delta_depth);
  rbsp_write_se(w, pps->pps_cb_qp_offset);
  rbsp_write_se(w, pps->pps_cr_qp_offset);
  rbsp_write_flag(w, pps->pps_slice_chroma_qp_offsets_present_flag);
  rbsp_write_flag(w, pps->weighted_pred_flag);
  rbsp_write_flag(w, pps->weighted_bipred_flag);
  rbsp_write_flag(w, pps->transquant_bypass_enabled_flag);
  rbsp_write_flag(w, pps->tiles_enabled_flag);
  rbsp_write_flag(w, pps->entropy_coding_sync_enabled_flag);
  if (pps->tiles_enabled_flag) {
    const int columns = pps->num_tile_columns < kPpsMaxTileColumns ? pps->num_tile_columns : kPpsMaxTileColumns;
    const int rows = pps->num_tile_rows < kPpsMaxTileRows ? pps->num_tile_rows : kPpsMaxTileRows;
    // With tiles enabled both counts must be at least 1, though a constructed record holds 0; 20
    // columns, the upper limit, are coded as 19.
    rbsp_write_ue(w, uint32_t(columns) - 1);
    rbsp_write_ue(w, uint32_t(rows) - 1);
    rbsp_write_flag(w, pps->uniform_spacing_flag);
    if (!pps->uniform_spacing_flag) {
      // The last column and row are not coded, as the decoder gives them what remains of the
      // picture. Three columns of 4, 4 and 2 CTBs are coded as 3 and 3.
      for (int i = 0; i + 1 < columns; ++i) rbsp_write_ue(w, uint32_t(pps->column_width[i]) - 1);
      for (int i = 0; i + 1 < rows; ++i) rbsp_write_ue(w, uint32_t(pps->row_height[i]) - 1);
    }
    rbsp_write_flag(w, pps->loop_filter_across_tiles_enabled_flag);
  }
  rbsp_write_flag(w, pps->pps_loop_filter_across_slices_enabled_flag);
  rbsp_write_flag(w, pps->deblocking_filter_control_present_flag);
  if (pps->deblocking_filter_control_present_flag) {
    rbsp_write_flag(w, pps->deblocking_filter_override_enabled_flag);
    rbsp_write_flag(w, pps->pps_deblocking_filter_disabled_flag);
    // The offsets have no use with the filter off, so the syntax leaves them out when the disabled
    // flag is 1.
    if (!pps->pps_deblocking_filter_disabled_flag) {
      rbsp_write_se(w, pps->pps_beta_offset_div2);
      rbsp_write_se(w, pps->pps_tc_offset_div2);
    }
  }
  rbsp_write_flag(w, pps->pps_scaling_list_data_present_flag);
  rbsp_write_flag(w, pps->lists_modification_present_flag);
  rbsp_write_ue(w, uint32_t(pps->log2_parallel_merge_level) - 2);
  rbsp_write_flag(w, pps->slice_segment_header_extension_present_flag);
  rbsp_write_flag(w, 0);  // pps_extension_flag: no extension data is written
  return finish_rbsp(w);
}

// A lambda without captures converts to the function pointer that emit takes. Its cast must name
// the type of the record passed last; a mismatch would compile and read the wrong fields.
void emit_vps_nal_unit(NalUnitWriter* nal, const VideoParameterSet* vps) {
  emit(
      nal, kNalVps,
      [](const void* r, uint8_t* o, int32_t c) {
        return write_vps_rbsp(static_cast<const VideoParameterSet*>(r), o, c);
      },
      vps);
}

// The SPS writer follows the profile_tier_level pointer during this call, so the VPS record behind
// it has to stay alive until the call returns.
void emit_sps_nal_unit(NalUnitWriter* nal, const SeqParameterSet* sps) {
  emit(
      nal, kNalSps,
      [](const void* r, uint8_t* o, int32_t c) { return write_sps_rbsp(static_cast<const SeqParameterSet*>(r), o, c); },
      sps);
}

void emit_pps_nal_unit(NalUnitWriter* nal, const PicParameterSet* pps) {
  emit(
      nal, kNalPps,
      [](const void* r, uint8_t* o, int32_t c) { return write_pps_rbsp(static_cast<const PicParameterSet*>(r), o, c); },
      pps);
}

}  // namespace zbhevc
