/*
 * Predicts square blocks from the row of samples above and the column to the left. The dispatchers
 * turn the block size into a table index and the mode into a main array and an angle, then mostly
 * call through the shared kernel table, whose portable entries are defined here and replaced
 * according to CPU level. Horizontal modes run the vertical computation along the left array and
 * transpose the result, except in the batch paths, which mostly leave it transposed. For negative
 * angles, side samples must be projected in front of the main array before the kernel runs, so
 * that space is scratch memory.
 */
#include "kernels/intra_prediction.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "kernels/distortion.h"

namespace zbhevc {

namespace {

// Angle and inverse-angle magnitudes by d = ||mode - 18| - 8|.
constexpr int kAngle[9] = {0, 2, 5, 9, 13, 17, 21, 26, 32};
// Each nonzero entry is 8192 / kAngle[d] rounded, a step along the side array in 1/256 sample:
// 8192 / 26 gives 315.
constexpr int kInvAngle[9] = {0, 4096, 1638, 910, 630, 482, 390, 315, 256};

// Modes 10 and 26 give 0, and modes 2, 18 and 34 give 8, the last table index. Mode 21 gives |3 -
// 8| = 5, angle magnitude 17. Modes outside 2..34 would index past the tables.
inline int angle_distance(int mode) { return std::abs(std::abs(mode - 18) - 8); }

inline uint8_t clip_u8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Writes the projected side samples in front of the main array for a
// negative angle: main[i] for i = -2 .. (n * angle) >> 5.
void project_side(uint8_t* main, const uint8_t* side, int n, int angle, int inv) {
  // The shift rounds down, so this is the lowest index the kernel reads, at its last row: n = 8
  // and angle = -26 give -208 >> 5 = -7. For n = 4 and angle = -2 it is -1, the corner, and the
  // loop writes nothing.
  const int last = (n * angle) >> 5;
  // 128 rounds the 1/256 position to nearest. With inv = 315, acc runs 443, 758, 1073, so
  // main[-2], main[-3] and main[-4] take side[0], side[1] and side[3].
  int acc = 128 + inv;
  for (int i = -2; i >= last; --i, acc += inv) main[i] = side[(acc >> 8) - 1];
}

// Angular prediction of an n x n block from the main array (vertical form),
// written transposed for the horizontal form.
template <int N, bool Transposed>
void angular_c(uint8_t* dst, const uint8_t* main, int ds, int angle) {
  for (int k = 0; k < N; ++k) {
    const int pos = (k + 1) * angle;
    // Shift and mask split the position consistently for negative values too: pos = -26 gives i =
    // -1 and f = 6, that is -32 + 6.
    const int i = pos >> 5, f = pos & 31;
    for (int x = 0; x < N; ++x) {
      // The second sample is read even when f is 0. At angle 32 the last row therefore touches
      // main[2N] with weight zero, so that byte must be readable.
      const uint8_t v = uint8_t(((32 - f) * main[i + x] + f * main[i + x + 1] + 16) >> 5);
      if constexpr (Transposed)
        dst[x * ds + k] = v;
      else
        dst[k * ds + x] = v;
    }
  }
}

template <int N>
void dc_pred(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  // Starting at N adds half the divisor 2N for rounding. For N = 4 with top all 10 and left all
  // 20, the sum is 124 and the shift 3, so dc is 15.
  int sum = N;
  for (int i = 0; i < N; ++i) sum += top[i] + left[i];
  int shift = 1;
  while ((1 << shift) < 2 * N) ++shift;
  const int dc = sum >> shift;
  for (int y = 0; y < N; ++y) std::memset(dst + y * ds, dc, N);
  // Runs after the fill because it overwrites the first row and column. With dc = 15 and top[1] =
  // 10, dst[1] becomes (10 + 45 + 2) >> 2 = 14. The corner blends both neighbours.
  if (boundary && N < 32) {
    dst[0] = uint8_t((left[0] + top[0] + 2 * dc + 2) >> 2);
    for (int x = 1; x < N; ++x) dst[x] = uint8_t((top[x] + 3 * dc + 2) >> 2);
    for (int y = 1; y < N; ++y) dst[y * ds] = uint8_t((left[y] + 3 * dc + 2) >> 2);
  }
}

template <int N>
void planar_c(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  // The four weights add up to 2N at every position, so the shift is log2(2N) and the added N
  // rounds. The samples top[N] and left[N], one past the block's edges, are read as well.
  constexpr int shift = N == 4 ? 3 : N == 8 ? 4 : N == 16 ? 5 : 6;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      dst[y * ds + x] =
          uint8_t(((N - 1 - x) * left[y] + (x + 1) * top[N] + (N - 1 - y) * top[x] + (y + 1) * left[N] + N) >> shift);
}

// The prefix names the main array, top or left, and the suffix the sign of the angle.
enum class Family { VerPos, VerNeg, HorNeg, HorPos };

template <int N, Family F>
void angular_wrapper(IntraRefArrays* r, uint8_t* dst, int ds, int mode) {
  // Only the angle's magnitude comes from mode; its sign and the main array come from F, so the
  // mode must belong to that family.
  const int d = angle_distance(mode);
  constexpr bool vertical = F == Family::VerPos || F == Family::VerNeg;
  constexpr bool negative = F == Family::VerNeg || F == Family::HorNeg;
  uint8_t* main = vertical ? r->cur_top : r->cur_left;
  const uint8_t* side = vertical ? r->cur_left : r->cur_top;
  const int angle = negative ? -kAngle[d] : kAngle[d];
  // Writes into the caller's current array in front of its corner, and must precede the kernel
  // call that reads those samples.
  if constexpr (negative) project_side(main, side, N, angle, kInvAngle[d]);
  const IntraKernels& k = intra_kernels();
  constexpr int size = intra_size_index(N);
  (vertical ? k.angular_ver[size] : k.angular_hor[size])(dst, main, ds, angle);
}

}  // namespace

int intra_pred_angle(int mode) {
  const int a = kAngle[angle_distance(mode)];
  return (mode >= 11 && mode <= 25) ? -a : a;
}

int intra_inv_angle(int mode) { return (mode >= 11 && mode <= 25) ? kInvAngle[angle_distance(mode)] : 0; }

// ---------------------------------------------------------------------------
// DC and planar
// ---------------------------------------------------------------------------

void intra_pred_dc_4x4(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  dc_pred<4>(dst, ds, top, left, boundary);
}
void intra_pred_dc_8x8(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  dc_pred<8>(dst, ds, top, left, boundary);
}
void intra_pred_dc_16x16(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  dc_pred<16>(dst, ds, top, left, boundary);
}
void intra_pred_dc_32x32(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left) {
  dc_pred<32>(dst, ds, top, left, 0);
}

// Reads the unfiltered pair whatever the current pointers select. An unsupported n writes nothing.
void intra_pred_dc(const IntraRefArrays* r, uint8_t* dst, int ds, int n, int boundary) {
  const uint8_t* top = intra_unfiltered_top(r);
  const uint8_t* left = intra_unfiltered_left(r);
  switch (n) {
    case 4:
      intra_pred_dc_4x4(dst, ds, top, left, boundary);
      break;
    case 8:
      intra_pred_dc_8x8(dst, ds, top, left, boundary);
      break;
    case 16:
      intra_pred_dc_16x16(dst, ds, top, left, boundary);
      break;
    case 32:
      intra_pred_dc_32x32(dst, ds, top, left);
      break;
    default:
      break;
  }
}

void intra_pred_planar(const IntraRefArrays* r, uint8_t* dst, int ds, int n) {
  const int i = intra_size_index(n);
  if (i >= 0) intra_kernels().planar[i](dst, ds, r->cur_top, r->cur_left);
}

// ---------------------------------------------------------------------------
// Special modes
// ---------------------------------------------------------------------------

namespace {

// Fixed widths, so the row copies and fills compile to plain stores.
template <int N>
void vertical_c(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  for (int y = 0; y < N; ++y) std::memcpy(dst + y * ds, top, N);
  // Column 0 is overwritten after the copy. The shift rounds negative slopes down: top[0] = 100,
  // left[y] = 90 and corner 95 give 100 - 3 = 97. The sum can leave 0..255, hence the clip.
  if (boundary && N < 32)
    for (int y = 0; y < N; ++y) dst[y * ds] = clip_u8(top[0] + ((left[y] - left[-1]) >> 1));
}

// Mirror of vertical_c: the corner is read through top[-1] here and through left[-1] there, so
// both arrays must carry it.
template <int N>
void horizontal_c(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int boundary) {
  for (int y = 0; y < N; ++y) std::memset(dst + y * ds, left[y], N);
  if (boundary && N < 32)
    for (int x = 0; x < N; ++x) dst[x] = clip_u8(left[0] + ((top[x] - top[-1]) >> 1));
}

using SpecialFn = void (*)(uint8_t*, int, const uint8_t*, const uint8_t*, int);
// Indexed by intra_size_index, so the order must stay 4, 8, 16, 32.
constexpr SpecialFn kVertical[4] = {vertical_c<4>, vertical_c<8>, vertical_c<16>, vertical_c<32>};
constexpr SpecialFn kHorizontal[4] = {horizontal_c<4>, horizontal_c<8>, horizontal_c<16>, horizontal_c<32>};

}  // namespace

void intra_pred_vertical(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int n, int boundary) {
  const int i = intra_size_index(n);
  if (i >= 0) kVertical[i](dst, ds, top, left, boundary);
}

void intra_pred_horizontal(uint8_t* dst, int ds, const uint8_t* top, const uint8_t* left, int n, int boundary) {
  const int i = intra_size_index(n);
  if (i >= 0) kHorizontal[i](dst, ds, top, left, boundary);
}

// Once the left column lies reversed in front of the corner, each row is a window starting one
// sample earlier than the row above. For n = 4, row 3 starts at top[-4], which is left[2]; left[n
// - 1] is not used.
void intra_pred_diag_down_right(uint8_t* dst, int ds, uint8_t* top, const uint8_t* left, int n) {
  for (int k = 0; k <= n - 2; ++k) top[-2 - k] = left[k];
  for (int y = 0; y < n; ++y) std::memcpy(dst + y * ds, top - 1 - y, size_t(n));
}

// Row y starts at main[y + 1], so the last row reads up to main[2n - 1].
void intra_pred_diag_copy(uint8_t* dst, int ds, const uint8_t* main, int n) {
  for (int y = 0; y < n; ++y) std::memcpy(dst + y * ds, main + y + 1, size_t(n));
}

namespace {

// What a mode 2..34 reads and which kernel form it takes: intraPredAngle,
// the inverse angle of a negative one, whether top is the main array, and
// whether the vertical-form kernel writes it (mode 2's block along the left
// array is its own transpose, so it takes the cheaper vertical form too).
struct AngularMode {
  int8_t angle;
  int16_t inv;
  uint8_t main_top;
  uint8_t ver_kernel;
};
// Repeats the angle_distance arithmetic with conditionals, since std::abs is not constexpr before
// C++23. Entries 0 and 1 stay zero and have no angular meaning.
constexpr std::array<AngularMode, 35> make_angular_modes() {
  std::array<AngularMode, 35> t{};
  for (int m = 2; m <= 34; ++m) {
    const int a = m > 18 ? m - 18 : 18 - m;
    const int d = a > 8 ? a - 8 : 8 - a;
    const bool negative = m >= 11 && m <= 25;
    t[size_t(m)] = {int8_t(negative ? -kAngle[d] : kAngle[d]), int16_t(negative ? kInvAngle[d] : 0),
                    uint8_t(m >= 18 ? 1 : 0), uint8_t(m >= 18 || m == 2 ? 1 : 0)};
  }
  return t;
}
constexpr std::array<AngularMode, 35> kAngularModes = make_angular_modes();

}  // namespace

void intra_pred_angular(IntraRefArrays* r, uint8_t* dst, int ds, int n, int boundary, int mode) {
  const int size_index = intra_size_index(n);
  // This check guards the table lookups below; a rejected call leaves dst untouched.
  if (size_index < 0 || mode < 2 || mode > 34) return;
  // Modes 10 and 26 have angle 0, so they are plain copies and the only ones here that use
  // boundary.
  if (mode == 10) {
    kHorizontal[size_index](dst, ds, r->cur_top, r->cur_left, boundary);
    return;
  }
  if (mode == 26) {
    kVertical[size_index](dst, ds, r->cur_top, r->cur_left, boundary);
    return;
  }
  const AngularMode& am = kAngularModes[size_t(mode)];
  uint8_t* main = am.main_top ? r->cur_top : r->cur_left;
  // Must run before the kernel, which reads the projected samples at negative indices of main.
  if (am.angle < 0) project_side(main, am.main_top ? r->cur_left : r->cur_top, n, am.angle, am.inv);
  const IntraKernels& k = intra_kernels();
  (am.ver_kernel ? k.angular_ver : k.angular_hor)[size_index](dst, main, ds, am.angle);
}

// Index 0 of each pair is the unfiltered array and index 1 the filtered one. Planar takes the
// filtered pair and DC the unfiltered one; the batch kernel fills slots 2 to 34, so out needs room
// for 35 blocks.
void intra_pred_luma_8x8_batch(IntraRefArrays* r, uint8_t (*out)[64]) {
  const IntraKernels& k = intra_kernels();
  uint8_t* const top[2] = {intra_unfiltered_top(r), intra_filtered_top(r)};
  uint8_t* const left[2] = {intra_unfiltered_left(r), intra_filtered_left(r)};
  k.planar[1](out[0], 8, top[1], left[1]);
  dc_pred<8>(out[1], 8, top[0], left[0], 1);
  k.angular_8x8_batch(out, top, left);
}

// ---------------------------------------------------------------------------
// Per-mode wrappers
// ---------------------------------------------------------------------------

#define ZB_WRAPPERS(N)                                                                    \
  void intra_pred_angular_##N##_ver_pos(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::VerPos>(r, dst, ds, m);                                    \
  }                                                                                       \
  void intra_pred_angular_##N##_ver_neg(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::VerNeg>(r, dst, ds, m);                                    \
  }                                                                                       \
  void intra_pred_angular_##N##_hor_neg(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::HorNeg>(r, dst, ds, m);                                    \
  }                                                                                       \
  void intra_pred_angular_##N##_hor_pos(IntraRefArrays* r, uint8_t* dst, int ds, int m) { \
    angular_wrapper<N, Family::HorPos>(r, dst, ds, m);                                    \
  }
ZB_WRAPPERS(4)
ZB_WRAPPERS(8)
ZB_WRAPPERS(16)
ZB_WRAPPERS(32)
#undef ZB_WRAPPERS

// ---------------------------------------------------------------------------
// All angular modes of a 4x4 block
// ---------------------------------------------------------------------------

namespace {

void all_angular_4x4_c(uint8_t (*out)[16], const uint8_t* top, const uint8_t* left) {
  for (int mode = 2; mode <= 34; ++mode) {
    const bool vertical = mode >= 18;
    const uint8_t* main = vertical ? top : left;
    const uint8_t* side = vertical ? left : top;
    // Local copy of the main array from the corner, with room in front for
    // the projected samples, so the caller's arrays stay untouched.
    uint8_t ref[16] = {};
    // The corner goes to ref[4]. The deepest projection, at angle -32, reaches m[-4], which is
    // ref[1].
    uint8_t* m = ref + 5;
    // Copies the corner and samples 0 to 7. At angle 32 the kernel also reads m[8], which is
    // ref[13], a zero that carries weight 0.
    std::memcpy(m - 1, main - 1, 9);
    const int angle = intra_pred_angle(mode);
    if (angle < 0) project_side(m, side, 4, angle, intra_inv_angle(mode));
    uint8_t* blk = out[mode - 2];
    angular_c<4, false>(blk, m, 4, angle);
    if (mode == 26 || mode == 10)  // mode 10's block is transposed, so both filter column 0
      for (int y = 0; y < 4; ++y) blk[4 * y] = clip_u8(main[0] + ((side[y] - side[-1]) >> 1));
  }
}

void angular_8x8_batch_c(uint8_t (*out)[64], uint8_t* const top[2], uint8_t* const left[2]) {
  for (int slot = 2; slot < 35; ++slot) {
    const int m = kIntraBatch8x8Modes[slot];
    const int f = intra_luma_reads_filtered(8, m) ? 1 : 0;
    // Mode 10 goes through the horizontal copy, so unlike the other horizontal modes, 2 aside, its
    // block is stored in true orientation.
    if (m == 10) {
      horizontal_c<8>(out[slot], 8, top[f], left[f], 1);
    } else if (m == 26) {
      vertical_c<8>(out[slot], 8, top[f], left[f], 1);
    } else {
      // Along the left array the vertical form is the horizontal modes'
      // transpose, and mode 2's block itself (it is symmetric).
      uint8_t* main = m >= 18 ? top[f] : left[f];
      const uint8_t* side = m >= 18 ? left[f] : top[f];
      const int angle = intra_pred_angle(m);
      // Each negative mode projects again over the previous mode's samples. That is harmless
      // because its kernel reads no lower than the last index just written, and the side samples
      // are read from index 0 up.
      if (angle < 0) project_side(main, side, 8, angle, intra_inv_angle(m));
      angular_c<8, false>(out[slot], main, 8, angle);
    }
  }
}

// The portable SATD itself, so every level of these entries is held to it.
template <int N>
void satd_batch_c(uint32_t* costs, const uint8_t (*blocks)[N * N], int32_t count, const uint8_t* ref,
                  int32_t ref_stride) {
  // Built once per N on the first call, then only the function pointer is reused. The blocks are
  // packed, so their stride is N.
  static const FixedWidthDistortionFn satd = make_distortion_kernels(CpuLevel::Scalar).satd[distortion_width_index(N)];
  for (int32_t i = 0; i < count; ++i) costs[i] = satd(blocks[i], ref, N, ref_stride, N);
}

}  // namespace

IntraKernels make_intra_kernels(CpuLevel level) {
  IntraKernels t{
      .angular_ver = {angular_c<4, false>, angular_c<8, false>, angular_c<16, false>, angular_c<32, false>},
      .angular_hor = {angular_c<4, true>, angular_c<8, true>, angular_c<16, true>, angular_c<32, true>},
      .planar = {planar_c<4>, planar_c<8>, planar_c<16>, planar_c<32>},
      .all_angular_4x4 = all_angular_4x4_c,
      .satd_4x4_batch = satd_batch_c<4>,
      .satd_8x8_batch = satd_batch_c<8>,
      .angular_8x8_batch = angular_8x8_batch_c,
  };
  // Order matters: the AVX2 step runs last, so its entries win, while those it does not set, such
  // as the 4x4 and 8x8 planar ones, keep their earlier value. The comparisons rely on CpuLevel
  // being ordered by capability.
  if (level >= CpuLevel::Ssse3) upgrade_intra_kernels_ssse3(&t);
  if (level >= CpuLevel::Avx2) upgrade_intra_kernels_avx2(&t);
  return t;
}

}  // namespace zbhevc
