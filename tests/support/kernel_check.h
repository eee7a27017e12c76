// Helpers of the kernel tests: guard-banded buffers, reproducible random
// sources and the sample patterns every kernel is run on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zbhevc::test {

// Seed of a test run: ZBHEVC_SEED when set, else a fresh one; tests print it
// with every mismatch so a failure can be replayed.
inline uint32_t test_seed() {
  if (const char* s = std::getenv("ZBHEVC_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
  return std::random_device{}();
}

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

// Source patterns of the kernel tests.
enum class Pattern { Random, Zero, Max, Checker, Step, Ramp };
inline const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Random: return "random";
    case Pattern::Zero: return "zero";
    case Pattern::Max: return "max";
    case Pattern::Checker: return "checker";
    case Pattern::Step: return "step";
    case Pattern::Ramp: return "ramp";
  }
  return "?";
}
inline constexpr Pattern kAllPatterns[] = {Pattern::Random, Pattern::Zero,  Pattern::Max,
                                           Pattern::Checker, Pattern::Step, Pattern::Ramp};

inline uint8_t pattern_sample(Pattern p, int x, int y, std::mt19937& rng) {
  switch (p) {
    case Pattern::Random: return uint8_t(rng());
    case Pattern::Zero: return 0;
    case Pattern::Max: return 255;
    case Pattern::Checker: return ((x ^ y) & 1) ? 255 : 0;
    case Pattern::Step: return ((x / 3 + y / 5) & 1) ? 255 : 0;
    case Pattern::Ramp: return uint8_t(x * 7 + y * 13);
  }
  return 0;
}

inline void fill_pattern(uint8_t* p, int stride, int w, int h, Pattern pat, std::mt19937& rng) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[ptrdiff_t(y) * stride + x] = pattern_sample(pat, x, y, rng);
}

// 16-bit intermediates: random over the whole range or at its extremes.
inline void fill_s16(int16_t* p, int stride, int w, int h, Pattern pat, std::mt19937& rng) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int16_t v;
      switch (pat) {
        case Pattern::Zero: v = -32768; break;
        case Pattern::Max: v = 32767; break;
        case Pattern::Checker: v = ((x ^ y) & 1) ? 24958 : -25022; break;
        case Pattern::Step: v = ((x / 3 + y / 5) & 1) ? 16288 - 8192 : 31 - 8192; break;
        case Pattern::Ramp: v = int16_t(x * 301 - y * 97); break;
        default: v = int16_t(rng()); break;
      }
      p[ptrdiff_t(y) * stride + x] = v;
    }
}

inline std::string where(uint32_t seed, const std::string& what) {
  return "seed " + std::to_string(seed) + " " + what;
}

}  // namespace zbhevc::test
