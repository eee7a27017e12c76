// The loop-filter kernel tables, walked entry by entry: at every level this
// machine runs, each entry gives the scalar entry's results on random and
// extreme samples, for every rectangle width the filters pass (narrower and
// wider than a vector, with and without a partial last vector), and writes
// nothing outside its destination. A mismatch prints the seed (ZBHEVC_SEED
// replays it), the level and the parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/cpu_level.h"
#include "kernels/deblocking_kernels.h"
#include "kernels/sao_kernels.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

// Each table is a record of function pointers only; a new entry changes its
// size and stops the build here until the walk below covers it.
constexpr size_t kEntry = sizeof(void (*)());
static_assert(sizeof(SaoKernels) == 10 * kEntry);
static_assert(sizeof(DeblockingKernels) == 4 * kEntry);

// The entry's block against the scalar entry's: guards intact, every sample
// equal.
::testing::AssertionResult same_block(const GuardedBlock<uint8_t>& got, const GuardedBlock<uint8_t>& want, int w,
                                      int h) {
  if (!got.guards_intact()) return ::testing::AssertionFailure() << "the entry wrote outside its block";
  if (!want.guards_intact()) return ::testing::AssertionFailure() << "the scalar entry wrote outside its block";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = got.data()[y * got.stride() + x], b = want.data()[y * want.stride() + x];
      if (a != b) return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << a << ", scalar " << b;
    }
  return ::testing::AssertionSuccess();
}

class LoopFilterKernels : public ::testing::TestWithParam<CpuLevel> {
 protected:
  const CpuLevel level = GetParam();
  const uint32_t seed = test_seed();
  std::mt19937 rng{seed};
  std::string at(const std::string& what) const {
    return where(seed, std::string("level ") + cpu_level_name(level) + " " + what);
  }
};

// ---------------------------------------------------------------------------
// SAO

// Rectangle widths: below, at and beyond one and two vectors of 16 and 32
// lanes, and the CTU widths with a picture column left out.
constexpr int kSaoWidths[] = {1, 2, 7, 15, 16, 17, 30, 31, 32, 33, 47, 48, 63, 64, 65, 96};
constexpr int kSaoHeights[] = {1, 2, 5, 32, 64};
constexpr int kSaoMaxWidth = 96, kSaoMaxHeight = 64;

// Patterns of the deblocked plane; flat and step patterns put runs of equal
// neighbours (category 0) and of one band beside the extremes.
constexpr Pattern kSaoPatterns[] = {Pattern::Random,  Pattern::Zero,     Pattern::Max,     Pattern::Checker,
                                    Pattern::Stripes, Pattern::NearZero, Pattern::NearMax, Pattern::Step,
                                    Pattern::Tiles,   Pattern::Ramp};

// A deblocked plane with a one-sample ring of neighbours around its
// rectangle (at (1, 1)), and a source plane of the same geometry.
struct SaoPlanes {
  static constexpr int kStride = kSaoMaxWidth + 2, kHeight = kSaoMaxHeight + 2;
  std::vector<uint8_t> deblocked = std::vector<uint8_t>(size_t(kStride * kHeight));
  std::vector<uint8_t> source = std::vector<uint8_t>(size_t(kStride * kHeight));
  std::vector<const uint8_t*> rows;
  // `bands` > 0: random deblocked samples over that many bands from a
  // random start.
  SaoPlanes(Pattern p, std::mt19937& rng, int bands = 0) {
    fill_pattern(deblocked.data(), kStride, kStride, kHeight, p, rng);
    if (bands > 0) {
      const int lo = int(rng() % uint32_t(257 - 8 * bands));
      for (uint8_t& v : deblocked) v = uint8_t(lo + int(rng() % uint32_t(8 * bands)));
    }
    fill_pattern(source.data(), kStride, kStride, kHeight, p == Pattern::Random ? p : Pattern::NearMax, rng, 1);
    for (int y = 0; y < kHeight; ++y) rows.push_back(deblocked.data() + y * kStride);
  }
};

TEST_P(LoopFilterKernels, SaoStatistics) {
  const SaoKernels got = make_sao_kernels(level), want = make_sao_kernels(CpuLevel::Scalar);
  // Every pattern, and samples spread over 1 to 32 bands, which the band
  // statistics gather in one or more passes or as a histogram.
  struct Case {
    Pattern pattern;
    int bands;
  };
  std::vector<Case> cases;
  for (Pattern pat : kSaoPatterns) cases.push_back({.pattern = pat, .bands = 0});
  for (int bands : {1, 2, 4, 5, 8, 9, 12, 13, 17, 20, 21, 24, 32})
    cases.push_back({.pattern = Pattern::Random, .bands = bands});
  for (const Case& cs : cases)
    for (int rep = 0; rep < (cs.pattern == Pattern::Random && cs.bands == 0 ? 3 : 1); ++rep) {
      SaoPlanes p(cs.pattern, rng, cs.bands);
      const std::string plane =
          cs.bands ? "spread over " + std::to_string(cs.bands) + " bands" : std::string(pattern_name(cs.pattern));
      for (int w : kSaoWidths)
        for (int h : kSaoHeights) {
          const std::string what = std::to_string(w) + "x" + std::to_string(h) + " " + plane;
          // The kernels add to what the arrays hold.
          int32_t start[32];
          for (int32_t& v : start) v = int32_t(rng() % 1000) - 500;
          for (int k = 0; k < 4; ++k) {
            int32_t n_got[5], s_got[5], n_want[5], s_want[5];
            std::copy(start, start + 5, n_got);
            std::copy(start, start + 5, n_want);
            std::copy(start + 5, start + 10, s_got);
            std::copy(start + 5, start + 10, s_want);
            got.edge_stats[k](p.rows.data(), p.source.data(), SaoPlanes::kStride, 1, 1 + w, 1, 1 + h, n_got, s_got);
            want.edge_stats[k](p.rows.data(), p.source.data(), SaoPlanes::kStride, 1, 1 + w, 1, 1 + h, n_want, s_want);
            for (int c = 0; c < 5; ++c) {
              ASSERT_EQ(n_got[c], n_want[c])
                  << at("edge_stats class " + std::to_string(k) + " count " + std::to_string(c) + " " + what);
              ASSERT_EQ(s_got[c], s_want[c])
                  << at("edge_stats class " + std::to_string(k) + " sum " + std::to_string(c) + " " + what);
            }
          }
          int32_t n_got[32], s_got[32], n_want[32], s_want[32];
          for (int b = 0; b < 32; ++b) n_got[b] = n_want[b] = s_got[b] = s_want[b] = start[b];
          got.band_stats(p.rows.data(), p.source.data(), SaoPlanes::kStride, 1, 1 + w, 1, 1 + h, n_got, s_got);
          want.band_stats(p.rows.data(), p.source.data(), SaoPlanes::kStride, 1, 1 + w, 1, 1 + h, n_want, s_want);
          for (int b = 0; b < 32; ++b) {
            ASSERT_EQ(n_got[b], n_want[b]) << at("band_stats count " + std::to_string(b) + " " + what);
            ASSERT_EQ(s_got[b], s_want[b]) << at("band_stats sum " + std::to_string(b) + " " + what);
          }
        }
    }
}

// Offset tables: random offsets of 8-bit video, the largest ones (which
// clip at both ends), and a band table with four bands that wrap round.
std::vector<std::vector<int32_t>> sao_tables(int size, std::mt19937& rng) {
  std::vector<std::vector<int32_t>> tables(4, std::vector<int32_t>(size_t(size), 0));
  for (int i = 0; i < size; ++i) {
    tables[0][size_t(i)] = int32_t(rng() % 15) - 7;
    tables[1][size_t(i)] = i % 2 ? 7 : -7;
    tables[2][size_t(i)] = i % 2 ? -127 : 127;
  }
  for (int k = 0; k < 4; ++k) tables[3][size_t((29 + k) % size)] = k % 2 ? -(k + 3) : k + 3;
  return tables;
}

TEST_P(LoopFilterKernels, SaoFilters) {
  const SaoKernels got = make_sao_kernels(level), want = make_sao_kernels(CpuLevel::Scalar);
  for (Pattern pat : kSaoPatterns) {
    SaoPlanes p(pat, rng);
    for (int w : kSaoWidths)
      for (int h : kSaoHeights) {
        const std::string what = std::to_string(w) + "x" + std::to_string(h) + " " + pattern_name(pat);
        // Output rows address the rectangle's columns 1..w of rows 1..h.
        auto run = [&](auto&& filter, std::vector<int32_t>& table, const std::string& entry) {
          GuardedBlock<uint8_t> out_got(w, h), out_want(w, h);
          std::vector<uint8_t*> rows_got(size_t(h + 1)), rows_want(size_t(h + 1));
          for (int y = 1; y <= h; ++y) {
            rows_got[size_t(y)] = &out_got.at(0, y - 1) - 1;
            rows_want[size_t(y)] = &out_want.at(0, y - 1) - 1;
          }
          filter(got, rows_got.data(), table.data());
          filter(want, rows_want.data(), table.data());
          ASSERT_TRUE(same_block(out_got, out_want, w, h)) << at(entry + " " + what);
        };
        for (auto& table : sao_tables(5, rng)) {
          table[0] = 0;
          for (int k = 0; k < 4; ++k)
            run([&](const SaoKernels& t, uint8_t* const* out,
                    const int32_t* tab) { t.edge_filter[k](out, p.rows.data(), 1, 1 + w, 1, 1 + h, tab); },
                table, "edge_filter class " + std::to_string(k));
        }
        for (auto& table : sao_tables(32, rng))
          run([&](const SaoKernels& t, uint8_t* const* out,
                  const int32_t* tab) { t.band_filter(out, p.rows.data(), 1, 1 + w, 1, 1 + h, tab); },
              table, "band_filter");
        if (HasFatalFailure()) return;
      }
  }
}

// ---------------------------------------------------------------------------
// Deblocking

// Lines p3..q3 of one segment (index 0..7, the edge between 3 and 4) that
// the decisions take both ways: smooth sides with a slope and a little
// noise and a step across the edge, each line its own, or a fixed pattern.
void fill_segment(uint8_t line[4][8], int kind, std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  if (kind < 4) {
    static constexpr Pattern kFixed[4] = {Pattern::Zero, Pattern::Max, Pattern::Checker, Pattern::Random};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 8; ++i) line[k][i] = pattern_sample(kFixed[kind], i, k, 8, 0, rng);
    return;
  }
  const int base = pick(0, 255), slope = pick(-3, 3), step = pick(-48, 48);
  for (int k = 0; k < 4; ++k) {
    const bool own = kind % 3 == 0;  // lines that differ from each other
    const int b = own ? pick(0, 255) : base, t = own ? pick(-48, 48) : step, noise = pick(0, 2);
    for (int i = 0; i < 8; ++i) {
      const int v = b + slope * (i - 4) + (i >= 4 ? t : 0) + (noise ? pick(-noise, noise) : 0);
      line[k][i] = uint8_t(std::clamp(v, 0, 255));
    }
  }
}

TEST_P(LoopFilterKernels, DeblockingLumaSegments) {
  const DeblockingKernels got = make_deblocking_kernels(level), want = make_deblocking_kernels(CpuLevel::Scalar);
  const DeblockLumaFn DeblockingKernels::*const entries[2] = {&DeblockingKernels::luma_vertical,
                                                              &DeblockingKernels::luma_horizontal};
  for (int vertical = 0; vertical < 2; ++vertical)
    for (int beta = 1; beta <= 64; ++beta)
      for (int tc = 0; tc <= 24; ++tc)
        for (int kind = 0; kind < 16; ++kind) {
          uint8_t line[4][8];
          fill_segment(line, kind, rng);
          // A vertical edge: lines are rows of the block; a horizontal one:
          // lines are its columns.
          const int w = vertical ? 8 : 4, h = vertical ? 4 : 8;
          GuardedBlock<uint8_t> a(w, h), b(w, h);
          for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 8; ++i)
              (vertical ? a.at(i, k) : a.at(k, i)) = (vertical ? b.at(i, k) : b.at(k, i)) = line[k][i];
          uint8_t* qa = vertical ? &a.at(4, 0) : &a.at(0, 4);
          uint8_t* qb = vertical ? &b.at(4, 0) : &b.at(0, 4);
          const DeblockLumaFn DeblockingKernels::*entry = entries[vertical ? 0 : 1];
          (got.*entry)(qa, a.stride(), beta, tc);
          (want.*entry)(qb, b.stride(), beta, tc);
          ASSERT_TRUE(same_block(a, b, w, h))
              << at(std::string(vertical ? "luma_vertical" : "luma_horizontal") + " beta " + std::to_string(beta) +
                    " tc " + std::to_string(tc) + " kind " + std::to_string(kind));
        }
}

// The chroma filter of both components: lines 0 and 1 of a segment from
// fill_segment are Cb's, lines 2 and 3 Cr's, with p1 p0 q0 q1 their middle
// samples; every tC of the table for each component.
TEST_P(LoopFilterKernels, DeblockingChromaSegments) {
  const DeblockingKernels got = make_deblocking_kernels(level), want = make_deblocking_kernels(CpuLevel::Scalar);
  for (int vertical = 0; vertical < 2; ++vertical)
    for (int tc_cb = 0; tc_cb <= 24; ++tc_cb)
      for (int tc_cr = 0; tc_cr <= 24; tc_cr += tc_cb % 5 + 1)
        for (int kind = 0; kind < 16; ++kind) {
          uint8_t line[4][8];
          fill_segment(line, kind, rng);
          const int w = vertical ? 4 : 2, h = vertical ? 2 : 4;
          // [component][entry, scalar entry]
          GuardedBlock<uint8_t> planes[2][2] = {{GuardedBlock<uint8_t>(w, h), GuardedBlock<uint8_t>(w, h)},
                                                {GuardedBlock<uint8_t>(w, h), GuardedBlock<uint8_t>(w, h)}};
          for (int c = 0; c < 2; ++c)
            for (int l = 0; l < 2; ++l)
              for (int i = 0; i < 4; ++i)
                for (GuardedBlock<uint8_t>& b : planes[c])
                  (vertical ? b.at(i, l) : b.at(l, i)) = line[2 * c + l][i + 2];
          auto q0 = [vertical](GuardedBlock<uint8_t>& b) { return vertical ? &b.at(2, 0) : &b.at(0, 2); };
          const ptrdiff_t stride = planes[0][0].stride();
          if (vertical) {
            got.chroma_vertical(q0(planes[0][0]), q0(planes[1][0]), stride, tc_cb, tc_cr);
            want.chroma_vertical(q0(planes[0][1]), q0(planes[1][1]), stride, tc_cb, tc_cr);
          } else {
            got.chroma_horizontal(q0(planes[0][0]), q0(planes[1][0]), stride, tc_cb, tc_cr);
            want.chroma_horizontal(q0(planes[0][1]), q0(planes[1][1]), stride, tc_cb, tc_cr);
          }
          for (int c = 0; c < 2; ++c)
            ASSERT_TRUE(same_block(planes[c][0], planes[c][1], w, h))
                << at(std::string(vertical ? "chroma_vertical" : "chroma_horizontal") + (c ? " Cr" : " Cb") + " tc " +
                      std::to_string(tc_cb) + ", " + std::to_string(tc_cr) + " kind " + std::to_string(kind));
        }
}

std::string level_name(const ::testing::TestParamInfo<CpuLevel>& info) { return cpu_level_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Levels, LoopFilterKernels, ::testing::ValuesIn(runnable_vector_levels()), level_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LoopFilterKernels);

}  // namespace
