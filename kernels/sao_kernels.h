// Sample adaptive offset kernels over a rectangle of one plane, through the
// process's SAO table: the statistics the decision is made from and the
// filter that applies the chosen offsets. Stateless; any thread may call
// them at any time.
//
// Planes are given by row tables (`rows[y]` is row y). A rectangle is the
// columns x0..x1-1 of the rows y0..y1-1; an edge class also reads the
// neighbour of every sample along its direction, which the caller
// guarantees lies inside the plane (picture borders are the caller's to
// leave out). Nothing outside the rectangle and those neighbours is read,
// so the rows need no slack.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

// Neighbour a of each edge class (b is its mirror through the sample): left,
// above, above-left, above-right.
inline constexpr int kSaoNeighbourX[4] = {-1, 0, -1, 1};
inline constexpr int kSaoNeighbourY[4] = {0, -1, -1, -1};

// The edge category of edgeIdx = 2 + sign(c - a) + sign(c - b).
inline constexpr uint8_t kSaoEdgeCategory[5] = {1, 2, 0, 3, 4};

// Adds, per edge category 0..4, the number of samples of the rectangle and
// the sum of (source - deblocked) over them. `source` is the source plane's
// sample at (0, 0), rows `source_stride` apart.
using SaoEdgeStatsFn = void (*)(const uint8_t* const* rows, const uint8_t* source, int32_t source_stride, int32_t x0,
                                int32_t x1, int32_t y0, int32_t y1, int32_t counts[5], int32_t sums[5]);
// The same per band (sample >> 3) 0..31.
using SaoBandStatsFn = void (*)(const uint8_t* const* rows, const uint8_t* source, int32_t source_stride, int32_t x0,
                                int32_t x1, int32_t y0, int32_t y1, int32_t counts[32], int32_t sums[32]);
// Every sample c of the rectangle of `in` gives clip(c + table[category], 0,
// 255) at the same place in `out`. The two planes never overlap. Every
// table entry fits a signed byte (the offsets of 8-bit video are at most 7
// in magnitude).
using SaoEdgeFilterFn = void (*)(uint8_t* const* out, const uint8_t* const* in, int32_t x0, int32_t x1, int32_t y0,
                                 int32_t y1, const int32_t table[5]);
// The same with table[band].
using SaoBandFilterFn = void (*)(uint8_t* const* out, const uint8_t* const* in, int32_t x0, int32_t x1, int32_t y0,
                                 int32_t y1, const int32_t table[32]);

struct SaoKernels {
  SaoEdgeStatsFn edge_stats[4];  // by edge class
  SaoBandStatsFn band_stats;
  SaoEdgeFilterFn edge_filter[4];
  SaoBandFilterFn band_filter;
};

// The table of a level (portable entries upgraded up to `level`).
SaoKernels make_sao_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_sao_kernels_sse2(SaoKernels* table);
void upgrade_sao_kernels_ssse3(SaoKernels* table);
void upgrade_sao_kernels_avx2(SaoKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const SaoKernels& sao_kernels() {
  static const SaoKernels table = make_sao_kernels(process_cpu_level());
  return table;
}

}  // namespace zbhevc
