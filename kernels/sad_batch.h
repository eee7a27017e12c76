// SADs of one block against several reference blocks in one pass over the
// source rows: the motion search prices the points of a pattern (hexagon,
// square, cross) around one position together, so each source row is loaded
// once for all of them and the call costs are paid once per pattern.
//
// Every entry gives exactly the SADs of the single-block distortion table.
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"
#include "kernels/distortion.h"

namespace zbhevc {

// The most references one pass measures; a longer list is measured in
// passes of this many.
inline constexpr int kSadBatchPass = 8;

// sads[i] = SAD of the width x height block at `source` (stride
// source_stride) against the block at refs[i] (stride ref_stride), for
// i < count. Heights 0 to 64; no alignment needed; no sample right of the
// block's width is read.
using SadBatchFn = void (*)(const uint8_t* source, int32_t source_stride, const uint8_t* const* refs,
                            int32_t ref_stride, int count, uint8_t height, uint32_t* sads);

// Entries by width, in the order of kDistortionWidths.
struct SadBatchKernels {
  SadBatchFn sad[kDistortionWidthCount];
};

// The table of a level (portable entries upgraded up to `level`).
SadBatchKernels make_sad_batch_kernels(CpuLevel level);
void upgrade_sad_batch_kernels_sse2(SadBatchKernels* table);
void upgrade_sad_batch_kernels_avx2(SadBatchKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const SadBatchKernels& sad_batch_kernels() {
  static const SadBatchKernels table = make_sad_batch_kernels(process_cpu_level());
  return table;
}

}  // namespace zbhevc
