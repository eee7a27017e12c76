/*
 * Builds the quantiser and dequantiser factors for each block size and QP%6. init_quant_matrices
 * runs fill_matrix over them, select_quant_tables keeps the flat and the list-based pair in
 * function-local statics, and quant_matrix_for picks a single matrix out of one set.
 */
#include "kernels/quant_tables.h"

#include "kernels/transform_tables.h"

namespace zbhevc {

// quant_scale[r] * level_scale[r] stays close to 2^20, as in 26214 * 40 = 1048560, so a change to
// one array needs the matching change in the other.
const int16_t quant_scale[6] = {26214, 23302, 20560, 18396, 16384, 14564};
const int16_t level_scale[6] = {40, 45, 51, 57, 64, 72};

namespace {

void fill_matrix(int16_t* fwd, int16_t* inv, int size, const uint8_t* list8, int r, bool lists) {
  const int q = quant_scale[r], l = level_scale[r];
  const int up = size / 8;  // 8x8 list entry per position, upsampled
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int m = 16;
      // Position x = 13, y = 6 of a 32x32 block has up = 4 and reads entry 1 * 8 + 3 = 11. For 4x4
      // blocks up is 0, so their list must stay null or this would divide by zero.
      if (lists && list8) m = list8[(y / up) * 8 + x / up];
      fwd[y * size + x] = int16_t((16 * q) / m);
      inv[y * size + x] = int16_t(l * m);
    }
  if (size >= 16) {  // the DC of the upsampled lists is always 16
    fwd[0] = int16_t(q);
    inv[0] = int16_t(16 * l);
  }
}

}  // namespace

void init_quant_matrices(QuantTables* t, uint8_t flag) {
  QuantMatrixSet& f = t->quant_matrices;
  QuantMatrixSet& i = t->dequant_matrices;
  const bool lists = flag != 0;
  for (int r = 0; r < 6; ++r) {
    fill_matrix(f.m4[r], i.m4[r], 4, nullptr, r, lists);
    fill_matrix(f.m8_intra[r], i.m8_intra[r], 8, kDefaultScalingIntra8, r, lists);
    fill_matrix(f.m8_inter[r], i.m8_inter[r], 8, kDefaultScalingInter8, r, lists);
    fill_matrix(f.m16_intra[r], i.m16_intra[r], 16, kDefaultScalingIntra8, r, lists);
    fill_matrix(f.m16_inter[r], i.m16_inter[r], 16, kDefaultScalingInter8, r, lists);
    fill_matrix(f.m32_intra[r], i.m32_intra[r], 32, kDefaultScalingIntra8, r, lists);
    fill_matrix(f.m32_inter[r], i.m32_inter[r], 32, kDefaultScalingInter8, r, lists);
  }
}

namespace {
struct BuiltTables {
  QuantTables tables;
  explicit BuiltTables(uint8_t flag) { init_quant_matrices(&tables, flag); }
};
}  // namespace

const QuantTables* select_quant_tables(uint8_t flag) {
  // The first call builds both pairs, whichever flag it passes.
  static const BuiltTables flat(0);
  static const BuiltTables lists(1);
  return flag ? &lists.tables : &flat.tables;
}

const int16_t* quant_matrix_for(const QuantMatrixSet* s, int log2_size, bool intra, int r) {
  switch (log2_size) {
    case 2:
      return s->m4[r];
    case 3:
      return intra ? s->m8_intra[r] : s->m8_inter[r];
    case 4:
      return intra ? s->m16_intra[r] : s->m16_inter[r];
    default:
      return intra ? s->m32_intra[r] : s->m32_inter[r];
  }
}

}  // namespace zbhevc
