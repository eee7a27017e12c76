// A picture's coded bytes in byte-stream form: what the output callback
// receives. The NAL unit writer appends to it and grows it on demand.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zbhevc {

struct AccessUnitBuffer {
  uint8_t* data = nullptr;
  int32_t capacity = 0;        // allocated bytes; 0 is valid, the first write grows it
  int32_t coding_number = -1;  // set once the picture is coded; orders the output heap
  int32_t length = 0;          // bytes written

  explicit AccessUnitBuffer(int32_t initial_capacity = 0) {
    if (initial_capacity > 0) {
      data = static_cast<uint8_t*>(std::malloc(size_t(initial_capacity)));
      if (!data) throw std::bad_alloc();
      capacity = initial_capacity;
    }
  }
  ~AccessUnitBuffer() { std::free(data); }
  AccessUnitBuffer(const AccessUnitBuffer&) = delete;
  AccessUnitBuffer& operator=(const AccessUnitBuffer&) = delete;
};

// Makes room for n more bytes. When length + n reaches the capacity, the
// capacity becomes the larger of twice itself and itself + n, so appends cost
// amortised constant time. Throws std::bad_alloc when the storage cannot be
// had or the buffer would pass 2^31 - 1 bytes.
inline void access_unit_reserve(AccessUnitBuffer* au, int32_t n) {
  int64_t needed = int64_t(au->length) + n;
  if (needed < au->capacity) return;
  int64_t grown = int64_t(au->capacity) * 2;
  if (grown < int64_t(au->capacity) + n) grown = int64_t(au->capacity) + n;
  if (grown > INT32_MAX) grown = INT32_MAX;
  if (needed > grown) throw std::bad_alloc();
  void* moved = std::realloc(au->data, size_t(grown));
  if (!moved) throw std::bad_alloc();
  au->data = static_cast<uint8_t*>(moved);
  au->capacity = int32_t(grown);
}

inline void access_unit_append(AccessUnitBuffer* au, const uint8_t* bytes, int32_t n) {
  if (n <= 0) return;
  access_unit_reserve(au, n);
  std::memcpy(au->data + au->length, bytes, size_t(n));
  au->length += n;
}

}  // namespace zbhevc
