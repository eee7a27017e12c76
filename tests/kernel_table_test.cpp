// The kernel tables, walked entry by entry: at every level this machine
// runs, each entry gives the scalar entry's results on random and extreme
// samples, for every shape the encoder passes, and writes nothing outside its
// destination. A mismatch prints the seed (ZBHEVC_SEED replays it), the level
// and the parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernels/block_copy.h"
#include "kernels/cpu_level.h"
#include "kernels/distortion.h"
#include "kernels/forward_transform.h"
#include "kernels/interpolation.h"
#include "kernels/intra_prediction.h"
#include "kernels/intra_reference.h"
#include "kernels/inverse_transform.h"
#include "kernels/quant_tables.h"
#include "kernels/sad_batch.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

// Each table is a record of function pointers only; a new entry changes its
// size and stops the build here until the walk below covers it.
constexpr size_t kEntry = sizeof(void (*)());
// Three arrays with one entry per width (sad, satd, sse), plus the 8x8 and 16x16 variances.
static_assert(sizeof(DistortionKernels) == (3 * kDistortionWidthCount + 2) * kEntry);
// One copy entry per width, plus fill_u8, fill_u32 and the in-place 4x4 transpose.
static_assert(sizeof(BlockCopyKernels) == (kCopyWidthCount + 3) * kEntry);
// The 4x4 DCT and DST make 2, first and second stages at 8, 16 and 32 make 6, the butterfly second
// stages at 16 and 32 make 2, and the quantisers at four sizes make 4.
static_assert(sizeof(ForwardTransformKernels) == 14 * kEntry);
// Left-shift and right-shift dequantisers at four sizes make 8, the inverse DCTs at four sizes
// make 4, and the 4x4 inverse DST is the last.
static_assert(sizeof(InverseTransformKernels) == 13 * kEntry);
// Vertical angular, horizontal angular and planar prediction at four sizes make 12; the other 4
// are all_angular_4x4, angular_8x8_batch and the two SATD batches.
static_assert(sizeof(IntraKernels) == 16 * kEntry);
static_assert(sizeof(IntraReferenceKernels) == 3 * kEntry);
// Five entries read 8-bit sources and five read 16-bit ones; the two walks over InterpolationWalk
// are split the same way.
static_assert(sizeof(InterpolationKernels) == 10 * kEntry);
static_assert(sizeof(SadBatchKernels) == kDistortionWidthCount * kEntry);

std::string describe(uint32_t seed, CpuLevel level, const std::string& what) {
  return where(seed, std::string("level ") + cpu_level_name(level) + " " + what);
}

// The entry's block against the scalar entry's: guards intact, every sample
// equal.
template <typename T>
::testing::AssertionResult same_block(const GuardedBlock<T>& got, const GuardedBlock<T>& want, int w, int h) {
  // Both guards are tested before any sample, so a stray write is named as the cause instead of
  // showing up as a puzzling mismatch. The scalar block is tested too, because a damaged reference
  // would make the comparison meaningless.
  if (!got.guards_intact()) return ::testing::AssertionFailure() << "the entry wrote outside its block";
  if (!want.guards_intact()) return ::testing::AssertionFailure() << "the scalar entry wrote outside its block";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const T a = got.data()[ptrdiff_t(y) * got.stride() + x], b = want.data()[ptrdiff_t(y) * want.stride() + x];
      // The casts to int make 8-bit samples print as numbers; a uint8_t would go to the stream as
      // a character.
      if (a != b)
        return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << int(a) << ", scalar " << int(b);
    }
  return ::testing::AssertionSuccess();
}

class KernelTable : public ::testing::TestWithParam<CpuLevel> {
 protected:
  // The members are initialised in the order they are declared, so seed must stay above rng, which
  // is built from it. GoogleTest makes a new fixture for each test and level, so the random
  // sequence starts again from the same seed each time and a failure can be replayed on its own.
  const CpuLevel level = GetParam();
  const uint32_t seed = test_seed();
  std::mt19937 rng{seed};
  std::string at(const std::string& what) const { return describe(seed, level, what); }
};

// ---------------------------------------------------------------------------
// Distortion

TEST_P(KernelTable, Distortion) {
  const DistortionKernels got = make_distortion_kernels(level);
  const DistortionKernels want = make_distortion_kernels(CpuLevel::Scalar);
  constexpr int kStride = 96;  // multiple of 16, wider than every block
  constexpr int kRows = 72;    // 64 rows plus the rounding of SATD heights
  // The 64 spare bytes leave room for up to 15 bytes of alignment and for the offset of 3 used
  // below.
  std::vector<uint8_t> store_a(kStride * kRows + 64), store_b(kStride * kRows + 64);
  // Rounds a pointer up to the next multiple of 16. An address with remainder 5 moves by 11; the
  // outer % 16 keeps an address that is already aligned in place instead of moving it by 16.
  auto align = [](uint8_t* p) { return p + (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16; };
  uint8_t* a = align(store_a.data());
  uint8_t* b = align(store_b.data());
  // SAD and SATD see a second block off by 3; SSE needs both aligned.
  const uint8_t* b_off = b + 3;
  // The short list holds an empty block and heights that are not multiples of 4; the loop then
  // adds 4 to 64 in steps of 4. Together they cover leftover rows as well as whole groups of rows.
  std::vector<int> heights = {0, 1, 2, 3, 5, 7};
  for (int h = 4; h <= 64; h += 4) heights.push_back(h);
  // Random content is drawn four times, as one draw reaches few of the possible sums; the other
  // patterns run once.
  for (Pattern pat : kPairPatterns)
    for (int rep = 0; rep < (pat == Pattern::Random ? 4 : 1); ++rep) {
      fill_pattern(a, kStride, kStride, kRows, pat, rng);
      fill_pattern(b, kStride, kStride, kRows, pat, rng, 1);
      for (int i = 0; i < kDistortionWidthCount; ++i)
        for (int h : heights) {
          const uint8_t hh = uint8_t(h);
          const std::string what =
              at(std::to_string(kDistortionWidths[i]) + "x" + std::to_string(h) + " " + pattern_name(pat));
          ASSERT_EQ(got.sad[i](a, b_off, kStride, kStride, hh), want.sad[i](a, b_off, kStride, kStride, hh))
              << "sad " << what;
          ASSERT_EQ(got.satd[i](a, b_off, kStride, kStride, hh), want.satd[i](a, b_off, kStride, kStride, hh))
              << "satd " << what;
          ASSERT_EQ(got.sse[i](a, b, kStride, kStride, hh), want.sse[i](a, b, kStride, kStride, hh)) << "sse " << what;
        }
      // 4-wide blocks stored contiguously (stride 4), as the intra search's
      // 4x4 predictions are, on either side.
      for (int h : {4, 8, 16}) {
        const uint8_t hh = uint8_t(h);
        // The 4-wide entry is looked up rather than assumed to be first, so the test holds if the
        // order of the widths changes.
        const int w4 = distortion_width_index(4);
        const std::string what = at("4x" + std::to_string(h) + " stride 4 " + pattern_name(pat));
        ASSERT_EQ(got.satd[w4](a, b_off, 4, kStride, hh), want.satd[w4](a, b_off, 4, kStride, hh)) << "satd " << what;
        ASSERT_EQ(got.satd[w4](a, b_off, kStride, 4, hh), want.satd[w4](a, b_off, kStride, 4, hh)) << "satd " << what;
        ASSERT_EQ(got.sad[w4](a, b_off, 4, 4, hh), want.sad[w4](a, b_off, 4, 4, hh)) << "sad " << what;
      }
      // The 8x8 variance is read 3 bytes off alignment and the 16x16 one from an aligned address,
      // so an 8x8 entry that relied on aligned loads would fail here.
      ASSERT_EQ(got.variance_8x8(a + 3, kStride), want.variance_8x8(a + 3, kStride))
          << at(std::string("variance_8x8 ") + pattern_name(pat));
      ASSERT_EQ(got.variance_16x16(b, kStride), want.variance_16x16(b, kStride))
          << at(std::string("variance_16x16 ") + pattern_name(pat));
    }
}

// Batched SAD: every entry gives, for each reference of the list, the SAD of
// the scalar single-block entry, for lists shorter and longer than one pass,
// references at any offset (as the search's pattern points lie) and every
// height; it writes no result past the list and reads no sample right of the
// block (columns beyond the width hold other bytes in a second run).
std::string shape_name(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

TEST_P(KernelTable, SadBatch) {
  const SadBatchKernels got = make_sad_batch_kernels(level);
  // The expected values come from the scalar single-block SAD, not from a scalar batch entry. This
  // ties the batch kernels to the same measure as the one-at-a-time kernels, so the two can be
  // exchanged without changing a cost.
  const DistortionKernels single = make_distortion_kernels(CpuLevel::Scalar);
  // The stride and rows hold the farthest reference: column 31 plus a width of 64 ends at 95,
  // below 112, and row 7 plus 64 rows makes 71, below 72.
  constexpr int kStride = 112, kRows = 72;
  // The longest list spans two full passes and leaves 3 references over, so it needs both repeated
  // passes and a remainder.
  constexpr int kMaxRefs = 2 * kSadBatchPass + 3;
  std::vector<uint8_t> a(kStride * kRows + 64), b(kStride * kRows + 64);
  const std::vector<int> heights = {0, 1, 2, 3, 4, 5, 7, 8, 12, 16, 24, 32, 48, 64};
  for (Pattern pat : kPairPatterns)
    for (int rep = 0; rep < (pat == Pattern::Random ? 3 : 1); ++rep) {
      fill_pattern(a.data(), kStride, kStride, kRows, pat, rng);
      fill_pattern(b.data(), kStride, kStride, kRows, pat, rng, 1);
      // Reference offsets in the second block: rows 0..7, columns 0..31.
      const uint8_t* refs[kMaxRefs];
      for (int i = 0; i < kMaxRefs; ++i) refs[i] = b.data() + int(rng() % 8) * kStride + int(rng() % 32);
      for (int wi = 0; wi < kDistortionWidthCount; ++wi)
        for (int h : heights)
          for (int count : {0, 1, 3, 4, 6, 8, kSadBatchPass + 1, kMaxRefs}) {
            const int w = kDistortionWidths[wi];
            const uint8_t* src = a.data() + 1;
            // The array has one slot more than the longest list and is filled with a marker. After
            // a call, sads[count] must still hold the marker; for a count of 0 that is sads[0], so
            // an empty list must write no result at all.
            uint32_t sads[kMaxRefs + 1];
            std::fill(std::begin(sads), std::end(sads), 0xDEADBEEFu);
            got.sad[wi](src, kStride, refs, kStride, count, uint8_t(h), sads);
            const std::string what = at(shape_name(w, h) + " count " + std::to_string(count) + " " + pattern_name(pat));
            for (int i = 0; i < count; ++i)
              ASSERT_EQ(sads[i], single.sad[wi](src, refs[i], kStride, kStride, uint8_t(h))) << what << " ref " << i;
            ASSERT_EQ(sads[count], 0xDEADBEEFu) << what << ": a result past the list";
          }
    }
  // Bytes right of the block change nothing: the block's columns stay, the
  // rest of each row is overwritten.
  fill_pattern(a.data(), kStride, kStride, kRows, Pattern::Random, rng);
  fill_pattern(b.data(), kStride, kStride, kRows, Pattern::Random, rng, 1);
  for (int wi = 0; wi < kDistortionWidthCount; ++wi) {
    const int w = kDistortionWidths[wi];
    const uint8_t* refs[3] = {b.data(), b.data() + kStride, b.data() + 3 * kStride};
    uint32_t first[3], second[3];
    // This first run keeps its results from the untouched buffers; the second run below repeats it
    // on copies that differ outside the block.
    got.sad[wi](a.data(), kStride, refs, kStride, 3, 16, first);
    std::vector<uint8_t> a2 = a, b2 = b;
    for (int y = 0; y < kRows; ++y) {
      // The fill starts at column w, so columns 0 to w - 1 of each row keep their samples. The
      // value is 255 minus the row's first byte, which cannot equal that byte because 255 is odd.
      std::fill(a2.begin() + y * kStride + w, a2.begin() + (y + 1) * kStride, uint8_t(255 - a[y * kStride]));
      std::fill(b2.begin() + y * kStride + w, b2.begin() + (y + 1) * kStride, uint8_t(255 - b[y * kStride]));
    }
    // The references must point into the copies at the same offsets as before; the old pointers
    // would still read the unchanged buffer and prove nothing.
    const uint8_t* refs2[3] = {b2.data(), b2.data() + kStride, b2.data() + 3 * kStride};
    got.sad[wi](a2.data(), kStride, refs2, kStride, 3, 16, second);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(first[i], second[i]) << at(shape_name(w, 16) + " ref " + std::to_string(i));
  }
}

// ---------------------------------------------------------------------------
// Copy, fill, transpose

TEST_P(KernelTable, BlockCopy) {
  const BlockCopyKernels got = make_block_copy_kernels(level);
  const BlockCopyKernels want = make_block_copy_kernels(CpuLevel::Scalar);
  constexpr int kStride = 96;
  std::vector<uint8_t> src(kStride * 70 + 64);
  for (Pattern pat : kPairPatterns) {
    fill_pattern(src.data(), kStride, kStride, 70, pat, rng);
    for (int i = 0; i < kCopyWidthCount; ++i)
      for (int h : {-3, 0, 1, 2, 3, 4, 7, 8, 9, 16, 33, 64}) {
        // Destination rows stay 16-byte aligned; the source is off by 5.
        const int w = kCopyWidths[i], rows = h > 0 ? h : 0;
        // A height of zero or less gives a block without rows, so the guards must survive a call
        // with h = -3 or 0 whole. The height goes to the copy unclamped, which makes the entry
        // itself responsible for doing nothing.
        GuardedBlock<uint8_t> g(w, rows, kStride), r(w, rows, kStride);
        got.copy[i](g.data(), src.data() + 5, g.stride(), kStride, h);
        want.copy[i](r.data(), src.data() + 5, r.stride(), kStride, h);
        ASSERT_TRUE(same_block(g, r, w, rows))
            << at("copy " + std::to_string(w) + "x" + std::to_string(h) + " " + pattern_name(pat));
      }
  }
  // The stride leaves room for the widest case: 40 columns at an offset of 7 end at 47, within 48.
  constexpr int kMapStride = 48;
  for (uint32_t w = 0; w <= 40; ++w)
    for (uint32_t h : {0u, 1u, 2u, 5u, 16u, 20u})
      for (uint32_t misalign : {0u, 1u, 7u}) {
        const std::string what = std::to_string(w) + "x" + std::to_string(h) + " offset " + std::to_string(misalign);
        // The compared width includes the columns in front of the fill. A fill that started before
        // its offset would therefore differ from the scalar block even though it stayed inside the
        // guards.
        const int bw = int(w + misalign), bh = int(h);
        GuardedBlock<uint8_t> g8(bw, bh, kMapStride), r8(bw, bh, kMapStride);
        got.fill_u8(g8.data() + misalign, 0xC3, kMapStride, w, h);
        want.fill_u8(r8.data() + misalign, 0xC3, kMapStride, w, h);
        ASSERT_TRUE(same_block(g8, r8, bw, bh)) << at("fill_u8 " + what);
        // For 32-bit elements the offset counts elements, so the destination moves by 0, 4 or 28
        // bytes.
        GuardedBlock<uint32_t> g32(bw, bh, kMapStride), r32(bw, bh, kMapStride);
        got.fill_u32(g32.data() + misalign, 0xDEADBEEF, kMapStride, w, h);
        want.fill_u32(r32.data() + misalign, 0xDEADBEEF, kMapStride, w, h);
        ASSERT_TRUE(same_block(g32, r32, bw, bh)) << at("fill_u32 " + what);
      }
  for (Pattern pat : kPairPatterns) {
    // The 4x4 block is stored as one row of 16 bytes. The transpose overwrites its input, so the
    // scalar block has to be copied from the same samples before either call.
    GuardedBlock<uint8_t> g(16, 1), r(16, 1);
    fill_pattern(g.data(), 16, 16, 1, pat, rng);
    std::memcpy(r.data(), g.data(), 16);
    got.transpose_4x4_inplace(g.data());
    want.transpose_4x4_inplace(r.data());
    ASSERT_TRUE(same_block(g, r, 16, 1)) << at(std::string("transpose_4x4_inplace ") + pattern_name(pat));
  }
}

// ---------------------------------------------------------------------------
// Forward transforms and quantisers

TEST_P(KernelTable, ForwardTransform) {
  const ForwardTransformKernels got = make_forward_transform_kernels(level);
  const ForwardTransformKernels want = make_forward_transform_kernels(CpuLevel::Scalar);
  constexpr int kStride = 80;
  std::vector<uint8_t> src(kStride * 32 + 64), pred(kStride * 32 + 64);
  // Every transform of one source/prediction pair; the second stages also
  // run on the scalar first stage.
  auto check_residual = [&](const std::string& what) {
    // The 4x4 transforms read the source 3 bytes and the prediction 1 byte into their buffers, so
    // neither pointer is a multiple of 4 from the start; the larger sizes start at the beginning
    // of both.
    for (int dst = 0; dst < 2; ++dst) {
      GuardedBlock<int16_t> g(4, 4, 4), r(4, 4, 4);
      (dst ? got.fdst_4x4 : got.fdct_4x4)(src.data() + 3, pred.data() + 1, g.data(), kStride, kStride);
      (dst ? want.fdst_4x4 : want.fdct_4x4)(src.data() + 3, pred.data() + 1, r.data(), kStride, kStride);
      ASSERT_TRUE(same_block(g, r, 4, 4)) << at((dst ? "fdst_4x4 " : "fdct_4x4 ") + what);
    }
    for (int i = 0; i < 3; ++i) {
      const int n = 8 << i;
      GuardedBlock<int16_t> g(n, n, n), r(n, n, n);
      got.fdct_stage1[i](src.data(), pred.data(), g.data(), kStride, kStride);
      want.fdct_stage1[i](src.data(), pred.data(), r.data(), kStride, kStride);
      ASSERT_TRUE(same_block(g, r, n, n)) << at("fdct_stage1 " + std::to_string(n) + " " + what);
      GuardedBlock<int16_t> c(n, n, n), cw(n, n, n);
      // Both second stages read r, the scalar first stage, not the output of the entry under test.
      // A difference here therefore belongs to the second stage alone, and not to its input.
      got.fdct_stage2[i](r.data(), c.data());
      want.fdct_stage2[i](r.data(), cw.data());
      ASSERT_TRUE(same_block(c, cw, n, n)) << at("fdct_stage2 " + std::to_string(n) + " " + what);
      // The butterfly array starts at 16x16, so it is indexed by i - 1 and size 8 has no entry.
      // The blocks c and cw are used again for it, and both are rewritten by the calls.
      if (i == 0) continue;
      got.fdct_stage2_butterfly[i - 1](r.data(), c.data());
      want.fdct_stage2_butterfly[i - 1](r.data(), cw.data());
      ASSERT_TRUE(same_block(c, cw, n, n)) << at("fdct_stage2_butterfly " + std::to_string(n) + " " + what);
    }
  };
  for (Pattern sp : kPairPatterns)
    for (Pattern pp : kPairPatterns)
      for (int rep = 0; rep < (sp == Pattern::Random ? 3 : 1); ++rep) {
        fill_pattern(src.data(), kStride, kStride, 32, sp, rng);
        fill_pattern(pred.data(), kStride, kStride, 32, pp, rng, 1);
        check_residual(std::string("src ") + pattern_name(sp) + " pred " + pattern_name(pp));
        // An ASSERT inside the lambda leaves the lambda only, so the loops need this check to stop
        // at the first failing pair.
        if (HasFatalFailure()) return;
      }
  // A lone residual sample of either sign: at spread-out positions of the
  // 32x32 area and at every position of the 4x4 blocks' area.
  std::vector<int> impulses;
  // Turns a position in a packed 32x32 block into an offset in the wider buffer. Position 39 is
  // row 1, column 7, which gives 1 * 80 + 7 = 87.
  for (int pos = 0; pos < 32 * 32; pos += 13) impulses.push_back((pos / 32) * kStride + pos % 32);
  // The added 3 matches the source offset of the 4x4 transforms, so these impulses fall on each of
  // their 16 samples in turn.
  for (int pos = 0; pos < 16; ++pos) impulses.push_back((pos / 4) * kStride + 3 + pos % 4);
  // A flat prediction of 128 makes the residual zero except at the impulse. The impulses of -128
  // and 127 take that source sample to 0 and 255, the ends of the 8-bit range.
  std::fill(pred.begin(), pred.end(), uint8_t(128));
  for (int d : {1, -128, 127})
    for (int at_sample : impulses) {
      // The source is made flat again for each case, as otherwise the earlier impulses would
      // remain in it.
      std::fill(src.begin(), src.end(), uint8_t(128));
      src[size_t(at_sample)] = uint8_t(128 + d);
      check_residual("impulse " + std::to_string(d) + " at sample " + std::to_string(at_sample));
      if (HasFatalFailure()) return;
    }
  // Both second-stage forms of size 8 << i (the butterfly one exists from 16
  // up) against their scalar twins on one first-stage block.
  auto check_stage2 = [&](int i, const GuardedBlock<int16_t>& t, const std::string& what) {
    const int n = 8 << i;
    GuardedBlock<int16_t> c(n, n, n), cw(n, n, n);
    got.fdct_stage2[i](t.data(), c.data());
    want.fdct_stage2[i](t.data(), cw.data());
    ASSERT_TRUE(same_block(c, cw, n, n)) << at("fdct_stage2 " + what);
    // Size 8 has no butterfly form, and i - 1 would index in front of the array.
    if (i == 0) return;
    got.fdct_stage2_butterfly[i - 1](t.data(), c.data());
    want.fdct_stage2_butterfly[i - 1](t.data(), cw.data());
    ASSERT_TRUE(same_block(c, cw, n, n)) << at("fdct_stage2_butterfly " + what);
  };
  // Second stages on first-stage blocks of any 16-bit content, folds that
  // leave 16 bits included.
  for (int i = 0; i < 3; ++i) {
    const int n = 8 << i;
    for (int rep = 0; rep < 30; ++rep) {
      GuardedBlock<int16_t> t(n, n, n);
      for (int k = 0; k < n * n; ++k) {
        const uint32_t v = rng();
        // The three kinds are the two extremes at random, values from 32000 to 32767, and any
        // 16-bit value. The middle kind makes the sum of any two samples exceed 16 bits.
        t.data()[k] = (rep % 3 == 0)   ? int16_t((v & 1) ? 32767 : -32768)
                      : (rep % 3 == 1) ? int16_t(32000 + v % 768)
                                       : int16_t(v);
      }
      check_stage2(i, t, std::to_string(n) + " full-range rep " + std::to_string(rep));
      if (HasFatalFailure()) return;
    }
  }
  // Second stages on blocks whose largest magnitude sits on either side of
  // the bounds where 16-bit folds of 2, 4, 8 or 16 values stop fitting: all one
  // sign (the largest folds), alternating signs, or anything up to it.
  for (int i = 0; i < 3; ++i) {
    const int n = 8 << i;
    // The bounds come in pairs around a limit: 2 * 16383 = 32766 fits 16 bits and 2 * 16384 =
    // 32768 does not; likewise 16 * 2047 = 32752 fits and 16 * 2048 = 32768 does not. A kernel
    // that picks a narrower path from the largest magnitude must switch at exactly these values.
    for (int bound : {1023, 1024, 2047, 2048, 4095, 4096, 8191, 8192, 16383, 16384, 32767})
      for (int fill = 0; fill < 4; ++fill) {
        GuardedBlock<int16_t> t(n, n, n);
        for (int k = 0; k < n * n; ++k) {
          // The last kind draws from -bound to bound inclusive, which is 2 * bound + 1 values.
          // With bound 1023 that is 2047 values, from -1023 to 1023.
          const int v = fill == 0   ? bound
                        : fill == 1 ? -bound
                        : fill == 2 ? ((k & 1) ? bound : -bound)
                                    : int(rng() % uint32_t(2 * bound + 1)) - bound;
          t.data()[k] = int16_t(v);
        }
        // One sample of the last kind at the bound itself, so the bound is met.
        if (fill == 3) t.data()[int(rng() % uint32_t(n * n))] = int16_t(rng() & 1 ? bound : -bound);
        check_stage2(i, t, std::to_string(n) + " bound " + std::to_string(bound) + " fill " + std::to_string(fill));
        if (HasFatalFailure()) return;
      }
  }
  // Quantisers at every QP/6 the coders use, both rounding offsets, both
  // matrix sets, stale output strides wider than the block.
  const QuantTables* tables[2] = {select_quant_tables(0), select_quant_tables(1)};
  for (int log2 = 2; log2 <= 5; ++log2)
    for (int rep = 0; rep < 40; ++rep) {
      const int n = 1 << log2;
      // QP runs from 0 to 51, so QP / 6 is 0 to 8 and the remainder 0 to 5.
      const int q6 = int(rng() % 9), r6 = int(rng() % 6);
      // The shift grows by one for each step of q6 and shrinks by one for each doubling of the
      // size. At q6 = 0 it is 19 for 4x4 and 16 for 32x32; the largest is 27, for 4x4 at q6 = 8.
      const uint32_t qbits = uint32_t(21 + q6 - log2);
      // The offset is 171/512 or 85/512 of one quantiser step, about a third and a sixth. Since
      // qbits is at least 16, the shift by qbits - 9 stays positive, and the largest offset, 171
      // << 18 = 44826624, fits 32 bits.
      const int32_t offset = ((rep & 1) ? 171 : 85) << (qbits - 9);
      // The bits of rep choose independent settings: bit 0 the rounding offset, bit 1 the matrix
      // set and bit 2 the intra flag. Eight successive cases cover all their combinations.
      const int16_t* qm = quant_matrix_for(&tables[rep & 2 ? 1 : 0]->quant_matrices, log2, rep & 4, r6);
      GuardedBlock<int16_t> cg(n, n, n), cr(n, n, n);
      for (int k = 0; k < n * n; ++k) {
        const uint32_t v = rng();
        // One sample in seven is the lowest value, one in seven the highest, two in seven lie
        // between -32 and 31 and the rest are unrestricted, so large and near-zero levels mix
        // within one block.
        cg.data()[k] = (v % 7 == 0)   ? int16_t(-32768)
                       : (v % 7 == 1) ? int16_t(32767)
                       : (v % 7 < 4)  ? int16_t(int(v >> 8) % 64 - 32)
                                      : int16_t(v >> 16);
      }
      std::memcpy(cr.data(), cg.data(), sizeof(int16_t) * n * n);
      // The output stride exceeds n by 8, 16 or 24, so the columns between rows show whether an
      // entry writes wider than its block.
      const int os = n + 8 * (1 + rep % 3);
      GuardedBlock<int16_t> og(n, n, os), orr(n, n, os);
      const int32_t sum = got.quant[log2 - 2](cg.data(), og.data(), qm, os, qbits, offset);
      const int32_t sum_s = want.quant[log2 - 2](cr.data(), orr.data(), qm, os, qbits, offset);
      const std::string what = "quant " + std::to_string(n) + " rep " + std::to_string(rep) + " qbits " +
                               std::to_string(qbits) + " offset " + std::to_string(offset);
      ASSERT_EQ(sum, sum_s) << at(what);
      // The quantiser also gets its coefficient block as a writable buffer, and what it leaves
      // there is compared as one run of n * n values. The return value and the output block have
      // to agree as well.
      ASSERT_TRUE(same_block(cg, cr, n * n, 1)) << at(what + " in place");
      ASSERT_TRUE(same_block(og, orr, n, n)) << at(what + " out");
    }
}

// ---------------------------------------------------------------------------
// Dequantisers and inverse transforms

int16_t random_level(std::mt19937& rng, int kind) {
  // One draw per level for any kind, so the lists made by later kinds do not depend on how a kind
  // uses its bits.
  const uint32_t r = rng();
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

TEST_P(KernelTable, InverseTransform) {
  const InverseTransformKernels got = make_inverse_transform_kernels(level);
  const InverseTransformKernels want = make_inverse_transform_kernels(CpuLevel::Scalar);
  for (int lists = 0; lists < 2; ++lists)
    for (int log2 = 2; log2 <= 5; ++log2)
      for (bool intra : {false, true})
        for (int r6 = 0; r6 < 6; ++r6)
          for (int kind = 0; kind < 4; ++kind) {
            const int n = 1 << log2;
            const int16_t* w =
                quant_matrix_for(&select_quant_tables(uint8_t(lists))->dequant_matrices, log2, intra, r6);
            std::vector<int16_t> levels(size_t(n) * n);
            for (auto& v : levels) v = random_level(rng, kind);
            // Left shifts run from 0 to 3 and right shifts from 1 to 8. These are the shifts that
            // QP 0 to 51 can ask for: 4x4 at QP 51 needs 8 - 5 = 3 to the left, and 32x32 at QP 0
            // needs 8 to the right. Here each size gets them all.
            for (int shl = 0; shl < 2; ++shl)
              for (uint32_t shift = shl ? 0 : 1; shift <= (shl ? 3u : 8u); ++shift) {
                GuardedBlock<int16_t> g(n, n, n), r(n, n, n);
                // The dequantisers overwrite their input, so both blocks are loaded again from the
                // same levels for each shift.
                std::memcpy(g.data(), levels.data(), levels.size() * sizeof(int16_t));
                std::memcpy(r.data(), levels.data(), levels.size() * sizeof(int16_t));
                (shl ? got.dequant_shl : got.dequant_shr)[log2 - 2](g.data(), w, shift);
                (shl ? want.dequant_shl : want.dequant_shr)[log2 - 2](r.data(), w, shift);
                ASSERT_TRUE(same_block(g, r, n, n))
                    << at(std::string(shl ? "dequant_shl " : "dequant_shr ") + std::to_string(n) + " shift " +
                          std::to_string(shift) + " lists " + std::to_string(lists) + " intra " +
                          std::to_string(intra) + " qp%6 " + std::to_string(r6) + " kind " + std::to_string(kind));
              }
          }
  // Predictions start 3 bytes into the buffer, so the widest row ends at 3 + 32 = 35, within the
  // stride of 40.
  constexpr int kPredStride = 40, kRecStride = 48;  // reconstruction rows 16-byte aligned
  std::vector<uint8_t> pred(kPredStride * 33 + 64);
  auto check = [&](int size_index, bool dst, const int16_t* coef, const std::string& what) {
    const int n = 4 << size_index;
    GuardedBlock<uint8_t> g(n, n, kRecStride), r(n, n, kRecStride);
    // size_index is 0 for 4x4 up to 3 for 32x32. It is ignored for the function choice when dst is
    // set, so a caller passes dst with size index 0 alone.
    const InverseTransformFn fg = dst ? got.idst_4x4_add : got.idct_add[size_index];
    const InverseTransformFn fr = dst ? want.idst_4x4_add : want.idct_add[size_index];
    fg(coef, pred.data() + 3, g.data(), kPredStride, kRecStride);
    fr(coef, pred.data() + 3, r.data(), kPredStride, kRecStride);
    ASSERT_TRUE(same_block(g, r, n, n)) << at(std::string(dst ? "idst_4x4_add " : "idct_add ") + std::to_string(n) +
                                              " " + what);
  };
  // The DST exists at 4x4 only, so the inner loop runs twice for the first size and once for the
  // others.
  for (int sz = 0; sz < 4; ++sz)
    for (int dst = 0; dst < (sz == 0 ? 2 : 1); ++dst) {
      const int n = 4 << sz;
      for (int rep = 0; rep < 60; ++rep) {
        fill_pattern(pred.data(), kPredStride, kPredStride, 33, kPairPatterns[rep % 8], rng, rep & 1);
        GuardedBlock<int16_t> c(n, n, n);
        // With the full-range kind the intermediate values can leave 16 bits between the stages,
        // so an entry that wraps where the scalar one clips is caught. The sparse kind keeps about
        // one coefficient in eight.
        for (int i = 0; i < n * n; ++i) {
          const uint32_t v = rng();
          // Full range (the first-stage clip matters), sparse, and small.
          c.data()[i] = rep % 3 == 0   ? int16_t(v)
                        : rep % 3 == 1 ? int16_t(v % 8 == 0 ? int16_t(v >> 16) : 0)
                                       : int16_t(int(v % 2001) - 1000);
        }
        check(sz, dst, c.data(), "rep " + std::to_string(rep) + " " + pattern_name(kPairPatterns[rep % 8]));
        if (HasFatalFailure()) return;
      }
      // The corner and impulse cases that follow share this one prediction, as they vary the
      // coefficients and not the samples they are added to.
      fill_pattern(pred.data(), kPredStride, kPredStride, 33, Pattern::Random, rng);
      // Levels confined to a top-left corner of rows x columns, as most
      // dequantised blocks are, with corners on both sides of 4, 8 and 16.
      for (const auto& [rows, columns] : {std::pair{1, 1},
                                          {3, 5},
                                          {4, 4},
                                          {5, 4},
                                          {8, 2},
                                          {7, 8},
                                          {n, 8},
                                          {2, 9},
                                          {9, 16},
                                          {16, 17},
                                          {17, 3},
                                          {n, 1},
                                          {1, n},
                                          {n, n}}) {
        // The list serves all sizes, so corners that do not fit are skipped: 4x4 keeps {4, 4} but
        // not {3, 5}. An entry that leaves out zero rows or columns must notice a corner of 9 or
        // 17 lines just beyond a limit.
        if (rows > n || columns > n) continue;
        GuardedBlock<int16_t> c(n, n, n);
        std::memset(c.data(), 0, sizeof(int16_t) * n * n);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < columns; ++x) c.data()[y * n + x] = int16_t(rng());
        check(sz, dst, c.data(), "corner " + std::to_string(rows) + "x" + std::to_string(columns));
        if (HasFatalFailure()) return;
      }
      // One coefficient at a time isolates a single basis function, so a wrong matrix entry or a
      // swapped row shows at once. At 32x32 a step of 5 keeps the count down.
      for (int value : {1, -1, 640, -4000, 32767, -32768})
        for (int pos = 0; pos < n * n; pos += (n == 32 ? 5 : 1)) {
          GuardedBlock<int16_t> c(n, n, n);
          std::memset(c.data(), 0, sizeof(int16_t) * n * n);
          c.data()[pos] = int16_t(value);
          check(sz, dst, c.data(), "impulse " + std::to_string(value) + " at " + std::to_string(pos));
          if (HasFatalFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------
// Intra prediction and reference smoothing

TEST_P(KernelTable, IntraPrediction) {
  const IntraKernels got = make_intra_kernels(level);
  const IntraKernels want = make_intra_kernels(CpuLevel::Scalar);
  alignas(16) uint8_t main[kIntraRefArrayBytes], side[kIntraRefArrayBytes];
  for (Pattern pat : kPlanePatterns) {
    for (int i = 0; i < 4; ++i) {
      const int n = 4 << i;
      for (int mode = 2; mode <= 34; ++mode) {
        // The angular entries receive no side array, so samples they need in front of index 0 have
        // to stand in main already. Filling the whole array provides them for negative angles too.
        fill_pattern(main, kIntraRefArrayBytes, kIntraRefArrayBytes, 1, pat, rng);
        const int angle = intra_pred_angle(mode);
        // Both directions run at each angle, whichever of them the mode itself belongs to, since
        // the entries see just the angle.
        for (int transposed = 0; transposed < 2; ++transposed) {
          GuardedBlock<uint8_t> g(n, n), r(n, n);
          (transposed ? got.angular_hor : got.angular_ver)[i](g.data(), main + kIntraRefFront, g.stride(), angle);
          (transposed ? want.angular_hor : want.angular_ver)[i](r.data(), main + kIntraRefFront, r.stride(), angle);
          ASSERT_TRUE(same_block(g, r, n, n))
              << at(std::string(transposed ? "angular_hor " : "angular_ver ") + std::to_string(n) + " angle " +
                    std::to_string(angle) + " " + pattern_name(pat));
        }
      }
      // Planar reads both sides, so main is filled afresh and side gets the same pattern in the
      // other phase; an entry that swapped the two would then give a different block.
      fill_pattern(main, kIntraRefArrayBytes, kIntraRefArrayBytes, 1, pat, rng);
      fill_pattern(side, kIntraRefArrayBytes, kIntraRefArrayBytes, 1, pat, rng, 1);
      GuardedBlock<uint8_t> g(n, n), r(n, n);
      got.planar[i](g.data(), g.stride(), main + kIntraRefFront, side + kIntraRefFront);
      want.planar[i](r.data(), r.stride(), main + kIntraRefFront, side + kIntraRefFront);
      ASSERT_TRUE(same_block(g, r, n, n)) << at("planar " + std::to_string(n) + " " + pattern_name(pat));
    }
    for (int phase = 0; phase < 2; ++phase) {
      fill_pattern(main, kIntraRefArrayBytes, kIntraRefArrayBytes, 1, pat, rng, phase);
      fill_pattern(side, kIntraRefArrayBytes, kIntraRefArrayBytes, 1, Pattern::Random, rng);
      // 33 blocks of 16 bytes, contiguous.
      GuardedBlock<uint8_t> g(16, 33, 16), r(16, 33, 16);
      // The entry takes an array of 16-byte blocks. A stride of 16 without gaps lets the guarded
      // block be viewed that way, one predicted 4x4 block per row of the comparison.
      got.all_angular_4x4(reinterpret_cast<uint8_t(*)[16]>(g.data()), main + kIntraRefFront, side + kIntraRefFront);
      want.all_angular_4x4(reinterpret_cast<uint8_t(*)[16]>(r.data()), main + kIntraRefFront, side + kIntraRefFront);
      ASSERT_TRUE(same_block(g, r, 16, 33)) << at(std::string("all_angular_4x4 ") + pattern_name(pat));
      std::swap(main, side);
    }
  }
}

// The four arrays of a block, each filled whole (spare samples included, so
// a slot that read the wrong array or past its samples would show).
TEST_P(KernelTable, IntraAngular8x8Batch) {
  const IntraKernels got = make_intra_kernels(level);
  const IntraKernels want = make_intra_kernels(CpuLevel::Scalar);
  for (Pattern pat : kPlanePatterns)
    for (int phase = 0; phase < 2; ++phase) {
      IntraRefArrays g, r;
      uint8_t* const arrays[4] = {g.unfiltered_top, g.unfiltered_left, g.filtered_top, g.filtered_left};
      // The left arrays hold random samples and the top ones the pattern, with the phase flipped
      // between the unfiltered and filtered pair. The four arrays therefore differ in content or
      // in phase.
      for (int a = 0; a < 4; ++a)
        fill_pattern(arrays[a], kIntraRefArrayBytes, kIntraRefArrayBytes, 1, a % 2 ? Pattern::Random : pat, rng,
                     phase ^ (a >> 1));
      // The scalar entry works on a full copy. Both calls may write into their arrays, so sharing
      // one set would let the first change the input of the second.
      r = g;
      // This copy, taken before the calls, is what the arrays are compared with afterwards. That
      // comparison starts at the corner, kIntraRefFront - 1, and runs to the end of each array.
      const IntraRefArrays before = g;
      const uint8_t* const saved[4] = {before.unfiltered_top, before.unfiltered_left, before.filtered_top,
                                       before.filtered_left};
      GuardedBlock<uint8_t> gb(64, 35, 64), rb(64, 35, 64);
      // In these pointer pairs index 0 is the unfiltered array and index 1 the filtered one; the
      // batch entry picks between them itself.
      uint8_t* const gt[2] = {intra_unfiltered_top(&g), intra_filtered_top(&g)};
      uint8_t* const gl[2] = {intra_unfiltered_left(&g), intra_filtered_left(&g)};
      uint8_t* const rt[2] = {intra_unfiltered_top(&r), intra_filtered_top(&r)};
      uint8_t* const rl[2] = {intra_unfiltered_left(&r), intra_filtered_left(&r)};
      got.angular_8x8_batch(reinterpret_cast<uint8_t(*)[64]>(gb.data()), gt, gl);
      want.angular_8x8_batch(reinterpret_cast<uint8_t(*)[64]>(rb.data()), rt, rl);
      const std::string what =
          "angular_8x8_batch " + std::string(pattern_name(pat)) + " phase " + std::to_string(phase);
      ASSERT_TRUE(same_block(gb, rb, 64, 35)) << at(what);
      // Only the spare samples in front of the corners may change.
      for (int a = 0; a < 4; ++a)
        ASSERT_EQ(0, std::memcmp(arrays[a] + kIntraRefFront - 1, saved[a] + kIntraRefFront - 1,
                                 kIntraRefArrayBytes - kIntraRefFront + 1))
            << at(what + " array " + std::to_string(a));
    }
}

// The batches are read from a buffer of exactly `count` blocks, so a
// sanitizer build sees any read past the last one; the reference has a stride
// of its own.
template <int N, typename Fn>
void check_satd_batch(Fn got, Fn want, std::mt19937& rng, const std::function<std::string(const std::string&)>& at) {
  constexpr int kRefStride = 37;
  // The buffer ends with the last sample of the last row: for N = 8 it has 7 * 37 + 8 = 267 bytes.
  // A load of a full stride in the last row would therefore run past it.
  uint8_t ref[(N - 1) * kRefStride + N];
  for (Pattern pat : kPairPatterns)
    for (int count : {0, 1, 2, 3, 4, 5, 7, 16, 17, 35}) {
      // The counts include 0, odd values and pairs such as 16 and 17, so entries that take several
      // blocks at once also have to handle what is left over.
      std::vector<uint8_t> blocks(size_t(count) * N * N);
      fill_pattern(blocks.data(), N * N, N * N, count, pat, rng);
      fill_pattern(ref, kRefStride, N, N, pat, rng, 1);
      // One result is expected per block and the guards begin right after the last, so storing a
      // whole vector of results for a shorter remainder is detected.
      GuardedBlock<uint32_t> g(count, 1), r(count, 1);
      const auto* b = reinterpret_cast<const uint8_t(*)[N * N]>(blocks.data());
      got(g.data(), b, count, ref, kRefStride);
      want(r.data(), b, count, ref, kRefStride);
      ASSERT_TRUE(same_block(g, r, count, 1)) << at("satd batch of " + std::to_string(count) + " " + std::to_string(N) +
                                                    "x" + std::to_string(N) + " " + pattern_name(pat));
    }
}

TEST_P(KernelTable, IntraSatdBatch) {
  const IntraKernels got = make_intra_kernels(level);
  const IntraKernels want = make_intra_kernels(CpuLevel::Scalar);
  // at() is a protected member and the checker is a free function, so the lambda carries the
  // fixture's seed and level into its messages.
  const auto where = [this](const std::string& what) { return at(what); };
  check_satd_batch<4>(got.satd_4x4_batch, want.satd_4x4_batch, rng, where);
  if (HasFatalFailure()) return;
  check_satd_batch<8>(got.satd_8x8_batch, want.satd_8x8_batch, rng, where);
}

TEST_P(KernelTable, IntraReference) {
  const IntraReferenceKernels got = make_intra_reference_kernels(level);
  const IntraReferenceKernels want = make_intra_reference_kernels(CpuLevel::Scalar);
  for (Pattern pat : kPlanePatterns)
    for (int i = 0; i < 3; ++i) {
      // A side has 2 * n samples, so the lengths 16, 32 and 64 belong to blocks of 8, 16 and 32;
      // there is no entry for 4x4.
      const int len = 16 << i;
      alignas(16) uint8_t side[kIntraRefArrayBytes];
      fill_pattern(side, kIntraRefArrayBytes, kIntraRefArrayBytes, 1, pat, rng);
      GuardedBlock<uint8_t> g(len, 1), r(len, 1);
      // The source pointer is the first sample of the side, with the corner just in front of it in
      // the filled array. The output is guarded at exactly len samples.
      got.smooth_side[i](g.data(), side + kIntraRefFront);
      want.smooth_side[i](r.data(), side + kIntraRefFront);
      ASSERT_TRUE(same_block(g, r, len, 1)) << at("smooth_side " + std::to_string(len) + " " + pattern_name(pat));
    }
}

// ---------------------------------------------------------------------------
// Interpolation, rounding and bi-prediction averaging

// Every width and height the encoder passes: prediction-unit and chroma
// shapes, and a plane row (the quarter-sample planes run whole padded rows).
constexpr int kInterpWidths[] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64, 336};
// The walk crosses the eleven widths with the eleven heights, which makes 121 shapes for each
// pattern and filter.
constexpr int kInterpHeights[] = {1, 2, 4, 6, 8, 12, 16, 24, 32, 48, 64};

// Source samples with margins on every side for the filter taps.
template <typename T>
struct Source {
  // An 8-tap filter reaches 3 samples before and 4 after its position, so 8 on each side is enough
  // in both directions.
  static constexpr int kMargin = 8;
  int stride;
  std::vector<T> store;
  // The stride depends on w alone, so two sources of the same width have equal strides. For w = 8
  // it is 8 + 16 + 16 = 40, and the first block sample lies at 8 * 40 + 8 = 328.
  Source(int w, int h, Pattern pat, std::mt19937& rng) : stride(w + 2 * kMargin + 16) {
    store.resize(size_t(stride) * (h + 2 * kMargin) + 64);
    if constexpr (sizeof(T) == 1)
      fill_pattern(store.data(), stride, stride, h + 2 * kMargin, pat, rng);
    else
      fill_s16(store.data(), stride, stride, h + 2 * kMargin, pat, rng);
  }
  const T* at0() const { return store.data() + size_t(kMargin) * stride + kMargin; }
};

class InterpolationWalk : public KernelTable {
 protected:
  // Base class members are initialised first, so level already has its value when these tables are
  // made.
  const InterpolationKernels got = make_interpolation_kernels(level);
  const InterpolationKernels want = make_interpolation_kernels(CpuLevel::Scalar);

  // Runs run(table, dst, dst_stride, w, h, pattern, rng) with both tables
  // on the same samples over every shape and pattern.
  template <typename T, typename Run>
  void walk(const std::string& name, Run run) {
    for (Pattern pat : kPlanePatterns)
      for (int w : kInterpWidths)
        for (int h : kInterpHeights) {
          // The case takes one draw from the fixture's generator, however many samples the run
          // callback uses. The next case therefore does not depend on what the callback consumed.
          const uint32_t case_seed = uint32_t(rng());
          GuardedBlock<T> g(w, h), r(w, h);
          // Two generators with the same seed make the callback build identical sources for both
          // tables, even though it creates them anew in each call.
          std::mt19937 r1(case_seed), r2(case_seed);
          run(got, g.data(), g.stride(), w, h, pat, r1);
          run(want, r.data(), r.stride(), w, h, pat, r2);
          // A mismatch ends this walk alone; the test then goes on to its next filter, so one run
          // can report several broken entries.
          ASSERT_TRUE(same_block(g, r, w, h))
              << at(name + " " + pattern_name(pat) + " " + std::to_string(w) + "x" + std::to_string(h));
        }
  }
};

TEST_P(InterpolationWalk, EightBitSources) {
  walk<int16_t>("luma_fullpel_to_s16",
                [](const InterpolationKernels& k, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                  Source<uint8_t> s(w, h, p, rng);
                  k.luma_fullpel_to_s16(d, s.at0(), ds, s.stride, w, h);
                });
  // Luma entries take the quarter position as an index from 0 to 2, while the chroma ones below
  // take the fraction itself, 1 to 7 eighths.
  for (int f = 0; f < 3; ++f)
    walk<int16_t>("luma_hor_u8_to_s16 frac " + std::to_string(f),
                  [f](const InterpolationKernels& k, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                    Source<uint8_t> s(w, h, p, rng);
                    k.luma_hor_u8_to_s16(d, s.at0(), ds, s.stride, w, h, f);
                  });
  for (int f = 1; f < 8; ++f) {
    walk<int16_t>("chroma_hor_u8_to_s16 frac " + std::to_string(f),
                  [f](const InterpolationKernels& k, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                    Source<uint8_t> s(w, h, p, rng);
                    k.chroma_hor_u8_to_s16(d, s.at0(), ds, s.stride, w, h, f);
                  });
    walk<int16_t>("chroma_ver_u8_to_s16 frac " + std::to_string(f),
                  [f](const InterpolationKernels& k, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                    Source<uint8_t> s(w, h, p, rng);
                    k.chroma_ver_u8_to_s16(d, s.at0(), ds, s.stride, w, h, f);
                  });
  }
  walk<uint8_t>("average_u8_blocks",
                [](const InterpolationKernels& k, uint8_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                  // The entry has a single source stride for both inputs. That works because a and
                  // b are built with the same width and so have equal strides. The second source
                  // is random whatever the pattern, so the two inputs differ.
                  Source<uint8_t> a(w, h, p, rng), b(w, h, Pattern::Random, rng);
                  k.average_u8_blocks(d, a.at0(), b.at0(), ds, a.stride, w, h);
                });
}

TEST_P(InterpolationWalk, SixteenBitSources) {
  // The 16-bit sources are filled directly, not taken from a horizontal pass, so a vertical entry
  // is tested apart from the stage that feeds it.
  for (int f = 0; f < 3; ++f) {
    walk<int16_t>("luma_ver_s16_to_s16 frac " + std::to_string(f),
                  [f](const InterpolationKernels& k, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                    Source<int16_t> s(w, h, p, rng);
                    k.luma_ver_s16_to_s16(d, s.at0(), ds, s.stride, w, h, f);
                  });
    walk<uint8_t>("luma_ver_s16_to_u8 frac " + std::to_string(f),
                  [f](const InterpolationKernels& k, uint8_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                    Source<int16_t> s(w, h, p, rng);
                    k.luma_ver_s16_to_u8(d, s.at0(), ds, s.stride, w, h, f);
                  });
  }
  for (int f = 1; f < 8; ++f)
    walk<int16_t>("chroma_ver_s16_to_s16 frac " + std::to_string(f),
                  [f](const InterpolationKernels& k, int16_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                    Source<int16_t> s(w, h, p, rng);
                    k.chroma_ver_s16_to_s16(d, s.at0(), ds, s.stride, w, h, f);
                  });
  walk<uint8_t>("round_s16_to_u8",
                [](const InterpolationKernels& k, uint8_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                  Source<int16_t> s(w, h, p, rng);
                  k.round_s16_to_u8(d, s.at0(), ds, s.stride, w, h);
                });
  walk<uint8_t>("average_s16_to_u8",
                [](const InterpolationKernels& k, uint8_t* d, int ds, int w, int h, Pattern p, std::mt19937& rng) {
                  // Unlike average_u8_blocks, this entry takes a stride for each source, so both
                  // are passed although they are equal here.
                  Source<int16_t> a(w, h, p, rng), b(w, h, Pattern::Random, rng);
                  k.average_s16_to_u8(d, a.at0(), b.at0(), ds, a.stride, b.stride, w, h);
                });
}

// Shapes the chroma stages refuse write nothing, at this level and the
// scalar one.
TEST_P(InterpolationWalk, RefusedShapesWriteNothing) {
  Source<uint8_t> s8(16, 8, Pattern::Random, rng);
  Source<int16_t> s16(16, 8, Pattern::Random, rng);
  // The scalar table is checked as well, as comparing two outputs would not reveal a shape that
  // both tables wrongly accept.
  for (const InterpolationKernels* k : {&got, &want}) {
    for (int w : {1, 3, 5, 10, 14, 20, 64}) {
      // An empty block has no sample an entry may write, so the whole buffer is guard and any
      // store by a refused call is noticed.
      GuardedBlock<int16_t> d(0, 0);
      k->chroma_hor_u8_to_s16(d.data(), s8.at0(), d.stride(), s8.stride, w, 4, 3);
      EXPECT_TRUE(d.guards_intact()) << at("chroma_hor_u8_to_s16 width " + std::to_string(w));
    }
    // Chroma fractions are valid from 1 to 7; these three lie just outside, with 0 standing for a
    // whole-sample position that needs no filter. The three stages share one block, so a failure
    // names the fraction but not the stage.
    for (int f : {0, 8, -1}) {
      GuardedBlock<int16_t> d(0, 0);
      k->chroma_hor_u8_to_s16(d.data(), s8.at0(), d.stride(), s8.stride, 8, 4, f);
      k->chroma_ver_u8_to_s16(d.data(), s8.at0(), d.stride(), s8.stride, 8, 4, f);
      k->chroma_ver_s16_to_s16(d.data(), s16.at0(), d.stride(), s16.stride, 8, 4, f);
      EXPECT_TRUE(d.guards_intact()) << at("chroma stages fraction " + std::to_string(f));
    }
  }
}

std::string level_name(const ::testing::TestParamInfo<CpuLevel>& info) { return cpu_level_name(info.param); }

// Only vector levels are listed, since the scalar table is the reference and comparing it with
// itself would show nothing. A derived fixture does not inherit the tests of its base, so
// InterpolationWalk needs its own line.
INSTANTIATE_TEST_SUITE_P(Levels, KernelTable, ::testing::ValuesIn(runnable_vector_levels()), level_name);
INSTANTIATE_TEST_SUITE_P(Levels, InterpolationWalk, ::testing::ValuesIn(runnable_vector_levels()), level_name);
// On a machine without vector levels the list is empty, and GoogleTest reports a parameterized
// suite without instances as a failure unless it is allowed here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelTable);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InterpolationWalk);

}  // namespace
