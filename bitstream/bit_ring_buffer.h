// Bit-level reading of caller-supplied parameter sets: a byte ring with a
// bit read side (u(n), ue(v), se(v), more_rbsp_data) and a bit write side
// that loads it, plus the byte-stream helpers that cut the caller's bytes
// into NAL units and strip emulation prevention.
//
// The bytes come from the host, so nothing here trusts them: every length is
// a size_t, reads never leave the loaded data, and a read that wants more
// bits than the ring holds marks the ring exhausted instead of inventing
// them, so that a parser can refuse a truncated unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zbhevc {

struct BitRingBuffer {
  uint8_t* data = nullptr;  // owned, `size` bytes
  size_t size = 0;
  size_t write_position = 0;
  size_t read_position = 0;
  int32_t write_bits = 0;  // bits already in partial_write_byte (0..7)
  uint8_t partial_write_byte = 0;
  uint8_t read_byte = 0;       // the rest of the current byte, next bit on top
  int32_t read_bits_left = 0;  // 0..8
  // Set by the first read that ran out of data; stays set.
  uint8_t exhausted = 0;
};

// ue(v) with more than 32 leading zero bits, or cut off by the end of the
// data: outside every range a parser accepts.
inline constexpr uint64_t kInvalidUe = UINT64_MAX;
inline constexpr int64_t kInvalidSe = INT64_MAX;

// A ring of `size` bytes holds at most size - 1 of them.
void bit_ring_construct(BitRingBuffer* ring, size_t size);
void bit_ring_destroy(BitRingBuffer* ring);
// Writes beyond the free space are dropped.
void bit_ring_write_bytes(BitRingBuffer* ring, const uint8_t* bytes, size_t count);
void bit_ring_write_bits(BitRingBuffer* ring, uint32_t value, int n);
// n bits, most significant first; for n above 32 the last 32 remain. A read
// past the end returns the bits that were there and sets `exhausted`.
uint32_t bit_ring_read_bits(BitRingBuffer* ring, int n);
uint32_t bit_ring_peek_bits(BitRingBuffer* ring, int n);
// Exact for up to 32 leading zero bits; kInvalidUe / kInvalidSe otherwise.
uint64_t bit_ring_read_ue(BitRingBuffer* ring);
int64_t bit_ring_read_se(BitRingBuffer* ring);
// 1 while unread bits remain before the rbsp_stop_one_bit at the end of the
// loaded data (which holds one NAL unit without its trailing zero bytes).
int bit_ring_more_rbsp_data(BitRingBuffer* ring);
void bit_ring_byte_align(BitRingBuffer* ring);
// Byte-aligns, then drops bytes until the ring is positioned on 00 00 01 or
// empty.
void bit_ring_next_start_code(BitRingBuffer* ring);
int bit_ring_is_empty(const BitRingBuffer* ring);
int bit_ring_is_full(const BitRingBuffer* ring);
size_t bit_ring_bytes_available(const BitRingBuffer* ring);

// In place; the new length. After two zero bytes a 0x03 is dropped; three or
// more zero bytes in a row are copied as they are.
size_t remove_emulation_prevention(uint8_t* buffer, size_t length);
// Number of 00 00 01 sequences.
size_t count_start_codes(const uint8_t* buffer, size_t length);

// The next NAL unit at or after *position: the bytes after a 00 00 01 up to
// the next 00 00 01 or the end, without the trailing zero bytes (a following
// four-byte start code's zero_byte, trailing_zero_8bits). Advances
// *position past it. False when no start code follows.
bool find_next_nal_unit(const uint8_t* bytes, size_t length, size_t* position, size_t* unit_begin, size_t* unit_end);

}  // namespace zbhevc
