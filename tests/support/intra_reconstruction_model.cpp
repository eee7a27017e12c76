#include "support/intra_reconstruction_model.h"

#include <algorithm>
#include <cstdlib>

namespace zbhevc_test {

using namespace zbhevc;

namespace {

// transMatrix for nTbS = 32, row = frequency, column = sample.
const int kDct32[32][32] = {
    {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64},
    {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4, -4, -13, -22, -31, -38, -46, -54, -61, -67, -73, -78, -82, -85, -88, -90, -90},
    {90, 87, 80, 70, 57, 43, 25, 9, -9, -25, -43, -57, -70, -80, -87, -90, -90, -87, -80, -70, -57, -43, -25, -9, 9, 25, 43, 57, 70, 80, 87, 90},
    {90, 82, 67, 46, 22, -4, -31, -54, -73, -85, -90, -88, -78, -61, -38, -13, 13, 38, 61, 78, 88, 90, 85, 73, 54, 31, 4, -22, -46, -67, -82, -90},
    {89, 75, 50, 18, -18, -50, -75, -89, -89, -75, -50, -18, 18, 50, 75, 89, 89, 75, 50, 18, -18, -50, -75, -89, -89, -75, -50, -18, 18, 50, 75, 89},
    {88, 67, 31, -13, -54, -82, -90, -78, -46, -4, 38, 73, 90, 85, 61, 22, -22, -61, -85, -90, -73, -38, 4, 46, 78, 90, 82, 54, 13, -31, -67, -88},
    {87, 57, 9, -43, -80, -90, -70, -25, 25, 70, 90, 80, 43, -9, -57, -87, -87, -57, -9, 43, 80, 90, 70, 25, -25, -70, -90, -80, -43, 9, 57, 87},
    {85, 46, -13, -67, -90, -73, -22, 38, 82, 88, 54, -4, -61, -90, -78, -31, 31, 78, 90, 61, 4, -54, -88, -82, -38, 22, 73, 90, 67, 13, -46, -85},
    {83, 36, -36, -83, -83, -36, 36, 83, 83, 36, -36, -83, -83, -36, 36, 83, 83, 36, -36, -83, -83, -36, 36, 83, 83, 36, -36, -83, -83, -36, 36, 83},
    {82, 22, -54, -90, -61, 13, 78, 85, 31, -46, -90, -67, 4, 73, 88, 38, -38, -88, -73, -4, 67, 90, 46, -31, -85, -78, -13, 61, 90, 54, -22, -82},
    {80, 9, -70, -87, -25, 57, 90, 43, -43, -90, -57, 25, 87, 70, -9, -80, -80, -9, 70, 87, 25, -57, -90, -43, 43, 90, 57, -25, -87, -70, 9, 80},
    {78, -4, -82, -73, 13, 85, 67, -22, -88, -61, 31, 90, 54, -38, -90, -46, 46, 90, 38, -54, -90, -31, 61, 88, 22, -67, -85, -13, 73, 82, 4, -78},
    {75, -18, -89, -50, 50, 89, 18, -75, -75, 18, 89, 50, -50, -89, -18, 75, 75, -18, -89, -50, 50, 89, 18, -75, -75, 18, 89, 50, -50, -89, -18, 75},
    {73, -31, -90, -22, 78, 67, -38, -90, -13, 82, 61, -46, -88, -4, 85, 54, -54, -85, 4, 88, 46, -61, -82, 13, 90, 38, -67, -78, 22, 90, 31, -73},
    {70, -43, -87, 9, 90, 25, -80, -57, 57, 80, -25, -90, -9, 87, 43, -70, -70, 43, 87, -9, -90, -25, 80, 57, -57, -80, 25, 90, 9, -87, -43, 70},
    {67, -54, -78, 38, 85, -22, -90, 4, 90, 13, -88, -31, 82, 46, -73, -61, 61, 73, -46, -82, 31, 88, -13, -90, -4, 90, 22, -85, -38, 78, 54, -67},
    {64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64},
    {61, -73, -46, 82, 31, -88, -13, 90, -4, -90, 22, 85, -38, -78, 54, 67, -67, -54, 78, 38, -85, -22, 90, 4, -90, 13, 88, -31, -82, 46, 73, -61},
    {57, -80, -25, 90, -9, -87, 43, 70, -70, -43, 87, 9, -90, 25, 80, -57, -57, 80, 25, -90, 9, 87, -43, -70, 70, 43, -87, -9, 90, -25, -80, 57},
    {54, -85, -4, 88, -46, -61, 82, 13, -90, 38, 67, -78, -22, 90, -31, -73, 73, 31, -90, 22, 78, -67, -38, 90, -13, -82, 61, 46, -88, 4, 85, -54},
    {50, -89, 18, 75, -75, -18, 89, -50, -50, 89, -18, -75, 75, 18, -89, 50, 50, -89, 18, 75, -75, -18, 89, -50, -50, 89, -18, -75, 75, 18, -89, 50},
    {46, -90, 38, 54, -90, 31, 61, -88, 22, 67, -85, 13, 73, -82, 4, 78, -78, -4, 82, -73, -13, 85, -67, -22, 88, -61, -31, 90, -54, -38, 90, -46},
    {43, -90, 57, 25, -87, 70, 9, -80, 80, -9, -70, 87, -25, -57, 90, -43, -43, 90, -57, -25, 87, -70, -9, 80, -80, 9, 70, -87, 25, 57, -90, 43},
    {38, -88, 73, -4, -67, 90, -46, -31, 85, -78, 13, 61, -90, 54, 22, -82, 82, -22, -54, 90, -61, -13, 78, -85, 31, 46, -90, 67, 4, -73, 88, -38},
    {36, -83, 83, -36, -36, 83, -83, 36, 36, -83, 83, -36, -36, 83, -83, 36, 36, -83, 83, -36, -36, 83, -83, 36, 36, -83, 83, -36, -36, 83, -83, 36},
    {31, -78, 90, -61, 4, 54, -88, 82, -38, -22, 73, -90, 67, -13, -46, 85, -85, 46, 13, -67, 90, -73, 22, 38, -82, 88, -54, -4, 61, -90, 78, -31},
    {25, -70, 90, -80, 43, 9, -57, 87, -87, 57, -9, -43, 80, -90, 70, -25, -25, 70, -90, 80, -43, -9, 57, -87, 87, -57, 9, 43, -80, 90, -70, 25},
    {22, -61, 85, -90, 73, -38, -4, 46, -78, 90, -82, 54, -13, -31, 67, -88, 88, -67, 31, 13, -54, 82, -90, 78, -46, 4, 38, -73, 90, -85, 61, -22},
    {18, -50, 75, -89, 89, -75, 50, -18, -18, 50, -75, 89, -89, 75, -50, 18, 18, -50, 75, -89, 89, -75, 50, -18, -18, 50, -75, 89, -89, 75, -50, 18},
    {13, -38, 61, -78, 88, -90, 85, -73, 54, -31, 4, 22, -46, 67, -82, 90, -90, 82, -67, 46, -22, -4, 31, -54, 73, -85, 90, -88, 78, -61, 38, -13},
    {9, -25, 43, -57, 70, -80, 87, -90, 90, -87, 80, -70, 57, -43, 25, -9, -9, 25, -43, 57, -70, 80, -87, 90, -90, 87, -80, 70, -57, 43, -25, 9},
    {4, -13, 22, -31, 38, -46, 54, -61, 67, -73, 78, -82, 85, -88, 90, -90, 90, -90, 88, -85, 82, -78, 73, -67, 61, -54, 46, -38, 31, -22, 13, -4},
};

const int kDst4[4][4] = {
    {29, 55, 74, 84},
    {74, 74, 0, -74},
    {84, -29, -74, 55},
    {55, -84, 74, -29},
};

const int kIntraPredAngle[35] = {0,   0,   32,  26,  21,  17,  13,  9,  5,  2,  0,  -2,
                                 -5,  -9,  -13, -17, -21, -26, -32, -26, -21, -17, -13, -9,
                                 -5,  -2,  0,   2,   5,   9,   13,  17,  21,  26,  32};
// invAngle for modes 11..25.
const int kInvAngle[15] = {-4096, -1638, -910, -630, -482, -390, -315, -256,
                           -315,  -390,  -482, -630, -910, -1638, -4096};
const int kLevelScale[6] = {40, 45, 51, 57, 64, 72};

int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

int chroma_qp(int qpi) {
  static const int table[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  if (qpi < 30) return qpi;
  if (qpi > 43) return qpi - 6;
  return table[qpi - 30];
}

struct Plane {
  int width = 0, height = 0;
  std::vector<uint8_t> s;
  uint8_t& at(int x, int y) { return s[size_t(y) * size_t(width) + size_t(x)]; }
};

class PictureDecoder {
 public:
  PictureDecoder(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus, const YuvPicture* ref)
      : c_(cfg), ctus_(ctus), ref_(ref) {
    for (int i = 0; i < 3; ++i) {
      planes_[i].width = i ? cfg.width / 2 : cfg.width;
      planes_[i].height = i ? cfg.height / 2 : cfg.height;
      planes_[i].s.assign(size_t(planes_[i].width) * size_t(planes_[i].height), 0);
    }
    units_w_ = (cfg.width + 3) / 4;
    decoded_.assign(size_t(units_w_) * size_t((cfg.height + 3) / 4), 0);
  }

  YuvPicture run() {
    const int cols = c_.ctu_columns();
    for (size_t a = 0; a < ctus_.size(); ++a) {
      ctu_ = &ctus_[a];
      ctu_x_ = int(a) % cols * c_.ctu_size();
      ctu_y_ = int(a) / cols * c_.ctu_size();
      quadtree(ctu_x_, ctu_y_, c_.log2_ctu, 0);
    }
    if (c_.sao) apply_sao();
    YuvPicture out;
    out.width = c_.width;
    out.height = c_.height;
    out.y = planes_[0].s;
    out.cb = planes_[1].s;
    out.cr = planes_[2].s;
    return out;
  }

 private:
  int unit_of(int x, int y) const {
    return ((y - ctu_y_) >> 2) * ctu_units_per_row(c_.log2_ctu) + ((x - ctu_x_) >> 2);
  }
  int padded(int x, int y) const { return padded_index(c_.log2_ctu, unit_of(x, y)); }

  void quadtree(int x0, int y0, int log2, int depth) {
    if (x0 >= c_.width || y0 >= c_.height) return;
    const int size = 1 << log2;
    const bool inside = x0 + size <= c_.width && y0 + size <= c_.height;
    bool split = log2 > c_.log2_min_cb;
    if (inside && split) split = ctu_->record.depth[padded(x0, y0)] > depth;
    if (split) {
      const int h = size / 2;
      quadtree(x0, y0, log2 - 1, depth + 1);
      quadtree(x0 + h, y0, log2 - 1, depth + 1);
      quadtree(x0, y0 + h, log2 - 1, depth + 1);
      quadtree(x0 + h, y0 + h, log2 - 1, depth + 1);
      return;
    }
    coding_unit(x0, y0, log2);
  }

  void coding_unit(int x0, int y0, int log2) {
    cu_x_ = x0;
    cu_y_ = y0;
    const CtuSyntaxRecord& r = ctu_->record;
    const int u = unit_of(x0, y0);
    const int part = r.part_mode[u];
    cu_intra_ = r.pred_mode[padded(x0, y0)] != 0;
    int depth = std::max(0, log2 - c_.log2_max_tb);
    if (part != PART_2Nx2N) depth = std::max(depth, 1);
    tu_depth_ = depth;
    if (!cu_intra_) {
      const bool residual = !r.skip[padded(x0, y0)] &&
                            ((part == PART_2Nx2N && r.merge_flag[u]) || r.rqt_root_cbf[u]);
      if (!residual) {
        const int size = 1 << log2;
        block(0, x0, y0, size, 0, 0, 0);
        block(1, x0 / 2, y0 / 2, size / 2, 0, 0, 0);
        block(2, x0 / 2, y0 / 2, size / 2, 0, 0, 0);
        mark_decoded(x0, y0, size);
        return;
      }
    }
    transform_tree(x0, y0, x0, y0, log2, 0, 0);
  }

  void mark_decoded(int x0, int y0, int size) {
    for (int y = y0; y < y0 + size && y < c_.height; y += 4)
      for (int x = x0; x < x0 + size && x < c_.width; x += 4)
        decoded_[size_t(y / 4) * size_t(units_w_) + size_t(x / 4)] = 1;
  }

  void transform_tree(int x0, int y0, int xb, int yb, int log2, int depth, int blk) {
    if (depth < tu_depth_) {
      const int h = 1 << (log2 - 1);
      transform_tree(x0, y0, x0, y0, log2 - 1, depth + 1, 0);
      transform_tree(x0 + h, y0, x0, y0, log2 - 1, depth + 1, 1);
      transform_tree(x0, y0 + h, x0, y0, log2 - 1, depth + 1, 2);
      transform_tree(x0 + h, y0 + h, x0, y0, log2 - 1, depth + 1, 3);
      return;
    }
    const CtuSyntaxRecord& r = ctu_->record;
    const int qp = c_.cu_qp_delta ? r.qp[padded(x0, y0)] : c_.slice_qp;
    const int luma_mode = r.intra_mode[padded(x0, y0)];
    const int size = 1 << log2;
    block(0, x0, y0, size, luma_mode, r.cbf_luma[padded(x0, y0)], qp);
    const int cu_luma_mode = r.intra_mode[padded(cu_x_, cu_y_)];
    int cx = x0, cy = y0, csize = size / 2;
    if (log2 == 2) {
      cx = xb;
      cy = yb;
      csize = 4;
    }
    if (log2 > 2 || blk == 3) {
      const int ci = chroma_index(c_.log2_ctu, unit_of(cx, cy));
      int cmode = r.chroma_mode[ci];
      if (cmode == 4) {
        cmode = cu_luma_mode;
      } else {
        static const int list[4] = {0, 26, 10, 1};
        cmode = list[cmode] == cu_luma_mode ? 34 : list[cmode];
      }
      const int cqp = chroma_qp(clip3(0, 57, qp));
      block(1, cx / 2, cy / 2, csize, cmode, r.cbf_cb[ci], cqp);
      block(2, cx / 2, cy / 2, csize, cmode, r.cbf_cr[ci], cqp);
    }
    mark_decoded(x0, y0, size);
  }

  bool available(int c, int x, int y) const {
    const int lx = c ? 2 * x : x, ly = c ? 2 * y : y;
    if (lx < 0 || ly < 0 || lx >= c_.width || ly >= c_.height) return false;
    return decoded_[size_t(ly / 4) * size_t(units_w_) + size_t(lx / 4)] != 0;
  }

  // Prediction of an n x n block at (x0, y0) of plane c.
  void predict(int c, int x0, int y0, int n, int mode, std::vector<int>* pred) {
    Plane& p = planes_[c];
    // Linear order of the standard's substitution: p[-1][2n-1] .. p[-1][-1],
    // then p[0][-1] .. p[2n-1][-1].
    const int count = 4 * n + 1;
    std::vector<int> v(static_cast<size_t>(count));
    std::vector<bool> ok(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      int x, y;
      if (k <= 2 * n) x = -1, y = 2 * n - 1 - k;
      else x = k - 2 * n - 1, y = -1;
      ok[size_t(k)] = available(c, x0 + x, y0 + y);
      v[size_t(k)] = ok[size_t(k)] ? p.at(x0 + x, y0 + y) : 0;
    }
    bool any = false;
    for (bool b : ok) any = any || b;
    if (!any) {
      std::fill(v.begin(), v.end(), 128);
    } else {
      if (!ok[0]) {
        for (int k = 1; k < count; ++k)
          if (ok[size_t(k)]) {
            v[0] = v[size_t(k)];
            break;
          }
      }
      for (int k = 1; k < count; ++k)
        if (!ok[size_t(k)]) v[size_t(k)] = v[size_t(k - 1)];
    }
    // Filtering of neighbouring samples (luma only in 4:2:0).
    if (c == 0 && mode != 1 && n != 4) {
      const int dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
      const int thres = n == 8 ? 7 : (n == 16 ? 1 : 0);
      if (dist > thres) {
        std::vector<int> f(v);
        for (int k = 1; k < count - 1; ++k) f[size_t(k)] = (v[size_t(k - 1)] + 2 * v[size_t(k)] + v[size_t(k + 1)] + 2) >> 2;
        v = f;
      }
    }
    auto left = [&](int y) { return v[size_t(2 * n - 1 - y)]; };  // p[-1][y], y = -1..2n-1
    auto top = [&](int x) { return v[size_t(2 * n + 1 + x)]; };   // p[x][-1], x = -1..2n-1
    pred->assign(size_t(n * n), 0);
    auto out = [&](int x, int y) -> int& { return (*pred)[size_t(y * n + x)]; };
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    if (mode == 0) {
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          out(x, y) = ((n - 1 - x) * left(y) + (x + 1) * top(n) + (n - 1 - y) * top(x) +
                       (y + 1) * left(n) + n) >> (log2n + 1);
      return;
    }
    if (mode == 1) {
      int sum = n;
      for (int i = 0; i < n; ++i) sum += top(i) + left(i);
      const int dc = sum >> (log2n + 1);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) out(x, y) = dc;
      if (c == 0 && n < 32) {
        out(0, 0) = (left(0) + 2 * dc + top(0) + 2) >> 2;
        for (int x = 1; x < n; ++x) out(x, 0) = (top(x) + 3 * dc + 2) >> 2;
        for (int y = 1; y < n; ++y) out(0, y) = (left(y) + 3 * dc + 2) >> 2;
      }
      return;
    }
    const int angle = kIntraPredAngle[mode];
    std::vector<int> ref_store(size_t(3 * n + 2));
    auto ref = [&](int i) -> int& { return ref_store[size_t(i + n)]; };
    const bool vertical = mode >= 18;
    auto main_side = [&](int i) { return vertical ? top(i) : left(i); };   // i = -1..2n-1
    auto other_side = [&](int i) { return vertical ? left(i) : top(i); };
    for (int x = 0; x <= n; ++x) ref(x) = main_side(x - 1);
    if (angle < 0) {
      if (((n * angle) >> 5) < -1)
        for (int x = (n * angle) >> 5; x <= -1; ++x)
          ref(x) = other_side(-1 + ((x * kInvAngle[mode - 11] + 128) >> 8));
    } else {
      for (int x = n + 1; x <= 2 * n; ++x) ref(x) = main_side(x - 1);
    }
    for (int j = 0; j < n; ++j) {
      const int idx = ((j + 1) * angle) >> 5, fact = ((j + 1) * angle) & 31;
      for (int i = 0; i < n; ++i) {
        const int val = fact ? ((32 - fact) * ref(i + idx + 1) + fact * ref(i + idx + 2) + 16) >> 5
                             : ref(i + idx + 1);
        if (vertical) out(i, j) = val;
        else out(j, i) = val;
      }
    }
    if (c == 0 && n < 32) {
      if (mode == 26)
        for (int y = 0; y < n; ++y) out(0, y) = clip3(0, 255, top(0) + ((left(y) - left(-1)) >> 1));
      if (mode == 10)
        for (int x = 0; x < n; ++x) out(x, 0) = clip3(0, 255, left(0) + ((top(x) - top(-1)) >> 1));
    }
  }

  void block(int c, int x0, int y0, int n, int mode, int cbf, int qp) {
    std::vector<int> pred;
    if (cu_intra_) {
      predict(c, x0, y0, n, mode, &pred);
    } else {
      const std::vector<uint8_t>& ref = c == 0 ? ref_->y : (c == 1 ? ref_->cb : ref_->cr);
      const int w = planes_[c].width;
      pred.assign(size_t(n * n), 0);
      for (int y = 0; y < n && y0 + y < planes_[c].height; ++y)
        for (int x = 0; x < n && x0 + x < w; ++x)
          pred[size_t(y * n + x)] = ref[size_t((y0 + y) * w + x0 + x)];
    }
    std::vector<int> res(size_t(n * n), 0);
    if (cbf) residual(c, x0, y0, n, qp, cu_intra_ && c == 0 && n == 4, &res);
    Plane& p = planes_[c];
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (x0 + x < p.width && y0 + y < p.height)
          p.at(x0 + x, y0 + y) = uint8_t(clip3(0, 255, pred[size_t(y * n + x)] + res[size_t(y * n + x)]));
  }

  void residual(int c, int x0, int y0, int n, int qp, bool dst, std::vector<int>* res) {
    const int ctu_size = c_.ctu_size();
    const int stride = c ? ctu_size / 2 : ctu_size;
    const int bx = x0 - (c ? ctu_x_ / 2 : ctu_x_), by = y0 - (c ? ctu_y_ / 2 : ctu_y_);
    const std::vector<int16_t>& plane = c == 0 ? ctu_->coeff_y : (c == 1 ? ctu_->coeff_cb : ctu_->coeff_cr);
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    const int bd_shift = 8 + log2n - 5;
    std::vector<int> d(size_t(n * n));
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int64_t level = plane[size_t((by + y) * stride + bx + x)];
        const int64_t v = ((level * 16 * kLevelScale[qp % 6]) << (qp / 6)) + (int64_t(1) << (bd_shift - 1));
        d[size_t(y * n + x)] = int(std::clamp<int64_t>(v >> bd_shift, -32768, 32767));
      }
    auto m = [&](int k, int i) { return dst ? kDst4[k][i] : kDct32[k * (32 / n)][i]; };
    std::vector<int> g(size_t(n * n));
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) {
        int64_t e = 0;
        for (int k = 0; k < n; ++k) e += int64_t(m(k, y)) * d[size_t(k * n + x)];
        g[size_t(y * n + x)] = int(std::clamp<int64_t>((e + 64) >> 7, -32768, 32767));
      }
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        int64_t r = 0;
        for (int k = 0; k < n; ++k) r += int64_t(m(k, x)) * g[size_t(y * n + k)];
        (*res)[size_t(y * n + x)] = int((r + 2048) >> 12);
      }
  }

  void apply_sao() {
    Plane input[3] = {planes_[0], planes_[1], planes_[2]};
    const int cols = c_.ctu_columns();
    std::vector<SaoCtuParams> resolved(ctus_.size());
    for (size_t a = 0; a < ctus_.size(); ++a) {
      const SaoCtuParams& s = ctus_[a].record.sao;
      const int x = int(a) % cols, y = int(a) / cols;
      if (x > 0 && s.merge_left) resolved[a] = resolved[a - 1];
      else if (y > 0 && s.merge_up) resolved[a] = resolved[a - size_t(cols)];
      else resolved[a] = s;
    }
    for (size_t a = 0; a < ctus_.size(); ++a) {
      const SaoCtuParams& s = resolved[a];
      for (int c = 0; c < 3; ++c) {
        const int type = s.type_idx[c == 2 ? 1 : c];
        if (type == 0) continue;
        const int size = c ? c_.ctu_size() / 2 : c_.ctu_size();
        const int x0 = int(a) % cols * size, y0 = int(a) / cols * size;
        int offset[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
          const int mag = s.offset_abs[c][i];
          offset[i + 1] = type == 1 ? (s.band_sign[c][i] ? -mag : mag) : (i < 2 ? mag : -mag);
        }
        Plane& in = input[c];
        Plane& out = planes_[c];
        const int eo = s.eo_class[c == 2 ? 1 : c];
        static const int hpos[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
        static const int vpos[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
        int band_table[32] = {};
        for (int k = 0; k < 4; ++k) band_table[(k + s.band_position[c]) & 31] = k + 1;
        for (int y = y0; y < y0 + size && y < in.height; ++y)
          for (int x = x0; x < x0 + size && x < in.width; ++x) {
            const int v = in.at(x, y);
            int idx;
            if (type == 1) {
              idx = band_table[v >> 3];
            } else {
              const int ax = x + hpos[eo][0], ay = y + vpos[eo][0];
              const int bx = x + hpos[eo][1], by = y + vpos[eo][1];
              if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= in.width || bx >= in.width ||
                  ay >= in.height || by >= in.height)
                continue;
              auto sign = [](int d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); };
              idx = 2 + sign(v - in.at(ax, ay)) + sign(v - in.at(bx, by));
              if (idx <= 2) idx = idx == 2 ? 0 : idx + 1;
            }
            out.at(x, y) = uint8_t(clip3(0, 255, v + offset[idx]));
          }
      }
    }
  }

  const MiniStreamConfig& c_;
  const std::vector<MiniCtu>& ctus_;
  const YuvPicture* ref_;
  bool cu_intra_ = true;
  Plane planes_[3];
  std::vector<uint8_t> decoded_;
  int units_w_ = 0;
  const MiniCtu* ctu_ = nullptr;
  int ctu_x_ = 0, ctu_y_ = 0, cu_x_ = 0, cu_y_ = 0, tu_depth_ = 0;
};

}  // namespace

YuvPicture reconstruct_intra_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus) {
  return PictureDecoder(cfg, ctus, nullptr).run();
}

YuvPicture reconstruct_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus,
                               const YuvPicture* reference) {
  return PictureDecoder(cfg, ctus, reference).run();
}

}  // namespace zbhevc_test
