/*
 * Gathers the samples left of and above a block into two arrays joined at index -1, then derives
 * smoothed copies of them. The build writes only the unfiltered pair, and both smoothing filters
 * read that pair and write the filtered one, so a build must come first. Neither step moves the
 * current pointers; the caller selects a pair afterwards. The side filter comes from a per-CPU
 * table indexed by block size.
 */
#include "kernels/intra_reference.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zbhevc {

void intra_ref_init(IntraRefArrays* r, uint8_t strong_smoothing) {
  std::memset(r, 0, sizeof *r);
  r->strong_smoothing = strong_smoothing;
  // Must follow the memset, which clears the pointers too. They point into this same struct, so a
  // bytewise copy would still refer to the original's arrays.
  intra_ref_select(r, 0);
}

void intra_ref_build(IntraRefArrays* r, const uint8_t* block, int stride, int n, uint8_t corner_available,
                     uint8_t left_available, int left_count, uint8_t top_available, int top_count) {
  uint8_t* top = intra_unfiltered_top(r);
  uint8_t* left = intra_unfiltered_left(r);
  const int len = 2 * n;
  // A side with no samples counts as unavailable.
  const bool la = left_available && left_count > 0;
  const bool ta = top_available && top_count > 0;
  const bool ca = corner_available != 0;
  const int lc = left_count < len ? left_count : len;
  const int tc = top_count < len ? top_count : len;

  if (!la && !ta && !ca) {
    std::memset(top - 1, 128, size_t(len) + 1);
    std::memset(left - 1, 128, size_t(len) + 1);
    return;
  }
  // Substitution runs from the bottom of the left column up to the corner,
  // then along the row above: each unavailable sample takes the value of the
  // one before it, and the samples before the first available one take its
  // value.
  const uint8_t* above = block - stride;
  if (la) {
    for (int y = 0; y < lc; ++y) left[y] = block[std::ptrdiff_t(y) * stride - 1];
    // The count is at least 1 here, so left[lc - 1] exists. With n = 8 and 8 samples, left[8..15]
    // repeat left[7].
    std::memset(left + lc, left[lc - 1], size_t(len - lc));
  } else {
    // Without left and corner, the early return above guarantees that the top row exists, so
    // above[0] can be read.
    std::memset(left, ca ? above[-1] : above[0], size_t(len));
  }
  // left[0] already holds the substitute when the left side is missing, so the left array must be
  // filled first.
  const uint8_t corner = ca ? above[-1] : left[0];
  if (ta) {
    std::memcpy(top, above, size_t(tc));
    std::memset(top + tc, top[tc - 1], size_t(len - tc));
  } else {
    std::memset(top, corner, size_t(len));
  }
  top[-1] = corner;
  left[-1] = corner;
}

namespace {

template <int Len>
void smooth_side_c(uint8_t* out, const uint8_t* side) {
  for (int k = 0; k < Len; ++k) out[k] = uint8_t((side[k - 1] + 2 * side[k] + side[k + 1] + 2) >> 2);
}

}  // namespace

IntraReferenceKernels make_intra_reference_kernels(CpuLevel level) {
  IntraReferenceKernels t{.smooth_side = {smooth_side_c<16>, smooth_side_c<32>, smooth_side_c<64>}};
  if (level >= CpuLevel::Sse2) upgrade_intra_reference_kernels_sse2(&t);
  return t;
}

void intra_ref_smooth(IntraRefArrays* r, int n) {
  const uint8_t* top = intra_unfiltered_top(r);
  const uint8_t* left = intra_unfiltered_left(r);
  uint8_t* ftop = intra_filtered_top(r);
  uint8_t* fleft = intra_filtered_left(r);
  const uint8_t c = uint8_t((top[0] + 2 * top[-1] + left[0] + 2) >> 2);
  const int size = n == 8 ? 0 : n == 16 ? 1 : n == 32 ? 2 : -1;
  // Other sizes, 4 included, leave the filtered arrays untouched.
  if (size < 0) return;
  const IntraSmoothSideFn smooth = intra_reference_kernels().smooth_side[size];
  smooth(ftop, top);
  smooth(fleft, left);
  ftop[-1] = fleft[-1] = c;
  // The kernel computed this last sample from side[2n], which is no reference sample, so the
  // unfiltered value replaces it after the call.
  ftop[2 * n - 1] = top[2 * n - 1];
  fleft[2 * n - 1] = left[2 * n - 1];
}

void intra_ref_strong_smooth(IntraRefArrays* r, int n) {
  const uint8_t* top = intra_unfiltered_top(r);
  const uint8_t* left = intra_unfiltered_left(r);
  uint8_t* ftop = intra_filtered_top(r);
  uint8_t* fleft = intra_filtered_left(r);
  const int len = 2 * n;
  int shift = 1;
  while ((1 << shift) < len) ++shift;  // log2(n) + 1
  const int corner = top[-1];
  ftop[-1] = fleft[-1] = uint8_t(corner);
  const uint8_t* sides[2] = {top, left};
  uint8_t* outs[2] = {ftop, fleft};
  for (int s = 0; s < 2; ++s) {
    const int last = sides[s][len - 1];
    int sum = (len - 1) * corner + last + n;
    // Each step moves one unit of weight from corner to last. For n = 32, corner 100 and last 164,
    // sum starts at 6496 and grows by 64, giving 101, 102 and so on up to 163.
    for (int i = 0; i < len - 1; ++i, sum += last - corner) outs[s][i] = uint8_t(sum >> shift);
    outs[s][len - 1] = uint8_t(last);
  }
}

bool intra_ref_strong_applies(const IntraRefArrays* r, int n) {
  if (!r->strong_smoothing || n != 32) return false;
  const uint8_t* top = intra_unfiltered_top(r);
  const uint8_t* left = intra_unfiltered_left(r);
  // Indices -1, 31 and 63 are evenly spaced, so a straight ramp gives 0: 100, 132, 164 passes,
  // while a middle of 128 gives 8 and fails.
  return std::abs(top[-1] + top[63] - 2 * top[31]) < 8 && std::abs(left[-1] + left[63] - 2 * left[31]) < 8;
}

int intra_ref_filter_luma(IntraRefArrays* r, int n) {
  if (intra_ref_strong_applies(r, n)) {
    intra_ref_strong_smooth(r, n);
    return 1;
  }
  intra_ref_smooth(r, n);
  return 0;
}

}  // namespace zbhevc
