// Forward and inverse quantiser factor matrices by block size, intra or
// inter CU and QP%6, for flat and for the default scaling lists.
//
// The two table pairs are immutable and built once for the process; each
// encoder selects the pair of its scaling-list setting, so encoders with
// different settings can run side by side.
#pragma once

#include <cstdint>

namespace zbhevc {

// 16-bit factor matrices in raster order, row stride = block size; each entry
// holds six matrices, one per QP%6. Every matrix starts on a 16-byte boundary.
struct QuantMatrixSet {
  alignas(16) int16_t m4[6][16];  // intra and inter, luma and chroma
  alignas(16) int16_t m8_intra[6][64];
  alignas(16) int16_t m8_inter[6][64];
  alignas(16) int16_t m16_intra[6][256];
  alignas(16) int16_t m16_inter[6][256];
  alignas(16) int16_t m32_intra[6][1024];  // luma only
  alignas(16) int16_t m32_inter[6][1024];
};

struct QuantTables {
  QuantMatrixSet quant_matrices;    // (16 * quant_scale[r]) / m
  QuantMatrixSet dequant_matrices;  // levelScale[r] * m
};

extern const int16_t quant_scale[6];  // 26214, 23302, 20560, 18396, 16384, 14564
extern const int16_t level_scale[6];  // 40, 45, 51, 57, 64, 72

// Fills a table pair: flat (m = 16) when the flag is 0, else the default
// scaling lists with the DC of 16x16 and 32x32 flat.
void init_quant_matrices(QuantTables* tables, uint8_t scaling_list_enabled_flag);

// The process's immutable pair for a scaling_list_enabled_flag, built on first
// use (thread-safe) and never changed.
const QuantTables* select_quant_tables(uint8_t scaling_list_enabled_flag);

// Matrix of a block of 4 << (log2_size - 2) samples (log2_size 2..5).
const int16_t* quant_matrix_for(const QuantMatrixSet* set, int log2_size, bool intra, int qp_mod6);

}  // namespace zbhevc
