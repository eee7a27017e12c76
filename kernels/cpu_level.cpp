/*
 * Finds the highest instruction-set level the CPU runs, lets an environment variable lower it, and
 * keeps the result for the life of the process.
 */
#include "kernels/cpu_level.h"

#include <cstdlib>
#include <cstring>

namespace zbhevc {

const char* cpu_level_name(CpuLevel level) {
  switch (level) {
    case CpuLevel::Scalar:
      return "scalar";
    case CpuLevel::Sse2:
      return "sse2";
    case CpuLevel::Ssse3:
      return "ssse3";
    case CpuLevel::Sse41:
      return "sse41";
    case CpuLevel::Avx2:
      return "avx2";
  }
  return "?";
}

bool parse_cpu_level(const char* name, CpuLevel* level) {
  if (!name) return false;
  for (CpuLevel l : kCpuLevels)
    if (std::strcmp(name, cpu_level_name(l)) == 0) {
      *level = l;
      return true;
    }
  return false;
}

// Tests from the lowest level up and stops at the first missing feature, so a returned level
// implies all those below it.
CpuLevel cpu_supported_level() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse2")) return CpuLevel::Scalar;
  if (!__builtin_cpu_supports("ssse3")) return CpuLevel::Sse2;
  if (!__builtin_cpu_supports("sse4.1")) return CpuLevel::Ssse3;
  // The AVX2 check includes the operating system's saving of the 256-bit
  // registers.
  if (!__builtin_cpu_supports("avx2")) return CpuLevel::Sse41;
  return CpuLevel::Avx2;
}

namespace {

CpuLevel capped_level() {
  CpuLevel level = cpu_supported_level();
  CpuLevel cap;
  // cap is set only when parsing succeeds, so the comparison must come second. On an AVX2 CPU
  // "ssse3" gives Ssse3; on an SSE4.1 CPU "avx2" changes nothing.
  if (parse_cpu_level(std::getenv("ZBHEVC_CPU"), &cap) && cap < level) level = cap;
  return level;
}

}  // namespace

CpuLevel process_cpu_level() {
  static const CpuLevel level = capped_level();
  return level;
}

}  // namespace zbhevc
