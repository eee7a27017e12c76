// Batched SAD with SSE2: one accumulator per reference, the source rows
// loaded once per step. Widths 4 and 8 take two rows per register, 12 an
// 8-wide part of two rows and the 4-wide rest of two rows; wider blocks go
// by 16-byte groups of one row and an 8-byte rest for 24.
#include "kernels/sad_batch.h"
#include "kernels/sad_batch_passes.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// The bytes of row parts the widths are measured by: `pair` reads two rows
// into one register, `row` one row's 16-byte group g.
template <int W>
struct Rows;

template <>
struct Rows<4> {
  static __m128i pair(const uint8_t* p, int32_t s) { return _mm_unpacklo_epi32(load32(p), load32(p + s)); }
  static __m128i one(const uint8_t* p) { return load32(p); }
};
template <>
struct Rows<8> {
  static __m128i pair(const uint8_t* p, int32_t s) { return _mm_unpacklo_epi64(loadl(p), loadl(p + s)); }
  static __m128i one(const uint8_t* p) { return loadl(p); }
};

// Widths 4 and 8: two rows per step, an odd last row alone.
template <int W, int N>
void batch_narrow(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, uint8_t h, uint32_t* sads) {
  __m128i acc[N];
  const uint8_t* b[N];
  for (int i = 0; i < N; ++i) {
    acc[i] = _mm_setzero_si128();
    b[i] = refs[i];
  }
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa) {
    const __m128i x = Rows<W>::pair(a, sa);
    for (int i = 0; i < N; ++i) {
      acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x, Rows<W>::pair(b[i], sb)));
      b[i] += 2 * sb;
    }
  }
  if (y < h) {
    const __m128i x = Rows<W>::one(a);
    for (int i = 0; i < N; ++i) acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x, Rows<W>::one(b[i])));
  }
  for (int i = 0; i < N; ++i) sads[i] = hsum_epi64(acc[i]);
}

// Width 12: the 8-wide parts and the 4-wide rests of two rows per step.
template <int N>
void batch_12(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, uint8_t h, uint32_t* sads) {
  __m128i acc[N];
  const uint8_t* b[N];
  for (int i = 0; i < N; ++i) {
    acc[i] = _mm_setzero_si128();
    b[i] = refs[i];
  }
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa) {
    const __m128i x8 = Rows<8>::pair(a, sa), x4 = Rows<4>::pair(a + 8, sa);
    for (int i = 0; i < N; ++i) {
      acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x8, Rows<8>::pair(b[i], sb)));
      acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x4, Rows<4>::pair(b[i] + 8, sb)));
      b[i] += 2 * sb;
    }
  }
  if (y < h) {
    const __m128i x8 = loadl(a), x4 = load32(a + 8);
    for (int i = 0; i < N; ++i) {
      acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x8, loadl(b[i])));
      acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x4, load32(b[i] + 8)));
    }
  }
  for (int i = 0; i < N; ++i) sads[i] = hsum_epi64(acc[i]);
}

// Widths 16 to 64: Groups 16-byte groups of a row, then an 8-byte rest
// when Rest8 (width 24).
template <int Groups, bool Rest8, int N>
void batch_wide(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, uint8_t h, uint32_t* sads) {
  __m128i acc[N];
  const uint8_t* b[N];
  for (int i = 0; i < N; ++i) {
    acc[i] = _mm_setzero_si128();
    b[i] = refs[i];
  }
  for (int y = 0; y < h; ++y, a += sa) {
    for (int g = 0; g < Groups; ++g) {
      const __m128i x = loadu(a + 16 * g);
      for (int i = 0; i < N; ++i) acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x, loadu(b[i] + 16 * g)));
    }
    if (Rest8) {
      const __m128i x = loadl(a + 16 * Groups);
      for (int i = 0; i < N; ++i) acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(x, loadl(b[i] + 16 * Groups)));
    }
    for (int i = 0; i < N; ++i) b[i] += sb;
  }
  for (int i = 0; i < N; ++i) sads[i] = hsum_epi64(acc[i]);
}

template <int W, int N>
void batch(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, uint8_t h, uint32_t* sads) {
  if constexpr (W == 4 || W == 8)
    batch_narrow<W, N>(a, sa, refs, sb, h, sads);
  else if constexpr (W == 12)
    batch_12<N>(a, sa, refs, sb, h, sads);
  else
    batch_wide<W / 16, W % 16 != 0, N>(a, sa, refs, sb, h, sads);
}

template <int W>
void sad_batch_sse2(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, int count, uint8_t h,
                    uint32_t* sads) {
  sad_batch_in_passes(refs, count, sads, [&](auto n, const uint8_t* const* pass_refs, uint32_t* pass_sads) {
    batch<W, decltype(n)::value>(a, sa, pass_refs, sb, h, pass_sads);
  });
}

}  // namespace

void upgrade_sad_batch_kernels_sse2(SadBatchKernels* t) {
  t->sad[distortion_width_index(4)] = sad_batch_sse2<4>;
  t->sad[distortion_width_index(8)] = sad_batch_sse2<8>;
  t->sad[distortion_width_index(12)] = sad_batch_sse2<12>;
  t->sad[distortion_width_index(16)] = sad_batch_sse2<16>;
  t->sad[distortion_width_index(24)] = sad_batch_sse2<24>;
  t->sad[distortion_width_index(32)] = sad_batch_sse2<32>;
  t->sad[distortion_width_index(48)] = sad_batch_sse2<48>;
  t->sad[distortion_width_index(64)] = sad_batch_sse2<64>;
}

}  // namespace zbhevc
