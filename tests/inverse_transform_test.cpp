/*
 * Tests the dequantisers and inverse transforms against a model of the standard, together with the
 * integer matrices behind them. Random or hand-picked levels go through the kernels of the CPU
 * levels this machine can run, and the results must match the expected ones exactly. The kernel
 * tables are built once and shared by the tests; they follow the order of runnable_cpu_levels(),
 * so one index serves for both the table and the level's name. Dequantisation works in place, so
 * its input is copied for each table, while the inverse transform adds its residual to a
 * prediction and writes a separate reconstruction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/inverse_transform.h"
#include "kernels/quant_tables.h"
#include "kernels/transform_tables.h"
#include "support/kernel_check.h"
#include "support/transform_model.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

// Draws levels from four ranges: -4 to 4, any 16-bit value, the two 16-bit extremes alone, and
// -300 to 300. A call takes one random draw whatever the kind, so the kind does not shift the
// sequence that follows.
int16_t random_level(std::mt19937& rng, int kind) {
  uint32_t r = rng();
  switch (kind % 4) {
    case 0:
      return int16_t(int(r % 9) - 4);
    case 1:
      return int16_t(r);
    case 2:
      return (r & 1) ? int16_t(32767) : int16_t(-32768);
    default:
      return int16_t(int(r % 601) - 300);
  }
}

// Dequantises as the TU coder does: left shift when QP/6 reaches bdShift.
void dequant_like_coder(const InverseTransformKernels& k, int log2, int qp, int16_t* c, const int16_t* w) {
  // bd is the right shift the standard's scaling needs at this size and q6 the left shift the QP
  // adds, so just their difference is applied. For 4x4, bd is 5: QP 29 gives q6 = 4 and a right
  // shift by 1, QP 30 gives q6 = 5 and a left shift by 0. A zero shift goes to the left-shift
  // kernel, so the right-shift one gets at least 1.
  const int bd = log2 + 3, q6 = qp / 6;
  if (q6 >= bd)
    k.dequant_shl[log2 - 2](c, w, uint32_t(q6 - bd));
  else
    k.dequant_shr[log2 - 2](c, w, uint32_t(bd - q6));
}

// The tables of every level this machine runs.
const std::vector<InverseTransformKernels>& level_tables() {
  static const std::vector<InverseTransformKernels> tables = [] {
    std::vector<InverseTransformKernels> t;
    for (CpuLevel l : runnable_cpu_levels()) t.push_back(make_inverse_transform_kernels(l));
    return t;
  }();
  return tables;
}

// The library's matrices against the standard's definition: entries from the
// defining cosine values, the N-point matrix as rows of the 32-point one,
// the even/odd symmetry of the basis functions, near-orthogonality with
// equal norms 64 * 64 * N (the integer approximation stays within 1/512 of
// it), and every entry within 1.5 of the scaled real DCT.
TEST(TransformMatrices, FollowTheirDefinition) {
  const double pi = std::acos(-1.0);
  for (int n : {4, 8, 16, 32}) {
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) {
        const int c = dct_coef(n, k, j);
        ASSERT_EQ(c, model::core_transform_coefficient(n, k, j)) << n << " " << k << " " << j;
        ASSERT_EQ(c, (k % 2 ? -1 : 1) * dct_coef(n, k, n - 1 - j)) << "symmetry " << n << " " << k << " " << j;
        // Rows after the first carry an extra factor sqrt(2), as in the orthonormal DCT. For n =
        // 4, k = 1, j = 0 this gives 90.51 * cos(pi / 8) = 83.6, where the integer matrix holds
        // 83.
        const double ideal = (k ? 64.0 * std::sqrt(2.0) : 64.0) * std::cos(pi * k * (2 * j + 1) / (2.0 * n));
        ASSERT_LE(std::abs(c - ideal), 1.5) << n << " " << k << " " << j;
      }
    // For n = 4 the norm is 16384 and the tolerance 32. Row 1 is 83, 36, -36, -83, whose squares
    // sum to 16370, 14 short; row 0 is all 64 and meets the norm exactly.
    const double norm = 64.0 * 64.0 * n;
    for (int a = 0; a < n; ++a)
      for (int b = a; b < n; ++b) {
        int64_t dot = 0;
        for (int j = 0; j < n; ++j) dot += int64_t(dct_coef(n, a, j)) * dct_coef(n, b, j);
        if (a == b)
          ASSERT_LE(std::abs(double(dot) - norm), norm / 512) << n << " row " << a;
        else
          ASSERT_LE(std::abs(double(dot)), norm / 256) << n << " rows " << a << ", " << b;
      }
  }
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(kDst4[k][j], model::dst_coefficient(k, j)) << k << " " << j;
}

TEST(Dequantiser, EqualsStandardAtEveryQp) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  for (int lists = 0; lists < 2; ++lists) {
    const QuantTables* t = select_quant_tables(uint8_t(lists));
    for (int log2 = 2; log2 <= 5; ++log2)
      for (bool intra : {false, true})
        for (int qp = 0; qp <= 51; ++qp)
          for (int kind = 0; kind < 4; ++kind) {
            const int n = 1 << log2;
            std::vector<int16_t> lv(size_t(n) * n);
            for (auto& v : lv) v = random_level(rng, kind);
            // The QP is split in two: qp % 6 picks the matrix here, while qp / 6 enters through
            // the shift in dequant_like_coder().
            const int16_t* w = quant_matrix_for(&t->dequant_matrices, log2, intra, qp % 6);
            std::vector<int32_t> m(lv.size());
            model::scale_coefficients(n, lv.data(), qp, intra, lists, m.data());
            for (size_t l = 0; l < level_tables().size(); ++l) {
              std::vector<int16_t> a = lv;
              dequant_like_coder(level_tables()[l], log2, qp, a.data(), w);
              SCOPED_TRACE(testing::Message()
                           << "seed " << seed << " level " << cpu_level_name(runnable_cpu_levels()[l]) << " n " << n
                           << " qp " << qp << " intra " << intra << " lists " << lists << " kind " << kind);
              for (size_t i = 0; i < lv.size(); ++i) ASSERT_EQ(a[i], m[i]) << "position " << i << " level " << lv[i];
            }
          }
  }
}

TEST(Dequantiser, SwitchPointsAndRounding) {
  // Worked by hand: 1 * 640 with no shift stays 640. With a right shift by 1, 1 * 1152 gives (1152
  // + 1) >> 1 = 576, and -3 * 1152 = -3456 gives -1728.
  alignas(16) int16_t c[16] = {1};
  alignas(16) int16_t w[16];
  for (auto& v : w) v = 16 * 40;
  dequant_4x4_shl(c, w, 0);  // QP 30: q6 = 5 = bdShift
  EXPECT_EQ(c[0], 640);
  for (auto& v : w) v = 16 * 72;
  c[0] = 1;
  dequant_4x4_shr(c, w, 1);  // QP 29
  EXPECT_EQ(c[0], 576);
  c[0] = -3;
  dequant_4x4_shr(c, w, 1);
  EXPECT_EQ(c[0], -1728);
  // Products whose shift would leave 32 bits saturate as the exact value does.
  alignas(16) int16_t big[64], wmax[64];
  // 32767 * 8280 is 271310760, which fits 32 bits, but shifted left by 3 it is 2170486080, above
  // 2147483647. A kernel that shifted in 32 bits before clamping would wrap to a negative value,
  // whereas 32767 is expected at all four shifts.
  for (int i = 0; i < 64; ++i) {
    big[i] = (i & 1) ? int16_t(-32768) : int16_t(32767);
    wmax[i] = 8280;
  }
  for (const InverseTransformKernels& k : level_tables())
    for (uint32_t s = 0; s <= 3; ++s) {
      alignas(16) int16_t a[64];
      std::copy(big, big + 64, a);
      k.dequant_shl[1](a, wmax, s);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], (i & 1) ? -32768 : 32767) << s << " " << i;
    }
}

struct InverseCase {
  int n;
  bool dst = false;  // the 4x4 DST of intra luma in place of the DCT
};
const InverseCase kInverse[] = {{.n = 4, .dst = true}, {.n = 4}, {.n = 8}, {.n = 16}, {.n = 32}};

// Every level's inverse transform against the model of the standard.
void check_inverse(const InverseCase& k, const int16_t* coef, const uint8_t* pred, int ps, const std::string& what) {
  const int n = k.n;
  constexpr int kStride = 48;  // reconstruction rows 16-byte aligned
  // The model runs once per case and its block serves as the reference for all tables. It computes
  // the residual first and adds the prediction in a second step, while a kernel does both in one
  // call.
  GuardedBlock<uint8_t> rec_m(n, n, kStride);
  std::vector<int32_t> d(coef, coef + n * n), r(size_t(n) * n);
  model::inverse_transform(n, d.data(), k.dst, r.data());
  model::reconstruct(n, r.data(), pred, ps, rec_m.data(), kStride);
  const int size_index = n == 4 ? 0 : n == 8 ? 1 : n == 16 ? 2 : 3;
  for (size_t l = 0; l < level_tables().size(); ++l) {
    const InverseTransformKernels& t = level_tables()[l];
    GuardedBlock<uint8_t> rec(n, n, kStride);
    (k.dst ? t.idst_4x4_add : t.idct_add[size_index])(coef, pred, rec.data(), ps, kStride);
    const std::string at = what + " level " + cpu_level_name(runnable_cpu_levels()[l]);
    // The guards come before the samples, so a write outside the block is reported as such even if
    // the samples are wrong too.
    ASSERT_TRUE(rec.guards_intact()) << at;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        ASSERT_EQ(rec.data()[y * kStride + x], rec_m.data()[y * kStride + x]) << at << " at " << x << "," << y;
  }
}

TEST(InverseTransform, ImpulsesEqualStandard) {
  std::mt19937 rng(test_seed(kFixedSeed));
  std::vector<uint8_t> pred(40 * 32);
  for (auto& v : pred) v = uint8_t(rng());
  // At 32x32 the positions advance by 5. As 5 and 32 have no common factor, the impulses still
  // reach all 32 columns.
  for (const auto& k : kInverse)
    for (int value : {1, -1, 640, -4000, 32767, -32768})
      for (int pos = 0; pos < k.n * k.n; pos += (k.n == 32 ? 5 : 1)) {
        alignas(16) int16_t c[1024] = {};
        c[pos] = int16_t(value);
        check_inverse(k, c, pred.data() + 1, 40,
                      testing::PrintToString(k.n) + (k.dst ? " dst" : "") + " pos " + std::to_string(pos) + " value " +
                          std::to_string(value));
      }
}

TEST(InverseTransform, RandomCoefficientsEqualStandard) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  std::vector<uint8_t> pred(40 * 32);
  for (const auto& k : kInverse)
    for (int rep = 0; rep < 60; ++rep) {
      fill_pattern(pred.data(), 40, 32, 32, kPairPatterns[rep % 8], rng, rep & 1);
      alignas(16) int16_t c[1024];
      for (int i = 0; i < k.n * k.n; ++i) {
        uint32_t r = rng();
        // Full range (the first-stage clip matters), sparse, and small blocks.
        c[i] = rep % 3 == 0   ? int16_t(r)
               : rep % 3 == 1 ? int16_t(r % 8 == 0 ? int16_t(r >> 16) : 0)
                              : int16_t(int(r % 2001) - 1000);
      }
      check_inverse(k, c, pred.data() + 3, 40,
                    "seed " + std::to_string(seed) + " n " + std::to_string(k.n) + " rep " + std::to_string(rep));
    }
}

TEST(InverseTransform, KnownSums) {
  alignas(16) int16_t c[16] = {640};
  uint8_t pred[16], rec[16];
  for (auto& v : pred) v = 100;
  idct_4x4_add(c, pred, rec, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[i], 105) << i;  // R(64 * R(64 * 640, 7), 12) = 5
  // A DC of 2560 adds 20 and one of -1280 adds -10; the sums clip.
  c[0] = 2560;
  // With DC alone the residual is the same at all 16 samples. For 2560 the stages give (64 * 2560
  // + 64) >> 7 = 1280 and (64 * 1280 + 2048) >> 12 = 20; for -1280 they give -640 and -10. The
  // clipped cases are 250 + 20 = 270, stored as 255, and 3 - 10 = -7, stored as 0.
  idct_4x4_add(c, pred, rec, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[i], 120);
  for (auto& v : pred) v = 250;
  idct_4x4_add(c, pred, rec, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[i], 255);
  c[0] = -1280;
  for (auto& v : pred) v = 13;
  idct_4x4_add(c, pred, rec, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[i], 3);
  for (auto& v : pred) v = 3;
  idct_4x4_add(c, pred, rec, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[i], 0);
}

}  // namespace
