// Helpers of the kernel tests: a seeded generator whose seed is printed with
// every failure, sample patterns (random and extreme), and byte buffers with
// guard bands around the area a kernel may write.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zbhevc::test {

// Seed of the test run: ZBHEVC_TEST_SEED when set, else a fixed value.
uint32_t test_seed();

enum class Pattern { Random, AllZero, All255, Checker, Stripes, NearZero, Near255, Step };
inline constexpr Pattern kAllPatterns[] = {Pattern::Random,   Pattern::AllZero,  Pattern::All255,
                                           Pattern::Checker,  Pattern::Stripes,  Pattern::NearZero,
                                           Pattern::Near255,  Pattern::Step};
const char* pattern_name(Pattern p);

// Fills a width x height area with the pattern; `phase` selects the
// complementary form (inverted checkerboard and the like) for the second
// block of a pair.
void fill_pattern(uint8_t* p, int stride, int width, int height, Pattern pattern, int phase,
                  std::mt19937& rng);

// A plane of rows of `stride` bytes with `guard` bytes before and after it,
// 16-byte aligned at its first sample; everything outside [0, width) of each
// row counts as guard.
class GuardedPlane {
 public:
  GuardedPlane(int width, int height, int stride, uint8_t guard_value = 0xA5);
  uint8_t* data() { return base_ + kGuard; }
  const uint8_t* data() const { return base_ + kGuard; }
  int stride() const { return stride_; }
  // True when every byte outside the width x height area still holds the
  // guard value.
  bool guards_intact() const;
  void fill(uint8_t v) { std::memset(data(), v, size_t(stride_) * height_); }

 private:
  static constexpr int kGuard = 64;
  std::vector<uint8_t> storage_;
  uint8_t* base_;
  int width_, height_, stride_;
  uint8_t guard_;
};

}  // namespace zbhevc::test
