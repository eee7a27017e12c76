// The decode-and-compare harness itself: on a stream from another encoder,
// every decoder must agree, and a changed sample must be found.
#include <gtest/gtest.h>

#include "support/decoder_check.h"

using namespace zbhevc_test;

// Generates a 72x40 clip with ffmpeg, encodes it with x265, and takes ffmpeg's decode of that
// stream as the reference for the check across decoders. The same decoded clip then feeds the
// comparison, so the expected messages depend only on edits made to a copy of it.
TEST(DecoderCheck, AllDecodersAgreeAndDifferencesAreFound) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string hevc = dir.file("ref.hevc");
  std::string log;
  const std::string yuv = dir.file("in.yuv");
  ASSERT_EQ(run_command("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=72x40:rate=25:duration=0.2 "
                        "-pix_fmt yuv420p -f rawvideo '" +
                            yuv + "' && x265 --log-level none --input '" + yuv +
                            "' --input-res 72x40 --fps 25 --ctu 16 --preset ultrafast -o '" + hevc + "'",
                        &log),
            0)
      << log;
  DecodeResult ref = decode_stream(hevc, 72, 40, Decoder::kFfmpeg);
  ASSERT_TRUE(ref.ok) << ref.log;
  // 25 frames per second for 0.2 seconds.
  ASSERT_EQ(ref.clip.frames.size(), 5u);
  EXPECT_EQ(check_with_all_decoders(hevc, ref.clip, true), "");

  Clip changed = ref.clip;
  // Cb sample 719 of a 36-wide plane is 19 * 36 + 35, hence (35, 19).
  changed.frames[3][72 * 40 + 36 * 20 - 1] ^= 1;  // last Cb sample
  EXPECT_EQ(compare_clips(changed, ref.clip), "frame 3 plane 1 differs first at (35, 19): expected " +
                                                  std::to_string(changed.frames[3][72 * 40 + 36 * 20 - 1]) +
                                                  ", decoded " +
                                                  std::to_string(ref.clip.frames[3][72 * 40 + 36 * 20 - 1]));
  // Frame 3 stays altered, so the frame count must be reported ahead of sample differences.
  changed.frames.pop_back();
  EXPECT_EQ(compare_clips(changed, ref.clip), "expected 4 frames, got 5");
}
