// Intra reference samples: building the top and left neighbour arrays of an
// N x N block with the standard's substitution of unavailable samples, and
// the two smoothing filters ([1 2 1] and the strong bi-linear one).
#pragma once

#include <cstdint>

#include "kernels/cpu_level.h"

namespace zbhevc {

// Layout of one reference array: kIntraRefFront bytes in front of sample 0
// (the corner at index -1 and 31 spare samples that the negative-angle modes
// fill with projected samples), 64 samples (2N of them used), then trailing
// spare bytes, because the side filters and the angular kernels read up to
// 16 bytes past sample 2N - 1.
inline constexpr int kIntraRefFront = 32;
inline constexpr int kIntraRefSamples = 64;
inline constexpr int kIntraRefArrayBytes = kIntraRefFront + kIntraRefSamples + 32;

// The four reference arrays of one block and the pair that planar and the
// angular modes read. A build invalidates the filtered pair until a smoothing
// runs again; the current pointers must be set after each build.
struct IntraRefArrays {
  alignas(16) uint8_t unfiltered_top[kIntraRefArrayBytes];
  alignas(16) uint8_t unfiltered_left[kIntraRefArrayBytes];
  alignas(16) uint8_t filtered_top[kIntraRefArrayBytes];
  alignas(16) uint8_t filtered_left[kIntraRefArrayBytes];
  uint8_t* cur_top;          // sample 0 of the top array read by planar and angular modes
  uint8_t* cur_left;         // sample 0 of the matching left array
  uint8_t strong_smoothing;  // 1 when strong smoothing may be chosen for 32x32 luma
};

void intra_ref_init(IntraRefArrays* r, uint8_t strong_smoothing);

// Sample 0 of each array (the corner is at index -1).
inline uint8_t* intra_unfiltered_top(IntraRefArrays* r) { return r->unfiltered_top + kIntraRefFront; }
inline uint8_t* intra_unfiltered_left(IntraRefArrays* r) { return r->unfiltered_left + kIntraRefFront; }
inline uint8_t* intra_filtered_top(IntraRefArrays* r) { return r->filtered_top + kIntraRefFront; }
inline uint8_t* intra_filtered_left(IntraRefArrays* r) { return r->filtered_left + kIntraRefFront; }
inline const uint8_t* intra_unfiltered_top(const IntraRefArrays* r) { return r->unfiltered_top + kIntraRefFront; }
inline const uint8_t* intra_unfiltered_left(const IntraRefArrays* r) { return r->unfiltered_left + kIntraRefFront; }

// Points the current pair at the unfiltered (0) or filtered (1) arrays.
inline void intra_ref_select(IntraRefArrays* r, int filtered) {
  r->cur_top = filtered ? intra_filtered_top(r) : intra_unfiltered_top(r);
  r->cur_left = filtered ? intra_filtered_left(r) : intra_unfiltered_left(r);
}

// Builds the unfiltered arrays of the n x n block (n = 4, 8, 16, 32) whose
// top-left sample is `block` in a plane of the given stride. Availability of
// the corner, of the left column (its first left_count samples counted down
// from the block's top row) and of the row above (its first top_count samples
// counted right from the block's left column) is given per side; unavailable
// samples are substituted as the standard prescribes, sample by sample, for
// every combination of flags and counts (128 everywhere when none is
// available).
void intra_ref_build(IntraRefArrays* r, const uint8_t* block, int stride, int n, uint8_t corner_available,
                     uint8_t left_available, int left_count, uint8_t top_available, int top_count);

// [1 2 1] smoothing of both sides (n = 8, 16, 32) into the filtered arrays.
void intra_ref_smooth(IntraRefArrays* r, int n);
// Strong smoothing (n = 32): the linear ramps between corner and last sample.
void intra_ref_strong_smooth(IntraRefArrays* r, int n);

using IntraSmoothSideFn = void (*)(uint8_t* out, const uint8_t* side);

// smooth_side[i] (blocks of n = 8, 16, 32; sides of 2n samples): the [1 2 1]
// filter of one side, out[k] for k = 0..2n-1 from side[k - 1 .. k + 1],
// side[-1] being the corner. Reads side[2n].
struct IntraReferenceKernels {
  IntraSmoothSideFn smooth_side[3];
};

// The table of a level (portable entries upgraded up to `level`).
IntraReferenceKernels make_intra_reference_kernels(CpuLevel level);
// Upgrade of the per-instruction-set file.
void upgrade_intra_reference_kernels_sse2(IntraReferenceKernels* table);

// The process's table, built on first use for process_cpu_level().
inline const IntraReferenceKernels& intra_reference_kernels() {
  static const IntraReferenceKernels table = make_intra_reference_kernels(process_cpu_level());
  return table;
}

// Whether a luma prediction of the given size and mode reads the filtered
// pair (the standard's filter rule; chroma never does).
inline bool intra_luma_reads_filtered(int n, int mode) {
  if (mode == 1 || n == 4) return false;
  if (mode == 0) return true;
  const int to26 = mode > 26 ? mode - 26 : 26 - mode, to10 = mode > 10 ? mode - 10 : 10 - mode;
  const int threshold = n == 8 ? 7 : n == 16 ? 1 : 0;
  return (to26 < to10 ? to26 : to10) > threshold;
}
// Whether a 32x32 luma block takes the strong filter: the context allows it
// and both sides are flat (second difference below 8).
bool intra_ref_strong_applies(const IntraRefArrays* r, int n);
// Fills the filtered arrays of a luma block as the standard would for a
// filtered mode: strong smoothing when it applies, else [1 2 1]. Returns 1
// when strong smoothing was used.
int intra_ref_filter_luma(IntraRefArrays* r, int n);

}  // namespace zbhevc
