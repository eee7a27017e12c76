// Helpers of the kernel tests: guard-banded buffers, reproducible random
// sources (the seed is printed with every failure) and the sample patterns,
// random and extreme, every kernel is run on.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/cpu_level.h"

namespace zbhevc {

// How GoogleTest prints a level in test listings (found by argument lookup).
inline void PrintTo(CpuLevel level, std::ostream* os) { *os << cpu_level_name(level); }

}  // namespace zbhevc

namespace zbhevc::test {

// Levels of the kernel tables this machine runs: scalar, then every level up
// to the highest one that has vector kernels and that the CPU supports.
inline std::vector<CpuLevel> runnable_cpu_levels() {
  std::vector<CpuLevel> levels;
  const CpuLevel top = cpu_supported_level() < kHighestKernelLevel ? cpu_supported_level() : kHighestKernelLevel;
  for (CpuLevel l : kCpuLevels)
    if (l <= top) levels.push_back(l);
  return levels;
}
// The same without the scalar level: the levels a table walk compares with
// the scalar entries.
inline std::vector<CpuLevel> runnable_vector_levels() {
  std::vector<CpuLevel> levels = runnable_cpu_levels();
  levels.erase(levels.begin());
  return levels;
}

// Seed of a test run: ZBHEVC_SEED (or ZBHEVC_TEST_SEED) when set, else
// `fallback`; tests print it with every mismatch so a failure can be replayed.
inline const char* seed_setting() {
  for (const char* name : {"ZBHEVC_SEED", "ZBHEVC_TEST_SEED"})
    if (const char* s = std::getenv(name)) return s;
  return nullptr;
}
inline uint32_t test_seed(uint32_t fallback) {
  const char* s = seed_setting();
  return s ? uint32_t(std::strtoul(s, nullptr, 0)) : fallback;
}
// The same with a fresh seed by default.
inline uint32_t test_seed() { return seed_setting() ? test_seed(0) : uint32_t(std::random_device{}()); }
// Default seed of the tests that run on the same samples every time.
inline constexpr uint32_t kFixedSeed = 0x5EED1234u;

// A w x h block of T with `guard` elements of a fixed pattern on every side
// (rows included), 16-byte aligned at the first block element.
template <typename T>
class GuardedBlock {
 public:
  static constexpr int kGuard = 32;
  GuardedBlock(int width, int height, int stride = 0)
      : w_(width), h_(height), stride_(stride ? stride : width + 2 * kGuard) {
    const int rows = h_ + 2 * kGuard;
    store_.assign(size_t(rows) * stride_ + kGuard * 2 + 16, fill_value());
    origin_ = size_t(kGuard) * stride_ + kGuard;
    // Align the block's first element.
    while ((reinterpret_cast<uintptr_t>(store_.data() + origin_) & 15) != 0) ++origin_;
  }
  T* data() { return store_.data() + origin_; }
  const T* data() const { return store_.data() + origin_; }
  int stride() const { return stride_; }
  T& at(int x, int y) { return data()[ptrdiff_t(y) * stride_ + x]; }
  // Every element outside the block still holds the guard pattern.
  bool guards_intact() const {
    for (size_t i = 0; i < store_.size(); ++i) {
      ptrdiff_t rel = ptrdiff_t(i) - ptrdiff_t(origin_);
      ptrdiff_t y = rel >= 0 ? rel / stride_ : -1 - (-rel - 1) / stride_;
      ptrdiff_t x = rel - y * stride_;
      const bool inside = y >= 0 && y < h_ && x >= 0 && x < w_;
      if (!inside && store_[i] != fill_value()) return false;
    }
    return true;
  }

 private:
  static T fill_value() { return T(0x5A5A & ((1u << (8 * sizeof(T) - 1)) - 1)); }
  int w_, h_, stride_;
  size_t origin_ = 0;
  std::vector<T> store_;
};

// Sample patterns of the kernel tests. `phase` 1 gives the complement of a
// fixed pattern (inverted checkerboard, swapped halves and the like), for the
// second block of a pair.
enum class Pattern {
  Random,
  Zero,
  Max,
  Checker,
  Stripes,   // 4 x 2 tiles of 0 and 255
  NearZero,  // random 0..2
  NearMax,   // random 253..255
  Step,      // left half 254, right half 1
  Tiles,     // 3 x 5 tiles of 0 and 255
  Ramp,
};
inline const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Random:
      return "random";
    case Pattern::Zero:
      return "zero";
    case Pattern::Max:
      return "max";
    case Pattern::Checker:
      return "checker";
    case Pattern::Stripes:
      return "stripes";
    case Pattern::NearZero:
      return "near0";
    case Pattern::NearMax:
      return "near255";
    case Pattern::Step:
      return "step";
    case Pattern::Tiles:
      return "tiles";
    case Pattern::Ramp:
      return "ramp";
  }
  return "?";
}
// Patterns of the kernels of a source and a prediction (differences,
// transforms of residuals, reconstruction), each taken with both phases.
inline constexpr Pattern kPairPatterns[] = {Pattern::Random,  Pattern::Zero,     Pattern::Max,     Pattern::Checker,
                                            Pattern::Stripes, Pattern::NearZero, Pattern::NearMax, Pattern::Step};
// Patterns of the kernels of one plane or reference array (interpolation,
// intra prediction).
inline constexpr Pattern kPlanePatterns[] = {Pattern::Random,  Pattern::Zero,  Pattern::Max,
                                             Pattern::Checker, Pattern::Tiles, Pattern::Ramp};

// Sample (x, y) of a pattern `width` samples wide. Random, NearZero and
// NearMax draw one value from `rng` per sample.
inline uint8_t pattern_sample(Pattern p, int x, int y, int width, int phase, std::mt19937& rng) {
  const bool flip = phase != 0;
  auto two = [flip](bool high) -> uint8_t { return high != flip ? 255 : 0; };
  switch (p) {
    case Pattern::Random:
      return uint8_t(rng());
    case Pattern::Zero:
      return two(false);
    case Pattern::Max:
      return two(true);
    case Pattern::Checker:
      return two((x + y) & 1);
    case Pattern::Stripes:
      return two((x / 4 + y / 2) & 1);
    case Pattern::NearZero:
      return uint8_t(rng() % 3);
    case Pattern::NearMax:
      return uint8_t(253 + rng() % 3);
    case Pattern::Step:
      return (x < width / 2) != flip ? 254 : 1;
    case Pattern::Tiles:
      return two((x / 3 + y / 5) & 1);
    case Pattern::Ramp:
      return uint8_t(flip ? 255 - uint8_t(x * 7 + y * 13) : x * 7 + y * 13);
  }
  return 0;
}

inline void fill_pattern(uint8_t* p, int stride, int w, int h, Pattern pat, std::mt19937& rng, int phase = 0) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[ptrdiff_t(y) * stride + x] = pattern_sample(pat, x, y, w, phase, rng);
}

// 16-bit intermediates: random over the whole range or at its extremes.
inline void fill_s16(int16_t* p, int stride, int w, int h, Pattern pat, std::mt19937& rng) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int16_t v;
      switch (pat) {
        case Pattern::Zero:
          v = -32768;
          break;
        case Pattern::Max:
          v = 32767;
          break;
        case Pattern::Checker:
          v = ((x ^ y) & 1) ? 24958 : -25022;
          break;
        case Pattern::Tiles:
          v = ((x / 3 + y / 5) & 1) ? 16288 - 8192 : 31 - 8192;
          break;
        case Pattern::Ramp:
          v = int16_t(x * 301 - y * 97);
          break;
        default:
          v = int16_t(rng());
          break;
      }
      p[ptrdiff_t(y) * stride + x] = v;
    }
}

inline std::string where(uint32_t seed, const std::string& what) { return "seed " + std::to_string(seed) + " " + what; }

}  // namespace zbhevc::test
