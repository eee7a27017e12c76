// In-memory records of the H.265 parameter sets and the structures nested in
// them. Each record holds the syntax elements of its syntax structure in
// syntax order, so that the set-up from the settings, the writers and the
// parsers of caller-supplied sets share one shape.
//
// Conventions:
// - A flag is a uint8_t holding 0 or 1; a field without a stated width is
//   uint8_t.
// - Where the syntax codes a value minus a constant (..._minus1, ..._minus8,
//   init_qp_minus26, ...), the record stores the value itself and the field
//   drops the suffix: `vps_max_sub_layers` holds vps_max_sub_layers_minus1 + 1,
//   `bit_depth_luma` holds bit_depth_luma_minus8 + 8. Writers subtract,
//   parsers add. The one exception is vui_num_ticks_poc_diff_one_minus1,
//   which is stored as coded.
// - Arrays indexed by sub-layer have 8 entries; this encoder fills entry 0.
// - `valid` is set by a parser once it has read a NAL unit to its end; the
//   constructors and the set-up leave it 0.
//
// Every record has value semantics: nothing is heap-allocated, so records may
// be copied freely (a parser's temporary into the encoder's record, for
// example) and the destroy functions only return a record to its constructed
// state.
#pragma once

#include <cstdint>

namespace zbhevc {

inline constexpr int kMaxSubLayers = 8;
inline constexpr int kMaxCpbCount = 32;
inline constexpr int kMaxShortTermRefPicSets = 64;
inline constexpr int kMaxDeltaPocs = 16;
inline constexpr int kMaxLongTermRefPicsSps = 33;
// Main-profile limits on tile columns and rows (the largest level's values);
// a parsed PPS with more is refused.
inline constexpr int kPpsMaxTileColumns = 20;
inline constexpr int kPpsMaxTileRows = 22;

struct SubLayerProfileTierLevel {
  uint8_t sub_layer_profile_space = 0;
  uint8_t sub_layer_tier_flag = 0;
  uint8_t sub_layer_profile_idc = 0;
  uint8_t sub_layer_profile_compatibility_flag[32] = {};
  uint8_t sub_layer_progressive_source_flag = 0;
  uint8_t sub_layer_interlaced_source_flag = 0;
  uint8_t sub_layer_non_packed_constraint_flag = 0;
  uint8_t sub_layer_frame_only_constraint_flag = 0;
  // Stands for the 44-bit field: written as a 44-bit number, the parser keeps
  // the low 8 bits of what it reads.
  uint8_t sub_layer_reserved_zero_44bits = 0;
  uint8_t sub_layer_level_idc = 0;
};

// The general part of profile_tier_level and, for streams with several
// sub-layers, one entry per sub-layer below the highest.
struct ProfileTierLevel {
  uint8_t general_profile_space = 0;
  uint8_t general_tier_flag = 0;
  uint8_t general_profile_idc = 0;
  uint8_t general_profile_compatibility_flag[32] = {};
  uint8_t general_progressive_source_flag = 0;
  uint8_t general_interlaced_source_flag = 0;
  uint8_t general_non_packed_constraint_flag = 0;
  uint8_t general_frame_only_constraint_flag = 0;
  uint8_t general_reserved_zero_44bits = 0;  // as sub_layer_reserved_zero_44bits
  uint8_t general_level_idc = 0;
  uint8_t sub_layer_profile_present_flag[kMaxSubLayers] = {};
  uint8_t sub_layer_level_present_flag[kMaxSubLayers] = {};
  uint8_t reserved_zero_2bits = 0;  // the one value written for every reserved pair
  SubLayerProfileTierLevel sub_layers[kMaxSubLayers - 1] = {};
};

// One CPB list of sub_layer_hrd_parameters; entries 0..cpb_cnt_minus1.
struct SubLayerHrdParameters {
  uint32_t bit_rate_value_minus1[kMaxCpbCount] = {};
  uint32_t cpb_size_value_minus1[kMaxCpbCount] = {};
  uint32_t cpb_size_du_value_minus1[kMaxCpbCount] = {};
  uint32_t bit_rate_du_value_minus1[kMaxCpbCount] = {};
  uint8_t cbr_flag[kMaxCpbCount] = {};
};

struct HrdParameters {
  uint8_t nal_hrd_parameters_present_flag = 0;
  uint8_t vcl_hrd_parameters_present_flag = 0;
  uint8_t sub_pic_hrd_params_present_flag = 0;
  uint8_t tick_divisor_minus2 = 0;
  uint8_t du_cpb_removal_delay_increment_length_minus1 = 0;
  uint8_t sub_pic_cpb_params_in_pic_timing_sei_flag = 0;
  uint8_t dpb_output_delay_du_length_minus1 = 0;
  uint8_t bit_rate_scale = 0;
  uint8_t cpb_size_scale = 0;
  uint8_t cpb_size_du_scale = 0;
  // 23 is what H.265 infers for the three lengths when they are absent.
  uint8_t initial_cpb_removal_delay_length_minus1 = 23;
  uint8_t au_cpb_removal_delay_length_minus1 = 23;
  uint8_t dpb_output_delay_length_minus1 = 23;
  uint8_t fixed_pic_rate_general_flag[kMaxSubLayers] = {};
  uint8_t fixed_pic_rate_within_cvs_flag[kMaxSubLayers] = {};
  int16_t elemental_duration_in_tc_minus1[kMaxSubLayers] = {};
  uint8_t low_delay_hrd_flag[kMaxSubLayers] = {};
  uint8_t cpb_cnt_minus1[kMaxSubLayers] = {};
  SubLayerHrdParameters nal_sub_layer[kMaxSubLayers] = {};
  SubLayerHrdParameters vcl_sub_layer[kMaxSubLayers] = {};
};

struct VideoParameterSet {
  uint8_t valid = 0;
  uint8_t vps_video_parameter_set_id = 0;
  uint8_t vps_reserved_three_2bits = 3;
  uint8_t vps_max_layers = 1;      // vps_max_layers_minus1 + 1
  uint8_t vps_max_sub_layers = 1;  // vps_max_sub_layers_minus1 + 1
  uint8_t vps_temporal_id_nesting_flag = 1;
  uint16_t vps_reserved_0xffff_16bits = 0xFFFF;
  ProfileTierLevel profile_tier_level = {};
  uint8_t vps_sub_layer_ordering_info_present_flag = 0;
  uint8_t vps_max_dec_pic_buffering[kMaxSubLayers] = {};  // vps_max_dec_pic_buffering_minus1 + 1
  uint8_t vps_max_num_reorder_pics[kMaxSubLayers] = {};
  uint32_t vps_max_latency_increase_plus1[kMaxSubLayers] = {};
  uint8_t vps_max_layer_id = 0;
  uint16_t vps_num_layer_sets = 1;  // vps_num_layer_sets_minus1 + 1
  uint8_t vps_timing_info_present_flag = 0;
  uint32_t vps_num_units_in_tick = 0;
  uint32_t vps_time_scale = 0;
  uint8_t vps_poc_proportional_to_timing_flag = 0;
  uint32_t vps_num_ticks_poc_diff_one = 0;  // vps_num_ticks_poc_diff_one_minus1 + 1
  uint8_t vps_num_hrd_parameters = 0;       // at most 1 is kept
  uint16_t hrd_layer_set_idx[2] = {};
  uint8_t cprms_present_flag[2] = {};
  HrdParameters hrd_parameters = {};
  uint8_t vps_extension_flag = 0;
  uint8_t vps_extension_data_flag = 0;  // the last extension data bit read
};

// One st_ref_pic_set(stRpsIdx) with its derived lists.
struct ShortTermRefPicSet {
  uint8_t index = 0;  // stRpsIdx of this set
  uint8_t inter_ref_pic_set_prediction_flag = 0;
  uint8_t num_delta_pocs = 0;      // NumDeltaPocs: entries in delta_poc
  uint8_t delta_idx = 0;           // delta_idx_minus1 + 1: distance back to the predicting set
  int16_t delta_rps = 0;           // (1 - 2 * delta_rps_sign) * (abs_delta_rps_minus1 + 1)
  uint8_t ref_num_delta_pocs = 0;  // NumDeltaPocs of the predicting set
  // For each entry j of the predicting set, and one more for deltaRps itself:
  // 1 = used_by_curr_pic_flag 1; 2 = used_by_curr_pic_flag 0 with
  // use_delta_flag 1; 0 = both 0.
  uint8_t entry_codes[kMaxDeltaPocs + 1] = {};
  uint8_t num_negative_pics = 0;
  uint8_t num_positive_pics = 0;
  // Negative pictures first (nearest first), then positive ones (nearest first).
  int16_t delta_poc[kMaxDeltaPocs] = {};
  uint8_t used_by_curr_pic[kMaxDeltaPocs] = {};
};

struct VuiParameters {
  uint8_t aspect_ratio_info_present_flag = 1;
  uint8_t aspect_ratio_idc = 1;
  uint16_t sar_width = 1;
  uint16_t sar_height = 1;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  uint8_t video_format = 5;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint8_t colour_primaries = 2;
  uint8_t transfer_characteristics = 2;
  uint8_t matrix_coeffs = 2;
  uint8_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t neutral_chroma_indication_flag = 0;
  uint8_t field_seq_flag = 0;
  uint8_t frame_field_info_present_flag = 1;
  uint8_t default_display_window_flag = 0;
  uint16_t def_disp_win_left_offset = 0;
  uint16_t def_disp_win_right_offset = 0;
  uint16_t def_disp_win_top_offset = 0;
  uint16_t def_disp_win_bottom_offset = 0;
  uint8_t vui_timing_info_present_flag = 0;
  uint32_t vui_num_units_in_tick = 0;
  uint32_t vui_time_scale = 0;
  uint8_t vui_poc_proportional_to_timing_flag = 0;
  uint32_t vui_num_ticks_poc_diff_one_minus1 = 0;  // stored as coded
  uint8_t vui_hrd_parameters_present_flag = 0;
  HrdParameters hrd_parameters = {};
  uint8_t bitstream_restriction_flag = 0;
  uint8_t tiles_fixed_structure_flag = 0;
  uint8_t motion_vectors_over_pic_boundaries_flag = 1;
  uint8_t restricted_ref_pic_lists_flag = 0;
  uint16_t min_spatial_segmentation_idc = 0;
  uint8_t max_bytes_per_pic_denom = 2;
  uint8_t max_bits_per_min_cu_denom = 1;
  uint8_t log2_max_mv_length_horizontal = 15;
  uint8_t log2_max_mv_length_vertical = 15;
};

struct SeqParameterSet {
  uint8_t valid = 0;
  uint8_t sps_video_parameter_set_id = 0;
  uint8_t sps_max_sub_layers = 1;  // sps_max_sub_layers_minus1 + 1
  uint8_t sps_temporal_id_nesting_flag = 1;
  // The profile_tier_level of the VPS the SPS was built or parsed with; not
  // owned, must outlive the SPS.
  const ProfileTierLevel* profile_tier_level = nullptr;
  uint8_t sps_seq_parameter_set_id = 0;
  uint8_t chroma_format_idc = 1;
  uint8_t separate_colour_plane_flag = 0;
  uint16_t pic_width_in_luma_samples = 0;
  uint16_t pic_height_in_luma_samples = 0;
  uint8_t conformance_window_flag = 0;
  uint16_t conf_win_left_offset = 0;  // the four offsets in chroma samples
  uint16_t conf_win_right_offset = 0;
  uint16_t conf_win_top_offset = 0;
  uint16_t conf_win_bottom_offset = 0;
  uint8_t bit_depth_luma = 8;              // bit_depth_luma_minus8 + 8
  uint8_t bit_depth_chroma = 8;            // bit_depth_chroma_minus8 + 8
  uint8_t log2_max_pic_order_cnt_lsb = 0;  // log2_max_pic_order_cnt_lsb_minus4 + 4
  uint8_t sps_sub_layer_ordering_info_present_flag = 0;
  uint8_t sps_max_dec_pic_buffering[kMaxSubLayers] = {};  // sps_max_dec_pic_buffering_minus1 + 1
  uint8_t sps_max_num_reorder_pics[kMaxSubLayers] = {};
  uint32_t sps_max_latency_increase_plus1[kMaxSubLayers] = {};
  uint8_t log2_min_luma_coding_block_size = 3;  // log2_min_luma_coding_block_size_minus3 + 3
  uint8_t log2_diff_max_min_luma_coding_block_size = 3;
  uint8_t log2_min_luma_transform_block_size = 2;  // log2_min_luma_transform_block_size_minus2 + 2
  uint8_t log2_diff_max_min_luma_transform_block_size = 3;
  uint8_t max_transform_hierarchy_depth_inter = 0;
  uint8_t max_transform_hierarchy_depth_intra = 0;
  uint8_t scaling_list_enabled_flag = 0;
  uint8_t sps_scaling_list_data_present_flag = 0;
  uint8_t amp_enabled_flag = 1;
  uint8_t sample_adaptive_offset_enabled_flag = 0;
  uint8_t pcm_enabled_flag = 0;
  uint8_t pcm_sample_bit_depth_luma_minus1 = 0;
  uint8_t pcm_sample_bit_depth_chroma_minus1 = 0;
  uint8_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  uint8_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  uint8_t pcm_loop_filter_disabled_flag = 0;
  uint8_t num_short_term_ref_pic_sets = 1;
  ShortTermRefPicSet st_ref_pic_set[kMaxShortTermRefPicSets] = {};
  uint8_t long_term_ref_pics_present_flag = 0;
  uint8_t num_long_term_ref_pics_sps = 0;
  uint16_t lt_ref_pic_poc_lsb_sps[kMaxLongTermRefPicsSps] = {};
  uint8_t used_by_curr_pic_lt_sps_flag[kMaxLongTermRefPicsSps] = {};
  uint8_t sps_temporal_mvp_enabled_flag = 1;
  uint8_t strong_intra_smoothing_enabled_flag = 1;
  uint8_t vui_parameters_present_flag = 0;
  VuiParameters vui_parameters = {};
  uint8_t sps_extension_flag = 0;
  uint8_t sps_extension_data_flag = 0;  // the last extension data bit read
};

struct PicParameterSet {
  uint8_t valid = 0;
  uint8_t pps_pic_parameter_set_id = 0;
  uint8_t pps_seq_parameter_set_id = 0;
  uint8_t dependent_slice_segments_enabled_flag = 0;
  uint8_t output_flag_present_flag = 0;
  uint8_t num_extra_slice_header_bits = 0;
  uint8_t sign_data_hiding_enabled_flag = 0;
  uint8_t cabac_init_present_flag = 0;
  uint8_t num_ref_idx_l0_default_active = 1;  // num_ref_idx_l0_default_active_minus1 + 1
  uint8_t num_ref_idx_l1_default_active = 1;  // num_ref_idx_l1_default_active_minus1 + 1
  int8_t init_qp = 26;                        // init_qp_minus26 + 26
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t transform_skip_enabled_flag = 0;
  uint8_t cu_qp_delta_enabled_flag = 1;
  uint8_t diff_cu_qp_delta_depth = 0;
  int8_t pps_cb_qp_offset = 0;
  int8_t pps_cr_qp_offset = 0;
  uint8_t pps_slice_chroma_qp_offsets_present_flag = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_flag = 0;
  uint8_t transquant_bypass_enabled_flag = 0;
  uint8_t tiles_enabled_flag = 0;
  uint8_t entropy_coding_sync_enabled_flag = 1;
  // num_tile_columns_minus1 + 1 and num_tile_rows_minus1 + 1; both 0 in a
  // parsed PPS without tiles.
  uint16_t num_tile_columns = 0;
  uint16_t num_tile_rows = 0;
  uint8_t uniform_spacing_flag = 1;
  // column_width_minus1 + 1 and row_height_minus1 + 1 in CTBs, one entry per
  // tile column or row, the last holding what remains; filled only without
  // uniform spacing.
  uint16_t column_width[kPpsMaxTileColumns] = {};
  uint16_t row_height[kPpsMaxTileRows] = {};
  uint8_t loop_filter_across_tiles_enabled_flag = 0;
  uint8_t pps_loop_filter_across_slices_enabled_flag = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t deblocking_filter_override_enabled_flag = 0;
  uint8_t pps_deblocking_filter_disabled_flag = 0;
  int8_t pps_beta_offset_div2 = 0;
  int8_t pps_tc_offset_div2 = 0;
  uint8_t pps_scaling_list_data_present_flag = 0;
  uint8_t lists_modification_present_flag = 0;
  uint8_t log2_parallel_merge_level = 2;  // log2_parallel_merge_level_minus2 + 2
  uint8_t slice_segment_header_extension_present_flag = 0;
  uint8_t pps_extension_flag = 0;
  uint8_t pps_extension_data_flag = 0;  // the last extension data bit read
};

// Constructors and destructors. A record built by its default member
// initialisers equals a constructed one; the functions let a record be
// rebuilt in place.
void construct_video_parameter_set(VideoParameterSet* vps);
void destroy_video_parameter_set(VideoParameterSet* vps);
// Clears the sub-layer entries of a profile_tier_level.
void free_sub_layer_profile_tier_levels(ProfileTierLevel* ptl);
void construct_seq_parameter_set(SeqParameterSet* sps);
void destroy_seq_parameter_set(SeqParameterSet* sps);
void construct_pic_parameter_set(PicParameterSet* pps);
void destroy_pic_parameter_set(PicParameterSet* pps);
void construct_sub_layer_hrd_parameters(SubLayerHrdParameters* hrd);
void construct_short_term_ref_pic_set(ShortTermRefPicSet* rps);

// NumPicTotalCurr of a set: its entries used by the current picture.
int rps_num_pic_total_curr(const ShortTermRefPicSet* set);

// Number of halvings that bring n - 1, taken as unsigned, to 0: 1 -> 0,
// 2 -> 1, 3 and 4 -> 2, 0 -> 32.
int ceil_log2(int32_t n);

}  // namespace zbhevc
