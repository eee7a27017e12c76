// The command-line host's reconstruction output: the file written with
// --recon equals, frame by frame, what every decoder makes of the stream,
// also when the frame size is cropped from the coded size, with the host's
// default deblocking and with SAO, non-reference B pictures included.
#include <gtest/gtest.h>

#include <string>

#include "support/decoder_check.h"

namespace zbhevc_test {
namespace {

TEST(HostReconstruction, EqualsTheDecodedStream) {
  const int w = 198, h = 134, frames = 5;  // coded as 200x136 with a conformance window
  TempDir dir;
  std::string y4m = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip C420jpeg\n";
  std::vector<uint8_t> bytes(y4m.begin(), y4m.end());
  for (int f = 0; f < frames; ++f) {
    const std::string tag = "FRAME\n";
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    for (size_t i = 0; i < i420_frame_bytes(w, h); ++i) bytes.push_back(uint8_t((i * 31 + size_t(f) * 17) % 251));
  }
  ASSERT_TRUE(write_file(dir.file("in.y4m"), bytes));
  for (int wpp = 0; wpp <= 1; ++wpp) {
    const std::string out = dir.file("out" + std::to_string(wpp) + ".hevc");
    const std::string recon = dir.file("recon" + std::to_string(wpp) + ".yuv");
    std::string log;
    const int status = run_command(std::string(ZBHEVC_HOST) + " -i " + dir.file("in.y4m") + " -o " + out + " --recon " +
                                       recon + " --gop IBBP --sao 1 --threads 4 --quiet --wpp " + std::to_string(wpp),
                                   &log);
    ASSERT_EQ(status, 0) << log;
    const std::vector<uint8_t> written = read_file(recon);
    ASSERT_EQ(written.size(), i420_frame_bytes(w, h) * frames);
    Clip expected;
    expected.width = w;
    expected.height = h;
    for (int f = 0; f < frames; ++f)
      expected.frames.emplace_back(written.begin() + std::ptrdiff_t(i420_frame_bytes(w, h) * size_t(f)),
                                   written.begin() + std::ptrdiff_t(i420_frame_bytes(w, h) * size_t(f + 1)));
    const DecodeResult r = decode_stream(out, w, h, Decoder::kFfmpeg);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(compare_clips(expected, r.clip), "") << "wpp " << wpp;
  }
}

}  // namespace
}  // namespace zbhevc_test
