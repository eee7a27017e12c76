/*
 * Holds the portable SAO loops and assembles the kernel table for a CPU level. The edge functions
 * compare each sample with two opposite neighbours, while the band functions use its top five
 * bits. The statistics variants add counts and differences to the caller's arrays; the filter
 * variants look up an offset and write the clipped sum.
 */
#include "kernels/sao_kernels.h"

#include <algorithm>
#include <cstddef>

namespace zbhevc {

namespace {

inline int sign(int v) { return (v > 0) - (v < 0); }

// Clamping comes before the narrowing: 254 + 7 = 261 gives 255, where a bare cast would wrap to 5.
inline uint8_t clip_sample(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Samples alternate between two sets of accumulators, so that neighbours of
// the same category do not wait for each other's increments.
template <int kClass>
void edge_stats_c(const uint8_t* const* rows, const uint8_t* source, int32_t stride, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1, int32_t counts[5], int32_t sums[5]) {
  constexpr int kDx = kSaoNeighbourX[kClass], kDy = kSaoNeighbourY[kClass];
  int32_t n[2][5] = {}, t[2][5] = {};
  for (int y = y0; y < y1; ++y) {
    const uint8_t* a = rows[y + kDy];
    const uint8_t* d = rows[y];
    const uint8_t* b = rows[y - kDy];
    const uint8_t* o = source + ptrdiff_t(y) * stride;
    for (int x = x0; x < x1; ++x) {
      // A sample of 10 between neighbours 12 and 12 gives index 0, category 1; between 10 and 12
      // it gives index 1, category 2. A flat run, or a slope such as 8, 10, 12, gives index 2,
      // category 0.
      const int cat = kSaoEdgeCategory[2 + sign(d[x] - a[x + kDx]) + sign(d[x] - b[x - kDx])];
      n[x & 1][cat] += 1;
      t[x & 1][cat] += o[x] - d[x];
    }
  }
  for (int cat = 0; cat < 5; ++cat) {
    // Adds rather than assigns, so one pair of arrays can gather several rectangles.
    counts[cat] += n[0][cat] + n[1][cat];
    sums[cat] += t[0][cat] + t[1][cat];
  }
}

void band_stats_c(const uint8_t* const* rows, const uint8_t* source, int32_t stride, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1, int32_t counts[32], int32_t sums[32]) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* d = rows[y];
    const uint8_t* o = source + ptrdiff_t(y) * stride;
    for (int x = x0; x < x1; ++x) {
      counts[d[x] >> 3] += 1;
      sums[d[x] >> 3] += o[x] - d[x];
    }
  }
}

template <int kClass>
void edge_filter_c(uint8_t* const* out, const uint8_t* const* in, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                   const int32_t table[5]) {
  constexpr int kDx = kSaoNeighbourX[kClass], kDy = kSaoNeighbourY[kClass];
  for (int y = y0; y < y1; ++y) {
    const uint8_t* a = in[y + kDy];
    const uint8_t* row = in[y];
    const uint8_t* b = in[y - kDy];
    uint8_t* dst = out[y];
    for (int x = x0; x < x1; ++x) {
      const int c = row[x];
      // Neighbours come from `in`, so samples already written to `out` do not change later
      // categories.
      dst[x] = clip_sample(c + table[kSaoEdgeCategory[2 + sign(c - a[x + kDx]) + sign(c - b[x - kDx])]]);
    }
  }
}

void band_filter_c(uint8_t* const* out, const uint8_t* const* in, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                   const int32_t table[32]) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* src = in[y];
    uint8_t* dst = out[y];
    for (int x = x0; x < x1; ++x) dst[x] = clip_sample(src[x] + table[src[x] >> 3]);
  }
}

}  // namespace

SaoKernels make_sao_kernels(CpuLevel level) {
  SaoKernels t{
      .edge_stats = {edge_stats_c<0>, edge_stats_c<1>, edge_stats_c<2>, edge_stats_c<3>},
      .band_stats = band_stats_c,
      .edge_filter = {edge_filter_c<0>, edge_filter_c<1>, edge_filter_c<2>, edge_filter_c<3>},
      .band_filter = band_filter_c,
  };
  // SSE2 replaces only the statistics and SSSE3 only the filters, so a level of just SSE2 keeps
  // the portable filters. AVX2 replaces every entry and goes last.
  if (level >= CpuLevel::Sse2) upgrade_sao_kernels_sse2(&t);
  if (level >= CpuLevel::Ssse3) upgrade_sao_kernels_ssse3(&t);
  if (level >= CpuLevel::Avx2) upgrade_sao_kernels_avx2(&t);
  return t;
}

}  // namespace zbhevc
