// Block copies and fills with SSE2.
#include "kernels/block_copy.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// Narrow widths: two rows per step, then the odd last row.
template <int W>
void copy_narrow_sse2(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  int32_t y = 0;
  for (; y + 2 <= h; y += 2, d += 2 * ds, s += 2 * ss) {
    std::memcpy(d, s, W);
    std::memcpy(d + ds, s + ss, W);
  }
  if (y < h) std::memcpy(d, s, W);
}

void copy_8_sse2(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  for (int32_t y = 0; y < h; ++y, d += ds, s += ss) std::memcpy(d, s, 8);
}

// Aligned destination rows.
template <int Groups>
void copy_wide_sse2(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  for (int32_t y = 0; y < h; ++y, d += ds, s += ss)
    for (int g = 0; g < Groups; ++g) storea(d + 16 * g, loadu(s + 16 * g));
}

void copy_24_sse2(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  for (int32_t y = 0; y < h; ++y, d += ds, s += ss) {
    storeu(d, loadu(s));
    std::memcpy(d + 16, s + 16, 8);
  }
}

// Widths with an unrolled form write whole rows with unaligned 16-byte or
// smaller stores; all others use a row loop that aligns itself. The loop
// stays out of line so that the dispatch to the unrolled forms, the common
// case, needs no stack frame.
template <typename T>
[[gnu::noinline]] void fill_rows_general(T* map, T value, uint32_t stride, uint32_t w, uint32_t h) {
  const __m128i v = sizeof(T) == 1 ? _mm_set1_epi8(char(value)) : _mm_set1_epi32(int(value));
  constexpr uint32_t per_vec = 16 / sizeof(T);
  for (uint32_t y = 0; y < h; ++y, map += stride) {
    T* p = map;
    T* end = map + w;
    while (p < end && (reinterpret_cast<uintptr_t>(p) & 15)) *p++ = value;
    while (uint32_t(end - p) >= per_vec) {
      storea(p, v);
      p += per_vec;
    }
    while (p < end) *p++ = value;
  }
}

template <typename T, uint32_t W>
void fill_rows_fixed(T* map, T value, uint32_t stride, uint32_t, uint32_t h) {
  T row[W];
  for (uint32_t i = 0; i < W; ++i) row[i] = value;
  for (uint32_t y = 0; y < h; ++y, map += stride) std::memcpy(map, row, sizeof(row));
}

template <typename T>
using FillFn = void (*)(T*, T, uint32_t, uint32_t, uint32_t);

// Indexed by width - 1 for widths 1..16.
template <typename T>
struct FillTable {
  FillFn<T> fn[16] = {};
  constexpr FillTable() {
    for (auto& f : fn) f = fill_rows_general<T>;
    fn[0] = fill_rows_fixed<T, 1>;
    fn[1] = fill_rows_fixed<T, 2>;
    fn[2] = fill_rows_fixed<T, 3>;
    fn[3] = fill_rows_fixed<T, 4>;
    fn[5] = fill_rows_fixed<T, 6>;
    fn[7] = fill_rows_fixed<T, 8>;
    fn[11] = fill_rows_fixed<T, 12>;
    fn[15] = fill_rows_fixed<T, 16>;
  }
};
template <typename T>
constexpr FillTable<T> kFillTable{};

template <typename T>
void fill_sse2(T* map, T value, uint32_t stride, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return;
  if (w <= 16)
    kFillTable<T>.fn[w - 1](map, value, stride, w, h);
  else
    fill_rows_general<T>(map, value, stride, w, h);
}

}  // namespace

void upgrade_block_copy_kernels_sse2(BlockCopyKernels* t) {
  const BlockCopyFn copy[kCopyWidthCount] = {
      copy_narrow_sse2<2>, copy_narrow_sse2<4>, copy_narrow_sse2<6>, copy_8_sse2,       copy_narrow_sse2<12>,
      copy_wide_sse2<1>,   copy_24_sse2,        copy_wide_sse2<2>,   copy_wide_sse2<3>, copy_wide_sse2<4>};
  for (int i = 0; i < kCopyWidthCount; ++i) t->copy[i] = copy[i];
  t->fill_u8 = fill_sse2<uint8_t>;
  t->fill_u32 = fill_sse2<uint32_t>;
}

}  // namespace zbhevc
