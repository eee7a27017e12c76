#include "support/transform_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zbhevc::model {

namespace {

// The defining values of the core transform: entry k of column 0 for
// k = 1..31, i.e. 64 * sqrt(2) * cos(k * pi / 64) as the standard rounds it.
// Every other entry follows from the cosine's symmetries.
constexpr int kCosine[33] = {64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                             61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0};

const int kLevelScale[6] = {40, 45, 51, 57, 64, 72};

// Default 8x8 lists in coded (up-right diagonal) order, Table 7-6.
const int kDefaultIntra[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
                               19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
                               31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
const int kDefaultInter[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
                               20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
                               28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// Up-right diagonal scan of an 8x8 block: position i -> (x, y).
struct Scan8 {
  int x[64], y[64];
  Scan8() {
    int i = 0, x0 = 0, y0 = 0;
    while (i < 64) {
      while (y0 >= 0) {
        if (x0 < 8 && y0 < 8) {
          x[i] = x0;
          y[i] = y0;
          ++i;
        }
        --y0;
        ++x0;
      }
      y0 = x0;
      x0 = 0;
    }
  }
};

int list8(bool intra, int x, int y) {
  static const Scan8 scan;
  for (int i = 0; i < 64; ++i)
    if (scan.x[i] == x && scan.y[i] == y) return intra ? kDefaultIntra[i] : kDefaultInter[i];
  return 16;
}

// One-dimensional inverse transform: out[i] = sum over j of M[j][i] * in[j].
void inverse_1d(int n, bool dst, const int64_t* in, int64_t* out) {
  for (int i = 0; i < n; ++i) {
    int64_t s = 0;
    for (int j = 0; j < n; ++j) s += int64_t(dst ? dst_coefficient(j, i) : core_transform_coefficient(n, j, i)) * in[j];
    out[i] = s;
  }
}

int log2n(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

}  // namespace

int core_transform_coefficient(int n, int k, int j) {
  if (k == 0) return 64;
  // cos(pi * k * (2j + 1) / (2n)) = cos(pi * m / 64), m folded into 0..64
  // (period 128, even), then into 0..32 with the sign of cos(pi - x).
  int m = (k * (32 / n) * (2 * j + 1)) % 128;
  if (m > 64) m = 128 - m;
  return m > 32 ? -kCosine[64 - m] : kCosine[m];
}

int dst_coefficient(int k, int j) {
  const double v = 256.0 / 3.0 * std::sin(std::acos(-1.0) * (2 * k + 1) * (j + 1) / 9.0);
  return int(std::lround(v));
}

int scaling_factor(int n, bool intra, bool lists, int x, int y) {
  if (!lists || n == 4) return 16;
  if (n >= 16 && x == 0 && y == 0) return 16;  // scaling_list_dc_coef of the default lists
  const int r = n / 8;
  return list8(intra, x / r, y / r);
}

void scale_coefficients(int n, const int16_t* levels, int qp, bool intra, bool lists, int32_t* d) {
  const int bd_shift = 8 + log2n(n) - 5;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int64_t m = scaling_factor(n, intra, lists, x, y);
      int64_t v = ((int64_t(levels[y * n + x]) * m * kLevelScale[qp % 6]) << (qp / 6)) + (int64_t(1) << (bd_shift - 1));
      d[y * n + x] = int32_t(std::clamp<int64_t>(v >> bd_shift, -32768, 32767));
    }
}

void inverse_transform(int n, const int32_t* d, bool dst, int32_t* residual) {
  std::vector<int64_t> g(size_t(n) * n);
  int64_t col[32] = {}, out[32] = {};
  for (int x = 0; x < n; ++x) {  // columns: vertical transform
    for (int y = 0; y < n; ++y) col[y] = d[y * n + x];
    inverse_1d(n, dst, col, out);
    for (int y = 0; y < n; ++y) g[y * n + x] = std::clamp<int64_t>((out[y] + 64) >> 7, -32768, 32767);
  }
  for (int y = 0; y < n; ++y) {  // rows: horizontal transform
    inverse_1d(n, dst, &g[size_t(y) * n], out);
    for (int x = 0; x < n; ++x) residual[y * n + x] = int32_t((out[x] + 2048) >> 12);
  }
}

void reconstruct(int n, const int32_t* residual, const uint8_t* pred, int ps, uint8_t* rec, int rs) {
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      rec[y * rs + x] = uint8_t(std::clamp<int64_t>(int64_t(pred[y * ps + x]) + residual[y * n + x], 0, 255));
}

void decode_block(int n, const int16_t* levels, int ls, int qp, bool intra, bool lists, bool dst, const uint8_t* pred,
                  int ps, uint8_t* rec, int rs) {
  std::vector<int16_t> l(size_t(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) l[y * n + x] = levels[y * ls + x];
  std::vector<int32_t> d(size_t(n) * n), r(size_t(n) * n);
  scale_coefficients(n, l.data(), qp, intra, lists, d.data());
  inverse_transform(n, d.data(), dst, r.data());
  reconstruct(n, r.data(), pred, ps, rec, rs);
}

}  // namespace zbhevc::model
