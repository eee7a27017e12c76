/*
 * Builds an inter prediction sample by sample, straight from the filter sums. predict_pu splits
 * each vector in use into a whole and a fractional part, the sample functions return a value at 64
 * times the sample scale, and the weighted functions round it back to 8 bits. Whole, one-way and
 * two-way positions share that scale, so the weighting need not know which was used.
 */
#include "support/interpolation_model.h"

#include <algorithm>

namespace zbhevc::model {

namespace {

// The standard's filters up to the half-sample position (fraction 0 is the
// identity); a fraction above one half uses the taps of its complement in
// reverse order, the filters being mirror images of each other.
constexpr int kLumaFilter[3][8] = {
    {0, 0, 0, 64, 0, 0, 0, 0},
    {-1, 4, -10, 58, 17, -5, 1, 0},
    {-1, 4, -11, 40, 40, -11, 4, -1},
};
constexpr int kChromaFilter[5][4] = {
    {0, 64, 0, 0}, {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4}, {-4, 36, 36, -4},
};

int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// Each coordinate is clamped on its own, so a position outside the picture reads the nearest edge
// sample; x = -3 gives column 0.
int sample(const Plane& p, int x, int y) {
  return p.samples[clip3(0, p.height - 1, y) * p.stride + clip3(0, p.width - 1, x)];
}

// BitDepth 8: shift1 = 0, shift2 = 6, shift3 = 6.
template <int Taps, int (*Tap)(int, int)>
int pred_sample(const Plane& ref, int xint, int yint, int xfrac, int yfrac) {
  constexpr int off = Taps / 2 - 1;
  // The shift stands in for the tap sum of 64: a flat area of 100 gives 6400 here as on the
  // filtered paths.
  if (xfrac == 0 && yfrac == 0) return sample(ref, xint, yint) << 6;
  if (yfrac == 0) {
    int s = 0;
    for (int i = 0; i < Taps; ++i) s += Tap(xfrac, i) * sample(ref, xint + i - off, yint);
    return s;
  }
  if (xfrac == 0) {
    int s = 0;
    for (int i = 0; i < Taps; ++i) s += Tap(yfrac, i) * sample(ref, xint, yint + i - off);
    return s;
  }
  // Row sums stay unrounded until the columns are weighted; the two gains of 64 make 4096, and the
  // single shift leaves 64.
  int s = 0;
  for (int n = 0; n < Taps; ++n) {
    int t = 0;
    for (int i = 0; i < Taps; ++i) t += Tap(xfrac, i) * sample(ref, xint + i - off, yint + n - off);
    s += Tap(yfrac, n) * t;
  }
  return s >> 6;
}

}  // namespace

// Fraction 3 reads row 1 backwards, so its tap 4 is 58; frac must lie in 0..3.
int luma_filter_tap(int frac, int i) { return frac <= 2 ? kLumaFilter[frac][i] : kLumaFilter[4 - frac][7 - i]; }

int chroma_filter_tap(int frac, int i) { return frac <= 4 ? kChromaFilter[frac][i] : kChromaFilter[8 - frac][3 - i]; }

int luma_pred_sample(const Plane& ref, int xint, int yint, int xfrac, int yfrac) {
  return pred_sample<8, luma_filter_tap>(ref, xint, yint, xfrac, yfrac);
}

int chroma_pred_sample(const Plane& ref, int xint, int yint, int xfrac, int yfrac) {
  return pred_sample<4, chroma_filter_tap>(ref, xint, yint, xfrac, yfrac);
}

uint8_t weighted_uni(int v) { return uint8_t(clip3(0, 255, (v + 32) >> 6)); }
// Two lists double the scale, hence one more bit of shift: 6400 and 6464 (samples 100 and 101)
// give 12928 >> 7 = 101.
uint8_t weighted_bi(int a, int b) { return uint8_t(clip3(0, 255, (a + b + 64) >> 7)); }

void predict_pu(const Picture* ref0, const Picture* ref1, int xpb, int ypb, int w, int h, int dir, const int16_t* mv0,
                const int16_t* mv1, uint8_t* luma, int ls, uint8_t* cb, uint8_t* cr, int cs) {
  if (dir < 0 || dir > 2) return;
  const Picture* refs[2] = {ref0, ref1};
  const int16_t* mvs[2] = {mv0, mv1};
  // The picture and vector of an unused list are not read, so they may be null.
  const bool use[2] = {dir != 1, dir != 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v[2] = {0, 0};
      // The shift rounds down and the mask stays non-negative, so they agree for negative vectors:
      // -5 becomes -2 whole samples plus 3 quarters.
      for (int l = 0; l < 2; ++l)
        if (use[l])
          v[l] = luma_pred_sample(refs[l]->luma, xpb + (mvs[l][0] >> 2) + x, ypb + (mvs[l][1] >> 2) + y, mvs[l][0] & 3,
                                  mvs[l][1] & 3);
      luma[y * ls + x] = dir == 2 ? weighted_bi(v[0], v[1]) : weighted_uni(v[dir]);
    }
  for (int c = 0; c < 2; ++c) {
    uint8_t* out = c == 0 ? cb : cr;
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        int v[2] = {0, 0};
        for (int l = 0; l < 2; ++l)
          if (use[l]) {
            const Plane& p = c == 0 ? refs[l]->cb : refs[l]->cr;
            // 4:2:0: the chroma vector is the luma vector in eighth chroma samples.
            v[l] = chroma_pred_sample(p, xpb / 2 + (mvs[l][0] >> 3) + x, ypb / 2 + (mvs[l][1] >> 3) + y, mvs[l][0] & 7,
                                      mvs[l][1] & 7);
          }
        out[y * cs + x] = dir == 2 ? weighted_bi(v[0], v[1]) : weighted_uni(v[dir]);
      }
  }
}

}  // namespace zbhevc::model
