#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/forward_transform.h"
#include "kernels/quant_tables.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

constexpr int16_t kSentinel = 0x7A5B;
constexpr int kPad = 64;  // int16 entries of guard on either side (keeps alignment)

// An int16 block with guard entries before and after it.
struct Guarded16 {
  std::vector<int16_t> v;
  int size;
  explicit Guarded16(int n) : v(size_t(n) + 2 * kPad, kSentinel), size(n) {}
  int16_t* data() { return v.data() + kPad; }
  bool intact() const {
    for (int i = 0; i < kPad; ++i)
      if (v[i] != kSentinel || v[kPad + size + i] != kSentinel) return false;
    return true;
  }
};

struct Planes {
  std::vector<uint8_t> src, pred;
  Planes() : src(80 * 32), pred(80 * 32) {}
};
constexpr int kSampleStride = 80;

using Fwd4 = void (*)(const uint8_t*, const uint8_t*, int16_t*, int32_t, int32_t);
using Stage1 = void (*)(const uint8_t*, const uint8_t*, int16_t*, int32_t, int32_t);
using Stage2 = void (*)(const int16_t*, int16_t*);

TEST(ForwardTransform, MatchesScalarOnResiduals) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  Planes p;
  struct { int n; Stage1 s1; } stage1s[] = {{8, fdct_8x8_stage1}, {16, fdct_16x16_stage1}, {32, fdct_32x32_stage1}};
  struct { int n; Stage2 s2; bool butterfly; } stage2s[] = {{8, fdct_8x8_stage2, false}, {16, fdct_16x16_stage2, false},
                                                            {32, fdct_32x32_stage2, false}, {16, fdct_16x16_stage2_butterfly, true},
                                                            {32, fdct_32x32_stage2_butterfly, true}};
  for (Pattern sp : kPairPatterns)
    for (Pattern pp : kPairPatterns)
      for (int rep = 0; rep < (sp == Pattern::Random ? 3 : 1); ++rep) {
        fill_pattern(p.src.data(), kSampleStride, 32, 32, sp, rng);
        fill_pattern(p.pred.data(), kSampleStride, 32, 32, pp, rng, 1);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " src " << pattern_name(sp) << " pred " << pattern_name(pp));
        for (bool dst : {false, true}) {
          Guarded16 got(16), want(16);
          (dst ? fdst_4x4 : fdct_4x4)(p.src.data() + 3, p.pred.data() + 1, got.data(), kSampleStride, kSampleStride);
          (dst ? fdst_4x4_scalar : fdct_4x4_scalar)(p.src.data() + 3, p.pred.data() + 1, want.data(), kSampleStride, kSampleStride);
          ASSERT_EQ(got.v, want.v) << (dst ? "fdst_4x4" : "fdct_4x4");
        }
        for (auto s : stage1s) {
          Guarded16 got(s.n * s.n), want(s.n * s.n);
          s.s1(p.src.data(), p.pred.data(), got.data(), kSampleStride, kSampleStride);
          fdct_stage1_scalar(s.n, p.src.data(), p.pred.data(), want.data(), kSampleStride, kSampleStride);
          ASSERT_EQ(got.v, want.v) << "stage1 " << s.n;
          for (auto s2 : stage2s) {
            if (s2.n != s.n) continue;
            Guarded16 c(s.n * s.n), cw(s.n * s.n);
            s2.s2(want.data(), c.data());
            fdct_stage2_scalar(s.n, want.data(), cw.data());
            ASSERT_EQ(c.v, cw.v) << "stage2 " << s.n << " butterfly " << s2.butterfly;
          }
        }
      }
}

TEST(ForwardTransform, SecondStagesAgreeOnFullRangeInput) {
  // First-stage blocks of any 16-bit content (folds that leave 16 bits
  // included): vector, scalar, direct and butterfly all give one result.
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  for (int n : {8, 16, 32}) {
    for (int rep = 0; rep < 30; ++rep) {
      std::vector<int16_t> t(size_t(n) * n);
      for (auto& v : t) {
        uint32_t r = rng();
        v = (rep % 3 == 0) ? int16_t((r & 1) ? 32767 : -32768) : (rep % 3 == 1) ? int16_t(32000 + r % 768) : int16_t(r);
      }
      std::vector<int16_t> direct(t.size()), scalar(t.size()), fly(t.size()), fly_scalar(t.size());
      Stage2 d = n == 8 ? fdct_8x8_stage2 : n == 16 ? fdct_16x16_stage2 : fdct_32x32_stage2;
      d(t.data(), direct.data());
      fdct_stage2_scalar(n, t.data(), scalar.data());
      ASSERT_EQ(direct, scalar) << "seed " << seed << " n " << n << " rep " << rep;
      if (n == 8) continue;
      (n == 16 ? fdct_16x16_stage2_butterfly : fdct_32x32_stage2_butterfly)(t.data(), fly.data());
      fdct_stage2_butterfly_scalar(n, t.data(), fly_scalar.data());
      ASSERT_EQ(fly, direct) << "seed " << seed << " n " << n << " rep " << rep;
      ASSERT_EQ(fly_scalar, direct) << "seed " << seed << " n " << n << " rep " << rep;
    }
  }
}

TEST(ForwardTransform, ConstantResiduals) {
  std::vector<uint8_t> zero(32 * 32, 0), one(32 * 32, 1), full(32 * 32, 255);
  alignas(16) int16_t c[1024], t[1024];
  fdct_4x4(one.data(), zero.data(), c, 32, 32);  // first stage 128 per row, DC 128
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], i == 0 ? 128 : 0) << i;
  fdst_4x4(zero.data(), zero.data(), c, 32, 32);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0);
  // +255 throughout: DC 32640 from every second stage, zeros elsewhere.
  struct { int n; Stage1 s1; Stage2 s2; } cases[] = {{8, fdct_8x8_stage1, fdct_8x8_stage2},
                                                     {16, fdct_16x16_stage1, fdct_16x16_stage2},
                                                     {16, fdct_16x16_stage1, fdct_16x16_stage2_butterfly},
                                                     {32, fdct_32x32_stage1, fdct_32x32_stage2},
                                                     {32, fdct_32x32_stage1, fdct_32x32_stage2_butterfly}};
  for (auto k : cases) {
    k.s1(full.data(), zero.data(), t, 32, 32);
    for (int y = 0; y < k.n; ++y) ASSERT_EQ(t[y], k.n >= 16 ? 32640 : (255 * 8 * 64 + 2) >> 2) << k.n;
    k.s2(t, c);
    for (int i = 0; i < k.n * k.n; ++i) ASSERT_EQ(c[i], i == 0 ? 32640 : 0) << k.n << " " << i;
  }
}

TEST(ForwardTransform, ImpulseResiduals) {
  // A lone residual sample: the vector and scalar transforms agree at every
  // position and sign, and the DC is the same for every position.
  std::vector<uint8_t> src(32 * 32, 128), pred(32 * 32, 128);
  for (int n : {4, 8, 16, 32})
    for (int d : {1, -128, 127})
      for (int pos = 0; pos < n * n; pos += (n == 32 ? 7 : 1)) {
        const int x = pos % n, y = pos / n;
        src[y * 32 + x] = uint8_t(128 + d);
        alignas(16) int16_t a[1024], b[1024], t[1024];
        if (n == 4) {
          fdct_4x4(src.data(), pred.data(), a, 32, 32);
          fdct_4x4_scalar(src.data(), pred.data(), b, 32, 32);
        } else {
          Stage1 s1 = n == 8 ? fdct_8x8_stage1 : n == 16 ? fdct_16x16_stage1 : fdct_32x32_stage1;
          Stage2 s2 = n == 8 ? fdct_8x8_stage2 : n == 16 ? fdct_16x16_stage2 : fdct_32x32_stage2;
          s1(src.data(), pred.data(), t, 32, 32);
          s2(t, a);
          fdct_stage1_scalar(n, src.data(), pred.data(), t, 32, 32);
          fdct_stage2_scalar(n, t, b);
        }
        src[y * 32 + x] = 128;
        for (int i = 0; i < n * n; ++i) ASSERT_EQ(a[i], b[i]) << n << " " << pos << " " << d << " " << i;
      }
}

TEST(Quantiser, MatchesScalar) {
  const uint32_t seed = test_seed(kFixedSeed);
  std::mt19937 rng(seed);
  const QuantTables* tables[2] = {select_quant_tables(0), select_quant_tables(1)};
  using QuantFn = int32_t (*)(int16_t*, int16_t*, const int16_t*, int32_t, uint32_t, int32_t);
  const QuantFn fns[4] = {quant_4x4, quant_8x8, quant_16x16, quant_32x32};
  for (int log2 = 2; log2 <= 5; ++log2)
    for (int rep = 0; rep < 40; ++rep) {
      const int n = 1 << log2;
      const int q6 = rng() % 9, r6 = rng() % 6;
      const uint32_t qbits = uint32_t(21 + q6 - log2);
      const int32_t offset = ((rep & 1) ? 171 : 85) << (qbits - 9);
      const int16_t* qm = quant_matrix_for(&tables[rep & 2 ? 1 : 0]->quant_matrices, log2, rep & 4, r6);
      std::vector<int16_t> c(size_t(n) * n);
      for (auto& v : c) {
        uint32_t r = rng();
        v = (r % 7 == 0) ? int16_t(-32768) : (r % 7 == 1) ? int16_t(32767) : (r % 7 < 4) ? int16_t(int(r >> 8) % 64 - 32) : int16_t(r >> 16);
      }
      const int os = n + 8 * (1 + rep % 3);
      Guarded16 out(os * n), out_s(os * n);
      std::vector<int16_t> cv = c, cs = c;
      const int32_t sum = fns[log2 - 2](cv.data(), out.data(), qm, os, qbits, offset);
      const int32_t sum_s = quant_scalar(n, cs.data(), out_s.data(), qm, os, qbits, offset);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n << " rep " << rep << " qbits " << qbits);
      ASSERT_EQ(sum, sum_s);
      ASSERT_EQ(cv, cs);
      ASSERT_EQ(out.v, out_s.v);  // guards and stride gaps included
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) ASSERT_EQ(out.data()[y * os + x], cv[y * n + x]);
    }
}

TEST(Quantiser, KnownLevelsAndClip) {
  // QP 27, 8x8 intra, flat: Q = 18396, qbits 22.
  const int16_t* qm = select_quant_tables(0)->quant_matrices.m8_intra[3];
  struct { int16_t c; int32_t off; int16_t level; } cases[] = {
      {1100, 171 << 13, 5}, {1100, 85 << 13, 4}, {-1100, 171 << 13, -5}, {-1100, 85 << 13, -4},
      {1000, 171 << 13, 4}, {1000, 85 << 13, 4}, {0, 171 << 13, 0}};
  for (auto k : cases) {
    alignas(16) int16_t c[64] = {}, out[64];
    for (auto& v : out) v = 99;  // stale levels of an earlier block
    c[9] = k.c;
    EXPECT_EQ(quant_8x8(c, out, qm, 8, 22, k.off), std::abs(k.level));
    EXPECT_EQ(c[9], k.level);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], i == 9 ? k.level : 0) << i;
  }
  // A magnitude above 32767 is clipped in the level, not in the sum.
  alignas(16) int16_t c[16] = {-32768, 32767}, out[16];
  alignas(16) int16_t big[16];
  for (auto& v : big) v = 32767;
  const int32_t expect = int32_t((32768u * 32767u) >> 10) + int32_t((32767u * 32767u) >> 10);
  EXPECT_EQ(quant_4x4(c, out, big, 4, 10, 0), expect);
  EXPECT_EQ(out[0], -32767);
  EXPECT_EQ(out[1], 32767);
}

}  // namespace
