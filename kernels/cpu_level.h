// Instruction-set levels of the kernel tables and the level this process
// runs at.
//
// Every kernel table is filled first with the portable versions, then
// upgraded level by level up to the process level: the highest level the CPU
// supports, lowered by the environment variable ZBHEVC_CPU (scalar, sse2,
// ssse3, sse41 or avx2; any other value is ignored). The level never changes
// the output, only the speed.
#pragma once

namespace zbhevc {

// Ordered: each level includes the instructions of the levels below it.
enum class CpuLevel : int { Scalar, Sse2, Ssse3, Sse41, Avx2 };

inline constexpr CpuLevel kCpuLevels[] = {CpuLevel::Scalar, CpuLevel::Sse2, CpuLevel::Ssse3, CpuLevel::Sse41,
                                          CpuLevel::Avx2};
// The highest level for which vector kernels exist; higher levels fill the
// tables as this one does.
inline constexpr CpuLevel kHighestKernelLevel = CpuLevel::Avx2;

// "scalar", "sse2", "ssse3", "sse41", "avx2".
const char* cpu_level_name(CpuLevel level);
// Parses a level name; false (and *level untouched) for any other text.
bool parse_cpu_level(const char* name, CpuLevel* level);

// Highest level whose instructions this CPU (and its operating system) runs.
CpuLevel cpu_supported_level();
// min(supported level, the ZBHEVC_CPU cap): computed once per process, the
// level every process-wide kernel table is built for.
CpuLevel process_cpu_level();

}  // namespace zbhevc
