/*
 * Rebuilds a picture by taking the CTUs in raster order, each through its coding quadtree and
 * transform tree down to single blocks. A block is predicted from its neighbours or the reference
 * picture, gets a residual when it has coefficients, and is written into the planes. A map of
 * decoded 4x4 luma units tells intra prediction which neighbours exist, so the order of the walk
 * decides the result. SAO runs last because prediction needs the samples from before it.
 */
#include "support/intra_reconstruction_model.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/intra_model.h"
#include "support/transform_model.h"

namespace zbhevc_test {

using namespace zbhevc;

namespace {

int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// The table covers 30..43 and joins the linear parts on either side: 29 stays 29, 35 gives 33, 43
// gives 37 and 44 gives 38.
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
  uint8_t at(int x, int y) const { return s[size_t(y) * size_t(width) + size_t(x)]; }
};

// Good for a single run(), as planes and decoded map are zeroed only on construction.
// Configuration, CTUs and reference are not copied and must outlive the object.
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
  // Raster index of a luma position's 4x4 unit within the current CTU; the position must lie in
  // the CTU that run() has set.
  int unit_of(int x, int y) const { return ((y - ctu_y_) >> 2) * ctu_units_per_row(c_.log2_ctu) + ((x - ctu_x_) >> 2); }
  int padded(int x, int y) const { return padded_index(c_.log2_ctu, unit_of(x, y)); }

  // A block crossing the picture edge is split without consulting the record until it fits or
  // reaches the minimum size; quadrants wholly outside return at once.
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
    cu_intra_ = r.pred_mode[padded(x0, y0)] == zbhevc::MODE_INTRA;
    // The depth is the same across the CU: a 64x64 CU with 32x32 as largest transform gets 1, and
    // any partitioning other than 2Nx2N forces at least one split.
    int depth = std::max(0, log2 - c_.log2_max_tb);
    if (part != PART_2Nx2N) depth = std::max(depth, 1);
    tu_depth_ = depth;
    if (!cu_intra_) {
      // A merged 2Nx2N CU that is not skipped must have a residual, since without one it would be
      // coded as skip; its root flag is therefore not consulted.
      const bool residual = !r.skip[padded(x0, y0)] && ((part == PART_2Nx2N && r.merge_flag[u]) || r.rqt_root_cbf[u]);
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

  // xb and yb are the parent's origin, blk the position among its four children. They matter for
  // 4x4 luma blocks, whose chroma would be 2x2: one 4x4 chroma block at the parent's origin is
  // handled with child 3 instead.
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
    // With an NxN split, chroma still derives its mode from the CU's first luma block.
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
        // A listed mode equal to the luma mode would duplicate choice 4, so 34 takes its place:
        // chroma_mode 1 gives 34 with luma mode 26, but 26 with luma mode 10.
        cmode = list[cmode] == cu_luma_mode ? 34 : list[cmode];
      }
      const int cqp = chroma_qp(clip3(0, 57, qp));
      block(1, cx / 2, cy / 2, csize, cmode, r.cbf_cb[ci], cqp);
      block(2, cx / 2, cy / 2, csize, cmode, r.cbf_cr[ci], cqp);
    }
    // Marking comes after the blocks are written, so that prediction does not take samples still
    // to be decoded for neighbours.
    mark_decoded(x0, y0, size);
  }

  bool available(int c, int x, int y) const {
    // The map is in luma units, so 4:2:0 chroma positions are doubled. A position inside the
    // picture that comes later in the walk is still 0 and counts as unavailable.
    const int lx = c ? 2 * x : x, ly = c ? 2 * y : y;
    if (lx < 0 || ly < 0 || lx >= c_.width || ly >= c_.height) return false;
    return decoded_[size_t(ly / 4) * size_t(units_w_) + size_t(lx / 4)] != 0;
  }

  // Intra prediction of an n x n block at (x0, y0) of plane c from the
  // samples decoded so far.
  void predict(int c, int x0, int y0, int n, int mode, uint8_t* pred) const {
    const Plane& p = planes_[c];
    model::IntraNeighbours nb;
    nb.n = n;
    nb.corner_avail = available(c, x0 - 1, y0 - 1);
    nb.corner = nb.corner_avail ? p.at(x0 - 1, y0 - 1) : 0;
    for (int i = 0; i < 2 * n; ++i) {
      nb.top_avail[i] = available(c, x0 + i, y0 - 1);
      nb.top[i] = nb.top_avail[i] ? p.at(x0 + i, y0 - 1) : 0;
      nb.left_avail[i] = available(c, x0 - 1, y0 + i);
      nb.left[i] = nb.left_avail[i] ? p.at(x0 - 1, y0 + i) : 0;
    }
    model::intra_predict(nb, mode, c == 0, c_.strong_intra_smoothing, pred, n);
  }

  // An inter CU needs a non-null reference with planes of the same size, because the plane's width
  // also serves as the reference's stride. Without cbf the prediction is written as it is.
  void block(int c, int x0, int y0, int n, int mode, int cbf, int qp) {
    Plane& p = planes_[c];
    std::vector<uint8_t> pred(size_t(n * n), 0), rec(size_t(n * n), 0);
    if (cu_intra_) {
      predict(c, x0, y0, n, mode, pred.data());
    } else {
      const std::vector<uint8_t>& ref = c == 0 ? ref_->y : (c == 1 ? ref_->cb : ref_->cr);
      for (int y = 0; y < n && y0 + y < p.height; ++y)
        for (int x = 0; x < n && x0 + x < p.width; ++x)
          pred[size_t(y * n + x)] = ref[size_t((y0 + y) * p.width + x0 + x)];
    }
    if (cbf) {
      // Levels of the block in its CTU's coefficient plane; flat scaling.
      const int stride = c ? c_.ctu_size() / 2 : c_.ctu_size();
      // Position inside the CTU: with 16x16 CTUs, a chroma block at x 12 lies in the second CTU
      // column, whose chroma origin is 8, and starts at column 4 of the level plane.
      const int bx = x0 - (c ? ctu_x_ / 2 : ctu_x_), by = y0 - (c ? ctu_y_ / 2 : ctu_y_);
      const std::vector<int16_t>& levels = c == 0 ? ctu_->coeff_y : (c == 1 ? ctu_->coeff_cb : ctu_->coeff_cr);
      const bool dst = cu_intra_ && c == 0 && n == 4;
      model::decode_block(n, &levels[size_t(by * stride + bx)], stride, qp, cu_intra_, false, dst, pred.data(), n,
                          rec.data(), n);
    }
    const std::vector<uint8_t>& out = cbf ? rec : pred;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (x0 + x < p.width && y0 + y < p.height) p.at(x0 + x, y0 + y) = out[size_t(y * n + x)];
  }

  void apply_sao() {
    // Edge classes compare neighbours, so samples are read from a copy; the planes being written
    // would mix in values already offset.
    Plane input[3] = {planes_[0], planes_[1], planes_[2]};
    const int cols = c_.ctu_columns();
    // Merges are resolved beforehand in raster order, so a chain of merging CTUs copies the final
    // parameters of its source. Left wins over up when both are set.
    std::vector<SaoCtuParams> resolved(ctus_.size());
    for (size_t a = 0; a < ctus_.size(); ++a) {
      const SaoCtuParams& s = ctus_[a].record.sao;
      const int x = int(a) % cols, y = int(a) / cols;
      if (x > 0 && s.merge_left)
        resolved[a] = resolved[a - 1];
      else if (y > 0 && s.merge_up)
        resolved[a] = resolved[a - size_t(cols)];
      else
        resolved[a] = s;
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
        // Four consecutive bands of 8 values get offsets 1 to 4, wrapping past 31: position 30
        // selects bands 30, 31, 0 and 1.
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
              if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= in.width || bx >= in.width || ay >= in.height ||
                  by >= in.height)
                continue;
              auto sign = [](int d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); };
              idx = 2 + sign(v - in.at(ax, ay)) + sign(v - in.at(bx, by));
              // Sign sums -2, -1, 0, 1, 2 end up as indices 1, 2, 0, 3, 4. A sample of 10 between
              // 12 and 12 has sum -2, a local minimum, and is raised by offset[1].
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

// No reference is passed, so every CU in the records must be intra.
YuvPicture reconstruct_intra_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus) {
  return PictureDecoder(cfg, ctus, nullptr).run();
}

YuvPicture reconstruct_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus,
                               const YuvPicture* reference) {
  return PictureDecoder(cfg, ctus, reference).run();
}

}  // namespace zbhevc_test
