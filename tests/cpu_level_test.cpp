// Instruction-set levels: their names, the cap ZBHEVC_CPU puts on the
// process's tables, and an encoder whose bytes do not depend on the level.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernels/block_copy.h"
#include "kernels/cpu_level.h"
#include "kernels/distortion.h"
#include "kernels/forward_transform.h"
#include "kernels/interpolation.h"
#include "kernels/intra_prediction.h"
#include "kernels/intra_reference.h"
#include "kernels/inverse_transform.h"
#include "support/kernel_check.h"

using namespace zbhevc;
using namespace zbhevc::test;

namespace {

TEST(CpuLevels, NamesRoundTrip) {
  for (CpuLevel l : kCpuLevels) {
    CpuLevel parsed = CpuLevel::Avx2;
    ASSERT_TRUE(parse_cpu_level(cpu_level_name(l), &parsed)) << cpu_level_name(l);
    EXPECT_EQ(parsed, l);
  }
  // Parsing is exact: case, a trailing space and near misses all fail. A failed parse must also
  // leave the output as it was, which expect_process_tables_at relies on for an unknown name.
  for (const char* bad : {"", "SSE2", "sse3", "sse4.1", "native", "scalar "}) {
    CpuLevel untouched = CpuLevel::Sse41;
    EXPECT_FALSE(parse_cpu_level(bad, &untouched)) << bad;
    EXPECT_EQ(untouched, CpuLevel::Sse41) << bad;
  }
  CpuLevel untouched = CpuLevel::Sse2;
  EXPECT_FALSE(parse_cpu_level(nullptr, &untouched));
  EXPECT_EQ(untouched, CpuLevel::Sse2);
}

// Every table has vector entries, and the best level replaces some of them.
TEST(CpuLevels, UpgradesReplaceEntries) {
  // The last runnable level is taken as the best one. If that is Scalar, there are no vector
  // entries to compare.
  const CpuLevel best = runnable_cpu_levels().back();
  if (best == CpuLevel::Scalar) GTEST_SKIP() << "this CPU runs no vector level";
  // Compares whole tables as raw bytes, so one replaced entry is enough to make them differ.
  auto differ = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) != 0; };
  EXPECT_TRUE(differ(make_distortion_kernels(best), make_distortion_kernels(CpuLevel::Scalar)));
  EXPECT_TRUE(differ(make_block_copy_kernels(best), make_block_copy_kernels(CpuLevel::Scalar)));
  EXPECT_TRUE(differ(make_forward_transform_kernels(best), make_forward_transform_kernels(CpuLevel::Scalar)));
  EXPECT_TRUE(differ(make_inverse_transform_kernels(best), make_inverse_transform_kernels(CpuLevel::Scalar)));
  EXPECT_TRUE(differ(make_intra_kernels(best), make_intra_kernels(CpuLevel::Scalar)));
  EXPECT_TRUE(differ(make_intra_reference_kernels(best), make_intra_reference_kernels(CpuLevel::Scalar)));
  EXPECT_TRUE(differ(make_interpolation_kernels(best), make_interpolation_kernels(CpuLevel::Scalar)));
}

// In a fresh process with ZBHEVC_CPU set, the process tables are those of
// min(named level, supported level).
void expect_process_tables_at(const char* setting) {
  // Must come before the first call that reads a process table or level in this child.
  setenv("ZBHEVC_CPU", setting, 1);
  // An unknown name leaves this at Avx2, so it sets no cap and the supported level is expected.
  // With Ssse3 supported, "sse2" gives Sse2, while "avx2" and "bogus" both give Ssse3.
  CpuLevel named = CpuLevel::Avx2;
  parse_cpu_level(setting, &named);
  const CpuLevel expect = named < cpu_supported_level() ? named : cpu_supported_level();
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const bool ok = process_cpu_level() == expect && same(distortion_kernels(), make_distortion_kernels(expect)) &&
                  same(block_copy_kernels(), make_block_copy_kernels(expect)) &&
                  same(forward_transform_kernels(), make_forward_transform_kernels(expect)) &&
                  same(inverse_transform_kernels(), make_inverse_transform_kernels(expect)) &&
                  same(intra_kernels(), make_intra_kernels(expect)) &&
                  same(intra_reference_kernels(), make_intra_reference_kernels(expect)) &&
                  same(interpolation_kernels(), make_interpolation_kernels(expect));
  // The parent sees only the exit status of this process, so the verdict travels as 0 or 1.
  std::exit(ok ? 0 : 1);
}

TEST(CpuLevels, EnvironmentCapsTheProcessLevel) {
  // A re-executed child builds its tables after the variable is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* setting : {"scalar", "sse2", "ssse3", "avx2", "bogus"})
    EXPECT_EXIT(expect_process_tables_at(setting), ::testing::ExitedWithCode(0), "") << setting;
}

// A small clip of moving edges, gradients and noise as a y4m file.
std::string write_clip(const std::string& path, int w, int h, int frames) {
  std::string y4m = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip C420jpeg\n";
  // The fixed seed gives the same noise, and so the same clip, on each run.
  std::mt19937 rng(7);
  for (int f = 0; f < frames; ++f) {
    y4m += "FRAME\n";
    for (int plane = 0; plane < 3; ++plane) {
      // C420 stores both chroma planes at half width and half height, so w and h should be even.
      const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
          // A checkerboard of cells 11 wide and 7 high that moves 3 samples left per frame: the
          // edge at x = 11 in frame 0 is at x = 8 in frame 1, since 8 + 3 = 11. Each plane uses
          // the same step.
          const int edge = ((x + 3 * f) / 11 + y / 7) & 1 ? 60 : 0;
          // The sum wraps at 256, which adds hard jumps to the gradient: at x = 199, y = 0 the x
          // term is 597, which wraps to 85.
          y4m += char(uint8_t((x * 3 + y * 2 + 40 * plane + edge + int(rng() % 24)) & 255));
        }
    }
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary) << y4m;
  return path;
}

// A file that cannot be opened reads as an empty string, so callers check the exit status and the
// size before trusting a comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The host's stream and reconstruction with ZBHEVC_CPU set to `level`, or
// unset for an empty name.
struct HostOutput {
  // Exit code of the command, or -1 if it did not exit normally.
  int status;
  std::string stream, recon;
};
HostOutput encode_with_level(const std::string& dir, const std::string& clip, const std::string& level) {
  const std::string out = dir + "/" + (level.empty() ? "best" : level);
  // With no level, `env -u` drops any ZBHEVC_CPU inherited from the caller, so that run is not
  // capped by the test's own environment.
  const std::string env = level.empty() ? "env -u ZBHEVC_CPU " : "env ZBHEVC_CPU=" + level + " ";
  const std::string cmd = env + ZBHEVC_HOST + std::string(" -i ") + clip + " -o " + out + ".hevc --recon " + out +
                          ".yuv --gop IBBP --qp 30,32,34 --preset 3 --threads 2 --quiet";
  // std::system returns a wait status, not an exit code; WEXITSTATUS is meaningful only when
  // WIFEXITED holds.
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out + ".hevc"), read_file(out + ".yuv")};
}

TEST(CpuLevels, EncodedBytesDoNotDependOnTheLevel) {
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  char tmpl[] = "/tmp/zbhevc-levels-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string clip = write_clip(dir + "/clip.y4m", 200, 136, 5);
  const HostOutput best = encode_with_level(dir, clip, "");
  ASSERT_EQ(best.status, 0);
  // Rules out a match between empty streams, which would let the comparisons below pass without
  // any encoded data.
  ASSERT_GT(best.stream.size(), 100u);
  for (CpuLevel level : runnable_cpu_levels()) {
    const HostOutput out = encode_with_level(dir, clip, cpu_level_name(level));
    ASSERT_EQ(out.status, 0) << cpu_level_name(level);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents; the message
    // names the level instead.
    EXPECT_TRUE(out.stream == best.stream) << "stream at level " << cpu_level_name(level);
    EXPECT_TRUE(out.recon == best.recon) << "reconstruction at level " << cpu_level_name(level);
  }
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
