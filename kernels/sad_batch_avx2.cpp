// Batched SAD with AVX2 for the widths of 16 and more: 32 bytes per step,
// two rows of a 16-wide block or a 32-byte group of one row, and a 16-byte
// rest of a row for 48. One accumulator per reference; the source bytes of a
// step are loaded once for all references. The narrower widths keep the
// SSE2 entries.
#include <immintrin.h>

#include "kernels/sad_batch.h"
#include "kernels/sad_batch_passes.h"

namespace zbhevc {

namespace {

inline __m128i loadu128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i loadu256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i loadu_rows(const uint8_t* row0, const uint8_t* row1) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(loadu128(row0)), loadu128(row1), 1);
}
inline uint32_t hsum_sad(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return uint32_t(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
}

// Width 16: two rows per step, an odd last row alone.
template <int N>
void batch_16(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, uint8_t h, uint32_t* sads) {
  __m256i acc[N];
  const uint8_t* b[N];
  for (int i = 0; i < N; ++i) {
    acc[i] = _mm256_setzero_si256();
    b[i] = refs[i];
  }
  int y = 0;
  for (; y + 2 <= h; y += 2, a += 2 * sa) {
    const __m256i x = loadu_rows(a, a + sa);
    for (int i = 0; i < N; ++i) {
      acc[i] = _mm256_add_epi64(acc[i], _mm256_sad_epu8(x, loadu_rows(b[i], b[i] + sb)));
      b[i] += 2 * sb;
    }
  }
  if (y < h) {
    const __m256i x = _mm256_zextsi128_si256(loadu128(a));
    for (int i = 0; i < N; ++i)
      acc[i] = _mm256_add_epi64(acc[i], _mm256_sad_epu8(x, _mm256_zextsi128_si256(loadu128(b[i]))));
  }
  for (int i = 0; i < N; ++i) sads[i] = hsum_sad(acc[i]);
}

// Groups 32-byte groups of a row, then a 16-byte rest when Rest16 (48).
template <int Groups, bool Rest16, int N>
void batch_wide(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, uint8_t h, uint32_t* sads) {
  __m256i acc[N];
  const uint8_t* b[N];
  for (int i = 0; i < N; ++i) {
    acc[i] = _mm256_setzero_si256();
    b[i] = refs[i];
  }
  for (int y = 0; y < h; ++y, a += sa) {
    for (int g = 0; g < Groups; ++g) {
      const __m256i x = loadu256(a + 32 * g);
      for (int i = 0; i < N; ++i) acc[i] = _mm256_add_epi64(acc[i], _mm256_sad_epu8(x, loadu256(b[i] + 32 * g)));
    }
    if (Rest16) {
      const __m256i x = _mm256_zextsi128_si256(loadu128(a + 32 * Groups));
      for (int i = 0; i < N; ++i)
        acc[i] = _mm256_add_epi64(acc[i], _mm256_sad_epu8(x, _mm256_zextsi128_si256(loadu128(b[i] + 32 * Groups))));
    }
    for (int i = 0; i < N; ++i) b[i] += sb;
  }
  for (int i = 0; i < N; ++i) sads[i] = hsum_sad(acc[i]);
}

template <int W, int N>
void batch(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, uint8_t h, uint32_t* sads) {
  if constexpr (W == 16)
    batch_16<N>(a, sa, refs, sb, h, sads);
  else
    batch_wide<W / 32, W % 32 != 0, N>(a, sa, refs, sb, h, sads);
}

template <int W>
void sad_batch_avx2(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, int count, uint8_t h,
                    uint32_t* sads) {
  sad_batch_in_passes(refs, count, sads, [&](auto n, const uint8_t* const* pass_refs, uint32_t* pass_sads) {
    batch<W, decltype(n)::value>(a, sa, pass_refs, sb, h, pass_sads);
  });
}

}  // namespace

void upgrade_sad_batch_kernels_avx2(SadBatchKernels* t) {
  t->sad[distortion_width_index(16)] = sad_batch_avx2<16>;
  t->sad[distortion_width_index(32)] = sad_batch_avx2<32>;
  t->sad[distortion_width_index(48)] = sad_batch_avx2<48>;
  t->sad[distortion_width_index(64)] = sad_batch_avx2<64>;
}

}  // namespace zbhevc
