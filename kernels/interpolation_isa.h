// Entries of the interpolation table that the wider levels reuse for the
// columns their own steps leave over: a row narrower than a wide step goes
// to the entry of the level below, which handles every width.
#pragma once

#include <cstdint>

namespace zbhevc {

void luma_fullpel_to_s16_sse2(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h);
void interp_luma_ver_s16_to_s16_sse2(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi);
void interp_luma_ver_s16_to_u8_sse2(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h, int fi);
void interp_chroma_ver_s16_to_s16_sse2(int16_t* dst, const int16_t* src, int ds, int ss, int w, int h, int frac);
void round_s16_to_u8_sse2(uint8_t* dst, const int16_t* src, int ds, int ss, int w, int h);
void average_s16_to_u8_sse2(uint8_t* dst, const int16_t* a, const int16_t* b, int ds, int sa, int sb, int w, int h);
void average_u8_blocks_sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int ds, int ss, int w, int h);
void interp_luma_hor_u8_to_s16_ssse3(int16_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int fi);

}  // namespace zbhevc
