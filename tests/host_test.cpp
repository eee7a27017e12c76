// The command-line host's handling of bad input: a clear message and a
// non-zero exit, never a crash.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/frame_source.h"

namespace {

struct HostRun {
  int status;
  std::string output;
};

HostRun run_host(const std::string& args) {
  std::string cmd = std::string(ZBHEVC_HOST) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

class HostErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zbhevc-host-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir;
};

TEST_F(HostErrors, ClearMessagesAndNonZeroExits) {
  const std::string frame16(16 * 16 * 3 / 2, '\x80');
  const std::string good = file("good.y4m", "YUV4MPEG2 W16 H16 F25:1 Ip C420jpeg\nFRAME\n" + frame16);
  struct Case {
    std::string args, message;
  } cases[] = {
      {.args = "", .message = "usage"},
      {.args = "-i " + dir + "/missing.y4m -o " + dir + "/o.hevc", .message = "cannot open input"},
      {.args = "-i " + good, .message = "no output given"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --bogus 1", .message = "unknown option '--bogus'"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --qp 1,2", .message = "option --qp"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --gop PBB", .message = "at least one I"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --wpp 2", .message = "option --wpp"},
      {.args = "-i " + good + " -o " + dir + "/no/such/dir/o.hevc", .message = "cannot create output"},
      {.args = "-i " + file("c444.y4m", "YUV4MPEG2 W16 H16 F25:1 C444\nFRAME\n") + " -o " + dir + "/o.hevc",
       .message = "C444 is not supported"},
      {.args = "-i " + file("p10.y4m", "YUV4MPEG2 W16 H16 F25:1 C420p10\n") + " -o " + dir + "/o.hevc",
       .message = "C420p10 is not supported"},
      {.args = "-i " + file("tff.y4m", "YUV4MPEG2 W16 H16 F25:1 It C420\n") + " -o " + dir + "/o.hevc", .message = "interlaced"},
      {.args = "-i " + file("huge.y4m", "YUV4MPEG2 W16400 H16 F25:1\n") + " -o " + dir + "/o.hevc", .message = "out of range"},
      {.args = "-i " + file("nohdr.y4m", "RIFF....") + " -o " + dir + "/o.hevc", .message = "not a YUV4MPEG2 file"},
      {.args = "-i " + file("short.y4m", "YUV4MPEG2 W16 H16 F25:1\nFRAME\n" + frame16.substr(0, 100)) + " -o " + dir +
           "/o.hevc",
       .message = "last frame is truncated (100 of 384 bytes)"},
      {.args = "-i " + file("raw.yuv", frame16) + " -o " + dir + "/o.hevc --fps 25", .message = "raw input needs --size"},
      {.args = "-i " + file("raw2.yuv", frame16) + " -o " + dir + "/o.hevc --size 16by16", .message = "--size needs WxH"},
  };
  for (const Case& c : cases) {
    HostRun r = run_host(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_LT(r.status, 128) << "crashed: " << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
}

TEST(FrameSource, PaddingReplicatesTheLastColumnAndRow) {
  // 3x3 luma, 2x2 chroma, into a 64x64 layout.
  const std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23};
  std::vector<uint8_t> out(64 * 64 * 3 / 2, 0);
  zbhevc_tools::pad_to_aligned(frame.data(), 3, 3, 64, 64, out.data());
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[63], 3);
  EXPECT_EQ(out[64 * 2 + 1], 8);
  EXPECT_EQ(out[64 * 63 + 63], 9);
  const uint8_t* cb = out.data() + 64 * 64;
  const uint8_t* cr = cb + 32 * 32;
  EXPECT_EQ(cb[0], 10);
  EXPECT_EQ(cb[31], 11);
  EXPECT_EQ(cb[32 * 31 + 31], 13);
  EXPECT_EQ(cr[32 * 1 + 0], 22);
  EXPECT_EQ(cr[32 * 31 + 31], 23);
}

}  // namespace
