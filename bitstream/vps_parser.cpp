// The VPS reader and the profile_tier_level() and hrd_parameters() readers
// that the SPS and VUI readers share.
#include <cstdint>

#include "bitstream/parameter_set_parsers.h"
#include "bitstream/parameter_set_unit_reader.h"

namespace zbhevc {

namespace {

// 0xFFFFFFFF itself is refused, because adding 1 to it would wrap a 32-bit field to 0; 0xFFFFFFFE
// still becomes 0xFFFFFFFF.
constexpr uint64_t kMaxU32Minus1 = 0xFFFFFFFEull;  // ..._minus1 fields stored + 1 in 32 bits
constexpr int kMaxDpbSize = 16;

// Level codes are thirty times the level number: 93 is level 3.1 and 123 is level 4.1. The match
// is exact, so a code between two entries, such as 100, is refused.
bool is_accepted_level(int level) {
  static const int kLevels[] = {30, 60, 63, 90, 93, 120, 123, 150, 153, 156, 180, 183, 186};
  for (int l : kLevels)
    if (l == level) return true;
  return false;
}

// The loop end is inclusive: a cpb_cnt_minus1 of 1 reads two entries. The two _du_ values are in
// the stream only with sub_pic set, and there the size comes before the rate, the reverse of the
// first pair.
bool read_sub_layer_hrd_parameters(SubLayerHrdParameters* sub, int cpb_cnt_minus1, int sub_pic, BitRingBuffer* r) {
  for (int j = 0; j <= cpb_cnt_minus1; ++j) {
    if (!read_ue_at_most(r, kMaxU32Minus1, &sub->bit_rate_value_minus1[j])) return false;
    if (!read_ue_at_most(r, kMaxU32Minus1, &sub->cpb_size_value_minus1[j])) return false;
    if (sub_pic) {
      if (!read_ue_at_most(r, kMaxU32Minus1, &sub->cpb_size_du_value_minus1[j])) return false;
      if (!read_ue_at_most(r, kMaxU32Minus1, &sub->bit_rate_du_value_minus1[j])) return false;
    }
    sub->cbr_flag[j] = read_flag(r);
  }
  return true;
}

// Fields are read strictly in stream order, since each read moves the shared position. The first
// unacceptable value ends the parse and leaves the fields before it filled in.
ParameterSetError read_vps(VideoParameterSet* vps, BitRingBuffer* r) {
  vps->vps_video_parameter_set_id = uint8_t(bit_ring_read_bits(r, 4));
  vps->vps_reserved_three_2bits = uint8_t(bit_ring_read_bits(r, 2));
  vps->vps_max_layers = uint8_t(bit_ring_read_bits(r, 6) + 1);
  vps->vps_max_sub_layers = uint8_t(bit_ring_read_bits(r, 3) + 1);
  vps->vps_temporal_id_nesting_flag = read_flag(r);
  // This restriction lets the rest of the function fill only index 0 of the per-sub-layer arrays
  // and pass 0 as max_sub_layers_minus1 to the HRD reader.
  if (vps->vps_max_sub_layers != 1 || !vps->vps_temporal_id_nesting_flag) return kVpsSubLayers;
  vps->vps_reserved_0xffff_16bits = uint16_t(bit_ring_read_bits(r, 16));
  if (ParameterSetError e = parse_profile_tier_level(&vps->profile_tier_level, 1, r)) return e;

  vps->vps_sub_layer_ordering_info_present_flag = read_flag(r);
  uint8_t dpb_minus1 = 0;
  // The stored size runs from 1 to 16, so the coded value may be at most 15. The reorder count is
  // then held to that coded value: a buffer of 5 pictures is coded as 4 and allows at most 4
  // reordered ones.
  if (!read_ue_at_most(r, kMaxDpbSize - 1, &dpb_minus1)) return kVpsNotFound;
  vps->vps_max_dec_pic_buffering[0] = uint8_t(dpb_minus1 + 1);
  if (!read_ue_at_most(r, dpb_minus1, &vps->vps_max_num_reorder_pics[0])) return kVpsNotFound;
  if (!read_ue_at_most(r, kMaxU32Minus1, &vps->vps_max_latency_increase_plus1[0])) return kVpsNotFound;

  vps->vps_max_layer_id = uint8_t(bit_ring_read_bits(r, 6));
  uint16_t layer_sets_minus1 = 0;
  if (!read_ue_at_most(r, 1023, &layer_sets_minus1)) return kVpsNotFound;
  vps->vps_num_layer_sets = uint16_t(layer_sets_minus1 + 1);
  // Layer set 0 has no flags in the stream, so counting starts at 1. The flags are dropped but
  // must be read to reach the timing fields. Testing exhausted keeps a truncated unit from running
  // through as many as 1023 * 64 = 65472 reads.
  for (int i = 1; i <= layer_sets_minus1 && !r->exhausted; ++i)
    for (int j = 0; j <= vps->vps_max_layer_id; ++j) read_flag(r);  // layer_id_included_flag

  vps->vps_timing_info_present_flag = read_flag(r);
  if (vps->vps_timing_info_present_flag) {
    vps->vps_num_units_in_tick = bit_ring_read_bits(r, 32);
    vps->vps_time_scale = bit_ring_read_bits(r, 32);
    vps->vps_poc_proportional_to_timing_flag = read_flag(r);
    if (vps->vps_poc_proportional_to_timing_flag) {
      uint32_t ticks_minus1 = 0;
      if (!read_ue_at_most(r, kMaxU32Minus1, &ticks_minus1)) return kVpsNotFound;
      vps->vps_num_ticks_poc_diff_one = ticks_minus1 + 1;
    }
    const uint64_t hrd_count = bit_ring_read_ue(r);
    // Separates a count that could not be read (kVpsNotFound) from one that was read but exceeds
    // the single HRD structure handled here, such as 2 (kVpsHrdCount).
    if (hrd_count > 1) return r->exhausted || hrd_count == kInvalidUe ? kVpsNotFound : kVpsHrdCount;
    vps->vps_num_hrd_parameters = uint8_t(hrd_count);
    if (hrd_count == 1) {
      if (!read_ue_at_most(r, layer_sets_minus1, &vps->hrd_layer_set_idx[0])) return kVpsNotFound;
      // The first HRD structure has no such flag in the stream; it counts as 1, in step with the
      // common_inf_present_flag passed below.
      vps->cprms_present_flag[0] = 1;
      if (!parse_hrd_parameters(&vps->hrd_parameters, 1, 0, r)) return r->exhausted ? kVpsNotFound : kVpsHrdCpbCount;
    }
  }
  vps->vps_extension_flag = read_flag(r);
  if (vps->vps_extension_flag) vps->vps_extension_data_flag = read_extension_data(r);
  // Set last, so that an early return does not mark a partly read set as valid.
  vps->valid = 1;
  return kPsOk;
}

}  // namespace

// Stops at the first unsupported value, so the fields after the profile are written only when the
// profile space is 0 and the profile is 1.
ParameterSetError parse_profile_tier_level(ProfileTierLevel* ptl, int /*sub_layers*/, BitRingBuffer* r) {
  // The callers have refused more than one sub-layer: no sub-layer part.
  ptl->general_profile_space = uint8_t(bit_ring_read_bits(r, 2));
  if (ptl->general_profile_space != 0) return kPtlProfileSpace;
  ptl->general_tier_flag = read_flag(r);
  ptl->general_profile_idc = uint8_t(bit_ring_read_bits(r, 5));
  if (ptl->general_profile_idc != 1) return kPtlProfile;
  for (uint8_t& f : ptl->general_profile_compatibility_flag) f = read_flag(r);
  ptl->general_progressive_source_flag = read_flag(r);
  ptl->general_interlaced_source_flag = read_flag(r);
  ptl->general_non_packed_constraint_flag = read_flag(r);
  ptl->general_frame_only_constraint_flag = read_flag(r);
  // All 44 bits have to be consumed to bring the reader to the level code.
  ptl->general_reserved_zero_44bits = uint8_t(bit_ring_read_bits(r, 44));
  ptl->general_level_idc = uint8_t(bit_ring_read_bits(r, 8));
  if (!is_accepted_level(ptl->general_level_idc)) return kPtlLevel;
  return kPsOk;
}

// Returns 1 on success and 0 as soon as a bounded read is refused. Apart from the three lengths
// preset below, fields absent from the stream keep what the struct held on entry.
int parse_hrd_parameters(HrdParameters* hrd, int common_inf_present_flag, int max_sub_layers_minus1, BitRingBuffer* r) {
  // These values stand when the common part is absent or when both the NAL and VCL flags are 0; 23
  // means a length of 24 bits.
  hrd->initial_cpb_removal_delay_length_minus1 = 23;
  hrd->au_cpb_removal_delay_length_minus1 = 23;
  hrd->dpb_output_delay_length_minus1 = 23;
  if (common_inf_present_flag) {
    hrd->nal_hrd_parameters_present_flag = read_flag(r);
    hrd->vcl_hrd_parameters_present_flag = read_flag(r);
    if (hrd->nal_hrd_parameters_present_flag || hrd->vcl_hrd_parameters_present_flag) {
      hrd->sub_pic_hrd_params_present_flag = read_flag(r);
      if (hrd->sub_pic_hrd_params_present_flag) {
        hrd->tick_divisor_minus2 = uint8_t(bit_ring_read_bits(r, 8));
        hrd->du_cpb_removal_delay_increment_length_minus1 = uint8_t(bit_ring_read_bits(r, 5));
        hrd->sub_pic_cpb_params_in_pic_timing_sei_flag = read_flag(r);
        hrd->dpb_output_delay_du_length_minus1 = uint8_t(bit_ring_read_bits(r, 5));
      }
      hrd->bit_rate_scale = uint8_t(bit_ring_read_bits(r, 4));
      hrd->cpb_size_scale = uint8_t(bit_ring_read_bits(r, 4));
      if (hrd->sub_pic_hrd_params_present_flag) hrd->cpb_size_du_scale = uint8_t(bit_ring_read_bits(r, 4));
      hrd->initial_cpb_removal_delay_length_minus1 = uint8_t(bit_ring_read_bits(r, 5));
      hrd->au_cpb_removal_delay_length_minus1 = uint8_t(bit_ring_read_bits(r, 5));
      hrd->dpb_output_delay_length_minus1 = uint8_t(bit_ring_read_bits(r, 5));
    }
  }
  for (int i = 0; i <= max_sub_layers_minus1 && i < kMaxSubLayers; ++i) {
    hrd->fixed_pic_rate_general_flag[i] = read_flag(r);
    // A rate that is fixed in general is also fixed within the sequence, so the second flag is
    // then implied and takes no bit.
    hrd->fixed_pic_rate_within_cvs_flag[i] = hrd->fixed_pic_rate_general_flag[i] ? 1 : read_flag(r);
    if (hrd->fixed_pic_rate_within_cvs_flag[i]) {
      if (!read_ue_at_most(r, 2047, &hrd->elemental_duration_in_tc_minus1[i])) return 0;
    } else {
      hrd->low_delay_hrd_flag[i] = read_flag(r);
    }
    // The limit of 1 means one or two entries. With low_delay_hrd_flag set the count is not in the
    // stream, and the readers below use the value already in the struct.
    if (!hrd->low_delay_hrd_flag[i] && !read_ue_at_most(r, 1, &hrd->cpb_cnt_minus1[i])) return 0;
    const int sub_pic = hrd->sub_pic_hrd_params_present_flag;
    if (hrd->nal_hrd_parameters_present_flag &&
        !read_sub_layer_hrd_parameters(&hrd->nal_sub_layer[i], hrd->cpb_cnt_minus1[i], sub_pic, r))
      return 0;
    if (hrd->vcl_hrd_parameters_present_flag &&
        !read_sub_layer_hrd_parameters(&hrd->vcl_sub_layer[i], hrd->cpb_cnt_minus1[i], sub_pic, r))
      return 0;
  }
  return 1;
}

ParameterSetError parse_vps(VideoParameterSet* vps, const uint8_t* bytes, size_t length, int accept_soft) {
  return parse_parameter_set_units(vps, bytes, length, accept_soft, 0x4001, kVpsNotFound, read_vps);
}

}  // namespace zbhevc
