// Bit writer for RBSPs (parameter sets and slice segment headers): u(n),
// ue(v), se(v) and rbsp_trailing_bits, most significant bit first, into a
// caller's buffer of fixed capacity. Also the emulation prevention that turns
// an RBSP into a NAL unit payload.
#pragma once

#include <cstdint>

namespace zbhevc {

struct RbspWriter {
  int32_t byte_count = 0;     // whole bytes written to buffer
  int32_t free_bits = 8;      // free positions of the pending byte: 8 = none pending
  int32_t current_byte = 0;   // pending bits, right-aligned
  uint8_t* buffer = nullptr;  // not owned
  int32_t capacity = 0;       // bytes of buffer
  // Set when a byte had no room; later bytes are dropped, so the buffer is
  // never written past its end and the caller can tell the RBSP is cut.
  uint8_t overflow = 0;
};

// An empty writer over buffer[0..capacity).
void rbsp_writer_init(RbspWriter* w, uint8_t* buffer, int32_t capacity);
// Back to the empty state over the same buffer.
void rbsp_writer_reset(RbspWriter* w);
// Bits written so far, pending ones included.
int64_t rbsp_bit_count(const RbspWriter* w);

// Appends the low n bits of pattern, most significant first; n may be 0..64
// and bits above the n-th are ignored.
void rbsp_put_bits(RbspWriter* w, int n, uint64_t pattern);
// u(n); returns n.
int rbsp_write_bits(RbspWriter* w, int n, uint64_t value);
// u(1); returns 1.
int rbsp_write_flag(RbspWriter* w, uint32_t value);
// ue(v) for every 32-bit unsigned value; returns the code length in bits.
int rbsp_write_ue(RbspWriter* w, uint32_t value);
// se(v) for every 32-bit signed value; returns the code length in bits.
int rbsp_write_se(RbspWriter* w, int32_t value);
// rbsp_trailing_bits(): a stop bit 1, then zero bits to the byte boundary.
// byte_alignment() of the slice header is the same bit sequence.
void rbsp_write_trailing_bits(RbspWriter* w);

// Exp-Golomb code of codeNum value: returns the length 2b + 1 (1 to 65 bits)
// and stores the info part (value + 1 - 2^b) through info.
int ue_code_length(uint32_t value, uint64_t* info);
// Exp-Golomb code of se(v): codeNum 2|v| - 1 for v > 0, 2|v| otherwise.
int se_code_length(int32_t value, uint64_t* info);
// The code's bit pattern: 2^(length / 2) + info. Written with the code
// length it gives b zero bits, a 1 and the b info bits.
uint64_t make_exp_golomb_pattern(int length, uint64_t info);

// Size of src[0..length) once emulation_prevention_three_byte is inserted
// before every 0x00..0x03 that follows two zero bytes.
int32_t emulation_prevention_size(const uint8_t* src, int32_t length);
// Writes the escaped form of src[0..length) to dst; returns its length, or
// -1 (nothing written) when it would not fit dst_capacity. dst and src must
// not overlap.
int32_t emulation_prevention_copy(uint8_t* dst, int32_t dst_capacity, const uint8_t* src, int32_t length);
// Escapes buffer[start..end) in place; returns the new end index, or -1
// (buffer unchanged) when the grown bytes would pass capacity.
int32_t insert_emulation_prevention(uint8_t* buffer, int32_t start, int32_t end, int32_t capacity);

}  // namespace zbhevc
