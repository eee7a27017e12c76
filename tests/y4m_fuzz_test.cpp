// The host's y4m reader on mutated input: whatever the bytes, it reads
// whole frames of the size its header gives or stops with a message; it
// never crashes, reads out of bounds (the sanitizer builds run this too) or
// loops. A short seeded run is part of every test run; set
// ZBHEVC_FUZZ_ITERATIONS (and optionally ZBHEVC_FUZZ_SEED) for a long one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tools/frame_source.h"

namespace {

using zbhevc_tools::FrameSource;
using zbhevc_tools::ReadResult;

std::string frame_bytes(int w, int h, char fill) {
  return std::string(size_t(w) * size_t(h) + 2 * size_t((w + 1) / 2) * size_t((h + 1) / 2), fill);
}

std::vector<std::string> seeds() {
  return {
      "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + frame_bytes(16, 16, 'a') + "FRAME\n" +
          frame_bytes(16, 16, 'b'),
      "YUV4MPEG2 W7 H5 F30000:1001 C420 XYSCSS=420\nFRAME Ixyz\n" + frame_bytes(7, 5, 'c'),
      "YUV4MPEG2 C420mpeg2 H3 W9 F1:1\nFRAME\n" + frame_bytes(9, 3, 'd') + "FRAME\n",
      "YUV4MPEG2 W2 H2\nFRAME\n" + frame_bytes(2, 2, 'e') + "FRAME\n" + frame_bytes(2, 2, 'f').substr(0, 3),
  };
}

// One random edit: a byte changed, bytes inserted, removed or repeated, a
// number made longer, a long run, or the input cut short.
void mutate(std::string* s, std::mt19937* rng) {
  auto pick = [&](size_t n) { return n ? size_t((*rng)() % n) : 0; };
  static const char* const kTokens[] = {" W",         " H",    " F",         "FRAME\n", "\n", ":",          "0",
                                        "4294967360", " C444", "YUV4MPEG2 ", " I",      "-1", "99999999999"};
  switch ((*rng)() % 8) {
    case 0:
      if (!s->empty()) (*s)[pick(s->size())] = char((*rng)() & 0xFF);
      break;
    case 1:
      s->insert(pick(s->size() + 1), kTokens[pick(std::size(kTokens))]);
      break;
    case 2:
      if (!s->empty()) {
        const size_t at = pick(s->size());
        s->erase(at, 1 + pick(16));
      }
      break;
    case 3:
      if (!s->empty()) {
        const size_t at = pick(s->size());
        s->insert(at, s->substr(at, 1 + pick(64)));
      }
      break;
    case 4:
      s->insert(pick(s->size() + 1), std::string(1 + pick(6000), char("x9 \n"[pick(4)])));
      break;
    case 5:
      s->resize(pick(s->size() + 1));
      break;
    case 6:
      if (!s->empty()) (*s)[pick(s->size())] = char('0' + pick(10));
      break;
    default:
      if (!s->empty()) (*s)[pick(s->size())] ^= char(1 << pick(8));
      break;
  }
}

// Reads the whole input and checks what the reader promises.
void read_all(const std::string& input, const std::string& label) {
  std::string bytes = input;
  FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!f) {
    // fmemopen refuses an empty buffer; an empty input is its own case.
    FrameSource s;
    FILE* empty = std::tmpfile();
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(zbhevc_tools::open_frame_source_stream(&s, empty, "input", 0, 0, 25.0f)) << label;
    EXPECT_FALSE(s.error.empty()) << label;
    std::fclose(empty);
    return;
  }
  FrameSource s;
  const bool opened = zbhevc_tools::open_frame_source_stream(&s, f, "input", 0, 0, 25.0f);
  if (!opened) {
    EXPECT_FALSE(s.error.empty()) << label;
  } else {
    ASSERT_GT(s.width, 0) << label;
    ASSERT_GT(s.height, 0) << label;
    // Mutated sizes can be large; the host refuses those before reading.
    if (int64_t(s.width) * s.height <= (1 << 22)) {
      const size_t expected =
          size_t(s.width) * size_t(s.height) + 2 * size_t((s.width + 1) / 2) * size_t((s.height + 1) / 2);
      std::vector<uint8_t> frame;
      // No frame is shorter than its header line, so the input bounds the
      // number of reads.
      for (size_t reads = 0; reads <= bytes.size() + 1; ++reads) {
        const ReadResult r = zbhevc_tools::read_frame(&s, &frame);
        if (r == ReadResult::kFrame) {
          ASSERT_EQ(frame.size(), expected) << label;
          continue;
        }
        if (r != ReadResult::kEnd) {
          EXPECT_FALSE(s.error.empty()) << label;
        }
        break;
      }
    }
  }
  std::fclose(f);
}

TEST(Y4mReaderFuzz, MutatedInputsAreReadWholeOrRefusedWithAMessage) {
  const char* iterations_text = std::getenv("ZBHEVC_FUZZ_ITERATIONS");
  const char* seed_text = std::getenv("ZBHEVC_FUZZ_SEED");
  const long iterations = iterations_text ? std::atol(iterations_text) : 20000;
  const uint32_t seed = seed_text ? uint32_t(std::strtoul(seed_text, nullptr, 0)) : 20261227u;
  std::mt19937 rng(seed);
  const std::vector<std::string> corpus = seeds();
  for (const std::string& s : corpus) read_all(s, "seed");
  for (long i = 0; i < iterations && !::testing::Test::HasFatalFailure(); ++i) {
    std::string input = corpus[size_t(rng() % corpus.size())];
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) mutate(&input, &rng);
    read_all(input, "seed " + std::to_string(seed) + ", iteration " + std::to_string(i));
  }
}

}  // namespace
