/*
 * Moves bits in and out of a circular byte store and cuts byte streams into units. Written bits
 * gather in a partial byte that readers cannot see until its eighth bit arrives; reads fetch one
 * stored byte at a time and use it up from the top. The Exp-Golomb and end-of-data parsers are
 * built on those reads, so they share one position and one exhausted flag. One slot stays unused,
 * so that equal positions can only mean that no whole byte is waiting. The start code and
 * emulation helpers at the end work on plain buffers and leave the ring alone.
 */
#include "bitstream/bit_ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace zbhevc {

// Overwrites the record without freeing anything, so a ring that already owns storage must be
// destroyed first.
void bit_ring_construct(BitRingBuffer* ring, size_t size) {
  *ring = BitRingBuffer{};
  ring->data = size ? new uint8_t[size]() : nullptr;
  ring->size = size;
}

// The reset leaves a null pointer, so destroying the ring twice does no harm.
void bit_ring_destroy(BitRingBuffer* ring) {
  delete[] ring->data;
  *ring = BitRingBuffer{};
}

// A fetched byte has already left the store, so its remaining bits must be checked too.
int bit_ring_is_empty(const BitRingBuffer* ring) {
  return ring->read_position == ring->write_position && ring->read_bits_left == 0;
}

int bit_ring_is_full(const BitRingBuffer* ring) {
  // The size test comes first because the modulo would divide by zero.
  return ring->size == 0 || (ring->write_position + 1) % ring->size == ring->read_position;
}

size_t bit_ring_bytes_available(const BitRingBuffer* ring) {
  if (ring->size == 0) return 0;
  // Adding size before subtracting keeps the unsigned value from wrapping: size 8, write 2 and
  // read 6 give 12 - 6 - 0 after reordering, or (2 + 8 - 6) % 8 = 4 bytes.
  return (ring->write_position + ring->size - ring->read_position) % ring->size;
}

static void store_byte(BitRingBuffer* ring, uint8_t byte) {
  if (bit_ring_is_full(ring)) return;
  ring->data[ring->write_position] = byte;
  ring->write_position = (ring->write_position + 1) % ring->size;
}

void bit_ring_write_bits(BitRingBuffer* ring, uint32_t value, int n) {
  n = std::clamp(n, 0, 32);
  // Once the ring is full the remaining bits are dropped, even those that would still fit in the
  // partial byte.
  while (n > 0 && !bit_ring_is_full(ring)) {
    if (ring->write_bits == 0 && n >= 8) {
      store_byte(ring, uint8_t(value >> (n - 8)));
      n -= 8;
      continue;
    }
    // Takes what fits in the partial byte, from the top of the value. With 5 bits held and 6 to
    // write, 3 complete the byte and the other 3 start the next one.
    const int m = std::min(8 - ring->write_bits, n);
    const uint32_t bits = (value >> (n - m)) & ((1u << m) - 1);
    ring->partial_write_byte = uint8_t(ring->partial_write_byte | (bits << (8 - ring->write_bits - m)));
    ring->write_bits += m;
    n -= m;
    if (ring->write_bits == 8) {
      store_byte(ring, ring->partial_write_byte);
      ring->partial_write_byte = 0;
      ring->write_bits = 0;
    }
  }
}

void bit_ring_write_bytes(BitRingBuffer* ring, const uint8_t* bytes, size_t count) {
  // With a byte half written, every new byte straddles two stored ones, so a block copy is not
  // possible.
  if (ring->write_bits != 0) {
    for (size_t i = 0; i < count; ++i) bit_ring_write_bits(ring, bytes[i], 8);
    return;
  }
  // Whole bytes go in at most two pieces: up to the end of the storage, then
  // from its start; whatever exceeds the free space is dropped.
  size_t free_space = ring->size ? ring->size - 1 - bit_ring_bytes_available(ring) : 0;
  count = std::min(count, free_space);
  while (count > 0) {
    const size_t piece = std::min(count, ring->size - ring->write_position);
    std::memcpy(ring->data + ring->write_position, bytes, piece);
    ring->write_position = (ring->write_position + piece) % ring->size;
    bytes += piece;
    count -= piece;
  }
}

uint32_t bit_ring_read_bits(BitRingBuffer* ring, int n) {
  uint64_t result = 0;
  while (n > 0) {
    if (ring->read_bits_left == 0) {
      if (ring->read_position == ring->write_position) {
        ring->exhausted = 1;
        break;
      }
      ring->read_byte = ring->data[ring->read_position];
      ring->read_position = (ring->read_position + 1) % ring->size;
      ring->read_bits_left = 8;
    }
    const int m = std::min(ring->read_bits_left, n);
    // Reading 3 bits of 10110100 yields 101 and leaves 10100000 with 5 bits unread. The 64-bit
    // result keeps more than 32 bits from mattering until the final cast.
    result = (result << m) | (uint32_t(ring->read_byte) >> (8 - m));
    ring->read_byte = uint8_t(uint32_t(ring->read_byte) << m);
    ring->read_bits_left -= m;
    n -= m;
  }
  return uint32_t(result);
}

uint32_t bit_ring_peek_bits(BitRingBuffer* ring, int n) {
  // Saves the four fields that a read can change, so peeking past the end does not leave the ring
  // marked exhausted.
  const uint8_t byte = ring->read_byte;
  const int32_t left = ring->read_bits_left;
  const size_t position = ring->read_position;
  const uint8_t exhausted = ring->exhausted;
  const uint32_t value = bit_ring_read_bits(ring, n);
  ring->read_byte = byte;
  ring->read_bits_left = left;
  ring->read_position = position;
  ring->exhausted = exhausted;
  return value;
}

uint64_t bit_ring_read_ue(BitRingBuffer* ring) {
  int zeros = 0;
  while (bit_ring_read_bits(ring, 1) == 0) {
    // The end of the data reads as zeros: stop there as well.
    if (ring->exhausted || ++zeros > 32) return kInvalidUe;
  }
  // For 00101 there are 2 zeros and a suffix of 1, giving 1 + 4 - 1 = 4. With 32 zeros the sum
  // passes 32 bits, hence the 64-bit arithmetic.
  const uint64_t x = bit_ring_read_bits(ring, zeros);
  if (ring->exhausted) return kInvalidUe;
  return x + (uint64_t(1) << zeros) - 1;
}

int64_t bit_ring_read_se(BitRingBuffer* ring) {
  const uint64_t k = bit_ring_read_ue(ring);
  if (k == kInvalidUe) return kInvalidSe;
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
  const int64_t magnitude = int64_t((k + 1) / 2);
  return (k & 1) ? magnitude : -magnitude;
}

int bit_ring_more_rbsp_data(BitRingBuffer* ring) {
  const size_t unread = size_t(ring->read_bits_left) + 8 * bit_ring_bytes_available(ring);
  if (unread == 0) return 0;
  // The last byte of the unit is non-zero and holds the stop bit, so a ninth unread bit must be
  // data.
  if (unread >= 9) return 1;
  // The last bits: the stop bit followed only by zeros ends the data.
  const int c = int(unread);
  const uint32_t bits = bit_ring_peek_bits(ring, c);
  return bits == (1u << (c - 1)) ? 0 : 1;
}

void bit_ring_byte_align(BitRingBuffer* ring) {
  ring->read_bits_left = 0;
  ring->read_byte = 0;
}

void bit_ring_next_start_code(BitRingBuffer* ring) {
  bit_ring_byte_align(ring);
  while (!bit_ring_is_empty(ring)) {
    // The count test keeps the peek within the data; with fewer than three bytes left, the loop
    // drains the ring.
    if (bit_ring_bytes_available(ring) >= 3 && bit_ring_peek_bits(ring, 24) == 0x000001) return;
    bit_ring_read_bits(ring, 8);
  }
}

size_t remove_emulation_prevention(uint8_t* buffer, size_t length) {
  size_t out = 0;
  int zeros = 0;
  for (size_t in = 0; in < length; ++in) {
    const uint8_t b = buffer[in];
    if (zeros == 2 && b == 0x03) {
      // Starts the count again, so 00 00 03 00 00 03 loses both 03 bytes.
      zeros = 0;
      continue;
    }
    buffer[out++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

size_t count_start_codes(const uint8_t* buffer, size_t length) {
  size_t count = 0;
  // Written as i + 2 < length because length - 2 would wrap for buffers shorter than two bytes.
  for (size_t i = 0; i + 2 < length; ++i) {
    if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1) {
      ++count;
      i += 2;
    }
  }
  return count;
}

bool find_next_nal_unit(const uint8_t* bytes, size_t length, size_t* position, size_t* unit_begin, size_t* unit_end) {
  size_t i = *position;
  while (i + 2 < length && !(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)) ++i;
  if (i + 2 >= length) {
    *position = length;
    return false;
  }
  const size_t begin = i + 3;
  size_t end = begin;
  while (end + 2 < length && !(bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] == 1)) ++end;
  // The search stops two bytes short of the end, so without a further start code the unit is
  // extended to the last byte. *position then takes the untrimmed end: in 00 00 01 40 00 00 00 01
  // it becomes 5, while the unit is just byte 3.
  if (end + 2 >= length) end = length;
  *position = end;
  while (end > begin && bytes[end - 1] == 0) --end;
  *unit_begin = begin;
  *unit_end = end;
  return true;
}

}  // namespace zbhevc
