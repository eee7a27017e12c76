#include <gtest/gtest.h>

#include "bitstream/parameter_set_records.h"

using namespace zbhevc;

TEST(ParameterSetRecords, ConstructedSpsDescribesMainProfileDefaults) {
  SeqParameterSet sps;
  sps.num_short_term_ref_pic_sets = 7;
  sps.st_ref_pic_set[3].num_delta_pocs = 2;
  construct_seq_parameter_set(&sps);
  EXPECT_EQ(sps.num_short_term_ref_pic_sets, 1);
  EXPECT_EQ(sps.st_ref_pic_set[3].num_delta_pocs, 0);
  EXPECT_EQ(sps.chroma_format_idc, 1);
  EXPECT_EQ(sps.bit_depth_luma, 8);
  EXPECT_EQ(sps.bit_depth_chroma, 8);
  EXPECT_EQ(sps.log2_min_luma_coding_block_size, 3);                                     // 8x8
  EXPECT_EQ(sps.log2_min_luma_coding_block_size + sps.log2_diff_max_min_luma_coding_block_size, 6);  // 64x64
  EXPECT_EQ(sps.log2_min_luma_transform_block_size, 2);
  EXPECT_EQ(sps.log2_min_luma_transform_block_size + sps.log2_diff_max_min_luma_transform_block_size, 5);
  EXPECT_EQ(sps.amp_enabled_flag, 1);
  EXPECT_EQ(sps.sps_temporal_mvp_enabled_flag, 1);
  EXPECT_EQ(sps.strong_intra_smoothing_enabled_flag, 1);
  EXPECT_EQ(sps.vui_parameters_present_flag, 0);
  EXPECT_EQ(sps.vui_parameters.hrd_parameters.au_cpb_removal_delay_length_minus1, 23);
  EXPECT_EQ(sps.vui_parameters.log2_max_mv_length_vertical, 15);
}

TEST(ParameterSetRecords, ConstructedPpsAndVps) {
  PicParameterSet pps;
  EXPECT_EQ(pps.init_qp, 26);
  EXPECT_EQ(pps.num_ref_idx_l0_default_active, 1);
  EXPECT_EQ(pps.num_ref_idx_l1_default_active, 1);
  EXPECT_EQ(pps.cu_qp_delta_enabled_flag, 1);
  EXPECT_EQ(pps.entropy_coding_sync_enabled_flag, 1);
  EXPECT_EQ(pps.tiles_enabled_flag, 0);
  EXPECT_EQ(pps.num_tile_columns, 0);
  EXPECT_EQ(pps.num_tile_rows, 0);
  EXPECT_EQ(pps.uniform_spacing_flag, 1);
  EXPECT_EQ(pps.log2_parallel_merge_level, 2);
  pps.row_height[2] = 5;
  destroy_pic_parameter_set(&pps);
  destroy_pic_parameter_set(&pps);
  EXPECT_EQ(pps.row_height[2], 0);

  VideoParameterSet vps;
  EXPECT_EQ(vps.vps_reserved_three_2bits, 3);
  EXPECT_EQ(vps.vps_reserved_0xffff_16bits, 0xFFFF);
  EXPECT_EQ(vps.vps_max_sub_layers, 1);
  EXPECT_EQ(vps.vps_num_layer_sets, 1);
  EXPECT_EQ(vps.hrd_parameters.dpb_output_delay_length_minus1, 23);
  EXPECT_EQ(vps.profile_tier_level.general_level_idc, 0);
}
