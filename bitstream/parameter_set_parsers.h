// Readers of caller-supplied VPS, SPS and PPS into the parameter-set records,
// limited to what this encoder can code with (one layer, one temporal
// sub-layer, Main profile, 8-bit 4:2:0), and the result codes that say why a
// set was refused.
//
// Each parser takes byte-stream NAL units with start codes. It cuts them on
// the start codes, strips emulation prevention from each unit and reads each
// unit within its own length, one at a time: the first unit of the right
// type that reads without a code is taken; with the accept flag, failing
// that, the first one that read to its end with a soft code. Otherwise the
// result is the first unit's code and the destination is left unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/bit_ring_buffer.h"
#include "bitstream/parameter_set_records.h"

namespace zbhevc {

// 0 or the first failing test, in bands: VPS 1..5, profile/tier/level
// 33..37, SPS 65..85, VUI 97..102, PPS 129..146. The band's first code
// (1, 65, 129) also covers input that is not a complete unit of the type:
// a null pointer with a nonzero length, more than kMaxParameterSetInput
// bytes, a NAL unit header other than 40 01 / 42 01 / 44 01 (nuh_layer_id
// and TemporalId 0), a unit that ends before its syntax does, and a value
// outside its field's range that has no code of its own.
using ParameterSetError = int32_t;

enum ParameterSetCode : int32_t {
  kPsOk = 0,
  kVpsNotFound = 1,
  kVpsSubLayers = 2,
  kVpsHrdCount = 3,
  kVpsHrdCpbCount = 4,
  kVpsTiming = 5,
  kPtlProfileSpace = 33,
  kPtlProfile = 34,
  kPtlLevel = 35,
  kPtlLevelTooLow = 36,
  kPtlTier = 37,
  kSpsNotFound = 65,
  kSpsSubLayers = 66,
  kSpsProfileTierLevel = 67,
  kSpsChromaFormat = 68,
  kSpsBitDepth = 69,
  kSpsPocLsb = 70,
  // CTB 8 and every other coding block size the pipeline does not code:
  // CTB other than 16, 32 or 64, minimum coding block other than 8.
  kSpsCodingBlockSize = 71,
  // Transform block sizes: the maximum more than one halving below the CTB
  // (the pipeline splits a CU at most once for its transform), outside 4..32,
  // above the CTB, or a minimum not below the minimum coding block.
  kSpsTransformBlockSize = 72,
  kSpsDepthInter = 73,
  kSpsDepthIntra = 74,
  kSpsScalingListData = 75,
  // A short-term reference picture set beyond the record's limits: more
  // than 64 sets, more than 16 deltas, counts beyond the picture buffer,
  // deltas beyond +-32767.
  kSpsShortTermRefPicSets = 76,
  kSpsPcm = 77,
  kSpsLongTermRefPics = 78,
  kSpsVpsId = 80,
  kSpsAspectRatio = 81,
  kSpsPictureSize = 82,
  kSpsDecPicBuffering = 83,
  kSpsNumReorderPics = 84,
  kSpsMaxLatency = 85,
  kVuiTilesFixedStructure = 97,
  kVuiMotionVectorsOverBoundaries = 98,
  kVuiMaxBytesPerPicDenom = 99,
  kVuiMaxBitsPerMinCuDenom = 100,
  // An hrd_parameters() in the VUI: refused, since what follows it cannot be
  // read reliably by this reader.
  kVuiHrdParameters = 101,
  kVuiTiming = 102,
  kPpsNotFound = 129,
  kPpsSignDataHiding = 130,
  kPpsConstrainedIntraPred = 131,
  kPpsTransformSkip = 132,
  kPpsChromaQpOffsets = 134,
  kPpsWeightedPrediction = 135,
  kPpsTransquantBypass = 136,
  kPpsLoopFilterAcrossTiles = 137,
  kPpsScalingListData = 140,
  kPpsSpsId = 142,
  kPpsRefIdxDefault = 143,
  kPpsTilesAndWavefront = 144,
  kPpsTileColumns = 145,
  kPpsTileRows = 146,
};

// Largest input a parser reads; parameter sets are a few hundred bytes.
inline constexpr size_t kMaxParameterSetInput = size_t(1) << 20;

ParameterSetError parse_vps(VideoParameterSet* vps, const uint8_t* bytes, size_t length, int accept_soft);
// The SPS's profile_tier_level points at `vps`'s; whoever copies the record
// repoints it.
ParameterSetError parse_sps(SeqParameterSet* sps, const uint8_t* bytes, const VideoParameterSet* vps, size_t length,
                            int accept_soft);
ParameterSetError parse_pps(PicParameterSet* pps, const uint8_t* bytes, const SeqParameterSet* sps, size_t length,
                            int accept_soft);

// The pieces, reading from the current position of a ring holding one unit.
ParameterSetError parse_profile_tier_level(ProfileTierLevel* ptl, int sub_layers, BitRingBuffer* ring);
// 1 when read, 0 when refused (a cpb_cnt_minus1 above 1 or a value out of
// range).
int parse_hrd_parameters(HrdParameters* hrd, int common_inf_present_flag, int max_sub_layers_minus1,
                         BitRingBuffer* ring);
ParameterSetError parse_vui_parameters(VuiParameters* vui, const SeqParameterSet* sps, BitRingBuffer* ring);
// Into sets[st_rps_idx]; 0 or kSpsShortTermRefPicSets. `dpb_size` is
// sps_max_dec_pic_buffering_minus1 + 1, which bounds the set's entries.
ParameterSetError parse_st_ref_pic_set(ShortTermRefPicSet* sets, int num_short_term_ref_pic_sets, int st_rps_idx,
                                       int dpb_size, BitRingBuffer* ring);
bool same_profile_tier_level(const ProfileTierLevel* a, const ProfileTierLevel* b);

// Whether the VUI's sample aspect ratio shows the cropped w x h picture at
// the target display aspect ratio (0) or not (81); `required`: a VUI without
// aspect information fails. Zero sizes, zero sample-aspect terms and NaN
// targets fail rather than divide.
ParameterSetError check_vui_aspect_ratio(const VuiParameters* vui, int required, int32_t width, int32_t height,
                                         float target_aspect_ratio);
// The second chance for standard-definition widths (480, 720), given the
// display aspect ratio d the first test computed.
ParameterSetError check_vui_aspect_ratio_sd(const VuiParameters* vui, int32_t width, int32_t height, float d,
                                            float target_aspect_ratio);

}  // namespace zbhevc
