// Fills the encoder's own VPS, SPS and PPS from the settings at Open, with
// the automatic level choice, the default tile rows, the timing and sample
// aspect ratio of the VUI; and derives the coding settings back from
// imported parameter sets.
#pragma once

#include <cstdint>

#include "bitstream/parameter_set_records.h"

namespace zbhevc {

struct EncoderConfig;

// Saturating conversion of a non-negative real to uint32 (NaN and negatives
// give 0); the timing and level rules go through it so that huge frame
// rates or sizes cannot overflow.
uint32_t saturate_to_u32(double v);

// MaxBR of the level and tier (H.265 Annex A, kbit/s) times 1100 and times
// 1000; unknown levels give the row "350 / 30000".
void get_level_max_bitrate(int general_level_idc, int tier_flag, int32_t* max_br_1100, int32_t* max_br_1000);

// Lowest general_level_idc whose picture size, sample rate (profiles 1 and
// 2), bit rate and tile limits the stream meets; only for the level setting
// 255, any other setting gives 0 ("no level chosen"). Both bit rates 0 give
// 186.
int choose_level_idc(int profile_idc, int level_setting, int tier_flag, int width, int height, float frame_rate,
                     int32_t bit_rate, int32_t max_bit_rate, uint16_t tile_columns, uint16_t tile_rows);

// Default tile rows of a picture coded without wavefront processing: 8 from
// a 64-aligned height of 2048, 4 from 720, else 1; at most the level's
// MaxTileRows; and 1 whenever the single tile column would be narrower than
// the 256 luma samples the Main profile requires.
int choose_tile_rows_for(int aligned_height, int width_in_ctbs, int ctb_size, int general_level_idc);
int choose_tile_rows(const EncoderConfig* config);

// log2_max_pic_order_cnt_lsb: enough bits for the POC span and the longest
// B run, between 4 and 16 (decoders refuse more than 16).
int choose_poc_lsb_bits(int32_t poc_span, int32_t longest_b_run);

// vps/vui timing from the frame rate: 1 with the pair (num_units_in_tick,
// time_scale), both nonzero; 0 (and zeros) for a rate that cannot be
// signalled: 0 or below, not finite, or too small or too large for a 32-bit
// time_scale.
int choose_timing(float frame_rate, uint32_t* num_units_in_tick, uint32_t* time_scale);

// aspect_ratio_idc for the sample aspect ratio that shows a width x height
// picture at the display aspect ratio; 255 (Extended_SAR) with sar_width and
// sar_height when no table entry is within 0.005.
void choose_sample_aspect_ratio(float display_aspect_ratio, int width, int height, uint8_t* aspect_ratio_idc,
                                uint16_t* sar_width, uint16_t* sar_height);

// The Open sequence for the encoder's own sets: POC LSB bits, the level rule
// (setting 255 becomes the chosen level), the tile-row count (1 with
// wavefront processing) and init_parameter_sets.
void prepare_own_parameter_sets(EncoderConfig* config);

// The picture buffer (current picture included) and reorder count the
// encoder's own sets signal for the GOP; an imported SPS must offer as much.
int own_dpb_size(const EncoderConfig* config);
int own_num_reorder_pics(const EncoderConfig* config);

void init_parameter_sets(EncoderConfig* config);
void init_vps(VideoParameterSet* vps, const EncoderConfig* config);
void init_profile_tier_level(ProfileTierLevel* ptl, const EncoderConfig* config);
// The SPS points at config->vps's profile_tier_level. Returns
// vui_parameters_present_flag.
int init_sps(SeqParameterSet* sps, const EncoderConfig* config);
void init_short_term_ref_pic_set(ShortTermRefPicSet* rps, const EncoderConfig* config);
// Reads the timing and the source flags of config->vps. Returns 1 when a
// VUI is to be written (a display aspect ratio is set).
int init_vui(VuiParameters* vui, const EncoderConfig* config);
void init_pps(PicParameterSet* pps, const EncoderConfig* config);

// Coding settings from imported VPS, SPS and PPS already in the config:
// profile, tier, level, POC LSB bits, wavefront switch, tile rows, the block
// size constants, SAO and the picture size in CTBs.
void derive_coding_settings(EncoderConfig* config);

}  // namespace zbhevc
