// The command-line host's handling of bad input: a clear message and a
// non-zero exit, never a crash.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/frame_source.h"

namespace {

struct HostRun {
  // The exit code, or 128 plus the signal number when a signal ended the run, so a value of 128 or
  // more reads as a crash.
  int status;
  std::string output;
};

// Runs the host through the shell, so args may hold redirections such as "<&-", and a path with
// spaces would need its own quotes. Standard error is merged into the pipe because the tests
// search for messages in one string. The pipe is read to its end before pclose, so a host with
// much to say cannot block on a full pipe while its exit is awaited.
HostRun run_host(const std::string& args) {
  std::string cmd = std::string(ZBHEVC_HOST) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  // The shell may report a killed child as its own exit code of 128 plus the signal, or be
  // replaced by the host and die of the signal itself. Both forms give the same number: an abort,
  // signal 6, is 134 either way.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

// Gives each test its own temporary directory, removed with all its contents when the test ends,
// whether it passed or not.
class HostErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place and returns the same
    // pointer; dir copies the name before the array goes out of scope.
    char tmpl[] = "/tmp/zbhevc-host-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // bytes are on file before the path is returned and can be put straight into a command line.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir;
};

TEST_F(HostErrors, ClearMessagesAndNonZeroExits) {
  const std::string frame16(16 * 16 * 3 / 2, '\x80');
  const std::string good_bytes = "YUV4MPEG2 W16 H16 F25:1 Ip C420jpeg\nFRAME\n" + frame16;
  const std::string good = file("good.y4m", good_bytes);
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
      {.args = "-i " + file("tff.y4m", "YUV4MPEG2 W16 H16 F25:1 It C420\n") + " -o " + dir + "/o.hevc",
       .message = "interlaced"},
      {.args = "-i " + file("huge.y4m", "YUV4MPEG2 W16400 H16 F25:1\n") + " -o " + dir + "/o.hevc",
       .message = "out of range"},
      {.args = "-i " + file("nohdr.y4m", "RIFF....") + " -o " + dir + "/o.hevc", .message = "not a YUV4MPEG2 file"},
      {.args = "-i " + file("short.y4m", "YUV4MPEG2 W16 H16 F25:1\nFRAME\n" + frame16.substr(0, 100)) + " -o " + dir +
               "/o.hevc",
       .message = "last frame is truncated (100 of 384 bytes)"},
      {.args = "-i " + file("raw.yuv", frame16) + " -o " + dir + "/o.hevc --fps 25",
       .message = "raw I420 input needs --size"},
      {.args = "-i " + file("raw2.yuv", frame16) + " -o " + dir + "/o.hevc --size 16by16",
       .message = "--size needs WxH"},
      // A y4m file is never read as raw pixels, whatever its name.
      {.args = "-i " + good + " -o " + dir + "/o.hevc --size 16x16", .message = "--size is for raw input"},
      {.args = "-i " + file("named.yuv", "YUV4MPEG2 W16 H16 F25:1\nFRAME\n" + frame16) + " -o " + dir +
               "/o.hevc --size 16x16",
       .message = "is a YUV4MPEG2 file"},
      // Outputs that would destroy the input or each other.
      {.args = "-i " + good + " -o " + good, .message = "is the input file"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --recon " + dir + "/o.hevc", .message = "is the output file"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --recon " + good, .message = "is the input file"},
      // Sizes and lines that do not parse as what they claim.
      {.args = "-i " + file("w.y4m", "YUV4MPEG2 W64abc H16\nFRAME\n") + " -o " + dir + "/o.hevc",
       .message = "invalid width 'W64abc'"},
      {.args = "-i " + file("wrap.y4m", "YUV4MPEG2 W4294967360 H16\nFRAME\n") + " -o " + dir + "/o.hevc",
       .message = "invalid width 'W4294967360'"},
      {.args = "-i " + file("h.y4m", "YUV4MPEG2 W16 H-16\n") + " -o " + dir + "/o.hevc",
       .message = "invalid height 'H-16'"},
      {.args = "-i " + file("longhdr.y4m", "YUV4MPEG2 W16 H16 X" + std::string(5000, 'x') + "\nFRAME\n" + frame16) +
               " -o " + dir + "/o.hevc",
       .message = "longer than 4096 characters"},
      {.args = "-i " + file("longframe.y4m", "YUV4MPEG2 W16 H16\nFRAME X" + std::string(5000, 'x') + "\n" + frame16) +
               " -o " + dir + "/o.hevc",
       .message = "frame header is longer than 4096 characters"},
      {.args = "-i " + dir + " -o " + dir + "/o.hevc", .message = "Is a directory"},
      {.args = "-i - -o " + dir + "/o.hevc <&-", .message = "cannot read standard input"},
      {.args = "-i " + file("empty.y4m", "") + " -o " + dir + "/o.hevc", .message = "is empty"},
      {.args = "-i " + file("noframes.y4m", "YUV4MPEG2 W16 H16 F25:1\n") + " -o " + dir + "/o.hevc",
       .message = "holds no frames"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --frames 0", .message = "option --frames"},
      // Rates the stream cannot signal.
      {.args = "-i " + good + " -o " + dir + "/o.hevc --fps 1e40", .message = "option --fps needs a positive number"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --fps 1e-7", .message = "cannot be signalled"},
      {.args = "-i " + file("slow.y4m", "YUV4MPEG2 W16 H16 F1:1000000\nFRAME\n" + frame16) + " -o " + dir + "/o.hevc",
       .message = "cannot be signalled"},
      {.args = "-i " + file("rate.y4m", "YUV4MPEG2 W16 H16 F25:0\n") + " -o " + dir + "/o.hevc",
       .message = "frame rate '25:0'"},
      // Levels: only the standard's, and large enough for the picture.
      {.args = "-i " + good + " -o " + dir + "/o.hevc --level 9.0", .message = "option --level needs auto or a level"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --level 3.3", .message = "option --level needs auto or a level"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --level 200", .message = "option --level needs auto or a level"},
      {.args = "-i " + file("cif.y4m", "YUV4MPEG2 W352 H288 F25:1\n") + " -o " + dir + "/o.hevc --level 1",
       .message = "too large for level 1"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --gop I" + std::string(15, 'B'),
       .message = "at most 14 B letters in a row"},
      {.args = "-i " + good + " -o " + dir + "/o.hevc --gop B" + std::string(7, 'B') + "I" + std::string(7, 'B'),
       .message = "at most 14 B letters in a row"},
  };
  for (const Case& c : cases) {
    HostRun r = run_host(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    // Non-zero alone would also accept a crash, so the status must stay below the range that
    // run_host uses for signals.
    EXPECT_LT(r.status, 128) << "crashed: " << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
  // The refused output left the input as it was.
  std::ifstream in(good, std::ios::binary | std::ios::ate);
  // Opened at its end, the file gives its size as the read position. A failed open gives -1, which
  // as size_t cannot match either.
  EXPECT_EQ(size_t(in.tellg()), good_bytes.size());
}

TEST_F(HostErrors, StandardOutputLevelsAndTheFirstWriteError) {
  std::string clip = "YUV4MPEG2 W16 H16 F25:1 C420jpeg\n";
  // Each frame is one flat value, 0 to 236 in steps of 4, so successive pictures differ.
  for (int i = 0; i < 60; ++i) clip += "FRAME\n" + std::string(16 * 16 * 3 / 2, char(i * 4));
  const std::string input = file("clip.y4m", clip);
  // -o - writes the stream to standard output, and standard levels such as
  // 4.0 and 93 are taken.
  for (const char* level : {"4.0", "93", "auto"}) {
    const std::string out = dir + "/stdout.hevc";
    ASSERT_EQ(std::system((std::string(ZBHEVC_HOST) + " --quiet -i " + input + " -o - --frames 4 --level " + level +
                           " > " + out)
                              .c_str()),
              0)
        << level;
    std::ifstream f(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4u) << level;
    // The stream must open with a four-byte start code. The explicit length is needed because the
    // literal begins with zero bytes and would otherwise make an empty string.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\1", 4)) << level;
  }
  // A full disk stops the run at the picture that met it, not at the end of
  // the input.
  HostRun r = run_host("--quiet -i " + input + " -o /dev/full --threads 1");
  EXPECT_EQ(r.status, 1);
  const size_t at = r.output.find("writing the output failed after ");
  ASSERT_NE(at, std::string::npos) << r.output;
  int written = -1, submitted = -1;
  // Both counts must parse from the message itself; the -1 values are replaced only when sscanf
  // matches them.
  ASSERT_EQ(std::sscanf(r.output.c_str() + at, "writing the output failed after %d pictures of %d frames", &written,
                        &submitted),
            2)
      << r.output;
  // The input holds 60 frames, so a count below 20 shows that reading stopped early, with room for
  // frames taken in before the first write fails.
  EXPECT_LT(submitted, 20) << r.output;
  EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
}

// The 17 input bytes are 9 luma, then 4 for each chroma plane, as 3 rounds up to 2 when halved. No
// input byte is 0, so an output byte left unwritten would show against the zeroed buffer.
TEST(FrameSource, PaddingReplicatesTheLastColumnAndRow) {
  // 3x3 luma, 2x2 chroma, into a 64x64 layout.
  const std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23};
  std::vector<uint8_t> out(64 * 64 * 3 / 2, 0);
  zbhevc_tools::pad_to_aligned(frame.data(), 3, 3, 64, 64, out.data());
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  // Column 63 of row 0 repeats the 3 that ends the row, while the far corner takes the last
  // sample, 9, after padding both ways.
  EXPECT_EQ(out[63], 3);
  EXPECT_EQ(out[64 * 2 + 1], 8);
  EXPECT_EQ(out[64 * 63 + 63], 9);
  const uint8_t* cb = out.data() + 64 * 64;
  // Planes follow one another without gaps: 4096 luma bytes, then 1024 of cb, then cr, with a
  // chroma stride of 32.
  const uint8_t* cr = cb + 32 * 32;
  EXPECT_EQ(cb[0], 10);
  EXPECT_EQ(cb[31], 11);
  EXPECT_EQ(cb[32 * 31 + 31], 13);
  EXPECT_EQ(cr[32 * 1 + 0], 22);
  EXPECT_EQ(cr[32 * 31 + 31], 23);
}

}  // namespace
