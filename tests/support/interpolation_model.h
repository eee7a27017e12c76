// Scalar model of the standard's fractional sample interpolation (8-bit,
// 4:2:0) with reference coordinates clipped to the picture, and of the
// default weighted sample prediction. Written from the equations, kept apart
// from the production kernels; it is the oracle of the interpolation and
// motion-compensation tests.
#pragma once

#include <cstdint>

namespace zbhevc::model {

// An unpadded picture plane.
struct Plane {
  const uint8_t* samples;
  int stride;
  int width;
  int height;
};

// Tap i of the luma filter for quarter fraction frac (tap i weighs sample
// i - 3), and of the chroma filter for eighth fraction frac (sample i - 1).
int luma_filter_tap(int frac, int i);
int chroma_filter_tap(int frac, int i);

// predSampleLX (14-bit) of the luma sample at integer position (xint, yint)
// and quarter fraction (xfrac, yfrac).
int luma_pred_sample(const Plane& ref, int xint, int yint, int xfrac, int yfrac);
// predSampleLX of chroma at eighth fraction (xfrac, yfrac).
int chroma_pred_sample(const Plane& ref, int xint, int yint, int xfrac, int yfrac);

// Default weighted sample prediction.
uint8_t weighted_uni(int v);
uint8_t weighted_bi(int a, int b);

// A reference picture: luma, Cb, Cr.
struct Picture {
  Plane luma, cb, cr;
};

// Inter prediction of the w x h prediction unit at (xpb, ypb): direction 0 uses
// list 0, 1 list 1, 2 both; vectors in quarter luma samples.
void predict_pu(const Picture* ref0, const Picture* ref1, int xpb, int ypb, int w, int h, int dir, const int16_t* mv0,
                const int16_t* mv1, uint8_t* luma, int luma_stride, uint8_t* cb, uint8_t* cr, int chroma_stride);

}  // namespace zbhevc::model
