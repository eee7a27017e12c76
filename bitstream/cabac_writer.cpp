/*
 * Turns the arithmetic coder's interval into finished substream bytes and sets up the state it
 * works from. cabac_writer_start comes first, because it stores the parameter pointer that row
 * restarts and the wavefront fallback read back; contexts are filled separately. Coding then
 * shifts bits into low until cabac_byte_output_slow can hand a byte to put_out_byte, which keeps
 * the newest byte and any run of 0xFF open to a carry and passes settled bytes through
 * store_final. ensure_room may move the buffer while this goes on. cabac_encode_flush comes last
 * and settles whatever is still held back.
 */
#include "bitstream/cabac_writer.h"

#include <cstring>

#include "common/memory.h"

namespace zbhevc {

// The row is the init_type picked in init_cabac_context_states and the column a context index, so
// the columns must stay in the order of CabacContextIndex. Each value packs a slope in its high
// four bits and an offset in its low four.
const uint8_t kCabacInitValues[3][kCabacContextCount] = {
    {
        153, 200, 139, 141, 157, 154, 154, 154, 154, 154, 184, 154, 154, 154, 184, 63,  154, 154, 154, 154, 154, 154,
        154, 154, 154, 154, 154, 153, 138, 138, 111, 141, 94,  138, 182, 154, 154, 154, 154, 154, 139, 139, 110, 110,
        124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79,  108, 123, 63,  110, 110, 124, 125, 140, 153,
        125, 127, 140, 109, 111, 143, 127, 111, 79,  108, 123, 63,  91,  171, 134, 141, 111, 111, 125, 110, 110, 94,
        124, 108, 124, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125, 140,
        139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111, 140, 92,  137, 138, 140, 152, 138, 139,
        153, 74,  149, 92,  139, 107, 122, 152, 140, 179, 166, 182, 140, 227, 122, 197, 138, 153, 136, 167, 152, 152,
    },
    {
        153, 185, 107, 139, 126, 154, 197, 185, 201, 149, 154, 139, 154, 154, 154, 152, 79,  110, 122, 95,  79,  63,
        31,  31,  153, 153, 168, 124, 138, 94,  153, 111, 149, 107, 167, 154, 140, 198, 154, 154, 139, 139, 125, 110,
        94,  110, 95,  79,  125, 111, 110, 78,  110, 111, 111, 95,  94,  108, 123, 108, 125, 110, 94,  110, 95,  79,
        125, 111, 110, 78,  110, 111, 111, 95,  94,  108, 123, 108, 121, 140, 61,  154, 155, 154, 139, 153, 139, 123,
        123, 63,  153, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 170,
        153, 123, 123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140, 154, 196, 196, 167, 154, 152, 167, 182,
        182, 134, 149, 136, 153, 121, 136, 137, 169, 194, 166, 167, 154, 167, 137, 182, 107, 167, 91,  122, 107, 167,
    },
    {
        153, 160, 107, 139, 126, 154, 197, 185, 201, 134, 154, 139, 154, 154, 183, 152, 79,  154, 137, 95,  79,  63,
        31,  31,  153, 153, 168, 224, 167, 122, 153, 111, 149, 92,  167, 154, 169, 198, 154, 154, 139, 139, 125, 110,
        124, 110, 95,  94,  125, 111, 111, 79,  125, 126, 111, 111, 79,  108, 123, 93,  125, 110, 124, 110, 95,  94,
        125, 111, 111, 79,  125, 126, 111, 111, 79,  108, 123, 93,  121, 140, 61,  154, 170, 154, 139, 153, 139, 123,
        123, 63,  124, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 170,
        153, 138, 138, 122, 121, 122, 121, 167, 151, 183, 140, 151, 183, 140, 154, 196, 167, 167, 154, 152, 167, 182,
        182, 134, 149, 136, 153, 121, 136, 122, 169, 208, 166, 167, 154, 152, 167, 182, 107, 167, 91,  107, 107, 167,
    },
};

// Row s is pStateIdx 63 - s.
const uint8_t kCabacLpsTable[64][4] = {
    {2, 2, 2, 2},         {6, 7, 8, 9},         {6, 7, 9, 10},        {6, 8, 9, 11},        {7, 8, 10, 11},
    {7, 9, 10, 12},       {7, 9, 11, 12},       {8, 9, 11, 13},       {8, 10, 12, 14},      {9, 11, 12, 14},
    {9, 11, 13, 15},      {10, 12, 14, 16},     {10, 12, 15, 17},     {11, 13, 15, 18},     {11, 14, 16, 19},
    {12, 14, 17, 20},     {12, 15, 18, 21},     {13, 16, 19, 22},     {14, 17, 20, 23},     {14, 18, 21, 24},
    {15, 19, 22, 25},     {16, 20, 23, 27},     {17, 21, 25, 28},     {18, 22, 26, 30},     {19, 23, 27, 31},
    {20, 24, 29, 33},     {21, 26, 30, 35},     {22, 27, 32, 37},     {23, 28, 33, 39},     {24, 30, 35, 41},
    {26, 31, 37, 43},     {27, 33, 39, 45},     {29, 35, 41, 48},     {30, 37, 43, 50},     {32, 39, 46, 53},
    {33, 41, 48, 56},     {35, 43, 51, 59},     {37, 45, 54, 62},     {39, 48, 56, 65},     {41, 50, 59, 69},
    {43, 53, 63, 72},     {46, 56, 66, 76},     {48, 59, 69, 80},     {51, 62, 73, 85},     {53, 65, 77, 89},
    {56, 69, 81, 94},     {59, 72, 86, 99},     {62, 76, 90, 104},    {66, 80, 95, 110},    {69, 85, 100, 116},
    {73, 89, 105, 122},   {77, 94, 111, 128},   {81, 99, 117, 135},   {85, 104, 123, 142},  {90, 110, 130, 150},
    {95, 116, 137, 158},  {100, 122, 144, 166}, {105, 128, 152, 175}, {111, 135, 160, 185}, {116, 142, 169, 195},
    {123, 150, 178, 205}, {128, 158, 187, 216}, {128, 167, 197, 227}, {128, 176, 208, 240},
};

// Left shift that brings range back to at least 256, indexed by range >> 3. A range of 6 uses
// entry 0 and becomes 6 << 6 = 384; from entry 32 on (range 256 and up) no shift is needed.
const uint8_t kCabacRenormShift[64] = {
    6, 5, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Overwrites data without freeing it, so a buffer in use must go through cabac_byte_buffer_free
// first.
void cabac_byte_buffer_init(CabacByteBuffer* buffer, uint32_t capacity) {
  if (capacity < 64) capacity = 64;
  buffer->data = nullptr;
  get_mem1Dnew(&buffer->data, int(capacity), 1);
  buffer->capacity = capacity;
}

// A second call finds a null pointer and frees nothing.
void cabac_byte_buffer_free(CabacByteBuffer* buffer) {
  if (buffer->data) free_mem(buffer->data);
  buffer->data = nullptr;
  buffer->capacity = 0;
}

namespace {

// Keeps the pointer as well as the copies, so params must outlive the writer. The QP predictor
// also goes back to the slice QP here, which is why a row restart runs this again.
void copy_coding_constants(const CtuWriteParams* params, CabacWriter* w) {
  w->params = params;
  w->amp_enabled_flag = params->amp_enabled_flag;
  w->max_transform_hierarchy_depth_inter = params->max_transform_hierarchy_depth_inter;
  w->max_transform_hierarchy_depth_intra = params->max_transform_hierarchy_depth_intra;
  w->max_num_merge_cand = params->max_num_merge_cand;
  w->num_ref_idx_l0_active_minus1 = params->num_ref_idx_l0_active_minus1;
  w->num_ref_idx_l1_active_minus1 = params->num_ref_idx_l1_active_minus1;
  w->cu_qp_delta_enabled_flag = params->cu_qp_delta_enabled_flag;
  w->qp_y_prev = uint8_t(params->slice_qp);
}

void reset_registers(CabacWriter* w, CabacByteBuffer* buffer, uint32_t length) {
  w->low = 0;
  w->range = 510;
  // The first byte needs nine shifts, later ones eight. The extra leading bit is always 0, since
  // low starts at 0 and range is below 512, and it lands in the carry position of the first
  // output.
  w->queue = -9;
  w->outstanding = 0;
  w->storage = buffer;
  if (buffer) {
    w->buffer_start = buffer->data + length;
    w->write_ptr = w->buffer_start;
    w->buffer_end = buffer->data + buffer->capacity;
  } else {
    w->buffer_start = w->write_ptr = w->buffer_end = nullptr;
  }
  w->zero_run = 0;
  w->inserted = 0;
  w->estimated_bits = 0;
  w->cu_qp_delta_pending = 0;
  w->greater1_ctx = 0;
  w->last_greater1_flag = 0;
}

// Makes room for `need` more bytes, growing the owning buffer when needed.
// Runs once per output byte, never per bin.
void ensure_room(CabacWriter* w, size_t need) {
  if (size_t(w->buffer_end - w->write_ptr) >= need) return;
  CabacByteBuffer* b = w->storage;
  // A writer without a buffer has three null pointers and so no room at all: its first stored byte
  // ends up here.
  if (!b) throw_out_of_memory("cabac_byte_output");
  // Positions are kept as offsets because the block they point into is about to be freed. Only
  // this writer's pointers are rebuilt, so one buffer serves one active writer at a time.
  const size_t start_offset = size_t(w->buffer_start - b->data);
  const size_t used = size_t(w->write_ptr - b->data);
  size_t capacity = size_t(b->capacity) * 2;
  // Doubling can fall short after a long 0xFF run. With a full 64-byte buffer and 100 held bytes,
  // need is 208, so 128 is raised to 272.
  if (capacity < used + need) capacity = used + need;
  // The allocator takes its size as an int, so larger capacities must not reach the cast below.
  if (capacity > 0x7FFFFFF0u) throw_out_of_memory("cabac_byte_output");
  uint8_t* data = nullptr;
  get_mem1Dnew(&data, int(capacity), 1);
  std::memcpy(data, b->data, used);
  free_mem(b->data);
  b->data = data;
  b->capacity = uint32_t(capacity);
  w->buffer_start = data + start_offset;
  w->write_ptr = data + used;
  w->buffer_end = data + capacity;
}

// Stores a byte that no carry can reach any more, with emulation prevention.
inline uint8_t* store_final(CabacWriter* w, uint8_t* p, unsigned v) {
  // Two zeros followed by a byte of 0..3 would look like a start code or an escape, so 00 00 01 is
  // stored as 00 00 03 01. The count restarts after the inserted byte.
  if (w->zero_run == 2 && v <= 3) {
    *p++ = 0x03;
    w->inserted += 1;
    w->zero_run = 0;
  }
  *p++ = uint8_t(v);
  w->zero_run = v ? 0 : w->zero_run + 1;
  return p;
}

// `out` holds a carry in bit 8 and the next byte in bits 0..7.
void put_out_byte(CabacWriter* w, unsigned out) {
  // A later carry would turn this 0xFF into 0x00 and travel on to the byte before it, so its value
  // stays open until a different byte arrives. Counting such bytes is enough.
  if ((out & 0xFF) == 0xFF) {
    w->outstanding += 1;
    return;
  }
  // Room for each held byte with an escape of its own, plus the provisional byte, its escape and
  // the new byte.
  ensure_room(w, 2 * size_t(w->outstanding) + 8);
  const unsigned carry = out >> 8;
  uint8_t* p = w->write_ptr;
  if (p > w->buffer_start) {
    // The provisional byte is never 0xFF, as those are only counted, so adding the carry cannot
    // overflow it. It is rewritten through store_final because its final value decides whether an
    // escape is needed.
    const unsigned v = (p[-1] + carry) & 0xFF;
    p = store_final(w, p - 1, v);
  }
  // With 0x12 provisional, two bytes held and out = 0x134, the carry gives 13 00 00 and 0x34
  // becomes the new provisional byte. Without a carry the held bytes are written as 0xFF.
  const unsigned held = carry ? 0x00 : 0xFF;
  for (uint32_t i = 0; i < w->outstanding; ++i) p = store_final(w, p, held);
  w->outstanding = 0;
  *p++ = uint8_t(out);
  w->write_ptr = p;
}

}  // namespace

void cabac_writer_start(const CtuWriteParams* params, CabacWriter* writer, CabacByteBuffer* buffer, uint32_t length) {
  reset_registers(writer, buffer, length);
  copy_coding_constants(params, writer);
}

void cabac_writer_restart_row(CabacWriter* writer, CabacByteBuffer* buffer, uint32_t length) {
  reset_registers(writer, buffer, length);
  copy_coding_constants(writer->params, writer);
}

void init_cabac_context_states(CabacContextStates* states, SliceType slice_type, int slice_qp, int cabac_init_flag) {
  int init_type = 0;
  if (slice_type == SliceType::kP)
    init_type = cabac_init_flag ? 2 : 1;
  else if (slice_type == SliceType::kB)
    init_type = cabac_init_flag ? 1 : 2;
  const int qp = slice_qp < 0 ? 0 : (slice_qp > 51 ? 51 : slice_qp);
  const uint8_t* values = kCabacInitValues[init_type];
  for (int i = 0; i < kCabacContextCount; ++i) {
    const int slope = values[i] >> 4;
    const int offset = values[i] & 15;
    const int m = slope * 5 - 45;
    const int n = (offset << 3) - 16;
    int pre = ((m * qp) >> 4) + n;  // arithmetic shift: floor, as the standard
    // The clamp keeps the low byte in 1..63, so initialisation never produces row 0 of the LPS
    // table.
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    const int mps = pre > 63 ? 1 : 0;
    const int low = pre < 127 - pre ? pre : 127 - pre;
    // A value of 154 splits into slope 9 and offset 10, so m = 0, n = 64 and pre = 64 at every QP:
    // MPS 1 with low byte 63, stored as 0x13F.
    states->state[i] = uint16_t((mps << 8) | low);
  }
}

void init_cabac_contexts(const CtuWriteParams* params, CabacWriter* writer, int cabac_init_flag) {
  init_cabac_context_states(&writer->contexts, params->slice_type, params->slice_qp, cabac_init_flag);
}

void cabac_wavefront_row_contexts(CabacWriter* writer, const CabacContextStates* handed_over, int ctu_columns) {
  // The states are copied by value, so the row above can go on coding. The fallback always uses
  // cabac_init_flag 0 and reads writer->params, which must already be set.
  if (ctu_columns >= 2 && handed_over)
    writer->contexts = *handed_over;
  else
    init_cabac_contexts(writer->params, writer, 0);
}

void cabac_byte_output_slow(CabacWriter* w) {
  // With queue at 3 the shift is 13: the carry bit and eight data bits leave, the mask 0x1FFF
  // keeps the 13 bits below them, and queue drops to -5.
  const unsigned out = unsigned(w->low >> (w->queue + 10));
  w->low &= (0x400 << w->queue) - 1;
  w->queue -= 8;
  put_out_byte(w, out);
}

void cabac_encode_terminate_zero(CabacWriter* w) {
  // Range is at least 256 on entry, so one shift at most follows: 256 becomes 254, then 508.
  w->range -= 2;
  const int n = kCabacRenormShift[w->range >> 3];
  w->range <<= n;
  w->low <<= n;
  w->queue += n;
  cabac_byte_output(w);
}

void cabac_encode_flush(CabacWriter* w) {
  // Codes the terminating bin as 1 by moving low to the last two units of the interval. The forced
  // low bit becomes the final 1 of the substream.
  w->low = ((w->low + w->range - 2) | 1) << 9;
  w->queue += 9;
  // The second call matters when queue was -1: adding 9 gives 8, and one output leaves it at 0
  // with another full byte waiting.
  cabac_byte_output(w);
  cabac_byte_output(w);
  // Pads the last byte with zeros below the final 1. At queue -8 only that 1 is pending, and the
  // byte is 0x80.
  w->low <<= -w->queue;
  const unsigned out = unsigned(w->low >> 10);
  w->low &= 0x3FF;
  w->queue = -8;
  put_out_byte(w, out);
  ensure_room(w, size_t(w->outstanding) + 4);
  uint8_t* p = w->write_ptr;
  // The provisional byte has not been through store_final, so its escape check is done here by
  // moving it up one place.
  if (p > w->buffer_start && w->zero_run == 2 && p[-1] <= 3) {
    p[0] = p[-1];
    p[-1] = 0x03;
    w->inserted += 1;
    ++p;
  }
  // No carry can follow now, so the held bytes keep the value 0xFF, which never needs an escape.
  for (uint32_t i = 0; i < w->outstanding; ++i) *p++ = 0xFF;
  w->outstanding = 0;
  w->zero_run = 0;
  w->write_ptr = p;
}

}  // namespace zbhevc
