// Writers of VPS, SPS and PPS RBSPs (with profile_tier_level, HRD, VUI and
// st_ref_pic_set) from the parameter-set records, and the NAL units that
// carry them.
#pragma once

#include <cstdint>

#include "bitstream/nal_unit_writer.h"
#include "bitstream/parameter_set_records.h"
#include "bitstream/rbsp_writer.h"

namespace zbhevc {

// Size of the local buffer an RBSP is written into before it becomes a NAL
// unit; every parameter set of this encoder is far shorter.
inline constexpr int kParameterSetRbspCapacity = 64000;

// Each writes the whole RBSP, rbsp_trailing_bits included, into
// out[0..capacity) and returns its length in bytes, or -1 when it does not
// fit (the bytes are then incomplete).
int32_t write_vps_rbsp(const VideoParameterSet* vps, uint8_t* out, int32_t capacity);
int32_t write_sps_rbsp(const SeqParameterSet* sps, uint8_t* out, int32_t capacity);
int32_t write_pps_rbsp(const PicParameterSet* pps, uint8_t* out, int32_t capacity);

// profile_tier_level(1, sub_layers - 1).
void write_profile_tier_level(RbspWriter* w, const ProfileTierLevel* ptl, int sub_layers);
void write_hrd_parameters(RbspWriter* w, const HrdParameters* hrd, int common_inf_present_flag,
                          int max_sub_layers_minus1);
void write_sub_layer_hrd_parameters(RbspWriter* w, const SubLayerHrdParameters* sub, int cpb_cnt_minus1,
                                    int sub_pic_hrd_params_present_flag);
void write_vui_parameters(RbspWriter* w, const VuiParameters* vui, int sps_max_sub_layers_minus1);
// st_ref_pic_set(st_rps_idx). The slice-header form (st_rps_idx equal to
// num_short_term_ref_pic_sets) also carries delta_idx_minus1 when the set is
// predicted. Everything the predicted form needs is stored in the set itself.
void write_st_ref_pic_set(RbspWriter* w, const ShortTermRefPicSet* rps, int st_rps_idx, int slice_header_form);

// VPS (type 32), SPS (33) and PPS (34) NAL units with TemporalId 0 and the
// long start code, appended through the writer. The caller clears its
// frame context's first-NAL flag afterwards, so the first slice NAL unit
// that follows begins with the three-byte start code.
void emit_vps_nal_unit(NalUnitWriter* nal, const VideoParameterSet* vps);
void emit_sps_nal_unit(NalUnitWriter* nal, const SeqParameterSet* sps);
void emit_pps_nal_unit(NalUnitWriter* nal, const PicParameterSet* pps);

}  // namespace zbhevc
