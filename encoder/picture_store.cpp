#include "encoder/picture_store.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitstream/access_unit_buffer.h"
#include "common/memory.h"

namespace zbhevc {

namespace {

size_t luma_plane_bytes(int32_t w, int32_t h) { return size_t(w + 2 * kLumaBorder) * size_t(h + 2 * kLumaBorder); }
size_t chroma_plane_bytes(int32_t w, int32_t h) {
  return size_t(w / 2 + 2 * kChromaBorder) * size_t(h / 2 + 2 * kChromaBorder);
}

// Under the pool's lock. Pictures already coding may read a failed picture
// as their reference once its progress is final: they read the stand-ins,
// Cb and Cr alike.
void use_stand_ins(QuarterPlanePool* pool, StorablePicture* picture) {
  for (uint8_t*& plane : picture->luma_planes) plane = pool->stand_in_luma;
  picture->chroma_plane_rows[0] = picture->chroma_plane_rows[1] = pool->stand_in_chroma;
  picture->planes_stand_in = 1;
}

}  // namespace

QuarterPlanePool::~QuarterPlanePool() { quarter_plane_pool_clear(this); }

void quarter_plane_pool_setup(QuarterPlanePool* pool, int32_t w, int32_t h) {
  quarter_plane_pool_clear(pool);
  pool->plane_bytes = luma_plane_bytes(w, h);
  pool->chroma_bytes = chroma_plane_bytes(w, h);
  pool->stand_in_luma = get_zeroed_block(pool->plane_bytes, "quarter_plane_pool_setup : luma stand-in");
  pool->stand_in_chroma = get_zeroed_block(pool->chroma_bytes, "quarter_plane_pool_setup : chroma stand-in");
}

void quarter_plane_pool_clear(QuarterPlanePool* pool) {
  std::lock_guard<std::mutex> guard(pool->lock);
  for (auto& set : pool->spare)
    for (uint8_t* plane : set) free_zeroed_block(plane);
  pool->spare.clear();
  pool->sets_made = 0;
  free_zeroed_block(pool->stand_in_luma);
  free_zeroed_block(pool->stand_in_chroma);
  pool->stand_in_luma = pool->stand_in_chroma = nullptr;
}

void lend_quarter_planes(QuarterPlanePool* pool, StorablePicture* picture) {
  // Under the lock as a whole: the rows of a failed picture may give it
  // stand-ins (stand_in_quarter_planes) while another row lends.
  std::lock_guard<std::mutex> guard(pool->lock);
  if (picture->luma_planes[0]) return;
  QuarterPlanePool::PlaneSet set{};
  if (!pool->spare.empty()) {
    set = pool->spare.back();
    pool->spare.pop_back();
  }
  if (!set[0]) {
    try {
      for (int i = 0; i < kLumaPlaneCount; ++i)
        set[size_t(i)] = get_zeroed_block(pool->plane_bytes, "lend_quarter_planes : luma plane");
      set[kLumaPlaneCount] = get_zeroed_block(2 * pool->chroma_bytes, "lend_quarter_planes : chroma planes");
      ++pool->sets_made;
    } catch (...) {
      for (uint8_t* plane : set) free_zeroed_block(plane);
      use_stand_ins(pool, picture);
      throw;
    }
  }
  for (int i = 0; i < kLumaPlaneCount; ++i) picture->luma_planes[i] = set[size_t(i)];
  picture->chroma_plane_rows[0] = set[kLumaPlaneCount];
  picture->chroma_plane_rows[1] = set[kLumaPlaneCount] + pool->chroma_bytes;
}

void stand_in_quarter_planes(QuarterPlanePool* pool, StorablePicture* picture) {
  std::lock_guard<std::mutex> guard(pool->lock);
  if (!picture->luma_planes[0]) use_stand_ins(pool, picture);
}

void return_quarter_planes(QuarterPlanePool* pool, StorablePicture* picture) {
  if (!picture->luma_planes[0]) return;
  QuarterPlanePool::PlaneSet set{};
  for (int i = 0; i < kLumaPlaneCount; ++i) set[size_t(i)] = picture->luma_planes[i];
  set[kLumaPlaneCount] = picture->chroma_plane_rows[0];
  for (uint8_t*& plane : picture->luma_planes) plane = nullptr;
  picture->chroma_plane_rows[0] = picture->chroma_plane_rows[1] = nullptr;
  if (picture->planes_stand_in) {
    picture->planes_stand_in = 0;
    return;
  }
  std::lock_guard<std::mutex> guard(pool->lock);
  pool->spare.push_back(set);
}

int64_t storable_picture_bytes(int32_t w, int32_t h) {
  // The blocks alloc_storable_picture takes, each with its slack.
  const int64_t slack = int64_t(kZeroedBlockOverhead);
  const int64_t units = int64_t(w / 4) * int64_t(h / 4);
  int64_t bytes = int64_t(sizeof(StorablePicture));
  bytes += int64_t(w) * h * 3 / 2 + slack;
  bytes += 2 * (units + slack) + 2 * (units * 4 + slack);
  bytes += int64_t(half_luma_stride(w)) * int64_t(h / 2 + 2 * kHalfLumaBorder) + slack;
  bytes += 4 * int64_t(sizeof(std::atomic<int32_t>)) * (h / kMinCtuSizeForRows + 1);
  return bytes;
}

int64_t quarter_plane_set_bytes(int32_t w, int32_t h) {
  const int64_t slack = int64_t(kZeroedBlockOverhead);
  return kLumaPlaneCount * (int64_t(luma_plane_bytes(w, h)) + slack) + 2 * int64_t(chroma_plane_bytes(w, h)) + slack;
}

int64_t quarter_plane_pool_bytes(int32_t w, int32_t h) {
  const int64_t slack = int64_t(kZeroedBlockOverhead);
  return int64_t(luma_plane_bytes(w, h)) + int64_t(chroma_plane_bytes(w, h)) + 2 * slack;
}

StorablePicture* alloc_storable_picture(PictureSlot*, int32_t w, int32_t h) {
  auto* p = new (std::nothrow) StorablePicture();
  if (!p) throw_out_of_memory("alloc_storable_picture : StorablePicture");
  const size_t units = size_t(w / 4) * size_t(h / 4);
  try {
    p->input = get_zeroed_block(size_t(w) * size_t(h) * 3 / 2, "alloc_storable_picture : input");
    for (int l = 0; l < 2; ++l) p->ref_idx_map[l] = get_zeroed_block(units, "alloc_storable_picture : ref_idx_map");
    for (int l = 0; l < 2; ++l)
      p->mv_map[l] = reinterpret_cast<int16_t*>(get_zeroed_block(units * 4, "alloc_storable_picture : mv_map"));
    p->luma_stride = w + 2 * kLumaBorder;
    p->luma_rows = h + 2 * kLumaBorder;
    p->chroma_stride = w / 2 + 2 * kChromaBorder;
    p->chroma_rows = h / 2 + 2 * kChromaBorder;
    p->chroma_planes = p->chroma_plane_rows;
    p->half_width = w / 2;
    p->half_height = h / 2;
    p->half_stride = half_luma_stride(w);
    p->p_low_y_buf = get_zeroed_block(size_t(p->half_stride) * size_t(p->half_height + 2 * kHalfLumaBorder),
                                      "alloc_storable_picture : p_low_y_buf");
    p->rate_rows = h / kMinCtuSizeForRows + 1;
    auto* rows = new (std::nothrow) std::atomic<int32_t>[size_t(4) * size_t(p->rate_rows)];
    if (!rows) throw_out_of_memory("alloc_storable_picture : rate-control rows");
    for (int32_t i = 0; i < 4 * p->rate_rows; ++i) rows[i].store(0, std::memory_order_relaxed);
    p->row_qp = rows;
    p->row_cost = rows + p->rate_rows;
    p->row_bits = rows + 2 * p->rate_rows;
    p->row_position = rows + 3 * p->rate_rows;
  } catch (...) {
    free_storable_picture(nullptr, p);
    throw;
  }
  p->width = w;
  p->height = h;
  return p;
}

void free_storable_picture(PictureSlot*, StorablePicture* p) {
  if (!p) return;
  for (auto* m : p->ref_idx_map) free_zeroed_block(m);
  for (auto* m : p->mv_map) free_zeroed_block(m);
  free_zeroed_block(p->input);
  free_zeroed_block(p->p_low_y_buf);
  delete[] p->row_qp;
  // A picture destroyed while it is lent its planes owns them; the
  // stand-ins are the pool's.
  if (!p->planes_stand_in) {
    for (uint8_t* plane : p->luma_planes) free_zeroed_block(plane);
    free_zeroed_block(p->chroma_plane_rows[0]);
  }
  delete p;
}

void reset_storable_picture(PictureSlot* slot, StorablePicture* p) {
  p->anchor_distance = 0;
  const size_t units = size_t(slot->width / 4) * size_t(slot->height / 4);
  // The vector maps' pages go back to the system rather than being cleared:
  // they read as zeros and become resident only as coding writes them, so a
  // picture waiting for its turn holds none.
  for (int l = 0; l < 2; ++l) {
    std::memset(p->ref_idx_map[l], 255, units);
    release_zeroed_range(p->mv_map[l], units * 4);
  }
}

void release_coded_picture_buffers(StorablePicture* p, bool reference) {
  const size_t units = size_t(p->width / 4) * size_t(p->height / 4);
  release_zeroed_range(p->input, size_t(p->width) * size_t(p->height) * 3 / 2);
  if (reference) return;
  for (int l = 0; l < 2; ++l) release_zeroed_range(p->mv_map[l], units * 4);
}

void reset_picture_slot(PictureSlot* slot) {
  slot->l0_link.store(nullptr);
  slot->l1_link.store(nullptr);
  slot->l1_second_link.store(nullptr);
  slot->display_number = -1;
  slot->coding_number = -1;
  slot->row_progress.store(-1);
  reset_storable_picture(slot, slot->picture);
  slot->reference_count.store(0);
  slot->link_count = 0;
  slot->coded = 0;
  slot->referenced_b = 0;
  slot->coding_failed.store(0);
}

PictureSlot::PictureSlot(int32_t w, int32_t h, int32_t output_capacity) : width(uint32_t(w)), height(uint32_t(h)) {
  output = create_access_unit_buffer(output_capacity);
  try {
    picture = alloc_storable_picture(this, w, h);
  } catch (...) {
    destroy_access_unit_buffer(output);
    throw;
  }
}

PictureSlot::~PictureSlot() {
  destroy_access_unit_buffer(output);
  free_storable_picture(this, picture);
}

void publish_row_progress(PictureSlot* slot, int32_t rows) {
  int32_t current = slot->row_progress.load(std::memory_order_relaxed);
  while (current < rows && !slot->row_progress.compare_exchange_weak(current, rows, std::memory_order_seq_cst)) {
  }
}

void pad_plane_rows(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width, int height, int border,
                    int first_row, int last_row) {
  for (int y = first_row; y <= last_row; ++y) {
    uint8_t* d = dst + size_t(border + y) * size_t(dst_stride);
    const uint8_t* s = src + size_t(y) * size_t(src_stride);
    std::memcpy(d + border, s, size_t(width));
    std::memset(d, s[0], size_t(border));
    std::memset(d + border + width, s[width - 1], size_t(border));
  }
  const size_t row_bytes = size_t(width) + 2 * size_t(border);
  if (first_row == 0) {
    const uint8_t* top = dst + size_t(border) * size_t(dst_stride);
    for (int y = 0; y < border; ++y) std::memcpy(dst + size_t(y) * size_t(dst_stride), top, row_bytes);
  }
  if (last_row == height - 1) {
    const uint8_t* bottom = dst + size_t(border + height - 1) * size_t(dst_stride);
    for (int y = 1; y <= border; ++y)
      std::memcpy(dst + size_t(border + height - 1 + y) * size_t(dst_stride), bottom, row_bytes);
  }
}

void copy_plane_rows(uint8_t* dst, const uint8_t* src, int stride, int first_row, int last_row) {
  if (last_row < first_row) return;
  const size_t offset = size_t(first_row) * size_t(stride);
  std::memcpy(dst + offset, src + offset, size_t(last_row - first_row + 1) * size_t(stride));
}

AccessUnitBuffer* create_access_unit_buffer(int32_t capacity) {
  auto* au = new (std::nothrow) AccessUnitBuffer();
  if (!au) throw_out_of_memory("create_access_unit_buffer");
  // The capacity is a first guess: appends grow the buffer.
  capacity = capacity > 4096 ? capacity : 4096;
  {
    au->data = static_cast<uint8_t*>(std::malloc(size_t(capacity)));
    if (!au->data) {
      delete au;
      throw_out_of_memory("create_access_unit_buffer : data");
    }
    au->capacity = capacity;
  }
  return au;
}

void destroy_access_unit_buffer(AccessUnitBuffer* buffer) { delete buffer; }

const uint8_t* access_unit_data(const PictureSlot* slot) { return slot->output->data; }
uint32_t access_unit_length(const PictureSlot* slot) { return uint32_t(slot->output->length); }
void access_unit_set_coding_number(PictureSlot* slot, int32_t coding_number) {
  slot->output->coding_number = coding_number;
}

}  // namespace zbhevc
