/*
 * Turns a case record into a test name, an encoder run with decoder checks, and a list of such
 * records. run_conformance_case goes through clip, encode and decode in that order and returns the
 * first problem as text. The matrix builder nests loops over the main settings and picks content,
 * pattern and filters from a running counter, so the list is the same on each call.
 */
#include "support/conformance_matrix.h"

#include "support/encoder_run.h"

namespace zbhevc_test {

// Optional settings add a part only when set, as in testsrc2_64x64_I_qp0_rows_t1_preset3. The
// frame count is not in the name and bit rates are cut to whole thousands, so cases that differ
// only there would share a name.
std::string case_name(const ConformanceCase& c) {
  std::string p = c.pattern;
  return std::string(clip_content_name(c.content)) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         "_" + p + "_qp" + std::to_string(c.qp) + (c.wpp ? "_wpp" : "_rows") + "_t" + std::to_string(c.threads) +
         (c.scaling_list ? "_sl" : "") + "_preset" + std::to_string(c.preset) + (c.deblocking ? "_db" : "") +
         (c.sao ? "_sao" : "") + (c.bpyramid ? "_pyramid" : "") +
         (c.idr_period_ms >= 0 ? "_idr" + std::to_string(c.idr_period_ms) : "") +
         (c.bit_rate ? "_rc" + std::to_string(c.bit_rate / 1000) + "k" : "") +
         (c.max_bit_rate ? "_max" + std::to_string(c.max_bit_rate / 1000) + "k" : "");
}

void PrintTo(const ConformanceCase& c, std::ostream* os) { *os << case_name(c); }

std::string run_conformance_case(const ConformanceCase& c) {
  std::string error;
  const Clip clip = make_clip(c.content, c.width, c.height, c.frames, &error);
  // A failed clip comes back empty; this stops it before the encoder is given frames that do not
  // exist.
  if (clip.frames.size() != size_t(c.frames)) return "no clip: " + error;
  EncodeSettings s;
  s.pattern = c.pattern;
  s.width = c.width;
  s.height = c.height;
  s.frames = c.frames;
  s.threads = c.threads;
  s.wpp = c.wpp;
  s.scaling_list = c.scaling_list;
  s.preset = c.preset;
  s.deblocking = c.deblocking;
  s.sao = c.sao;
  s.bpyramid = c.bpyramid;
  s.idr_period_ms = c.idr_period_ms;
  s.qp_i = s.qp_p = s.qp_b = c.qp;
  // The maximum takes effect only together with a bit rate; without one, max_bit_rate in the case
  // shows up in the name alone.
  if (c.bit_rate > 0) {
    s.bit_rate = c.bit_rate;
    s.max_bit_rate = c.max_bit_rate;
  }
  // Only the address is stored, so clip has to live until encode_frames returns.
  s.source = &clip;
  const EncodeOutcome out = encode_frames(s);
  if (!out.opened) return "Open failed";
  if (out.refused_frames) return std::to_string(out.refused_frames) + " frames refused";
  // Each input frame must give one access unit and one reconstruction; the comparison with the
  // decoders makes sense only when the counts agree.
  if (int(out.units.size()) != c.frames || int(out.recon.frames.size()) != c.frames)
    return std::to_string(out.units.size()) + " access units, " + std::to_string(out.recon.frames.size()) +
           " reconstructions for " + std::to_string(c.frames) + " frames";
  return decode_and_compare(case_name(c), out);
}

std::vector<ConformanceCase> full_conformance_matrix() {
  struct Size {
    int width, height;
  };
  // 1918 is the one dimension here that is not a multiple of 8. H.265 codes only multiples of the
  // smallest coding block, so such a picture has to be padded and cropped.
  const Size sizes[] = {{.width = 64, .height = 64},
                        {.width = 72, .height = 40},
                        {.width = 200, .height = 136},
                        {.width = 1918, .height = 1080}};
  const ClipContent contents[] = {ClipContent::kTestsrc2, ClipContent::kMandelbrot, ClipContent::kLavfiNoise,
                                  ClipContent::kGradient, ClipContent::kNoise,      ClipContent::kText,
                                  ClipContent::kMoving};
  const ClipContent moving[] = {ClipContent::kPan,    ClipContent::kZoom,       ClipContent::kSceneCut,
                                ClipContent::kMoving, ClipContent::kLavfiNoise, ClipContent::kTestsrc2};
  struct Pattern {
    const char* letters;
    int bpyramid = 0;
  };
  const Pattern patterns[] = {{.letters = "IBBP"},
                              {.letters = "IPPP"},
                              {.letters = "IBBBP"},
                              {.letters = "IBBBP", .bpyramid = 1},
                              {.letters = "IBBBBBP"}};
  std::vector<ConformanceCase> cases;
  // Counts the cases and drives the remainders below. Adding a value to a loop or reordering the
  // loops therefore changes the content, pattern and filters, and so the names, of later cases.
  // The loops give 4 * 4 * 2 * 2 * 2 * 2 * 2 = 512 cases.
  int n = 0;
  for (const Size& z : sizes)
    for (int qp : {0, 22, 37, 51})
      for (int wpp = 0; wpp <= 1; ++wpp)
        for (int threads : {1, 6})
          for (int scaling = 0; scaling <= 1; ++scaling)
            for (int preset : {3, 8})
              for (int p = 0; p < 2; ++p) {
                const bool large = z.width > 1000;
                // Bit 0 asks for deblocking and bit 1 for SAO. Case n = 1 gets filters 1, pattern
                // IPPP and the zoom clip.
                const int filters = n % 4;
                const Pattern& pattern = patterns[n % 5];
                const ClipContent content = p ? moving[n % 6] : contents[n % 7];
                ++n;
                cases.push_back({.content = content,
                                 .width = z.width,
                                 .height = z.height,
                                 .frames = p ? (large ? 3 : 7) : (large ? 1 : 2),
                                 .pattern = p ? pattern.letters : "I",
                                 .qp = qp,
                                 .wpp = wpp,
                                 .threads = threads,
                                 .scaling_list = scaling,
                                 .preset = preset,
                                 .deblocking = filters & 1,
                                 .sao = filters >> 1,
                                 .bpyramid = p ? pattern.bpyramid : 0});
              }
  return cases;
}

}  // namespace zbhevc_test
