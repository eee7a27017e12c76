/*
 * Packs bit fields into bytes and escapes finished byte runs. Every write goes through
 * rbsp_put_bits, which collects bits in current_byte and hands each full byte to store_byte, the
 * one place that writes to the buffer and checks its capacity. A writer needs rbsp_writer_init
 * first, and bits of an unfinished byte reach the buffer only once later bits, such as the
 * trailing bits, fill it.
 */
#include "bitstream/rbsp_writer.h"

#include <cstring>
#include <vector>

namespace zbhevc {

void rbsp_writer_init(RbspWriter* w, uint8_t* buffer, int32_t capacity) {
  w->buffer = buffer;
  w->capacity = capacity;
  rbsp_writer_reset(w);
}

void rbsp_writer_reset(RbspWriter* w) {
  w->byte_count = 0;
  w->free_bits = 8;
  w->current_byte = 0;
  w->overflow = 0;
}

// Two stored bytes and free_bits 5 give 16 + 3 = 19. Bytes dropped on overflow are not counted.
int64_t rbsp_bit_count(const RbspWriter* w) { return int64_t(w->byte_count) * 8 + 8 - w->free_bits; }

static void store_byte(RbspWriter* w, int value) {
  if (w->byte_count < w->capacity) {
    w->buffer[w->byte_count++] = uint8_t(value);
  } else {
    w->overflow = 1;
  }
}

void rbsp_put_bits(RbspWriter* w, int n, uint64_t pattern) {
  // Codes up to 65 bits long (ue(2^32 - 1)) arrive here; positions above
  // bit 63 of the pattern are zeros.
  while (n > 0) {
    int take = n < w->free_bits ? n : w->free_bits;
    int shift = n - take;
    // A 65-bit code meeting a single free bit gives shift 64, which is undefined for a 64-bit
    // operand, hence the test.
    uint32_t bits = shift >= 64 ? 0u : uint32_t(pattern >> shift) & ((1u << take) - 1u);
    w->current_byte = (w->current_byte << take) | int32_t(bits);
    w->free_bits -= take;
    n -= take;
    if (w->free_bits == 0) {
      store_byte(w, w->current_byte);
      w->current_byte = 0;
      w->free_bits = 8;
    }
  }
}

int rbsp_write_bits(RbspWriter* w, int n, uint64_t value) {
  rbsp_put_bits(w, n, value);
  return n;
}

int rbsp_write_flag(RbspWriter* w, uint32_t value) {
  rbsp_put_bits(w, 1, value & 1u);
  return 1;
}

static int floor_log2_u64(uint64_t v) {
  int b = 0;
  while (v >>= 1) ++b;
  return b;
}

static int exp_golomb_code(uint64_t code_num, uint64_t* info) {
  int b = floor_log2_u64(code_num + 1);
  *info = code_num + 1 - (uint64_t(1) << b);
  return 2 * b + 1;
}

int ue_code_length(uint32_t value, uint64_t* info) { return exp_golomb_code(value, info); }

int se_code_length(int32_t value, uint64_t* info) {
  // Widening before the negation keeps INT32_MIN defined: magnitude 2^31, codeNum 2^32, length 65.
  uint64_t magnitude = value < 0 ? uint64_t(-int64_t(value)) : uint64_t(value);
  uint64_t code_num = value > 0 ? 2 * magnitude - 1 : 2 * magnitude;
  return exp_golomb_code(code_num, info);
}

uint64_t make_exp_golomb_pattern(int length, uint64_t info) {
  // The length 2b + 1 is odd, so halving it gives b. Value 4 has length 5 and info 1: pattern 101,
  // written as 00101.
  int b = length / 2;
  return (uint64_t(1) << b) + (info & ((uint64_t(1) << b) - 1));
}

int rbsp_write_ue(RbspWriter* w, uint32_t value) {
  uint64_t info;
  int length = ue_code_length(value, &info);
  rbsp_put_bits(w, length, make_exp_golomb_pattern(length, info));
  return length;
}

int rbsp_write_se(RbspWriter* w, int32_t value) {
  uint64_t info;
  int length = se_code_length(value, &info);
  rbsp_put_bits(w, length, make_exp_golomb_pattern(length, info));
  return length;
}

void rbsp_write_trailing_bits(RbspWriter* w) {
  rbsp_put_bits(w, 1, 1);
  // When the stop bit itself completes the byte, free_bits is back at 8 and no zero byte may
  // follow.
  if (w->free_bits != 8) rbsp_put_bits(w, w->free_bits, 0);
}

int32_t emulation_prevention_size(const uint8_t* src, int32_t length) {
  int32_t size = length;
  int zeros = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (zeros >= 2 && src[i] <= 3) {
      ++size;
      // The inserted byte breaks the run, then the current byte is counted afresh: 00 00 00 00
      // becomes 00 00 03 00 00.
      zeros = 0;
    }
    zeros = src[i] == 0 ? zeros + 1 : 0;
  }
  return size;
}

int32_t emulation_prevention_copy(uint8_t* dst, int32_t dst_capacity, const uint8_t* src, int32_t length) {
  if (emulation_prevention_size(src, length) > dst_capacity) return -1;
  int32_t out = 0;
  int zeros = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (zeros >= 2 && src[i] <= 3) {
      dst[out++] = 0x03;
      zeros = 0;
    }
    dst[out++] = src[i];
    zeros = src[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

int32_t insert_emulation_prevention(uint8_t* buffer, int32_t start, int32_t end, int32_t capacity) {
  int32_t length = end - start;
  if (length <= 0) return end;
  if (start + emulation_prevention_size(buffer + start, length) > capacity) return -1;
  // Output runs ahead of input after the first insertion, so the source must be a copy.
  std::vector<uint8_t> original(buffer + start, buffer + end);
  return start + emulation_prevention_copy(buffer + start, capacity - start, original.data(), length);
}

}  // namespace zbhevc
