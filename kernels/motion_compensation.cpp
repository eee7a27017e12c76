/*
 * Predicts luma and chroma blocks from padded reference planes. Binding stores the references,
 * strides and clamping window in the state, and must come before any prediction. Each prediction
 * splits a quarter-sample vector into a clamped whole position and a fraction, then copies,
 * averages bytes, or interpolates into the state's two 16-bit blocks and rounds from there. Those
 * blocks are overwritten from call to call, so one state cannot serve two threads at once.
 */
#include "kernels/motion_compensation.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "kernels/block_copy.h"
#include "kernels/interpolation.h"

namespace zbhevc {

namespace {

constexpr int kLumaBorder = 80;
constexpr int kChromaBorder = 40;
// Leaves 4 of the 80 luma border samples for filter taps to the left of and above a block.
constexpr int kWindowMargin = 76;

template <int W>
void copy_rows_of(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + std::ptrdiff_t(y) * ds, src + std::ptrdiff_t(y) * ss, W);
}

using CopyRowsFn = void (*)(uint8_t* dst, int ds, const uint8_t* src, int ss, int h);

// Entry i copies rows of kCopyWidths[i] bytes, so an index from copy_width_index selects the
// matching function.
template <std::size_t... I>
constexpr std::array<CopyRowsFn, sizeof...(I)> copy_rows_table(std::index_sequence<I...>) {
  return {copy_rows_of<kCopyWidths[I]>...};
}

// The block widths get copies of a fixed row size, which compile to plain
// moves rather than a library call per row. (The block-copy table's wide
// entries need aligned destination rows, which callers here do not promise.)
constexpr auto kCopyRows = copy_rows_table(std::make_index_sequence<kCopyWidthCount>());

void copy_rows(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  // A negative index means the width has no fixed-size entry, and the general loop below copies w
  // bytes per row.
  const int i = copy_width_index(w);
  if (i >= 0) return kCopyRows[size_t(i)](dst, ds, src, ss, h);
  for (int y = 0; y < h; ++y) std::memcpy(dst + std::ptrdiff_t(y) * ds, src + std::ptrdiff_t(y) * ss, size_t(w));
}

// Integer luma position of one list's block, clamped to the window.
struct BlockPos {
  int x, y;
};
BlockPos clamp_position(const MotionCompState* s, const int16_t* mv, int x, int y) {
  // The shift rounds down, which pairs with the non-negative fraction from & 3: a component of -5
  // gives -2 whole samples plus 3/4, that is -1.25.
  int px = x + (mv[0] >> 2), py = y + (mv[1] >> 2);
  if (px < s->min_x)
    px = s->min_x;
  else if (px > s->max_x)
    px = s->max_x;
  if (py < s->min_y)
    py = s->min_y;
  else if (py > s->max_y)
    py = s->max_y;
  return {px, py};
}

// Plane pointers address the outer corner of the padding, so picture sample (0, 0) lies
// kLumaBorder rows and columns in. This keeps negative clamped positions inside the plane.
const uint8_t* luma_at(const MotionCompState* s, const uint8_t* plane, BlockPos p) {
  return plane + std::ptrdiff_t(p.y + kLumaBorder) * s->luma_stride + p.x + kLumaBorder;
}

}  // namespace

void motion_comp_bind(MotionCompState* s, const McReferencePicture* list0, const McReferencePicture* list1,
                      int luma_stride, int chroma_stride, int coded_width, int coded_height) {
  // Only the pointers are kept, so both reference pictures must outlive their use through this
  // state.
  s->ref[0] = list0;
  s->ref[1] = list1;
  s->luma_stride = luma_stride;
  s->chroma_stride = chroma_stride;
  s->min_x = -kWindowMargin;
  s->min_y = -kWindowMargin;
  // A 64-wide block placed here ends at coded_width + 74, leaving 5 border columns for filter taps
  // on the right.
  s->max_x = coded_width + 11;
  s->max_y = coded_height + 11;
}

void motion_compensate_luma(MotionCompState* s, uint8_t* dst, int ds, int w, int h, int dir, const int16_t* mv0,
                            const int16_t* mv1, int x, int y) {
  if (dir == 0 || dir == 1) {
    const int16_t* mv = dir == 0 ? mv0 : mv1;
    BlockPos p = clamp_position(s, mv, x, y);
    // The fraction picks a plane that is already interpolated, so a copy is enough. Vector (5, -2)
    // has fractions 1 and 2 and reads plane 4 * 2 + 1 = 9.
    const uint8_t* plane = s->ref[dir]->luma[4 * (mv[1] & 3) + (mv[0] & 3)];
    copy_rows(dst, ds, luma_at(s, plane, p), s->luma_stride, w, h);
    return;
  }
  if (dir != 2) return;
  BlockPos p0 = clamp_position(s, mv0, x, y), p1 = clamp_position(s, mv1, x, y);
  const uint8_t* plane0 = s->ref[0]->luma[0];
  const uint8_t* plane1 = s->ref[1]->luma[0];
  // One fractional component in either vector sends both lists through the 16-bit path, since the
  // two inputs of the average must have the same scale.
  if (((mv0[0] | mv0[1] | mv1[0] | mv1[1]) & 3) == 0) {
    // Both at full-sample positions: (a + b + 1) >> 1 equals the average of
    // a << 6 and b << 6.
    const uint8_t* a = luma_at(s, plane0, p0);
    const uint8_t* b = luma_at(s, plane1, p1);
    average_u8_blocks(dst, a, b, ds, s->luma_stride, w, h);
    return;
  }
  // The interpolator gets the plane start and a position without the border offset, unlike the
  // pointers from luma_at. The stride of 64 limits w to 64.
  interp_luma_block_s16(s->pred[0], plane0, 64, s->luma_stride, p0.x, p0.y, mv0[0] & 3, mv0[1] & 3, w, h);
  interp_luma_block_s16(s->pred[1], plane1, 64, s->luma_stride, p1.x, p1.y, mv1[0] & 3, mv1[1] & 3, w, h);
  average_s16_to_u8(dst, s->pred[0], s->pred[1], ds, 64, 64, w, h);
}

namespace {

// Whole chroma position and its fraction in eighths of a chroma sample.
struct ChromaPos {
  int cx, cy, fx, fy;
};
ChromaPos chroma_position(const MotionCompState* s, const int16_t* mv, int x, int y) {
  // The clamped luma position keeps the chroma fraction consistent with it:
  // for an unclamped even position this is the standard's chroma vector.
  BlockPos p = clamp_position(s, mv, x, y);
  // An odd luma position adds half a chroma sample, or 4 eighths. With x = 16 and a component of
  // 13, the luma position is 19 with fraction 1, giving chroma position 9 and fraction 5: 9.625 =
  // (64 + 13) / 8.
  return {p.x >> 1, p.y >> 1, (mv[0] & 3) + 4 * (p.x & 1), (mv[1] & 3) + 4 * (p.y & 1)};
}

}  // namespace

void motion_compensate_chroma(MotionCompState* s, uint8_t* dst, int ds, int cw, int ch, int dir, const int16_t* mv0,
                              const int16_t* mv1, int x, int y, int comp) {
  if (dir < 0 || dir > 2) return;
  const int cs = s->chroma_stride;
  auto at = [&](int list, const ChromaPos& c) {
    return s->ref[list]->chroma[comp] + std::ptrdiff_t(c.cy + kChromaBorder) * cs + c.cx + kChromaBorder;
  };
  if (dir != 2) {
    const int16_t* mv = dir == 0 ? mv0 : mv1;
    ChromaPos c = chroma_position(s, mv, x, y);
    // A whole-sample luma vector can still need interpolation here, because an odd luma position
    // gives fraction 4.
    if (c.fx || c.fy) {
      interp_chroma_block_s16(s->pred[dir], s->ref[dir]->chroma[comp], 64, cs, c.cx, c.cy, c.fx, c.fy, cw, ch);
      round_s16_to_u8(dst, s->pred[dir], ds, 64, cw, ch);
    } else {
      copy_rows(dst, ds, at(dir, c), cs, cw, ch);
    }
    return;
  }
  ChromaPos c0 = chroma_position(s, mv0, x, y), c1 = chroma_position(s, mv1, x, y);
  // The test uses the derived chroma fractions rather than the vectors' low bits, which would miss
  // odd luma positions.
  if ((c0.fx | c0.fy | c1.fx | c1.fy) == 0) {
    const uint8_t* a = at(0, c0);
    const uint8_t* b = at(1, c1);
    average_u8_blocks(dst, a, b, ds, cs, cw, ch);
    return;
  }
  interp_chroma_block_s16(s->pred[0], s->ref[0]->chroma[comp], 64, cs, c0.cx, c0.cy, c0.fx, c0.fy, cw, ch);
  interp_chroma_block_s16(s->pred[1], s->ref[1]->chroma[comp], 64, cs, c1.cx, c1.cy, c1.fx, c1.fy, cw, ch);
  average_s16_to_u8(dst, s->pred[0], s->pred[1], ds, 64, 64, cw, ch);
}

void motion_compensate_block(MotionCompState* s, uint8_t* pred_luma, uint8_t* pred_cb, uint8_t* pred_cr, int buf_x,
                             int buf_y, int pic_x, int pic_y, int w, int h, int dir, const int16_t* mv0,
                             const int16_t* mv1) {
  if (dir < 0 || dir > 2) return;
  motion_compensate_luma(s, pred_luma + buf_y * 64 + buf_x, 64, w, h, dir, mv0, mv1, pic_x, pic_y);
  // Chroma buffers have half the luma size in both directions: (buf_x, buf_y) = (16, 8) is luma
  // offset 528 and chroma offset 4 * 32 + 8 = 136. The picture position stays in luma samples
  // because chroma_position halves it.
  const int c = (buf_y / 2) * 32 + buf_x / 2;
  motion_compensate_chroma(s, pred_cb + c, 32, w / 2, h / 2, dir, mv0, mv1, pic_x, pic_y, 0);
  motion_compensate_chroma(s, pred_cr + c, 32, w / 2, h / 2, dir, mv0, mv1, pic_x, pic_y, 1);
}

}  // namespace zbhevc
