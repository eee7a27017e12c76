// One case of the conformance matrix and how it is run: a clip encoded
// through the public interface and decoded by every decoder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/clip_source.h"

namespace zbhevc_test {

struct ConformanceCase {
  ClipContent content;
  int width, height, frames;
  const char* pattern;
  int qp;  // of every picture type
  int wpp, threads, scaling_list, preset;
  int deblocking = 0, sao = 0;  // the in-loop filters asked for
  int bpyramid = 0;             // hierarchical B pictures
  int idr_period_ms = -1;       // -1: the encoder's default
  // Above 0: rate control at this bit rate in place of the fixed QP, with
  // this maximum bit rate (0: the bit rate sizes the buffer).
  int bit_rate = 0, max_bit_rate = 0;
};

// A test-name-safe description of the case.
std::string case_name(const ConformanceCase& c);
// How GoogleTest shows a case.
void PrintTo(const ConformanceCase& c, std::ostream* os);

// Makes the clip, encodes it and checks it with every decoder; empty when
// every decoded picture equals the reconstruction, else what went wrong.
std::string run_conformance_case(const ConformanceCase& c);

// The whole matrix: every size, QP, wavefront setting, thread count (1 and
// several), scaling-list setting, preset (below and above 6) and pattern
// ("I" and a P/B pattern rotating over IBBP, IPPP, IBBBP flat and
// hierarchical and IBBBBBP), the content rotating over the sources (the
// moving ones with the P/B patterns) and the in-loop filters over off,
// deblocking, SAO and both.
std::vector<ConformanceCase> full_conformance_matrix();

}  // namespace zbhevc_test
