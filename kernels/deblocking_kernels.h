// The sample filters of one deblocking edge segment, in place, and the
// process's table of the luma and chroma segment filters for each edge
// direction. Stateless; any thread may call them at any time.
//
// `q0` is the first Q sample of the segment's first line; `across` steps
// from p0 to q0 (1 for a vertical edge, the row stride for a horizontal
// one) and `along` from one line to the next. Decisions and filters read
// each line as it was before the segment was filtered. The luma filters
// write only p2..q2 of the segment's four lines, the chroma filter only p0
// and q0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

// Four luma lines with their on/off and strong/normal decisions.
void deblock_luma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int beta, int tc);
// `lines` chroma lines of one component (bS 2).
void deblock_chroma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int tc);

// The luma segment filter of a vertical edge (lines are rows `stride`
// apart) or of a horizontal one (lines are columns, rows `stride` apart).
using DeblockLumaFn = void (*)(uint8_t* q0, ptrdiff_t stride, int beta, int tc);

// The chroma filter of one segment of both components (two lines each,
// Cb with its tC and Cr with its own), of a vertical or a horizontal edge;
// both planes have rows `stride` apart.
using DeblockChromaFn = void (*)(uint8_t* cb_q0, uint8_t* cr_q0, ptrdiff_t stride, int tc_cb, int tc_cr);

struct DeblockingKernels {
  DeblockLumaFn luma_vertical;
  DeblockLumaFn luma_horizontal;
  DeblockChromaFn chroma_vertical;
  DeblockChromaFn chroma_horizontal;
};

// The table of a level (portable entries upgraded up to `level`).
DeblockingKernels make_deblocking_kernels(CpuLevel level);
// Upgrades of the per-instruction-set files.
void upgrade_deblocking_kernels_sse2(DeblockingKernels* table);
void upgrade_deblocking_kernels_ssse3(DeblockingKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const DeblockingKernels& deblocking_kernels() {
  static const DeblockingKernels table = make_deblocking_kernels(process_cpu_level());
  return table;
}

}  // namespace zbhevc
