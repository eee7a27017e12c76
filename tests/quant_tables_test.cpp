/*
 * Checks the quantization and dequantization matrices for block sizes 4x4 to 32x32, intra and
 * inter, at each QP remainder from 0 to 5. Selector 0 gives flat tables; 1 and 7 give the default
 * scaling lists. With a scaling factor m, a dequantization entry is level_scale * m and a
 * quantization entry 16 * quant_scale / m, where the flat case has m = 16 everywhere. Selection
 * returns pointers to shared tables, so addresses are compared as well as contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kernels/quant_tables.h"
#include "support/transform_model.h"

using namespace zbhevc;

namespace {

TEST(QuantTables, FlatTables) {
  const QuantTables* t = select_quant_tables(0);
  for (int log2 = 2; log2 <= 5; ++log2)
    for (bool intra : {false, true})
      for (int r = 0; r < 6; ++r) {
        const int16_t* f = quant_matrix_for(&t->quant_matrices, log2, intra, r);
        const int16_t* i = quant_matrix_for(&t->dequant_matrices, log2, intra, r);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(f) % 16, 0u);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(i) % 16, 0u);
        for (int p = 0; p < (1 << (2 * log2)); ++p) {
          ASSERT_EQ(f[p], quant_scale[r]) << log2 << " " << r << " " << p;
          ASSERT_EQ(i[p], 16 * level_scale[r]);
        }
      }
  EXPECT_EQ(t->quant_matrices.m16_inter[4][77], 16384);
  EXPECT_EQ(t->dequant_matrices.m32_intra[4][1000], 1024);
}

TEST(QuantTables, DefaultListsFollowTheStandard) {
  const QuantTables* t = select_quant_tables(1);
  // Spot values.
  EXPECT_EQ(t->quant_matrices.m8_intra[0][63], 3647);
  // The last 8x8 intra factor is 115: 115 * 40 = 4600 here, and 16 * 26214 / 115 = 3647.2 above,
  // cut to 3647.
  EXPECT_EQ(t->dequant_matrices.m8_intra[0][63], 4600);
  EXPECT_EQ(t->quant_matrices.m8_inter[5][63], 2560);
  EXPECT_EQ(t->dequant_matrices.m8_inter[5][63], 6552);
  EXPECT_EQ(t->dequant_matrices.m16_intra[2][1], 16 * 51);     // (1, 0) takes 8x8 (0, 0)
  EXPECT_EQ(t->dequant_matrices.m16_intra[0][255], 115 * 40);  // (15, 15) takes (7, 7)
  EXPECT_EQ(t->quant_matrices.m16_intra[0][255], (16 * 26214) / 115);
  // Every position against the standard's scaling factors, which the model
  // builds from the coded (diagonal) order of the default lists.
  for (int log2 = 2; log2 <= 5; ++log2)
    for (bool intra : {false, true})
      for (int r = 0; r < 6; ++r) {
        const int n = 1 << log2;
        const int16_t* f = quant_matrix_for(&t->quant_matrices, log2, intra, r);
        const int16_t* i = quant_matrix_for(&t->dequant_matrices, log2, intra, r);
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) {
            const int m = model::scaling_factor(n, intra, true, x, y);
            ASSERT_EQ(i[y * n + x], level_scale[r] * m) << n << " " << intra << " " << x << "," << y;
            // The order matters in integer arithmetic: dividing 26214 by 115 first gives 227, and
            // 227 * 16 = 3632 instead of 3647.
            ASSERT_EQ(f[y * n + x], (16 * quant_scale[r]) / m) << n << " " << intra << " " << x << "," << y;
          }
      }
}

TEST(QuantTables, SelectionIsStableAndIndependent) {
  // Two encoders with different settings use distinct, unchanging tables.
  const QuantTables* flat = select_quant_tables(0);
  const QuantTables* lists = select_quant_tables(7);
  EXPECT_NE(flat, lists);
  EXPECT_EQ(lists, select_quant_tables(1));
  // Each thread writes its own element and both are joined before the reads, so the array needs no
  // lock.
  const QuantTables* seen[2] = {};
  std::thread a([&] { seen[0] = select_quant_tables(1); });
  std::thread b([&] { seen[1] = select_quant_tables(0); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], lists);
  EXPECT_EQ(seen[1], flat);
  EXPECT_EQ(flat->dequant_matrices.m8_intra[0][63], 640);
  EXPECT_EQ(lists->dequant_matrices.m8_intra[0][63], 4600);
  // Filling a private pair gives the same contents.
  static QuantTables own;
  init_quant_matrices(&own, 1);
  // memcmp covers the whole struct including any padding; static storage starts zeroed, so bytes
  // the fill leaves alone have a defined value in own.
  EXPECT_EQ(std::memcmp(&own, lists, sizeof(own)), 0);
}

}  // namespace
