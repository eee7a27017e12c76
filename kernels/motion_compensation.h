// Motion compensation of prediction units from the padded reference planes.
//
// Uni-directional luma copies from the quarter-sample plane of the vector's
// fraction; bi-directional luma and all fractional chroma interpolate at
// prediction time through the biased 16-bit intermediates of
// kernels/interpolation.h, so bi-prediction averages unrounded values as a
// decoder does. Each list uses one reference picture.
#pragma once

#include <cstdint>

namespace zbhevc {

// The planes of one reference picture as motion compensation reads them.
struct McReferencePicture {
  const uint8_t* luma[16];   // padded luma planes; plane 4 * fy + fx holds phase (fx/4, fy/4), 0 = reconstruction
  const uint8_t* chroma[2];  // padded Cb and Cr planes
};

// Per-worker motion-compensation state: the references, their strides, the
// clamping window of a block's integer top-left position and two 64x64
// intermediate blocks (list 0, list 1).
struct MotionCompState {
  const McReferencePicture* ref[2];
  int32_t luma_stride;
  int32_t chroma_stride;
  int32_t min_x, max_x, min_y, max_y;         // luma samples
  alignas(16) int16_t pred[2][64 * 64 + 64];  // stride 64, with slack for vector over-reads
};

// Binds the state to two references (either may be null when its list is not
// used) and derives the window from the coded picture size, the size the
// reference planes were padded from: x in [-76, coded_width + 11], y in
// [-76, coded_height + 11]. Inside it every sample a block of up to 64x64
// reads lies in the padded border (80 luma, 40 chroma samples) or in the
// quarter-sample rows a reference completion builds (down to picture row
// coded_height + 74); a block clamped to it reads only border samples in the
// clamped direction, which equal the picture's edge samples, so clamping
// leaves the prediction unchanged.
void motion_comp_bind(MotionCompState* s, const McReferencePicture* list0, const McReferencePicture* list1,
                      int luma_stride, int chroma_stride, int coded_width, int coded_height);

// Luma prediction of the w x h block whose top-left luma sample is at
// (x, y): direction 0 uses mv0, 1 uses mv1, 2 both (vectors are quarter-sample
// (x, y) pairs); any other direction writes nothing.
void motion_compensate_luma(MotionCompState* s, uint8_t* dst, int dst_stride, int width, int height, int direction,
                            const int16_t* mv0, const int16_t* mv1, int x, int y);
// Prediction of one chroma component (0 Cb, 1 Cr) of size cw x ch for the
// block whose top-left luma sample is at (x, y) (even).
void motion_compensate_chroma(MotionCompState* s, uint8_t* dst, int dst_stride, int chroma_width, int chroma_height,
                              int direction, const int16_t* mv0, const int16_t* mv1, int x, int y, int component);

// Luma, Cb and Cr prediction of one prediction unit into CTU-sized prediction
// buffers (luma stride 64, chroma stride 32): the unit is w x h luma samples
// at (pic_x, pic_y) in the picture and at (buf_x, buf_y) in the luma buffer
// (half of each in the chroma buffers).
void motion_compensate_block(MotionCompState* s, uint8_t* pred_luma, uint8_t* pred_cb, uint8_t* pred_cr, int buf_x,
                             int buf_y, int pic_x, int pic_y, int width, int height, int direction, const int16_t* mv0,
                             const int16_t* mv1);

}  // namespace zbhevc
