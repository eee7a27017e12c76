// The pixel store of a picture in flight (StorablePicture), the pool entry
// that owns it with the picture's links, flags and coded bytes (PictureSlot),
// and the two row routines that move finished rows into bordered planes.
//
// Sizes: W x H is the 64-aligned frame size, N the CTU size. Every plane is
// 16-byte aligned and followed by at least 64 bytes of slack, because vector
// loads read a few samples past the last one they use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bitstream/slice_type.h"

namespace zbhevc {

struct AccessUnitBuffer;

inline constexpr int kLumaBorder = 80;
inline constexpr int kChromaBorder = 40;
inline constexpr int32_t kRowProgressComplete = 2147483647;

// Luma planes of a picture, indexed 4 * yFrac + xFrac: plane k holds the
// picture shifted by (xFrac/4, yFrac/4), plane 0 the bordered
// reconstruction. All 16, with the bordered chroma planes, are lent from a
// QuarterPlanePool while the picture is a reference and null otherwise: only
// pictures that predict from it read them.
inline constexpr int kLumaPlaneCount = 16;

// The half-resolution luma plane of the pre-analysis has this border on all
// four sides; its stride is W/2 rounded up to 16, plus both borders.
inline constexpr int kHalfLumaBorder = 80;
inline int32_t half_luma_stride(int32_t w) { return ((w / 2 + 15) & ~15) + 2 * kHalfLumaBorder; }
// Smallest CTU size: the per-row rate-control arrays hold a row for every
// CTU row of any CTU size.
inline constexpr int kMinCtuSizeForRows = 16;

struct StorablePicture {
  uint8_t* input = nullptr;  // W x H luma, then (W/2) x (H/2) Cb, then Cr; stride W
  // The input luma reduced 2:1, (W/2) x (H/2) with a border of 80; sample
  // (x, y) at (y + 80) * half_stride + x + 80. Built at submission, so it is
  // complete before any picture can name this one as a reference.
  uint8_t* p_low_y_buf = nullptr;
  int32_t half_width = 0, half_height = 0, half_stride = 0;

  // Rate-control values of the picture. The set-up writes the scalars; B
  // pictures read a reference's picture QP and row QPs while the reference
  // may still be coded or ending, hence the atomics (relaxed: a reader takes
  // whatever value is current).
  SliceType slice_type = SliceType::kI;
  std::atomic<float> picture_qp{0.0f};  // frame QP, then the mean CTU QP once ended
  int32_t frame_qp = 0;
  std::atomic<int32_t> next_row_qp{0};  // QP at which the next CTU row starts
  int32_t preanalysis_cost = 0;         // 0 for B pictures
  float qp_sum = 0.0f;                  // over finished rows, row QP x CTU columns (under the lock)
  double planned_bits = 0.0;
  double buffer_fill = 0.0;  // buffer model fill when the picture started
  double reserved_bits = 0.0;
  // One entry per CTU row; each row's entries are written by the one job
  // that codes the row.
  int32_t rate_rows = 0;
  std::atomic<int32_t>* row_qp = nullptr;
  std::atomic<int32_t>* row_cost = nullptr;
  std::atomic<int32_t>* row_bits = nullptr;
  std::atomic<int32_t>* row_position = nullptr;  // column of the last counted CTU

  int32_t poc = 0;
  int32_t width = 0, height = 0;
  int32_t ctu_columns = 0;
  int32_t luma_stride = 0, luma_rows = 0;      // W + 160, H + 160
  int32_t chroma_stride = 0, chroma_rows = 0;  // W/2 + 80, H/2 + 80
  // Sample (x, y) of a luma plane lies at (y + 80) * luma_stride + x + 80.
  uint8_t* luma_planes[kLumaPlaneCount] = {};
  uint8_t** chroma_planes = nullptr;   // [2][chroma_stride * chroma_rows]; (x, y) at (y + 40) * stride + x + 40
  uint8_t* chroma_plane_rows[2] = {};  // what chroma_planes points at: Cb, then Cr in the same block
  uint8_t* ref_idx_map[2] = {};        // (W/4) x (H/4), 255 = list not used
  int16_t* mv_map[2] = {};             // pairs (x, y) per 4x4 block
  // POC of the picture minus POC of each reference: 0-15 list 0, 16-31 list 1.
  int32_t poc_distance[32] = {};
  int32_t anchor_distance = 0;
  uint8_t referenced_b = 0;
  // The planes are the pool's shared stand-ins (stand_in_quarter_planes),
  // which nobody writes and the picture does not own.
  uint8_t planes_stand_in = 0;
};

struct PictureSlot {
  StorablePicture* picture = nullptr;  // owned
  // References of the picture: one L0, up to two L1. Read by other frame
  // threads while they wake referencing pictures.
  std::atomic<PictureSlot*> l0_link{nullptr};
  std::atomic<PictureSlot*> l1_link{nullptr};
  std::atomic<PictureSlot*> l1_second_link{nullptr};
  AccessUnitBuffer* output = nullptr;  // owned
  uint32_t width = 0, height = 0;
  int64_t timestamp = 0;
  SliceType picture_type = SliceType::kB;
  int32_t idr = 0;
  int32_t emit_parameter_sets = 0;
  int32_t display_number = -1;
  int32_t coding_number = -1;
  // Luma rows final in every reference plane: row y may be read once y is
  // below it. -1 before coding, kRowProgressComplete when complete. Raised
  // with release order after the rows' planes are written; never lowered.
  std::atomic<int32_t> row_progress{-1};
  // One for the picture itself until delivered, plus one per picture that
  // names it as a reference until that picture is coded; free at 0.
  std::atomic<int32_t> reference_count{0};
  // Of those, the pictures that name this one and are not yet coded, and
  // whether this picture's own coding has ended: together they tell when its
  // reference planes can serve another reference, which need not wait for
  // its delivery. Changed under the picture manager's lock.
  int32_t link_count = 0;
  uint8_t coded = 0;
  uint8_t referenced_b = 0;
  // The picture could not be coded (the encoder has failed); it is released
  // in order without reaching the host.
  std::atomic<uint8_t> coding_failed{0};

  PictureSlot(int32_t w, int32_t h, int32_t output_capacity);
  ~PictureSlot();
  PictureSlot(const PictureSlot&) = delete;
  PictureSlot& operator=(const PictureSlot&) = delete;
};

// The bordered planes of the pictures that are references (luma planes 0 to
// 15 and the chroma block): lent to a reference picture before it publishes
// its first row, taken back as soon as no picture can read it any more (the
// picture manager checks whenever a picture is coded and at every free-slot
// search), and kept for the next reference, so only as many sets exist as
// references were alive at once. A picture that is never a reference holds
// none: its own reconstruction lives in its frame context.
struct QuarterPlanePool {
  // Luma planes 0 to 15, then the chroma block (Cb, then Cr).
  using PlaneSet = std::array<uint8_t*, kLumaPlaneCount + 1>;
  std::mutex lock;
  size_t plane_bytes = 0;   // of one bordered luma plane
  size_t chroma_bytes = 0;  // of one bordered chroma plane
  std::vector<PlaneSet> spare;
  // Sets allocated since the setup: as many as were ever lent at once.
  int32_t sets_made = 0;
  // One luma plane and one chroma block that failed pictures read in place
  // of their own. Never written, so their pages stay unmapped.
  uint8_t* stand_in_luma = nullptr;
  uint8_t* stand_in_chroma = nullptr;
  QuarterPlanePool() = default;
  ~QuarterPlanePool();
  QuarterPlanePool(const QuarterPlanePool&) = delete;
  QuarterPlanePool& operator=(const QuarterPlanePool&) = delete;
};

// Frees the spare sets and sizes new ones for pictures of W x H (raising the
// out-of-memory text if the stand-ins cannot be taken).
void quarter_plane_pool_setup(QuarterPlanePool* pool, int32_t w, int32_t h);
void quarter_plane_pool_clear(QuarterPlanePool* pool);
// Gives the picture its reference planes unless it holds them already: a
// spare set or a new one (raising the out-of-memory text on failure, and
// leaving the picture the stand-ins).
void lend_quarter_planes(QuarterPlanePool* pool, StorablePicture* picture);
// For a picture that fails before it is lent its planes but is published as
// complete: the pool's stand-ins take the place of every plane, so that
// pictures reading it stay safe (return_quarter_planes later just drops
// them).
void stand_in_quarter_planes(QuarterPlanePool* pool, StorablePicture* picture);
// Takes the picture's reference planes back into the spare sets.
void return_quarter_planes(QuarterPlanePool* pool, StorablePicture* picture);

// Bytes alloc_storable_picture takes for one picture of W x H, bytes of one
// set of reference planes lent to a reference, and bytes the pool setup
// takes (the stand-ins).
int64_t storable_picture_bytes(int32_t w, int32_t h);
int64_t quarter_plane_set_bytes(int32_t w, int32_t h);
int64_t quarter_plane_pool_bytes(int32_t w, int32_t h);

StorablePicture* alloc_storable_picture(PictureSlot* slot, int32_t w, int32_t h);
void free_storable_picture(PictureSlot* slot, StorablePicture* picture);
// Anchor distance 0, reference indices 255, motion vectors (0, 0).
void reset_storable_picture(PictureSlot* slot, StorablePicture* picture);
// Once the picture is coded: its input copy, and unless it is a reference
// (whose vectors later pictures read as collocated ones) its vector maps,
// are read no more until the slot takes a new picture. Their pages go back
// to the system; the slot's next picture writes them afresh.
void release_coded_picture_buffers(StorablePicture* picture, bool reference);
// Links null; display number, coding number and row progress -1; reference
// count and flags 0; the store reset.
void reset_picture_slot(PictureSlot* slot);

// Raises the slot's row progress to `rows` unless it already stands higher.
void publish_row_progress(PictureSlot* slot, int32_t rows);

// Copies rows first..last of an unpadded plane into a plane with a border of
// b samples and extends them sideways; the first and last picture rows are
// also copied into the top and bottom borders.
void pad_plane_rows(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width, int height, int border,
                    int first_row, int last_row);
// Copies rows first..last (whole strides) between two planes of one stride.
void copy_plane_rows(uint8_t* dst, const uint8_t* src, int stride, int first_row, int last_row);

// The slot's coded bytes (bitstream/access_unit_buffer.h): created with a
// first capacity, grown by every append that needs more.
AccessUnitBuffer* create_access_unit_buffer(int32_t capacity);
void destroy_access_unit_buffer(AccessUnitBuffer* buffer);
const uint8_t* access_unit_data(const PictureSlot* slot);
uint32_t access_unit_length(const PictureSlot* slot);
void access_unit_set_coding_number(PictureSlot* slot, int32_t coding_number);

}  // namespace zbhevc
