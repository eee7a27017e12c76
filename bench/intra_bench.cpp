// Intra kernels: vector form against its scalar twin, per block size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "kernels/intra_prediction.h"
#include "kernels/intra_reference.h"

using namespace zbhevc;

namespace {

// Times intra prediction and reference smoothing on random reference samples, vector form against
// scalar twin. The references sit in 16-byte aligned arrays, and t() and l() return pointers
// kIntraRefFront bytes in, so kernels can also use negative indices. Benchmarks pick the
// fixed-size vector function from the block size before the loop, while the scalar form takes the
// size as an argument. Each template instance has its own static references, but the fixed seed
// gives them equal contents.
struct Refs {
  alignas(16) uint8_t top[kIntraRefArrayBytes];
  alignas(16) uint8_t left[kIntraRefArrayBytes];
  Refs() {
    std::mt19937 rng(2);
    for (auto& v : top) v = uint8_t(rng());
    for (auto& v : left) v = uint8_t(rng());
  }
  const uint8_t* t() const { return top + kIntraRefFront; }
  const uint8_t* l() const { return left + kIntraRefFront; }
};

using KernelFn = void (*)(uint8_t*, const uint8_t*, int, int);
// Sizes other than 4, 8 and 16 fall through to the 32x32 kernel, so only the four registered sizes
// may be passed.
KernelFn ver_kernel(int n) {
  return n == 4 ? intra_angular_kernel_4x4_ver
         : n == 8 ? intra_angular_kernel_8x8_ver
         : n == 16 ? intra_angular_kernel_16x16_ver
                   : intra_angular_kernel_32x32_ver;
}
KernelFn hor_kernel(int n) {
  return n == 4 ? intra_angular_kernel_4x4_hor
         : n == 8 ? intra_angular_kernel_8x8_hor
         : n == 16 ? intra_angular_kernel_16x16_hor
                   : intra_angular_kernel_32x32_hor;
}

// Transposed selects the horizontal kernels. Both directions read the same top array, so a
// difference in time comes from the kernel and not from the data.
template <bool Vector, bool Transposed>
void BM_Angular(benchmark::State& st) {
  const int n = int(st.range(0));
  static Refs r;
  alignas(16) uint8_t dst[32 * 32];
  KernelFn fn = Transposed ? hor_kernel(n) : ver_kernel(n);
  for (auto _ : st) {
    // One iteration predicts three blocks, one per angle, which is why the item count below
    // carries a factor of 3.
    for (int angle : {2, 13, 26})
      if constexpr (Vector)
        fn(dst, r.t(), 32, angle);
      else
        intra_angular_kernel_c(dst, r.t(), 32, angle, n, Transposed);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * 3 * n * n);
}

template <bool Vector>
void BM_Planar(benchmark::State& st) {
  const int n = int(st.range(0));
  static Refs r;
  // Predictions are written at stride 32 for each size, so the buffer fits the largest block
  // exactly.
  alignas(16) uint8_t dst[32 * 32];
  using PlanarFn = void (*)(uint8_t*, int, const uint8_t*, const uint8_t*);
  PlanarFn fn = n == 4 ? intra_pred_planar_4x4 : n == 8 ? intra_pred_planar_8x8
               : n == 16 ? intra_pred_planar_16x16 : intra_pred_planar_32x32;
  for (auto _ : st) {
    // The choice is made at compile time, so the loop carries no branch between the two forms.
    if constexpr (Vector)
      fn(dst, 32, r.t(), r.l());
    else
      intra_pred_planar_c(dst, 32, r.t(), r.l(), n);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * n * n);
}

template <bool Vector>
void BM_SmoothSide(benchmark::State& st) {
  const int len = int(st.range(0));
  static Refs r;
  alignas(16) uint8_t out[kIntraRefArrayBytes];
  // The number in the kernel's name is half the side length: 16 samples go to smooth_side_8, 32 to
  // smooth_side_16 and 64 to smooth_side_32.
  auto fn = len == 16 ? intra_ref_smooth_side_8 : len == 32 ? intra_ref_smooth_side_16 : intra_ref_smooth_side_32;
  for (auto _ : st) {
    if constexpr (Vector)
      fn(out, r.t());
    else
      intra_ref_smooth_side_c(out, r.t(), len);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * len);
}

template <bool Vector>
void BM_AllAngular4x4(benchmark::State& st) {
  static Refs r;
  // Room for the 33 angular modes of a 4x4 block, 16 samples each, packed without a stride.
  alignas(16) uint8_t out[33][16];
  for (auto _ : st) {
    (Vector ? intra_pred_all_angular_4x4 : intra_pred_all_angular_4x4_c)(out, r.t(), r.l());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * 33 * 16);
}

// The second template argument and the Ver or Hor in the name have to be changed together, as the
// name is plain text.
BENCHMARK_TEMPLATE(BM_Angular, true, false)->Name("BM_AngularVer/vector")->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_Angular, false, false)->Name("BM_AngularVer/scalar")->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_Angular, true, true)->Name("BM_AngularHor/vector")->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_Angular, false, true)->Name("BM_AngularHor/scalar")->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_Planar, true)->Name("BM_Planar/vector")->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_Planar, false)->Name("BM_Planar/scalar")->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_SmoothSide, true)->Name("BM_SmoothSide/vector")->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_TEMPLATE(BM_SmoothSide, false)->Name("BM_SmoothSide/scalar")->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_TEMPLATE(BM_AllAngular4x4, true)->Name("BM_AllAngular4x4/vector");
BENCHMARK_TEMPLATE(BM_AllAngular4x4, false)->Name("BM_AllAngular4x4/scalar");

}  // namespace
