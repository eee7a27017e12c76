// Every kernel-table entry at every level this machine runs, per shape:
// "<table>.<entry>/<shape>/<level>", the levels of one entry and shape side
// by side. Items are samples (coefficients for the coefficient kernels).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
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

using namespace zbhevc;

namespace {

// Registers benchmarks at run time instead of through macros, because the set of levels depends on
// the machine. Each add_ function walks the shapes of one kernel table and hands add() a factory;
// add() calls it once per usable level to fetch the kernel pointer and get back the body of one
// iteration. The bodies share one static Data object, where sources keep their random values while
// destinations and the coef scratch block are overwritten. The initialiser of the last constant
// starts it all before main.
constexpr int kStride = 128;
// A 64-row block that starts at row 8 ends at row 72, which leaves 8 rows below it for filter
// taps.
constexpr int kRows = 80;

// Random samples, intermediates and coefficients shared by every benchmark;
// only read by the kernels, except the destinations.
struct Data {
  alignas(16) uint8_t a[kStride * kRows], b[kStride * kRows], dst[kStride * kRows];
  alignas(16) int16_t s16[kStride * kRows], t16[kStride * kRows], out16[kStride * kRows];
  // Each holds one 32x32 block, the largest transform. coef is scratch: the forward transforms
  // write it, and the quantisers need it reloaded before each call.
  alignas(16) int16_t stage1[1024], levels[1024], coef[1024];
  // First-stage values of small residuals, as most blocks' are: folds of up
  // to 16 of them stay within 16 bits.
  alignas(16) int16_t small_stage1[1024];
  // Per block size n = 4 << i at offset 1024 * i: nonzero only in the
  // top-left 8x8 corner, as most dequantised blocks are.
  alignas(16) int16_t corner[4 * 1024] = {};
  alignas(16) uint8_t top[kIntraRefArrayBytes], left[kIntraRefArrayBytes];
  // Serves both as the target of the 32-bit fill, up to 32x32 entries, and as the cost output of
  // the SATD batches, which have 35 predictions to score.
  alignas(16) uint32_t map32[32 * 32];
  // The 8x8 batch writes its projected samples in front of these.
  IntraRefArrays arrays;
  // The arrays are filled from one generator in a fixed order, so the contents repeat from run to
  // run. A new fill placed in the middle changes the data of those after it, and with it any
  // timing that depends on values.
  Data() {
    std::mt19937 rng(1);
    for (auto& v : a) v = uint8_t(rng());
    for (auto& v : b) v = uint8_t(rng());
    for (auto& v : s16) v = int16_t(int(rng() % 30000) - 15000);
    for (auto& v : t16) v = int16_t(int(rng() % 30000) - 15000);
    // Values from -10000 to 10000: a sum of 16 of them can reach 160000, far past 16 bits, which
    // makes this the wide-range counterpart of small_stage1.
    for (auto& v : stage1) v = int16_t(int(rng() % 20001) - 10000);
    // Small levels from -20 to 20, the input of the dequantisers.
    for (auto& v : levels) v = int16_t(int(rng() % 41) - 20);
    // Values from -1000 to 1000, so that a sum of 16 reaches at most 16000 and fits in 16 bits.
    for (auto& v : small_stage1) v = int16_t(int(rng() % 2001) - 1000);
    // Rows are packed at the block's own size, not at a common stride. For i = 2 the block is 16
    // wide, so sample (7, 7) lands at 2048 + 7 * 16 + 7 = 2167. For 4x4 and 8x8 the corner is the
    // whole block.
    for (int i = 0; i < 4; ++i)
      for (int y = 0; y < 8 && y < (4 << i); ++y)
        for (int x = 0; x < 8 && x < (4 << i); ++x)
          corner[1024 * i + y * (4 << i) + x] = int16_t(int(rng() % 2001) - 1000);
    for (auto& v : top) v = uint8_t(rng());
    for (auto& v : left) v = uint8_t(rng());
    for (uint8_t* p : {arrays.unfiltered_top, arrays.unfiltered_left, arrays.filtered_top, arrays.filtered_left})
      for (int i = 0; i < kIntraRefArrayBytes; ++i) p[i] = uint8_t(rng());
  }
  // Sample (8, 8): room for the filter taps above and to the left.
  const uint8_t* src8() const { return a + 8 * kStride + 8; }
  // Same offset as src8(), so the vertical filters find 8 rows above the block.
  const int16_t* src16() const { return s16 + 8 * kStride + 8; }
  const uint8_t* ref_top() const { return top + kIntraRefFront; }
  const uint8_t* ref_left() const { return left + kIntraRefFront; }
};
// Built on first call, so it is ready although the registration runs during static initialisation.
// The bodies refer to this object long after the add_ functions have returned; that works because
// it is static, while locals such as fn, n and h have to be captured by copy.
Data& data() {
  static Data d;
  return d;
}

// Keeps the levels that pass two limits: what this processor supports and the highest level the
// kernels are built for. Calling a kernel above the first limit would stop on an illegal
// instruction.
std::vector<CpuLevel> levels() {
  std::vector<CpuLevel> l;
  for (CpuLevel level : kCpuLevels)
    if (level <= cpu_supported_level() && level <= kHighestKernelLevel) l.push_back(level);
  return l;
}

std::string shape(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Registers `name/shape/level` for every level; make(level) returns the body
// of one iteration.
void add(const std::string& name, const std::string& shape_name, int64_t items,
         const std::function<std::function<void()>(CpuLevel)>& make) {
  for (CpuLevel level : levels()) {
    // The kernel is looked up here, once and outside the timed loop.
    std::function<void()> body = make(level);
    // The lambda copies body and items because it runs after add() has returned.
    benchmark::RegisterBenchmark((name + "/" + shape_name + "/" + cpu_level_name(level)).c_str(),
                                 [body, items](benchmark::State& st) {
                                   for (auto _ : st) {
                                     // Goes through a std::function, so each figure includes one
                                     // indirect call. It is the same for every level, but weighs
                                     // most on the smallest blocks.
                                     body();
                                     benchmark::ClobberMemory();
                                   }
                                   // items is the work of one body call, so a body that handles
                                   // several blocks must pass their sum.
                                   st.SetItemsProcessed(st.iterations() * items);
                                 });
  }
}

void add_distortion() {
  Data& d = data();
  for (int i = 0; i < kDistortionWidthCount; ++i) {
    const int w = kDistortionWidths[i];
    // Widths 12, 24 and 48 get the heights 16, 32 and 64; the other widths are measured as
    // squares.
    const int h = w == 12 ? 16 : w == 24 ? 32 : w == 48 ? 64 : w;
    // Takes a pointer to one of the table's arrays, so SAD, SATD and SSE share this code. Index i
    // picks the same width in kDistortionWidths and in the array.
    auto make = [&d, i, h](FixedWidthDistortionFn(DistortionKernels::*table)[kDistortionWidthCount]) {
      return [&d, i, h, table](CpuLevel level) -> std::function<void()> {
        // Only the function pointer is kept, so nothing depends on how long the table object
        // lives.
        const FixedWidthDistortionFn fn = (make_distortion_kernels(level).*table)[i];
        return [&d, fn, h] { benchmark::DoNotOptimize(fn(d.a, d.b, kStride, kStride, uint8_t(h))); };
      };
    };
    add("distortion.sad", shape(w, h), w * h, make(&DistortionKernels::sad));
    add("distortion.satd", shape(w, h), w * h, make(&DistortionKernels::satd));
    add("distortion.sse", shape(w, h), w * h, make(&DistortionKernels::sse));
  }
  // The variance kernels have one fixed size and read a single block, so they stand outside the
  // width loop.
  add("distortion.variance_8x8", shape(8, 8), 64, [&d](CpuLevel level) -> std::function<void()> {
    const VarianceFn fn = make_distortion_kernels(level).variance_8x8;
    return [&d, fn] { benchmark::DoNotOptimize(fn(d.a, kStride)); };
  });
  add("distortion.variance_16x16", shape(16, 16), 256, [&d](CpuLevel level) -> std::function<void()> {
    const VarianceFn fn = make_distortion_kernels(level).variance_16x16;
    return [&d, fn] { benchmark::DoNotOptimize(fn(d.a, kStride)); };
  });
}

// The motion search's patterns: the hexagon's first ring (6 points) and the
// square (8), each point a sample apart.
void add_sad_batch() {
  Data& d = data();
  for (int i = 0; i < kDistortionWidthCount; ++i) {
    const int w = kDistortionWidths[i];
    const int h = w == 12 ? 16 : w == 24 ? 32 : w == 48 ? 64 : w;
    // The count becomes part of the shape name: 16x16 with 6 points is listed as "16x16x6".
    for (int count : {6, 8}) {
      // Items count the samples of all candidates, so the rate compares directly with that of the
      // single-block SAD.
      add("sad_batch.sad", shape(w, h) + "x" + std::to_string(count), w * h * count,
          [&d, i, h, count](CpuLevel level) -> std::function<void()> {
            const SadBatchFn fn = make_sad_batch_kernels(level).sad[i];
            return [&d, fn, h, count] {
              const uint8_t* refs[8];
              // Spreads the points over a 3-row grid that starts at row 2, column 2. Point 7 lies
              // 7 % 3 = 1 row down and 7 / 3 = 2 columns right, at offset 2 * 128 + 2 + 128 + 2 =
              // 388. The lowest start is row 4, so a 64-row block ends at row 68 of 80.
              for (int r = 0; r < count; ++r) refs[r] = d.b + 2 * kStride + 2 + (r % 3) * kStride + r / 3;
              uint32_t sads[8];
              fn(d.a, kStride, refs, kStride, count, uint8_t(h), sads);
              benchmark::DoNotOptimize(sads);
            };
          });
    }
  }
}

void add_block_copy() {
  Data& d = data();
  for (int i = 0; i < kCopyWidthCount; ++i) {
    // Widths below 8 are measured with 8 rows, since a square of 2x2 or so would time little more
    // than the call.
    const int w = kCopyWidths[i], h = w < 8 ? 8 : w;
    add("block_copy.copy", shape(w, h), w * h, [&d, i, h](CpuLevel level) -> std::function<void()> {
      const BlockCopyFn fn = make_block_copy_kernels(level).copy[i];
      // The source is one byte off its 16-byte alignment while the destination is aligned, so the
      // loads are measured unaligned.
      return [&d, fn, h] { fn(d.dst, d.a + 1, kStride, kStride, h); };
    });
  }
  // The fills write at stride 32, so 32 is the largest width that map32 and the row spacing allow.
  for (uint32_t w : {2u, 4u, 8u, 16u, 32u}) {
    add("block_copy.fill_u8", shape(int(w), int(w)), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const FillU8Fn fn = make_block_copy_kernels(level).fill_u8;
      return [&d, fn, w] { fn(d.dst, 1, 32, w, w); };
    });
    add("block_copy.fill_u32", shape(int(w), int(w)), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const FillU32Fn fn = make_block_copy_kernels(level).fill_u32;
      return [&d, fn, w] { fn(d.map32, 1, 32, w, w); };
    });
  }
  add("block_copy.transpose_4x4_inplace", shape(4, 4), 16, [&d](CpuLevel level) -> std::function<void()> {
    const Transpose4x4Fn fn = make_block_copy_kernels(level).transpose_4x4_inplace;
    // Works in place and needs no reload: a second transpose undoes the first, and the content
    // does not matter to the timing.
    return [&d, fn] { fn(d.dst); };
  });
}

void add_forward_transform() {
  Data& d = data();
  // The forward transforms take two sample blocks, a and b, and write coefficients, so their input
  // stays unchanged between iterations.
  add("forward.fdst_4x4", shape(4, 4), 16, [&d](CpuLevel level) -> std::function<void()> {
    const ForwardTransformFn fn = make_forward_transform_kernels(level).fdst_4x4;
    return [&d, fn] { fn(d.a, d.b, d.coef, kStride, kStride); };
  });
  add("forward.fdct_4x4", shape(4, 4), 16, [&d](CpuLevel level) -> std::function<void()> {
    const ForwardTransformFn fn = make_forward_transform_kernels(level).fdct_4x4;
    return [&d, fn] { fn(d.a, d.b, d.coef, kStride, kStride); };
  });
  // Sizes 8, 16 and 32 are split into two stages that are timed apart. Stage 2 reads prepared data
  // instead of the output of stage 1, so its input range is under control.
  for (int i = 0; i < 3; ++i) {
    const int n = 8 << i;
    add("forward.fdct_stage1", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
      const ForwardTransformFn fn = make_forward_transform_kernels(level).fdct_stage1[i];
      return [&d, fn] { fn(d.a, d.b, d.coef, kStride, kStride); };
    });
    add("forward.fdct_stage2", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
      const ForwardStage2Fn fn = make_forward_transform_kernels(level).fdct_stage2[i];
      return [&d, fn] { fn(d.stage1, d.coef); };
    });
    // Same kernel as above on the small values. A gap between the two figures shows how much the
    // kernel gains when its input stays in a narrow range.
    add("forward.fdct_stage2_small", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
      const ForwardStage2Fn fn = make_forward_transform_kernels(level).fdct_stage2[i];
      return [&d, fn] { fn(d.small_stage1, d.coef); };
    });
    // The butterfly array has no 8x8 entry: index 0 is 16x16 and index 1 is 32x32, hence i - 1.
    if (i > 0) {
      add("forward.fdct_stage2_butterfly", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
        const ForwardStage2Fn fn = make_forward_transform_kernels(level).fdct_stage2_butterfly[i - 1];
        return [&d, fn] { fn(d.stage1, d.coef); };
      });
      add("forward.fdct_stage2_butterfly_small", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
        const ForwardStage2Fn fn = make_forward_transform_kernels(level).fdct_stage2_butterfly[i - 1];
        return [&d, fn] { fn(d.small_stage1, d.coef); };
      });
    }
  }
  for (int i = 0; i < 4; ++i) {
    const int n = 4 << i;
    // The matrix is looked up by log2 of the block size: i = 0 gives 2 for 4x4, and i = 3 gives 5
    // for 32x32. The lookup happens at registration, and the body keeps just the pointer.
    const int16_t* qm = quant_matrix_for(&select_quant_tables(0)->quant_matrices, i + 2, true, 3);
    add("forward.quant", shape(n, n), n * n, [&d, i, n, qm](CpuLevel level) -> std::function<void()> {
      const QuantFn fn = make_forward_transform_kernels(level).quant[i];
      return [&d, fn, n, qm] {
        // coef is shared with the forward transform benchmarks and is not constant for the
        // quantiser, so it is loaded afresh each time. The copy is inside the measured time: 2048
        // bytes for 32x32.
        std::memcpy(d.coef, d.stage1, sizeof(int16_t) * size_t(n) * n);
        benchmark::DoNotOptimize(fn(d.coef, d.out16, qm, n, 22, 171 << 13));
      };
    });
  }
}

void add_inverse_transform() {
  Data& d = data();
  for (int i = 0; i < 4; ++i) {
    const int n = 4 << i;
    const int16_t* w = quant_matrix_for(&select_quant_tables(0)->dequant_matrices, i + 2, true, 3);
    // The left-shift and right-shift forms are separate table entries, each timed with one fixed
    // shift count.
    add("inverse.dequant_shl", shape(n, n), n * n, [&d, i, n, w](CpuLevel level) -> std::function<void()> {
      const DequantFn fn = make_inverse_transform_kernels(level).dequant_shl[i];
      return [&d, fn, n, w] {
        // The dequantiser overwrites its input. Without the reload the next iteration would scale
        // values that are already scaled, and they would soon saturate.
        std::memcpy(d.coef, d.levels, sizeof(int16_t) * size_t(n) * n);
        fn(d.coef, w, 1);
      };
    });
    add("inverse.dequant_shr", shape(n, n), n * n, [&d, i, n, w](CpuLevel level) -> std::function<void()> {
      const DequantFn fn = make_inverse_transform_kernels(level).dequant_shr[i];
      return [&d, fn, n, w] {
        std::memcpy(d.coef, d.levels, sizeof(int16_t) * size_t(n) * n);
        fn(d.coef, w, 2);
      };
    });
    // Adds the residual to the prediction in a and writes to dst, so neither the coefficients nor
    // the prediction need a reload.
    add("inverse.idct_add", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
      const InverseTransformFn fn = make_inverse_transform_kernels(level).idct_add[i];
      return [&d, fn] { fn(d.stage1, d.a, d.dst, kStride, kStride); };
    });
    // For 4x4 and 8x8 the corner fills the whole block and there would be no zero area to skip.
    // From 16x16 on, the gap to the dense case above shows what the kernel saves on zero
    // coefficients.
    if (n >= 16)
      add("inverse.idct_add_8x8_corner", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
        const InverseTransformFn fn = make_inverse_transform_kernels(level).idct_add[i];
        // The offset has to match the layout filled in the Data constructor, 1024 values per size.
        return [&d, fn, i] { fn(d.corner + 1024 * i, d.a, d.dst, kStride, kStride); };
      });
  }
  add("inverse.idst_4x4_add", shape(4, 4), 16, [&d](CpuLevel level) -> std::function<void()> {
    const InverseTransformFn fn = make_inverse_transform_kernels(level).idst_4x4_add;
    return [&d, fn] { fn(d.stage1, d.a, d.dst, kStride, kStride); };
  });
}

void add_intra() {
  Data& d = data();
  for (int i = 0; i < 4; ++i) {
    const int n = 4 << i;
    // A positive, a small and a steep angle per iteration.
    for (int hor = 0; hor < 2; ++hor)
      add(hor ? "intra.angular_hor" : "intra.angular_ver", shape(n, n), 3 * n * n,
          [&d, i, hor](CpuLevel level) -> std::function<void()> {
            const IntraKernels k = make_intra_kernels(level);
            // Both directions read the top references, so the pair differs in the kernel and not
            // in the input.
            const IntraAngularFn fn = hor ? k.angular_hor[i] : k.angular_ver[i];
            return [&d, fn] {
              // Three predictions per call, matched by the factor 3 in the item count.
              for (int angle : {2, 13, 26}) fn(d.dst, d.ref_top(), kStride, angle);
            };
          });
    add("intra.planar", shape(n, n), n * n, [&d, i](CpuLevel level) -> std::function<void()> {
      const IntraPlanarFn fn = make_intra_kernels(level).planar[i];
      return [&d, fn] { fn(d.dst, kStride, d.ref_top(), d.ref_left()); };
    });
  }
  add("intra.all_angular_4x4", shape(4, 4), 33 * 16, [&d](CpuLevel level) -> std::function<void()> {
    const IntraAllAngular4x4Fn fn = make_intra_kernels(level).all_angular_4x4;
    // Views dst as 33 packed 4x4 blocks, 528 bytes in all, one per angular mode.
    return [&d, fn] { fn(reinterpret_cast<uint8_t(*)[16]>(d.dst), d.ref_top(), d.ref_left()); };
  });
  add("intra.angular_8x8_batch", "33x8x8", 33 * 64, [&d](CpuLevel level) -> std::function<void()> {
    const IntraAngular8x8BatchFn fn = make_intra_kernels(level).angular_8x8_batch;
    return [&d, fn] {
      // Index 0 holds the unfiltered and index 1 the filtered references, for top and left alike.
      // The pointers are not constant because the kernel writes in front of them, so it gets its
      // own arrays and leaves top and left of Data alone.
      uint8_t* const top[2] = {intra_unfiltered_top(&d.arrays), intra_filtered_top(&d.arrays)};
      uint8_t* const left[2] = {intra_unfiltered_left(&d.arrays), intra_filtered_left(&d.arrays)};
      fn(reinterpret_cast<uint8_t(*)[64]>(d.dst), top, left);
    };
  });
  // The 35 predictions of a 4x4 block's cheap pass against its source.
  add("intra.satd_4x4_batch", "35x4x4", 35 * 16, [&d](CpuLevel level) -> std::function<void()> {
    // Reads 35 * 16 = 560 bytes of a as packed predictions and compares them with one source block
    // in b, storing the costs in map32.
    const IntraSatd4x4BatchFn fn = make_intra_kernels(level).satd_4x4_batch;
    return [&d, fn] { fn(d.map32, reinterpret_cast<const uint8_t(*)[16]>(d.a), 35, d.b, kStride); };
  });
  add("intra.satd_8x8_batch", "35x8x8", 35 * 64, [&d](CpuLevel level) -> std::function<void()> {
    // The same with 35 * 64 = 2240 bytes of predictions, still well inside the 10240 bytes of a.
    const IntraSatd8x8BatchFn fn = make_intra_kernels(level).satd_8x8_batch;
    return [&d, fn] { fn(d.map32, reinterpret_cast<const uint8_t(*)[64]>(d.a), 35, d.b, kStride); };
  });
  // Side lengths 16, 32 and 64, twice the block sizes 8, 16 and 32, as a reference side spans two
  // block lengths.
  for (int i = 0; i < 3; ++i) {
    const int len = 16 << i;
    add("intra_reference.smooth_side", std::to_string(len), len, [&d, i](CpuLevel level) -> std::function<void()> {
      const IntraSmoothSideFn fn = make_intra_reference_kernels(level).smooth_side[i];
      return [&d, fn] { fn(d.dst, d.ref_top()); };
    });
  }
}

void add_interpolation() {
  Data& d = data();
  using K = InterpolationKernels;
  for (int w : {4, 8, 16, 32, 64}) {
    // With 4:2:0 sampling a 64-wide luma block has 32-wide chroma, so the chroma kernels stop
    // there.
    const bool chroma = w <= 32;
    // Builds the factory for the three kernels with the same signature. entry is a pointer to a
    // table member, resolved per level, and frac is the fractional position passed on to the
    // kernel.
    auto u8_to_s16 = [&d, w](InterpU8ToS16Fn K::*entry, int frac) {
      return [&d, w, entry, frac](CpuLevel level) -> std::function<void()> {
        const InterpU8ToS16Fn fn = make_interpolation_kernels(level).*entry;
        return [&d, fn, w, frac] { fn(d.out16, d.src8(), 64, kStride, w, w, frac); };
      };
    };
    add("interpolation.luma_fullpel_to_s16", shape(w, w), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const FullpelToS16Fn fn = make_interpolation_kernels(level).luma_fullpel_to_s16;
      return [&d, fn, w] { fn(d.out16, d.src8(), 64, kStride, w, w); };
    });
    // Luma positions are quarter samples and chroma positions eighths, so 1 here and 3 below are
    // both true fractions that need filtering.
    add("interpolation.luma_hor_u8_to_s16", shape(w, w), w * w, u8_to_s16(&K::luma_hor_u8_to_s16, 1));
    if (chroma) {
      add("interpolation.chroma_hor_u8_to_s16", shape(w, w), w * w, u8_to_s16(&K::chroma_hor_u8_to_s16, 3));
      add("interpolation.chroma_ver_u8_to_s16", shape(w, w), w * w, u8_to_s16(&K::chroma_ver_u8_to_s16, 3));
    }
    add("interpolation.luma_ver_s16_to_s16", shape(w, w), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const InterpS16ToS16Fn fn = make_interpolation_kernels(level).luma_ver_s16_to_s16;
      // Starts at row 8, as the vertical filter also reads rows above the block.
      return [&d, fn, w] { fn(d.out16, d.src16(), 64, kStride, w, w, 1); };
    });
    add("interpolation.luma_ver_s16_to_u8", shape(w, w), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const InterpS16ToU8Fn fn = make_interpolation_kernels(level).luma_ver_s16_to_u8;
      return [&d, fn, w] { fn(d.dst, d.src16(), 64, kStride, w, w, 1); };
    });
    if (chroma)
      add("interpolation.chroma_ver_s16_to_s16", shape(w, w), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
        const InterpS16ToS16Fn fn = make_interpolation_kernels(level).chroma_ver_s16_to_s16;
        // Uses stride 32 for the output, where the luma kernels use 64; this is enough because w
        // is at most 32 here.
        return [&d, fn, w] { fn(d.out16, d.src16(), 32, kStride, w, w, 5); };
      });
    add("interpolation.round_s16_to_u8", shape(w, w), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const RoundS16ToU8Fn fn = make_interpolation_kernels(level).round_s16_to_u8;
      // Input is a packed block of stride 64 from the start of s16. No offset is needed, as
      // rounding reads no neighbouring samples.
      return [&d, fn, w] { fn(d.dst, d.s16, 64, 64, w, w); };
    });
    add("interpolation.average_s16_to_u8", shape(w, w), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const AverageS16ToU8Fn fn = make_interpolation_kernels(level).average_s16_to_u8;
      return [&d, fn, w] { fn(d.dst, d.s16, d.t16, 64, 64, 64, w, w); };
    });
    add("interpolation.average_u8_blocks", shape(w, w), w * w, [&d, w](CpuLevel level) -> std::function<void()> {
      const AverageU8Fn fn = make_interpolation_kernels(level).average_u8_blocks;
      // The offset of 7 makes the second source unaligned, while the first keeps its 16-byte
      // alignment.
      return [&d, fn, w] { fn(d.dst, d.a, d.b + 7, 64, kStride, w, w); };
    });
  }
}

// The lambda is called at once, so registration happens during static initialisation, before the
// benchmark runner looks at its list. The value itself carries no information. A new add_ function
// has to be called here to be listed, and the order of the calls is the order of registration.
const bool registered = [] {
  add_distortion();
  add_sad_batch();
  add_block_copy();
  add_forward_transform();
  add_inverse_transform();
  add_intra();
  add_interpolation();
  return true;
}();

}  // namespace
