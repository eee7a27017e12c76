/*
 * Supplies kernel tests with a replayable seed, fixed or random sample patterns, and an aligned
 * plane that can tell whether bytes around it were changed. The plane fills its whole storage with
 * the guard value at construction, and guards_intact() later compares everything outside the
 * samples with it.
 */
#include "support/kernel_harness.h"

#include <cstdlib>

namespace zbhevc::test {

uint32_t test_seed() {
  const char* s = std::getenv("ZBHEVC_TEST_SEED");
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal; text that is no number gives 0.
  return s ? uint32_t(std::strtoul(s, nullptr, 0)) : 0x5EED1234u;
}

const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Random: return "random";
    case Pattern::AllZero: return "all0";
    case Pattern::All255: return "all255";
    case Pattern::Checker: return "checker";
    case Pattern::Stripes: return "stripes";
    case Pattern::NearZero: return "near0";
    case Pattern::Near255: return "near255";
    case Pattern::Step: return "step";
  }
  return "?";
}

// The random patterns ignore phase and draw one value per sample in raster order, so the same
// generator state and size reproduce the block.
void fill_pattern(uint8_t* p, int stride, int w, int h, Pattern pattern, int phase, std::mt19937& rng) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t v = 0;
      switch (pattern) {
        case Pattern::Random: v = uint8_t(rng()); break;
        case Pattern::AllZero: v = phase ? 255 : 0; break;
        case Pattern::All255: v = phase ? 0 : 255; break;
        case Pattern::Checker: v = ((x + y + phase) & 1) ? 255 : 0; break;
        case Pattern::Stripes: v = ((x / 4 + y / 2 + phase) & 1) ? 255 : 0; break;
        case Pattern::NearZero: v = uint8_t(rng() % 3); break;
        case Pattern::Near255: v = uint8_t(253 + rng() % 3); break;
        case Pattern::Step: v = (x < w / 2) == (phase == 0) ? 254 : 1; break;
      }
      p[y * stride + x] = v;
    }
}

GuardedPlane::GuardedPlane(int width, int height, int stride, uint8_t guard_value)
    : storage_(size_t(stride) * height + 2 * kGuard + 16, guard_value),
      width_(width), height_(height), stride_(stride), guard_(guard_value) {
  uintptr_t a = reinterpret_cast<uintptr_t>(storage_.data());
  // Shifts the base so that data() is 16-byte aligned: if a + kGuard leaves remainder 4, it moves
  // by 12. The 16 spare bytes of storage cover the shift.
  base_ = storage_.data() + ((16 - (a + kGuard) % 16) % 16);
}

bool GuardedPlane::guards_intact() const {
  const uint8_t* b = storage_.data();
  const uint8_t* first = data();
  const uint8_t* end = storage_.data() + storage_.size();
  for (const uint8_t* q = b; q < end; ++q) {
    std::ptrdiff_t off = q - first;
    bool inside = off >= 0 && off < std::ptrdiff_t(stride_) * height_ && (off % stride_) < width_;
    if (!inside && *q != guard_) return false;
  }
  return true;
}

}  // namespace zbhevc::test
