// Loads, stores and horizontal sums shared by the vector kernel files.
//
// Included only by per-instruction-set files. Everything here has internal
// linkage, so each file keeps its own copy compiled with its own flags and
// the linker can never hand a file of a lower level a copy built for a
// higher one.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace zbhevc {
namespace {

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i loada(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadl(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i load32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void storea(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline void storel(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void store32(void* p, __m128i v) {
  int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// Sum of the two 64-bit lanes (as the sums of _mm_sad_epu8).
inline uint32_t hsum_epi64(__m128i v) {
  return uint32_t(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
}
inline uint32_t hsum_epi32(__m128i v) {
  v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x55));
  return uint32_t(_mm_cvtsi128_si32(v));
}

// Stores the first n (< 8) 16-bit lanes.
inline void store_s16_partial(int16_t* d, __m128i v, int n) {
  if (n >= 4) {
    storel(d, v);
    v = _mm_srli_si128(v, 8);
    d += 4;
    n -= 4;
  }
  if (n >= 2) {
    store32(d, v);
    v = _mm_srli_si128(v, 4);
    d += 2;
    n -= 2;
  }
  if (n) d[0] = int16_t(_mm_cvtsi128_si32(v));
}

// Stores the first n (< 16) bytes.
inline void store_u8_partial(uint8_t* d, __m128i v, int n) {
  if (n >= 8) {
    storel(d, v);
    v = _mm_srli_si128(v, 8);
    d += 8;
    n -= 8;
  }
  if (n >= 4) {
    store32(d, v);
    v = _mm_srli_si128(v, 4);
    d += 4;
    n -= 4;
  }
  uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
  for (int i = 0; i < n; ++i) d[i] = uint8_t(w >> (8 * i));
}

// Stores min(n, 8) 16-bit lanes.
inline void store_s16_upto(int16_t* d, __m128i v, int n) {
  if (n >= 8)
    storeu(d, v);
  else
    store_s16_partial(d, v, n);
}

// Stores min(n, 8) bytes of the low half.
inline void store_u8_upto8(uint8_t* d, __m128i v, int n) {
  if (n >= 8)
    storel(d, v);
  else
    store_u8_partial(d, v, n);
}

}  // namespace
}  // namespace zbhevc
