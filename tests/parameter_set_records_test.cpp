#include <gtest/gtest.h>

#include "bitstream/parameter_set_records.h"

using namespace zbhevc;

// What the constructed records describe is read back from the written sets
// (ParameterSetWriters); here, that construction and destruction leave no
// state of an earlier use behind.
TEST(ParameterSetRecords, ConstructionClearsAUsedSps) {
  SeqParameterSet sps;
  sps.num_short_term_ref_pic_sets = 7;
  sps.st_ref_pic_set[3].num_delta_pocs = 2;
  construct_seq_parameter_set(&sps);
  EXPECT_EQ(sps.num_short_term_ref_pic_sets, 1);
  EXPECT_EQ(sps.st_ref_pic_set[3].num_delta_pocs, 0);
}

TEST(ParameterSetRecords, PpsDestructionClearsAndMayRepeat) {
  PicParameterSet pps;
  pps.row_height[2] = 5;
  destroy_pic_parameter_set(&pps);
  destroy_pic_parameter_set(&pps);
  EXPECT_EQ(pps.row_height[2], 0);
}
