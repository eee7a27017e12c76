#include "kernels/block_copy.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

namespace zbhevc {

namespace {

using RowCopier = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);

template <int W>
inline void move_bytes(uint8_t* d, const uint8_t* s) {
  std::memcpy(d, s, W);
}

// Narrow widths: two rows per step, then the odd last row.
template <int W>
void copy_narrow(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  int32_t y = 0;
  for (; y + 2 <= h; y += 2, d += 2 * ds, s += 2 * ss) {
    move_bytes<W>(d, s);
    move_bytes<W>(d + ds, s + ss);
  }
  if (y < h) move_bytes<W>(d, s);
}

template <int Groups>
inline void copy_groups_row(uint8_t* d, const uint8_t* s) {
  for (int g = 0; g < Groups; ++g)
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * g),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * g)));
}

template <int Groups>
void copy_wide(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  for (int32_t y = 0; y < h; ++y, d += ds, s += ss) copy_groups_row<Groups>(d, s);
}

void copy_24(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  for (int32_t y = 0; y < h; ++y, d += ds, s += ss) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    move_bytes<8>(d + 16, s + 16);
  }
}

void copy_8(uint8_t* d, const uint8_t* s, int32_t ds, int32_t ss, int32_t h) {
  for (int32_t y = 0; y < h; ++y, d += ds, s += ss) move_bytes<8>(d, s);
}

// Indexed by width - 2 for widths 2..64; null where no copier exists.
struct CopyTable {
  RowCopier fn[63] = {};
  constexpr CopyTable() {
    fn[2 - 2] = copy_narrow<2>;
    fn[4 - 2] = copy_narrow<4>;
    fn[6 - 2] = copy_narrow<6>;
    fn[8 - 2] = copy_8;
    fn[12 - 2] = copy_narrow<12>;
    fn[16 - 2] = copy_wide<1>;
    fn[24 - 2] = copy_24;
    fn[32 - 2] = copy_wide<2>;
    fn[48 - 2] = copy_wide<3>;
    fn[64 - 2] = copy_wide<4>;
  }
};
constexpr CopyTable kCopyTable;

bool copy_width_supported(int32_t w) {
  return w == 2 || w == 4 || w == 6 || w == 8 || w == 12 || w == 16 || w == 24 || w == 32 ||
         w == 48 || w == 64;
}

}  // namespace

void copy_block_u8(uint8_t* dst, const uint8_t* src, int32_t ds, int32_t ss, int32_t w, int32_t h) {
  if (w < 2 || w > 64 || h <= 0) return;
  RowCopier fn = kCopyTable.fn[w - 2];
  if (fn) fn(dst, src, ds, ss, h);
}

void copy_block_u8_scalar(uint8_t* dst, const uint8_t* src, int32_t ds, int32_t ss, int32_t w,
                          int32_t h) {
  if (!copy_width_supported(w)) return;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) dst[y * ds + x] = src[y * ss + x];
}

// ---------------------------------------------------------------------------
// Fills. Widths with an unrolled form write whole rows with unaligned 16-byte
// or smaller stores; all others use a row loop that aligns itself.

namespace {

template <typename T>
void fill_rows_general(T* map, T value, uint32_t stride, uint32_t w, uint32_t h) {
  const __m128i v = sizeof(T) == 1 ? _mm_set1_epi8(char(value)) : _mm_set1_epi32(int(value));
  constexpr uint32_t per_vec = 16 / sizeof(T);
  for (uint32_t y = 0; y < h; ++y, map += stride) {
    T* p = map;
    T* end = map + w;
    while (p < end && (reinterpret_cast<uintptr_t>(p) & 15)) *p++ = value;
    while (uint32_t(end - p) >= per_vec) {
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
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

template <typename T>
struct FillTable {
  FillFn<T> fn[16] = {};
  constexpr FillTable(bool square) {
    for (auto& f : fn) f = fill_rows_general<T>;
    fn[0] = fill_rows_fixed<T, 1>;
    fn[1] = fill_rows_fixed<T, 2>;
    fn[3] = fill_rows_fixed<T, 4>;
    fn[7] = fill_rows_fixed<T, 8>;
    fn[15] = fill_rows_fixed<T, 16>;
    if (!square) {
      fn[2] = fill_rows_fixed<T, 3>;
      fn[5] = fill_rows_fixed<T, 6>;
      fn[11] = fill_rows_fixed<T, 12>;
    }
  }
};
constexpr FillTable<uint8_t> kFillSquareU8(true);
constexpr FillTable<uint8_t> kFillRectU8(false);
constexpr FillTable<uint32_t> kFillRectU32(false);

template <typename T>
void fill_select(const FillTable<T>& table, T* map, T value, uint32_t stride, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return;
  if (w <= 16)
    table.fn[w - 1](map, value, stride, w, h);
  else
    fill_rows_general<T>(map, value, stride, w, h);
}

}  // namespace

void fill_square_u8(uint8_t* map, uint8_t value, uint32_t stride, uint32_t size) {
  fill_select(kFillSquareU8, map, value, stride, size, size);
}
void fill_rect_u8(uint8_t* map, uint8_t value, uint32_t stride, uint32_t w, uint32_t h) {
  fill_select(kFillRectU8, map, value, stride, w, h);
}
void fill_rect_u32(uint32_t* map, uint32_t value, uint32_t stride, uint32_t w, uint32_t h) {
  fill_select(kFillRectU32, map, value, stride, w, h);
}
void fill_rect_u8_scalar(uint8_t* map, uint8_t value, uint32_t stride, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) map[y * stride + x] = value;
}
void fill_rect_u32_scalar(uint32_t* map, uint32_t value, uint32_t stride, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) map[y * stride + x] = value;
}

// ---------------------------------------------------------------------------

void transpose_4x4_u8(uint8_t* dst, const uint8_t* src, int32_t ds, int32_t ss) {
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) dst[k * ds + i] = src[i * ss + k];
}

namespace {
// Output byte k is input byte mask[k].
alignas(16) const uint8_t transpose_4x4_shuffle_mask[16] = {0, 4, 8,  12, 1, 5, 9,  13,
                                                            2, 6, 10, 14, 3, 7, 11, 15};
}  // namespace

// An ordinary store: the transposed block is read again at once, so it must
// stay in the cache.
void transpose_4x4_u8_inplace(uint8_t* block) {
  __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
  v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(transpose_4x4_shuffle_mask)));
  _mm_store_si128(reinterpret_cast<__m128i*>(block), v);
}

}  // namespace zbhevc
