/*
 * Builds synthetic pictures, runs the library's coding-quadtree decision over their CTUs in raster
 * order, and has the mini stream assembler write the decided records as a stream. One
 * arithmetic-coder state passes from CTU to CTU, so each decision estimates its bits with the
 * contexts its predecessors left behind. The decisions fill the reconstruction planes as they go,
 * which gives a test something to hold against the decoders' output. Source and reconstruction
 * share one padded plane layout.
 */
#include "support/ctu_decision_harness.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "analysis/cu_decision_records.h"
#include "analysis/cu_quadtree.h"
#include "analysis/intra_search_context.h"
#include "bitstream/cabac_writer.h"
#include "support/mini_stream.h"

namespace zbhevc_test {

using namespace zbhevc;

const char* content_name(Content c) {
  switch (c) {
    case Content::kGradient:
      return "gradient";
    case Content::kNoise:
      return "noise";
    case Content::kRamp:
      return "ramp";
    // The text content is covered by the default, which also catches values outside the enum.
    default:
      return "text";
  }
}

// Copies only the visible part of each row, leaving out the padding to the stride and the slack at
// the end.
std::vector<uint8_t> DecisionPlanes::i420() const {
  std::vector<uint8_t> out;
  out.reserve(size_t(width) * size_t(height) * 3 / 2);
  for (int r = 0; r < height; ++r)
    out.insert(out.end(), y.begin() + r * luma_stride, y.begin() + r * luma_stride + width);
  for (const std::vector<uint8_t>* p : {&cb, &cr})
    for (int r = 0; r < height / 2; ++r)
      out.insert(out.end(), p->begin() + r * chroma_stride, p->begin() + r * chroma_stride + width / 2);
  return out;
}

namespace {

constexpr int kSlack = 64;  // vector loads read a little past a block

DecisionPlanes empty_planes(int width, int height) {
  DecisionPlanes p;
  p.width = width;
  p.height = height;
  // Rounds up to whole 64x64 blocks, so a block that crosses the right or bottom picture edge
  // still lies inside the plane: 72x40 gets 128x64 luma samples and a chroma stride of 64.
  const int aw = (width + 63) & ~63, ah = (height + 63) & ~63;
  p.luma_stride = aw;
  p.chroma_stride = aw / 2;
  p.y.assign(size_t(aw) * size_t(ah) + kSlack, 0);
  p.cb.assign(size_t(aw / 2) * size_t(ah / 2) + kSlack, 0);
  p.cr.assign(size_t(aw / 2) * size_t(ah / 2) + kSlack, 0);
  return p;
}

uint8_t clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Dark strokes of glyph-like cells on a light page, a few coloured boxes.
void draw_text(DecisionPlanes* p, std::mt19937* rng) {
  // The values depend on the order of the draws, so adding or moving one changes the rest of the
  // picture for the same seed. The standard leaves the distribution's algorithm open, so another
  // standard library may draw a different picture.
  std::uniform_int_distribution<int> u(0, 1 << 20);
  // The padded height is not stored; it is recovered from the buffer size, which must exclude the
  // slack.
  const int aw = p->luma_stride, ah = int(p->y.size() - kSlack) / aw;
  std::fill(p->y.begin(), p->y.end() - kSlack, 235);
  std::fill(p->cb.begin(), p->cb.end() - kSlack, 128);
  std::fill(p->cr.begin(), p->cr.end() - kSlack, 128);
  // Cells repeat every 9 columns and 14 rows, while strokes are limited to 8x12 samples by the min
  // calls below, so neighbouring cells keep a gap.
  for (int cy = 2; cy + 12 < ah; cy += 14)
    for (int cx = 1; cx + 8 < aw; cx += 9) {
      // Leaves about one cell in five blank, like the spaces between words.
      if (u(*rng) % 5 == 0) continue;
      const int strokes = 2 + u(*rng) % 3;
      for (int s = 0; s < strokes; ++s) {
        const bool vertical = u(*rng) & 1;
        const int len = 4 + u(*rng) % 8, at = u(*rng) % 8, from = u(*rng) % 4;
        const int thick = 1 + u(*rng) % 2;
        for (int k = 0; k < len; ++k)
          for (int t = 0; t < thick; ++t) {
            const int x = vertical ? cx + std::min(at + t, 7) : cx + std::min(from + k, 7);
            const int y = vertical ? cy + std::min(from + k, 11) : cy + std::min(at + t, 11);
            p->y[size_t(y * aw + x)] = 16;
          }
      }
    }
  // The boxes change chroma only and are cut at the plane edge; the luma strokes under them stay
  // as drawn.
  for (int b = 0; b < 6; ++b) {
    const int x0 = u(*rng) % (aw / 2), y0 = u(*rng) % (ah / 2), w = 4 + u(*rng) % 20, h = 4 + u(*rng) % 20;
    const uint8_t vb = uint8_t(u(*rng) & 255), vr = uint8_t(u(*rng) & 255);
    for (int y = y0; y < std::min(y0 + h, ah / 2); ++y)
      for (int x = x0; x < std::min(x0 + w, aw / 2); ++x) {
        p->cb[size_t(y * p->chroma_stride + x)] = vb;
        p->cr[size_t(y * p->chroma_stride + x)] = vr;
      }
  }
}

}  // namespace

// Fills the padded area as well as the visible one, so the content runs on past the picture edge
// without a step to zero. The same case gives the same planes, since the generator is seeded from
// it.
DecisionPlanes make_source(const DecisionCase& c) {
  DecisionPlanes p = empty_planes(c.width, c.height);
  std::mt19937 rng(c.seed);
  const int aw = p.luma_stride, ah = int(p.y.size() - kSlack) / aw;
  switch (c.content) {
    case Content::kGradient:
      for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) p.y[size_t(y * aw + x)] = clamp255((x * 3 + y * 2) / 2 + ((x * y) >> 7) % 17);
      for (int y = 0; y < ah / 2; ++y)
        for (int x = 0; x < aw / 2; ++x) {
          p.cb[size_t(y * p.chroma_stride + x)] = clamp255(64 + x + y / 2);
          p.cr[size_t(y * p.chroma_stride + x)] = clamp255(200 - y - x / 3);
        }
      break;
    case Content::kNoise: {
      std::uniform_int_distribution<int> u(0, 255);
      // One generator runs through the three planes in turn, so they hold different noise; the
      // slack stays zero.
      for (auto* v : {&p.y, &p.cb, &p.cr})
        for (size_t i = 0; i + kSlack < v->size(); ++i) (*v)[i] = uint8_t(u(rng));
      break;
    }
    case Content::kText:
      draw_text(&p, &rng);
      break;
    case Content::kRamp:
      for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) p.y[size_t(y * aw + x)] = clamp255((x + 2 * y) / 3);
      for (int y = 0; y < ah / 2; ++y)
        for (int x = 0; x < aw / 2; ++x) {
          p.cb[size_t(y * p.chroma_stride + x)] = clamp255(100 + x / 2);
          p.cr[size_t(y * p.chroma_stride + x)] = clamp255(150 - y / 2);
        }
      break;
  }
  return p;
}

namespace {

// Decides one whole picture and returns its bytes. src must have been made for the size in c,
// because the offsets computed from its strides also address recon.
std::vector<uint8_t> decide_picture(const DecisionCase& c, const MiniPicture& picture, const DecisionPlanes& src,
                                    DecisionPlanes* recon, double* cost, const CtuDecidedHook& hook) {
  const SliceType slice_type = picture.slice_type;
  *recon = empty_planes(c.width, c.height);
  MiniStreamConfig cfg;
  cfg.width = c.width;
  cfg.height = c.height;
  cfg.slice_qp = c.qp;
  cfg.depth_intra = 1;
  cfg.wavefront = true;  // substreams, so that libde265 decodes with threads too
  cfg.strong_intra_smoothing = c.strong_intra_smoothing;

  // Size, slice type and strong smoothing appear both here and in cfg. They must agree: the
  // decision reconstructs by these values, while a decoder follows the ones written from cfg.
  CtuDecisionSettings settings;
  settings.slice_type = slice_type;
  settings.picture_width = c.width;
  settings.picture_height = c.height;
  settings.luma_stride = src.luma_stride;
  settings.chroma_stride = src.chroma_stride;
  settings.scaling_lists = 0;
  settings.strong_intra_smoothing = c.strong_intra_smoothing ? 1 : 0;
  settings.fast_decision = c.fast_decision;

  const CtuWriteParams params = mini_stream_params(cfg, slice_type);
  CabacWriter row;
  std::memset(&row, 0, sizeof(row));
  // The writer gets no output buffer: row serves as the estimator of the decisions, and the real
  // bytes come from encode_mini_picture at the end.
  cabac_writer_start(&params, &row, nullptr, 0);
  init_cabac_contexts(&params, &row, 0);

  auto workspace = std::make_unique<CuDecisionWorkspace>();
  init_cu_decision_workspace(workspace.get(), 0);
  // Set before the bind calls, which receive the settings.
  settings.motion_map_stride = ctu_units_per_row(cfg.log2_ctu);
  bind_cu_decision_workspace(workspace.get(), &settings);
  auto intra = std::make_unique<IntraSearchContext>();
  init_intra_search_context(intra.get());
  bind_intra_search_context(intra.get(), &settings, workspace.get());

  // The records are linked by pointers into this vector, so it must not grow or be reordered while
  // the loop runs.
  std::vector<MiniCtu> ctus = make_mini_ctus(cfg);
  const int cols = cfg.ctu_columns(), rows = cfg.ctu_rows(), size = cfg.ctu_size();
  double total = 0.0;
  // Contexts after the second CTU of a row, which start the row below, as wavefront processing in
  // H.265 requires. Raster order makes sure they come from the row directly above.
  CabacContextStates handed_over{};
  for (int a = 0; a < cols * rows; ++a) {
    const int cx = a % cols, cy = a / cols;
    if (cy > 0 && cx == 0) {
      cabac_writer_restart_row(&row, nullptr, 0);
      cabac_wavefront_row_contexts(&row, &handed_over, cols);
    }
    MiniCtu& m = ctus[size_t(a)];
    // A neighbour outside the picture stays null. With three columns, CTU 4 is at (1, 1) and gets
    // 3 as left, 1 as above, 2 as above right and 0 as above left.
    CtuNeighbours nb{};
    if (cx > 0) nb.left = &ctus[size_t(a - 1)].record;
    if (cy > 0) nb.above = &ctus[size_t(a - cols)].record;
    if (cy > 0 && cx + 1 < cols) nb.above_right = &ctus[size_t(a - cols + 1)].record;
    if (cy > 0 && cx > 0) nb.above_left = &ctus[size_t(a - cols - 1)].record;
    init_ctu_syntax_record(&m.record, &nb, slice_type, c.qp, &row, m.coeff_y.data(), m.coeff_cb.data(),
                           m.coeff_cr.data());

    // As the row pass prepares a task: coefficient planes cleared (the
    // CTU's own, fresh) and only the fraction of the row's bit counter kept.
    row.estimated_bits &= 0x7FFF;
    CtuDecisionTask t;
    t.settings = &settings;
    t.address = a;
    t.column = cx;
    t.row = cy;
    t.x = cx * size;
    t.y = cy * size;
    t.qp_y_prev = c.qp;
    t.qp = c.qp;
    // The luma offset of the CTU's first sample; co is the same position in chroma, at half the
    // coordinates.
    const size_t lo = size_t(t.y) * size_t(src.luma_stride) + size_t(t.x);
    const size_t co = size_t(t.y / 2) * size_t(src.chroma_stride) + size_t(t.x / 2);
    t.source[0] = src.y.data() + lo;
    t.source[1] = src.cb.data() + co;
    t.source[2] = src.cr.data() + co;
    t.recon[0] = recon->y.data() + lo;
    t.recon[1] = recon->cb.data() + co;
    t.recon[2] = recon->cr.data() + co;
    t.record = &m.record;
    t.coeff[0] = m.coeff_y.data();
    t.coeff[1] = m.coeff_cb.data();
    t.coeff[2] = m.coeff_cr.data();
    t.estimator = &row;
    // These flags repeat the conditions used for the neighbour pointers above, and the two must
    // stay in agreement.
    t.availability.left = cx > 0;
    t.availability.above = cy > 0;
    t.availability.above_right = cy > 0 && cx + 1 < cols;
    t.availability.above_left = cy > 0 && cx > 0;
    setup_ctu_decision(workspace.get(), &t);
    total += decide_coding_quadtree(workspace.get(), intra.get(), nullptr, 0);
    // Runs before row is overwritten, so the hook can look at the finished workspace next to the
    // writer that went into this CTU.
    if (hook) hook(*workspace, row);
    // Carries the state that the decision left in candidate 0 to the next CTU. It has to come
    // before the copy to handed_over, which would otherwise miss the second CTU's own context
    // updates.
    row = workspace->candidates[0].estimator;
    if (cx == 1) handed_over = row.contexts;
  }
  if (cost) *cost = total;
  // Writing starts once all CTUs are decided, and the records are freed only after it, since the
  // assembler reads them.
  std::vector<uint8_t> stream = encode_mini_picture(cfg, &ctus, picture);
  free_mini_ctus(&ctus);
  return stream;
}

}  // namespace

// Uses a default MiniPicture, so the slice type in c has no effect here.
std::vector<uint8_t> decide_and_write_picture(const DecisionCase& c, const DecisionPlanes& src, DecisionPlanes* recon,
                                              double* cost, const CtuDecidedHook& hook) {
  return decide_picture(c, MiniPicture(), src, recon, cost, hook);
}

std::vector<uint8_t> decide_and_write_stream(const DecisionCase& c, const DecisionPlanes& src,
                                             std::vector<DecisionPlanes>* recons) {
  // Sized first, so that each call below can be given the address of its own element.
  recons->assign(2, DecisionPlanes());
  // The first picture uses the default MiniPicture; only the second takes the slice type of the
  // case, at picture order count 1. Both are decided from the same source, and the second starts
  // with a fresh writer, workspace and records.
  std::vector<uint8_t> stream = decide_picture(c, MiniPicture(), src, &(*recons)[0], nullptr, nullptr);
  MiniPicture second;
  second.slice_type = c.slice_type;
  second.poc = 1;
  const std::vector<uint8_t> more = decide_picture(c, second, src, &(*recons)[1], nullptr, nullptr);
  // Appended in decoding order, so the result reads as one stream of two pictures, matching the
  // order of recons.
  stream.insert(stream.end(), more.begin(), more.end());
  return stream;
}

}  // namespace zbhevc_test
