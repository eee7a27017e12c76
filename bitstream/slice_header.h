// slice_segment_header() of one slice segment, written into the frame
// context's slice-header writer after the slice's substreams are finished
// (the entry points need their sizes).
#pragma once

#include <cstdint>

#include "bitstream/nal_unit_writer.h"
#include "bitstream/parameter_set_records.h"
#include "bitstream/rbsp_writer.h"
#include "bitstream/slice_type.h"

namespace zbhevc {

// The per-slice values the header is written from; the frame pipeline fills
// it from its frame context and slice state.
struct SliceHeaderInput {
  int32_t slice_index = 0;    // 0 for the picture's first slice
  int32_t slice_address = 0;  // address of the slice's first CTU
  NalUnitType nal_unit_type = kNalIdrWRadl;
  SliceType slice_type = SliceType::kI;
  int32_t poc = 0;
  int32_t slice_qp = 26;  // SliceQpY
  int32_t l0_count = 0;   // active references of each list
  int32_t l1_count = 0;
  uint8_t short_term_ref_pic_set_sps_flag = 0;
  uint8_t short_term_ref_pic_set_idx = 0;
  const ShortTermRefPicSet* own_rps = nullptr;  // used when the SPS flag is 0
  // The eight slice flag bytes: MaxNumMergeCand, deblocking override,
  // deblocking disabled, SAO luma, SAO chroma, beta, tc, loop filter across
  // slices.
  const uint8_t* slice_flags = nullptr;
  int32_t substream_count = 1;
  const int32_t* substream_sizes = nullptr;  // bytes of each substream, emulation prevention included
};

// Bytes that any slice header of a picture with ctu_rows CTU rows fits in:
// the entry points take up to 4 bytes per row.
int32_t slice_header_capacity(int32_t ctu_rows);

// Writes the header, byte_alignment() included, after the writer's current
// contents (the slice start empties it). Returns slice_pic_order_cnt_lsb as
// written (0 for IDR pictures). The writer's overflow flag tells a buffer
// that was too small.
int32_t write_slice_segment_header(RbspWriter* w, const SeqParameterSet* sps, const PicParameterSet* pps,
                                   const SliceHeaderInput* in);

}  // namespace zbhevc
