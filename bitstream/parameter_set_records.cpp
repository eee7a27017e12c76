/*
 * Resets parameter-set records in place and derives two small numbers for the code around them.
 * Constructing assigns a default-initialised record over the whole target, while destroying clears
 * only certain nested tables, partly through shared helpers.
 */
#include "bitstream/parameter_set_records.h"

namespace zbhevc {

void construct_video_parameter_set(VideoParameterSet* vps) { *vps = VideoParameterSet{}; }

void free_sub_layer_profile_tier_levels(ProfileTierLevel* ptl) {
  for (SubLayerProfileTierLevel& entry : ptl->sub_layers) entry = SubLayerProfileTierLevel{};
}

static void clear_sub_layer_hrd_tables(HrdParameters* hrd) {
  for (int i = 0; i < kMaxSubLayers; ++i) {
    construct_sub_layer_hrd_parameters(&hrd->nal_sub_layer[i]);
    construct_sub_layer_hrd_parameters(&hrd->vcl_sub_layer[i]);
  }
}

// Leaves the scalar fields as they are; construct_video_parameter_set is what resets the whole
// record.
void destroy_video_parameter_set(VideoParameterSet* vps) {
  clear_sub_layer_hrd_tables(&vps->hrd_parameters);
  free_sub_layer_profile_tier_levels(&vps->profile_tier_level);
}

void construct_seq_parameter_set(SeqParameterSet* sps) { *sps = SeqParameterSet{}; }

void destroy_seq_parameter_set(SeqParameterSet* sps) {
  clear_sub_layer_hrd_tables(&sps->vui_parameters.hrd_parameters);
  for (ShortTermRefPicSet& rps : sps->st_ref_pic_set) construct_short_term_ref_pic_set(&rps);
}

void construct_pic_parameter_set(PicParameterSet* pps) { *pps = PicParameterSet{}; }

void destroy_pic_parameter_set(PicParameterSet* pps) {
  for (uint16_t& w : pps->column_width) w = 0;
  for (uint16_t& h : pps->row_height) h = 0;
}

void construct_sub_layer_hrd_parameters(SubLayerHrdParameters* hrd) { *hrd = SubLayerHrdParameters{}; }

void construct_short_term_ref_pic_set(ShortTermRefPicSet* rps) { *rps = ShortTermRefPicSet{}; }

int rps_num_pic_total_curr(const ShortTermRefPicSet* set) {
  int total = 0;
  // The second bound keeps the index inside used_by_curr_pic when num_delta_pocs exceeds 16.
  for (int i = 0; i < set->num_delta_pocs && i < kMaxDeltaPocs; ++i) total += set->used_by_curr_pic[i] ? 1 : 0;
  return total;
}

int ceil_log2(int32_t n) {
  // For n = 5, v starts at 4 and goes 2, 1, 0: three shifts, so the result is 3.
  uint32_t v = uint32_t(n) - 1u;
  int bits = 0;
  while (v) {
    v >>= 1;
    ++bits;
  }
  return bits;
}

}  // namespace zbhevc
