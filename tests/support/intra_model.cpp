/*
 * Predicts a square block from the samples to its left, above it and at its corner. intra_predict
 * runs three stages in order: missing neighbours are filled in, the completed border is smoothed
 * if mode and size ask for it, and the planar, DC or angular rule writes the block. The first two
 * stages return a new border and leave their input alone, so each can be checked separately.
 */
#include "support/intra_model.h"

#include <algorithm>
#include <cstdlib>

namespace zbhevc::model {

namespace {

constexpr int kIntraPredAngle[35] = {0,   0,   32,  26,  21,  17, 13, 9,  5, 2, 0, -2, -5, -9, -13, -17, -21, -26,
                                     -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9,  13, 17, 21,  26,  32};
// invAngle of the modes with a negative angle (11..25): 256 * 32 / angle,
// rounded to nearest.
int inv_angle(int mode) {
  // Valid only for a negative angle, since zero would divide by zero. The division works on
  // positive numbers so that adding half the divisor rounds to nearest: angle -5 gives 8194 / 5 =
  // 1638, returned as -1638.
  const int angle = kIntraPredAngle[mode];
  return -((256 * 32 + (-angle) / 2) / -angle);
}

int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int log2i(int n) {
  int k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

}  // namespace

IntraSamples intra_substitute(const IntraNeighbours& nb) {
  const int n2 = 2 * nb.n;
  // Order of the search: p[-1][2n-1] up to p[-1][-1], then p[0][-1] to p[2n-1][-1].
  const int count = 2 * n2 + 1;
  // 129 is 4 * 32 + 1, which limits n to 32.
  int v[129];
  bool a[129];
  for (int i = 0; i < n2; ++i) {
    v[i] = nb.left[n2 - 1 - i];
    a[i] = nb.left_avail[n2 - 1 - i];
  }
  v[n2] = nb.corner;
  a[n2] = nb.corner_avail;
  for (int i = 0; i < n2; ++i) {
    v[n2 + 1 + i] = nb.top[i];
    a[n2 + 1 + i] = nb.top_avail[i];
  }
  bool any = false;
  for (int i = 0; i < count; ++i) any = any || a[i];
  if (!any) {
    for (int i = 0; i < count; ++i) v[i] = 128;
  } else {
    if (!a[0]) {
      // The scan needs no bound because at least one entry is available here.
      int i = 1;
      while (!a[i]) ++i;
      v[0] = v[i];
    }
    // Ascending order matters, as each gap copies an entry that is already final. With only entry
    // 3 available, v[0] takes it first, 1 and 2 copy v[0], and 4 onwards copy entry 3.
    for (int i = 1; i < count; ++i)
      if (!a[i]) v[i] = v[i - 1];
  }
  IntraSamples p;
  p.n = nb.n;
  for (int i = 0; i < n2; ++i) p.left[n2 - 1 - i] = v[i];
  p.corner = v[n2];
  for (int i = 0; i < n2; ++i) p.top[i] = v[n2 + 1 + i];
  return p;
}

IntraSamples intra_filter(const IntraSamples& p, int mode, bool luma, bool strong_enabled) {
  const int n = p.n;
  if (!luma || mode == 1 || n == 4) return p;
  const int min_dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
  // Smaller blocks need a direction further from pure horizontal (10) or vertical (26): at n = 8
  // only angular modes 2, 18 and 34, at distance 8, pass.
  const int thres = n == 8 ? 7 : n == 16 ? 1 : 0;
  if (mode != 0 && !(min_dist > thres)) return p;
  IntraSamples f = p;
  const int n2 = 2 * n;
  // Both sides must be nearly straight from corner to far end: corner 100, middle 110 and end 125
  // give 225 - 220 = 5, below the limit of 8.
  const bool bi_int = strong_enabled && n == 32 &&
                      std::abs(p.corner + p.top[n2 - 1] - 2 * p.top[n - 1]) < (1 << (8 - 5)) &&
                      std::abs(p.corner + p.left[n2 - 1] - 2 * p.left[n - 1]) < (1 << (8 - 5));
  if (bi_int) {
    f.corner = p.corner;
    for (int y = 0; y <= 62; ++y) f.left[y] = ((63 - y) * p.corner + (y + 1) * p.left[63] + 32) >> 6;
    f.left[63] = p.left[63];
    for (int x = 0; x <= 62; ++x) f.top[x] = ((63 - x) * p.corner + (x + 1) * p.top[63] + 32) >> 6;
    f.top[63] = p.top[63];
  } else {
    // Reads come from p and writes go to f, so no smoothed value feeds the next one. The far ends
    // have no outer neighbour and stay as they are.
    f.corner = (p.left[0] + 2 * p.corner + p.top[0] + 2) >> 2;
    for (int y = 0; y <= n2 - 2; ++y) {
      const int above = y == 0 ? p.corner : p.left[y - 1];
      f.left[y] = (p.left[y + 1] + 2 * p.left[y] + above + 2) >> 2;
    }
    f.left[n2 - 1] = p.left[n2 - 1];
    for (int x = 0; x <= n2 - 2; ++x) {
      const int before = x == 0 ? p.corner : p.top[x - 1];
      f.top[x] = (before + 2 * p.top[x] + p.top[x + 1] + 2) >> 2;
    }
    f.top[n2 - 1] = p.top[n2 - 1];
  }
  return f;
}

void intra_predict_mode(const IntraSamples& p, int mode, bool luma, uint8_t* dst, int stride) {
  const int n = p.n;
  // pv(x, y) with x, y >= -1 and one of them -1: the sample p[x][y].
  auto pv = [&](int x, int y) { return y == -1 ? (x == -1 ? p.corner : p.top[x]) : p.left[y]; };
  auto out = [&](int x, int y, int v) { dst[y * stride + x] = uint8_t(v); };
  if (mode == 0) {
    // The four weights add up to 2n, so the shift is log2(n) + 1 and the added n rounds to
    // nearest.
    const int s = log2i(n) + 1;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        out(x, y,
            ((n - 1 - x) * pv(-1, y) + (x + 1) * pv(n, -1) + (n - 1 - y) * pv(x, -1) + (y + 1) * pv(-1, n) + n) >> s);
    return;
  }
  if (mode == 1) {
    // Starting at n, half of the 2n samples summed, rounds the mean to nearest.
    int sum = n;
    for (int i = 0; i < n; ++i) sum += pv(i, -1) + pv(-1, i);
    const int dc = sum >> (log2i(n) + 1);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) out(x, y, dc);
    if (luma && n < 32) {
      out(0, 0, (pv(-1, 0) + 2 * dc + pv(0, -1) + 2) >> 2);
      for (int x = 1; x < n; ++x) out(x, 0, (pv(x, -1) + 3 * dc + 2) >> 2);
      for (int y = 1; y < n; ++y) out(0, y, (pv(-1, y) + 3 * dc + 2) >> 2);
    }
    return;
  }
  const int angle = kIntraPredAngle[mode];
  int ref_store[3 * 64 + 1];
  int* ref = ref_store + 64;  // ref[-64 .. 128]
  if (mode >= 18) {
    for (int x = 0; x <= n; ++x) ref[x] = pv(-1 + x, -1);
    if (angle < 0) {
      // The lowest index read below is one above this bound, so at -1 ref[0] suffices. Otherwise
      // left samples are projected onto the top line: in mode 18, inverse angle -256, ref[-1]
      // takes left[0].
      if (((n * angle) >> 5) < -1)
        for (int x = (n * angle) >> 5; x <= -1; ++x) ref[x] = pv(-1, -1 + ((x * inv_angle(mode) + 128) >> 8));
    } else {
      for (int x = n + 1; x <= 2 * n; ++x) ref[x] = pv(-1 + x, -1);
    }
    for (int y = 0; y < n; ++y) {
      // The row's displacement in 32nds splits into whole samples and a remainder: angle 26 in row
      // 1 gives 52, so idx 1 and fact 20. Testing fact also keeps mode 34 from reading ref[2n +
      // 1], which is not set.
      const int idx = ((y + 1) * angle) >> 5, fact = ((y + 1) * angle) & 31;
      for (int x = 0; x < n; ++x)
        out(x, y, fact ? ((32 - fact) * ref[x + idx + 1] + fact * ref[x + idx + 2] + 16) >> 5 : ref[x + idx + 1]);
    }
    // The first column follows half the change along the left side. Clipping is needed: top 250,
    // left 40 and corner 20 give 260, stored as 255.
    if (mode == 26 && luma && n < 32)
      for (int y = 0; y < n; ++y) out(0, y, clip1(pv(0, -1) + ((pv(-1, y) - pv(-1, -1)) >> 1)));
  } else {
    // Modes 2 to 17 swap the roles of the sides: the left column is the main reference, the top
    // row extends it, and the displacement grows per column.
    for (int x = 0; x <= n; ++x) ref[x] = pv(-1, -1 + x);
    if (angle < 0) {
      if (((n * angle) >> 5) < -1)
        for (int x = (n * angle) >> 5; x <= -1; ++x) ref[x] = pv(-1 + ((x * inv_angle(mode) + 128) >> 8), -1);
    } else {
      for (int x = n + 1; x <= 2 * n; ++x) ref[x] = pv(-1, -1 + x);
    }
    for (int x = 0; x < n; ++x) {
      const int idx = ((x + 1) * angle) >> 5, fact = ((x + 1) * angle) & 31;
      for (int y = 0; y < n; ++y)
        out(x, y, fact ? ((32 - fact) * ref[y + idx + 1] + fact * ref[y + idx + 2] + 16) >> 5 : ref[y + idx + 1]);
    }
    if (mode == 10 && luma && n < 32)
      for (int x = 0; x < n; ++x) out(x, 0, clip1(pv(-1, 0) + ((pv(x, -1) - pv(-1, -1)) >> 1)));
  }
}

void intra_predict(const IntraNeighbours& nb, int mode, bool luma, bool strong_enabled, uint8_t* dst, int stride) {
  IntraSamples p = intra_substitute(nb);
  intra_predict_mode(intra_filter(p, mode, luma, strong_enabled), mode, luma, dst, stride);
}

}  // namespace zbhevc::model
