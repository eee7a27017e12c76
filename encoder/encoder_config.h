// The configuration block every stage of the coding loop receives by
// pointer: the encoder's own parameter-set records, the settings derived from
// the host's calls, the sixteen frame contexts, the motion-vector cost tables,
// the feature switches and the coding constants.
#pragma once

#include <cstdint>

#include "analysis/mv_cost_tables.h"
#include "bitstream/parameter_set_records.h"
#include "encoder/frame_context.h"

namespace zbhevc {

inline constexpr int kMaxFrameThreads = 16;
inline constexpr int kMaxTileRows = 8;
inline constexpr int kGopPatternCapacity = 400;  // 399 letters and the terminator
inline constexpr int kMaxFrameDimension = 16384;

struct EncoderConfig {
  VideoParameterSet vps;
  SeqParameterSet sps;
  PicParameterSet pps;

  int32_t profile = 1;
  int32_t level = 0;
  int32_t ptl_extra_byte = 0;
  int32_t tier = 1;

  int32_t tile_row_count = 0;
  int32_t tile_row_first_ctu[kMaxTileRows] = {};
  int32_t tile_row_last_ctu[kMaxTileRows] = {};

  int32_t hexagon_range = 16;
  int32_t horizontal_search_range = 2048;
  int32_t downward_search_range = 2048;

  // Sizes that must not be mixed: W and H (64-aligned, strides and
  // allocation only); the even frame size (the host's size rounded up to
  // even); the coded size of the SPS (sps.pic_width/height_in_luma_samples,
  // the even size rounded up to the minimum CU), which is what every window,
  // edge test and border padding uses; and the chroma halves of the aligned
  // size.
  int32_t aligned_width = 0;
  int32_t aligned_height = 0;
  int32_t even_width = 0;
  int32_t even_height = 0;
  int32_t chroma_width = 0;
  int32_t luma_stride = 0;
  int32_t chroma_stride = 0;
  int32_t ctu_columns = 0;
  int32_t ctu_rows = 0;

  int32_t gop_length = 0;
  // Longest run of B letters read cyclically: a trailing run joins the
  // leading run of the next repetition. Sizes the pool, the DPB, the POC LSB
  // bits and rate control.
  int32_t longest_b_run = 0;
  int32_t interlaced = 0;
  int32_t bit_rate = 0;
  int32_t max_bit_rate = 0;
  int32_t poc_span = 0;
  int32_t idr_period = 3000;
  int32_t poc_lsb_bits = 0;
  int32_t frame_bytes = 0;
  int32_t frame_thread_count = 1;

  FrameContext frame_contexts[kMaxFrameThreads];

  int32_t pool_thread_count = 1;
  float frame_rate = 0.0f;
  float display_aspect_ratio = 0.0f;
  char gop_pattern[kGopPatternCapacity] = {};
  int32_t current_display_number = 0;
  int32_t last_idr_display_number = 0;
  int32_t last_i_display_number = 0;
  uint8_t fast_decision = 0;

  // The process's shared tables (shared_mv_cost_tables), set at Open.
  const MvCostTables* mv_cost_tables = nullptr;

  uint8_t wpp = 1;
  uint8_t b_pyramid = 0;
  uint8_t sao = 0;
  uint8_t scaling_lists = 0;

  int32_t log2_cu_depth_range = 3;
  int32_t log2_ctu_size = 6;
  int32_t log2_min_cu_size = 3;
  int32_t ctu_size = 64;
  int32_t ctu_size_in_4x4 = 16;
  int32_t log2_tu_size_range = 3;
  int32_t log2_min_tu_size = 2;
  int32_t log2_max_tu_size = 5;
  int32_t max_tu_size = 32;

  uint8_t deblocking_disabled = 0;
  uint8_t pps_fix_up = 1;
};

}  // namespace zbhevc
