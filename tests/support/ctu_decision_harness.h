// Test harness of the CU decision: generated pictures decided CTU by CTU by
// the encoder's own quadtree decision, written as a one-slice I picture and
// checked against independent decoders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitstream/slice_type.h"
#include "support/decoder_check.h"

namespace zbhevc {
struct CabacWriter;
struct CuDecisionWorkspace;
}  // namespace zbhevc

namespace zbhevc_test {

enum class Content { kGradient, kNoise, kText, kRamp };  // kRamp: linear, flat enough for strong smoothing
const char* content_name(Content c);

struct DecisionCase {
  int width = 64;  // coded size (multiple of 8)
  int height = 64;
  int qp = 30;
  uint8_t fast_decision = 0;
  Content content = Content::kGradient;
  uint32_t seed = 1;
  bool strong_intra_smoothing = false;  // the SPS flag, and so the decision's
  // Of the picture decide_and_write_stream adds after an IDR picture.
  zbhevc::SliceType slice_type = zbhevc::SliceType::kI;
};

// One 8-bit 4:2:0 picture in planes of the 64-aligned size.
struct DecisionPlanes {
  int width = 0, height = 0;  // coded size
  int luma_stride = 0, chroma_stride = 0;
  std::vector<uint8_t> y, cb, cr;
  // Tightly packed I420 of the coded size.
  std::vector<uint8_t> i420() const;
};

DecisionPlanes make_source(const DecisionCase& c);

// Called after each CTU's decision with the workspace and the row's
// estimator state the CTU started from.
using CtuDecidedHook =
    std::function<void(const zbhevc::CuDecisionWorkspace& workspace, const zbhevc::CabacWriter& entry)>;

// Decides every CTU of the source with the CU quadtree decision and returns
// the access unit (parameter sets and one I slice of wavefront substreams);
// `recon` receives the decision's reconstruction and `cost` (optional) the
// sum of the CTU costs.
std::vector<uint8_t> decide_and_write_picture(const DecisionCase& c, const DecisionPlanes& source,
                                              DecisionPlanes* recon, double* cost = nullptr,
                                              const CtuDecidedHook& hook = nullptr);

// An IDR picture and a picture of c.slice_type (whose only reference is the
// IDR picture), both decided from the source; one reconstruction each.
std::vector<uint8_t> decide_and_write_stream(const DecisionCase& c, const DecisionPlanes& source,
                                             std::vector<DecisionPlanes>* recons);

}  // namespace zbhevc_test
