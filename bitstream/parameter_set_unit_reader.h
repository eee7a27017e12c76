// What the three parameter-set parsers share: range-checked reads and the
// walk over the caller's NAL units. Only the parser sources include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/bit_ring_buffer.h"
#include "bitstream/parameter_set_parsers.h"

namespace zbhevc {

// ue(v) into *out when it is at most `max`; the value is tested in 64 bits
// before it is narrowed to the field.
template <class T>
bool read_ue_at_most(BitRingBuffer* ring, uint64_t max, T* out) {
  const uint64_t v = bit_ring_read_ue(ring);
  if (v > max) return false;
  *out = T(v);
  return true;
}

template <class T>
bool read_se_within(BitRingBuffer* ring, int64_t min, int64_t max, T* out) {
  const int64_t v = bit_ring_read_se(ring);
  if (v < min || v > max) return false;
  *out = T(v);
  return true;
}

inline uint8_t read_flag(BitRingBuffer* ring) { return uint8_t(bit_ring_read_bits(ring, 1)); }

// Reads the extension data bits that run up to the rbsp trailing bits and
// returns the last one.
inline uint8_t read_extension_data(BitRingBuffer* ring) {
  uint8_t last = 0;
  while (bit_ring_more_rbsp_data(ring)) last = read_flag(ring);
  return last;
}

// rbsp_trailing_bits closes the unit: a 1, zeros to the byte's end, nothing
// after (the unit's trailing zero bytes are already cut off).
inline bool at_rbsp_trailing_bits(BitRingBuffer* ring) {
  if (ring->exhausted || read_flag(ring) != 1 || ring->exhausted) return false;
  const int rest = ring->read_bits_left;
  return bit_ring_read_bits(ring, rest) == 0 && bit_ring_bytes_available(ring) == 0;
}

// Reads every NAL unit of the input whose header is `header` with
// read_unit(record, ring), which returns a code and sets the record's
// `valid` byte when it read the unit's syntax to its end. One unit is held
// at a time: the memory taken does not grow with the number of units.
template <class Record, class ReadUnit>
ParameterSetError parse_parameter_set_units(Record* out, const uint8_t* bytes, size_t length, int accept_soft,
                                            uint32_t header, ParameterSetError not_found, ReadUnit read_unit) {
  if ((bytes == nullptr && length != 0) || length > kMaxParameterSetInput) return not_found;
  auto candidate = std::make_unique<Record>();
  std::unique_ptr<Record> soft;
  std::vector<uint8_t> unit;
  // The code of the first unit of the right type; units of other types only
  // say that none was found.
  ParameterSetError first_code = not_found;
  bool have_first = false;
  size_t position = 0, begin = 0, end = 0;
  while (find_next_nal_unit(bytes, length, &position, &begin, &end)) {
    unit.assign(bytes + begin, bytes + end);
    const size_t n = remove_emulation_prevention(unit.data(), unit.size());
    if (n < 2 || (uint32_t(unit[0]) << 8 | unit[1]) != header) continue;
    BitRingBuffer ring;
    bit_ring_construct(&ring, n - 1);
    bit_ring_write_bytes(&ring, unit.data() + 2, n - 2);
    *candidate = Record{};
    ParameterSetError code = read_unit(candidate.get(), &ring);
    if (candidate->valid && !at_rbsp_trailing_bits(&ring)) {
      candidate->valid = 0;
      code = not_found;
    }
    // Whatever was read past the end was made up: the unit is truncated.
    if (ring.exhausted) {
      candidate->valid = 0;
      code = not_found;
    }
    bit_ring_destroy(&ring);
    if (!candidate->valid && code == kPsOk) code = not_found;
    if (!have_first) {
      first_code = code;
      have_first = true;
    }
    if (candidate->valid && code == kPsOk) {
      *out = *candidate;
      return kPsOk;
    }
    if (candidate->valid && !soft) soft = std::make_unique<Record>(*candidate);
  }
  if (accept_soft && soft) {
    *out = *soft;
    return kPsOk;
  }
  return first_code;
}

}  // namespace zbhevc
