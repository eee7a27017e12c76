/*
 * Turns a slice's parameters into the bits of an HEVC slice segment header, ending in the byte
 * alignment that precedes slice data. Syntax elements go out in strict bitstream order, and the
 * SPS and PPS flags decide which ones are present, so those sets must be the ones the decoder has
 * active for this slice. Choices made early, such as the reference picture set, temporal motion
 * prediction and the SAO flags, are held in locals because later elements depend on them. Optional
 * tools are mostly signalled as off or at their defaults.
 */
#include "bitstream/slice_header.h"

#include <algorithm>

#include "bitstream/parameter_set_writers.h"

namespace zbhevc {

// Four bytes per CTU row leave room for one entry point offset of up to 32 bits each. The 1024
// floor holds up to 192 rows (256 + 4 * 192 = 1024), and a negative row count is treated as 0.
int32_t slice_header_capacity(int32_t ctu_rows) { return std::max<int32_t>(1024, 256 + 4 * std::max(ctu_rows, 0)); }

namespace {

// pred_weight_table() with every weight at its default: flags 0 give the
// same prediction as the default weighting.
void write_default_pred_weight_table(RbspWriter* w, const SeqParameterSet& sps, SliceType slice_type, int l0, int l1) {
  rbsp_write_ue(w, 0);                                  // luma_log2_weight_denom
  if (sps.chroma_format_idc != 0) rbsp_write_se(w, 0);  // delta_chroma_log2_weight_denom
  for (int list = 0; list < (slice_type == SliceType::kB ? 2 : 1); ++list) {
    const int count = list == 0 ? l0 : l1;
    // All luma flags of a list come before its chroma flags, so the two loops cannot be merged.
    for (int i = 0; i < count; ++i) rbsp_write_flag(w, 0);  // luma_weight_lX_flag
    if (sps.chroma_format_idc != 0)
      for (int i = 0; i < count; ++i) rbsp_write_flag(w, 0);  // chroma_weight_lX_flag
  }
}

}  // namespace

// Returns the POC LSBs it wrote, or 0 for an IDR picture, whose header carries none.
int32_t write_slice_segment_header(RbspWriter* w, const SeqParameterSet* active_sps, const PicParameterSet* active_pps,
                                   const SliceHeaderInput* in) {
  const SeqParameterSet& sps = *active_sps;
  const PicParameterSet& pps = *active_pps;
  // Used when the caller passes no flags. Entry 0 is the merge candidate limit, so 5 is written as
  // five_minus_max_num_merge_cand 0; entries 3 and 4 leave luma and chroma SAO off.
  static const uint8_t kNoFlags[8] = {5, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t* flags = in->slice_flags ? in->slice_flags : kNoFlags;
  const NalUnitType nal = in->nal_unit_type;
  const SliceType slice_type = in->slice_type;
  const bool inter = slice_type != SliceType::kI;
  const bool b_slice = slice_type == SliceType::kB;
  int32_t poc_lsb = 0;

  rbsp_write_flag(w, in->slice_index == 0);
  if (nal_is_irap(nal)) rbsp_write_flag(w, 0);  // no_output_of_prior_pics_flag
  rbsp_write_ue(w, pps.pps_pic_parameter_set_id);
  if (in->slice_index != 0) {
    // Every slice segment of this encoder carries a full header.
    if (pps.dependent_slice_segments_enabled_flag) rbsp_write_flag(w, 0);
    const int ctb_log2 = sps.log2_min_luma_coding_block_size + sps.log2_diff_max_min_luma_coding_block_size;
    const int ctb = 1 << ctb_log2;
    // The address field is sized by the picture's CTB count, with partial CTBs rounded up:
    // 1920x1080 with 64x64 CTBs gives 30 * 17 = 510, hence 9 bits.
    const int32_t ctbs = ((sps.pic_width_in_luma_samples + ctb - 1) >> ctb_log2) *
                         ((sps.pic_height_in_luma_samples + ctb - 1) >> ctb_log2);
    rbsp_write_bits(w, ceil_log2(ctbs), uint32_t(in->slice_address));
  }

  for (int i = 0; i < pps.num_extra_slice_header_bits; ++i) rbsp_write_flag(w, 0);  // slice_reserved_flag
  rbsp_write_ue(w, uint32_t(slice_type));
  if (pps.output_flag_present_flag) rbsp_write_flag(w, 1);  // pic_output_flag

  // The short-term set the slice uses, for NumPicTotalCurr.
  const ShortTermRefPicSet* rps = nullptr;
  bool temporal_mvp = false;
  if (!nal_is_idr(nal)) {
    const int bits = sps.log2_max_pic_order_cnt_lsb;
    // Masking as unsigned also wraps negative POCs: with 8 bits, 300 becomes 44 and -1 becomes
    // 255.
    poc_lsb = int32_t(uint32_t(in->poc) & ((1u << bits) - 1u));
    rbsp_write_bits(w, bits, uint32_t(poc_lsb));
    rbsp_write_flag(w, in->short_term_ref_pic_set_sps_flag);
    if (in->short_term_ref_pic_set_sps_flag) {
      if (sps.num_short_term_ref_pic_sets > 1)
        rbsp_write_bits(w, ceil_log2(sps.num_short_term_ref_pic_sets), in->short_term_ref_pic_set_idx);
      rps = &sps.st_ref_pic_set[std::min<int>(in->short_term_ref_pic_set_idx, kMaxShortTermRefPicSets - 1)];
    } else if (in->own_rps) {
      write_st_ref_pic_set(w, in->own_rps, sps.num_short_term_ref_pic_sets, 1);
      rps = in->own_rps;
    } else {
      // No set was chosen: an empty explicit set.
      ShortTermRefPicSet empty{};
      // rps stays null here, which later suppresses the list modification flags, as an empty set
      // offers no pictures to reorder.
      write_st_ref_pic_set(w, &empty, sps.num_short_term_ref_pic_sets, 1);
    }
    if (sps.long_term_ref_pics_present_flag) {
      if (sps.num_long_term_ref_pics_sps > 0) rbsp_write_ue(w, 0);  // num_long_term_sps
      rbsp_write_ue(w, 0);                                          // num_long_term_pics
    }
    if (sps.sps_temporal_mvp_enabled_flag) {
      rbsp_write_flag(w, 1);  // slice_temporal_mvp_enabled_flag
      temporal_mvp = true;
    }
  }

  // SAO flags as a decoder sees them: 0 when the SPS has no SAO.
  uint8_t sao_luma = 0, sao_chroma = 0;
  if (sps.sample_adaptive_offset_enabled_flag) {
    sao_luma = flags[3] ? 1 : 0;
    sao_chroma = flags[4] ? 1 : 0;
    rbsp_write_flag(w, sao_luma);
    rbsp_write_flag(w, sao_chroma);
  }

  if (inter) {
    const int l0 = std::max(in->l0_count, 1);
    const int l1 = b_slice ? std::max(in->l1_count, 1) : 0;
    // Counts below 1 were raised to 1, since they are coded minus one. The L1 default matters only
    // for B slices.
    const bool override_counts =
        l0 != pps.num_ref_idx_l0_default_active || (b_slice && l1 != pps.num_ref_idx_l1_default_active);
    rbsp_write_flag(w, override_counts);
    if (override_counts) {
      rbsp_write_ue(w, uint32_t(l0 - 1));
      if (b_slice) rbsp_write_ue(w, uint32_t(l1 - 1));
    }
    // A decoder derives the same picture count and expects these flags only when it exceeds 1.
    if (pps.lists_modification_present_flag && rps && rps_num_pic_total_curr(rps) > 1) {
      rbsp_write_flag(w, 0);  // ref_pic_list_modification_flag_l0
      if (b_slice) rbsp_write_flag(w, 0);
    }
    if (b_slice) rbsp_write_flag(w, 0);                      // mvd_l1_zero_flag
    if (pps.cabac_init_present_flag) rbsp_write_flag(w, 0);  // cabac_init_flag
    if (temporal_mvp) {
      if (b_slice) rbsp_write_flag(w, 1);  // collocated_from_l0_flag
      if (l0 > 1) rbsp_write_ue(w, 0);     // collocated_ref_idx
    }
    if ((pps.weighted_pred_flag && slice_type == SliceType::kP) || (pps.weighted_bipred_flag && b_slice))
      write_default_pred_weight_table(w, sps, slice_type, l0, l1);
    rbsp_write_ue(w, uint32_t(5 - flags[0]));  // five_minus_max_num_merge_cand
  }

  rbsp_write_se(w, in->slice_qp - pps.init_qp);
  if (pps.pps_slice_chroma_qp_offsets_present_flag) {
    rbsp_write_se(w, 0);
    rbsp_write_se(w, 0);
  }
  // The slice keeps the PPS's deblocking parameters, which is what the
  // encoder's own filter applies: no override is ever signalled.
  if (pps.deblocking_filter_override_enabled_flag) rbsp_write_flag(w, 0);
  const uint8_t deblocking_disabled = pps.pps_deblocking_filter_disabled_flag;
  // The flag is present only if some in-loop filter can run on this slice, so it must use the SAO
  // values actually signalled.
  if (pps.pps_loop_filter_across_slices_enabled_flag && (sao_luma || sao_chroma || !deblocking_disabled))
    rbsp_write_flag(w, 1);  // slice_loop_filter_across_slices_enabled_flag

  if (pps.tiles_enabled_flag) {
    rbsp_write_ue(w, 0);  // each slice is one tile
  } else if (pps.entropy_coding_sync_enabled_flag) {
    const int offsets = std::max(in->substream_count - 1, 0);
    rbsp_write_ue(w, uint32_t(offsets));
    if (offsets > 0) {
      uint32_t largest = 0;
      for (int i = 0; i < offsets; ++i) largest = std::max(largest, uint32_t(in->substream_sizes[i]));
      // Finds the smallest width whose range exceeds the largest size: 300 needs 9 bits, so
      // offset_len_minus1 is 8 and that entry is stored as 299. The last substream gets no offset,
      // because its end is implied by the end of the slice data.
      int bits = 1;
      while (bits < 32 && (uint64_t(1) << bits) <= largest) ++bits;
      rbsp_write_ue(w, uint32_t(bits - 1));  // offset_len_minus1
      for (int i = 0; i < offsets; ++i) rbsp_write_bits(w, bits, uint32_t(in->substream_sizes[i]) - 1);
    }
  }
  if (pps.slice_segment_header_extension_present_flag) rbsp_write_ue(w, 0);
  rbsp_write_trailing_bits(w);  // byte_alignment()
  return poc_lsb;
}

}  // namespace zbhevc
