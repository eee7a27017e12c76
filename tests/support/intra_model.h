// Scalar model of the standard's intra sample prediction for 8-bit video:
// substitution of unavailable neighbours, the filtering of neighbouring
// samples (including strong smoothing) and the planar, DC and angular modes
// with their boundary filters. Written from the equations and kept apart from
// the production kernels; it is the oracle of the intra tests.
#pragma once

#include <cstdint>

namespace zbhevc::model {

// Neighbouring samples p[-1][-1], p[x][-1] (x = 0..2n-1), p[-1][y]
// (y = 0..2n-1) and their availability.
struct IntraNeighbours {
  int n = 4;
  int corner = 0;
  bool corner_avail = false;
  int top[64] = {};
  bool top_avail[64] = {};
  int left[64] = {};
  bool left_avail[64] = {};
};

// Neighbouring samples after substitution (all available).
struct IntraSamples {
  int n = 4;
  int corner = 0;
  int top[64] = {};
  int left[64] = {};
};

IntraSamples intra_substitute(const IntraNeighbours& nb);
// Filtering of neighbouring samples for the given mode; luma only (chroma is
// returned unchanged, as are modes and sizes the filter rule excludes).
IntraSamples intra_filter(const IntraSamples& p, int mode, bool luma, bool strong_enabled);
// Prediction of one mode from (possibly filtered) samples; `luma` enables the
// boundary filters of DC, 10 and 26 for n < 32.
void intra_predict_mode(const IntraSamples& p, int mode, bool luma, uint8_t* dst, int stride);
// The whole process: substitution, filtering, prediction.
void intra_predict(const IntraNeighbours& nb, int mode, bool luma, bool strong_enabled, uint8_t* dst, int stride);

}  // namespace zbhevc::model
