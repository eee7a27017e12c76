#include "common/memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace zbhevc {

namespace {

void* aligned_block(size_t bytes, const char* name) {
  // Round up so aligned_alloc's size-multiple rule holds, and keep the slack.
  size_t total = (bytes + kBlockSlack + 15) & ~size_t{15};
  void* p = std::aligned_alloc(16, total);
  if (!p) throw_out_of_memory(name);
  return p;
}

// Builds the pointer levels of a block with `k` dimensions (k >= 2), taking
// the block from `allocate`.
void* build_table(const int* dims, int k, int size, void* (*allocate)(size_t bytes, const char* name)) {
  int area = mem_pointer_area_bytes(dims, k);
  int elements = 1;
  for (int i = 0; i < k; ++i) elements *= dims[i];
  int data_bytes = elements * size;
  auto* block = static_cast<uint8_t*>(allocate(size_t(area) + size_t(data_bytes), "get_mem"));
  uint8_t* data = block + area;

  // Level l holds the product of the first l+1 dimensions of pointers and
  // begins right behind level l-1.
  auto** level = reinterpret_cast<uint8_t**>(block);
  int count = dims[0];
  for (int l = 0; l + 1 < k; ++l) {
    bool last = (l + 2 == k);
    uint8_t** next = level + count;
    for (int i = 0; i < count; ++i) {
      if (last)
        level[i] = data + size_t(i) * size_t(dims[k - 1]) * size_t(size);
      else
        level[i] = reinterpret_cast<uint8_t*>(next + size_t(i) * size_t(dims[l + 1]));
    }
    level = next;
    count *= dims[l + 1];
  }
  return block;
}

}  // namespace

void throw_out_of_memory(const char* name) {
  // One text per thread: the raised pointer must stay valid while unwinding.
  static thread_local char text[300];
  std::snprintf(text, sizeof text, "Could not allocate memory: %s", name);
  throw static_cast<char*>(text);
}

int mem_pointer_area_bytes(const int* dims, int count) {
  int p = 1;
  for (int i = 0; i + 1 < count; ++i) p *= dims[i] + 1;
  return (8 * p + 7) & ~15;
}

uint8_t* get_mem1Dnew(uint8_t** out, int count, int size) {
  auto* p = static_cast<uint8_t*>(aligned_block(size_t(count) * size_t(size), "get_mem1Dnew"));
  *out = p;
  return p;
}

namespace {

using Allocate = void* (*)(size_t bytes, const char* name);

void* zeroed_allocate(size_t bytes, const char* name) { return get_zeroed_block(bytes, name); }

void* table_3d(void* out, int d0, int d1, int d2, int size, Allocate allocate) {
  const int dims[3] = {d0, d1, d2};
  void* block = nullptr;
  if (d0 == 0) {
  } else if (d1 == 0) {
    block = allocate(size_t(d0) * size_t(size), "get_mem");
  } else {
    block = build_table(dims, d2 == 0 ? 2 : 3, size, allocate);
  }
  std::memcpy(out, &block, sizeof block);
  return block;
}

}  // namespace

void* get_mem2D(void* out, int rows, int columns, int size) {
  return table_3d(out, rows, columns, 0, size, aligned_block);
}

void* get_mem3D(void* out, int d0, int d1, int d2, int size) { return table_3d(out, d0, d1, d2, size, aligned_block); }

void* get_zeroed_mem2D(void* out, int rows, int columns, int size) {
  return table_3d(out, rows, columns, 0, size, zeroed_allocate);
}

void* get_zeroed_mem3D(void* out, int d0, int d1, int d2, int size) {
  return table_3d(out, d0, d1, d2, size, zeroed_allocate);
}

void free_mem(void* block) { std::free(block); }

namespace {

// The mapping's length sits in a header before the block, which keeps the
// block on a cache line. Sanitizer builds take the block from the heap
// instead, where their allocators can still check its bounds.
constexpr size_t kZeroedHeader = kZeroedBlockOverhead - kBlockSlack;

std::atomic<int64_t> zeroed_bytes{0};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kZeroedFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kZeroedFromHeap = true;
#else
constexpr bool kZeroedFromHeap = false;
#endif
#else
constexpr bool kZeroedFromHeap = false;
#endif

}  // namespace

uint8_t* get_zeroed_block(size_t bytes, const char* name) {
  const size_t total = bytes + kZeroedBlockOverhead;
  if (total < bytes || total > SIZE_MAX - kZeroedHeader) throw_out_of_memory(name);
  void* base = nullptr;
  if (kZeroedFromHeap) {
    base = std::aligned_alloc(kZeroedHeader, (total + kZeroedHeader - 1) & ~(kZeroedHeader - 1));
    if (base) std::memset(base, 0, total);
  } else {
    base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) base = nullptr;
  }
  if (!base) throw_out_of_memory(name);
  std::memcpy(base, &total, sizeof total);
  zeroed_bytes.fetch_add(int64_t(total), std::memory_order_relaxed);
  return static_cast<uint8_t*>(base) + kZeroedHeader;
}

void free_zeroed_block(void* block) {
  if (!block) return;
  uint8_t* base = static_cast<uint8_t*>(block) - kZeroedHeader;
  size_t total = 0;
  std::memcpy(&total, base, sizeof total);
  zeroed_bytes.fetch_sub(int64_t(total), std::memory_order_relaxed);
  if (kZeroedFromHeap)
    std::free(base);
  else
    munmap(base, total);
}

int64_t zeroed_block_bytes_in_use() { return zeroed_bytes.load(std::memory_order_relaxed); }

}  // namespace zbhevc
