/*
 * Hands out aligned heap blocks and zeroed blocks mapped from the system, and builds two- and
 * three-dimensional pointer tables inside either kind. table_3d picks the shape and receives the
 * allocator as a function, so the plain and zeroed tables share one builder. A zeroed block has a
 * hidden header in front of the returned address, which is why it must go back through
 * free_zeroed_block and not free_mem. The headers form a circular list under held_lock that
 * zeroed_block_parts walks, while an atomic total is kept beside it for reading without the lock.
 */
#include "common/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zbhevc {

namespace {

// For 100 bytes this takes 176: 100 + 64 + 15 = 179, rounded down to a multiple of 16.
void* aligned_block(size_t bytes, const char* name) {
  // Round up so aligned_alloc's size-multiple rule holds, and keep the slack.
  size_t total = (bytes + kBlockSlack + 15) & ~size_t{15};
  void* p = std::aligned_alloc(16, total);
  if (!p) throw_out_of_memory(name);
  return p;
}

// Builds the pointer levels of a block with `k` dimensions (k >= 2), taking
// the block from `allocate`.
void* build_table(const int* dims, int k, int size, void* (*allocate)(size_t bytes, const char* name),
                  const char* name) {
  int area = mem_pointer_area_bytes(dims, k);
  int elements = 1;
  for (int i = 0; i < k; ++i) elements *= dims[i];
  int data_bytes = elements * size;
  auto* block = static_cast<uint8_t*>(allocate(size_t(area) + size_t(data_bytes), name));
  uint8_t* data = block + area;

  // Level l holds the product of the first l+1 dimensions of pointers and
  // begins right behind level l-1.
  auto** level = reinterpret_cast<uint8_t**>(block);
  int count = dims[0];
  // For dims {2, 3, 4}, level 0 has 2 pointers, aimed at entries 0 and 3 of level 1; level 1 has 2
  // * 3 = 6 pointers, aimed at data rows 4 elements apart.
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
  // The thrown type is char*, so a handler for std::bad_alloc does not match it; in a pool worker
  // it reaches the catch-all, which raises failure_flag.
  throw static_cast<char*>(text);
}

int mem_pointer_area_bytes(const int* dims, int count) {
  int p = 1;
  for (int i = 0; i + 1 < count; ++i) p *= dims[i] + 1;
  // An odd p is rounded down: 2 rows give p = 3, then 31, then 16. That still holds both row
  // pointers, because the + 1 per dimension counts at least one pointer too many. The multiple of
  // 16 keeps the data area aligned.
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

// The first zero dimension decides the shape: d0 gives null without allocating, d1 a flat block of
// d0 elements, d2 a table of d0 rows.
void* table_3d(void* out, int d0, int d1, int d2, int size, Allocate allocate, const char* name) {
  const int dims[3] = {d0, d1, d2};
  void* block = nullptr;
  if (d0 == 0) {
  } else if (d1 == 0) {
    block = allocate(size_t(d0) * size_t(size), name);
  } else {
    block = build_table(dims, d2 == 0 ? 2 : 3, size, allocate, name);
  }
  // out is the address of a pointer whose type is unknown here; copying its bytes avoids storing
  // through a mismatched type. With d0 at 0 this stores null.
  std::memcpy(out, &block, sizeof block);
  return block;
}

}  // namespace

void* get_mem2D(void* out, int rows, int columns, int size) {
  return table_3d(out, rows, columns, 0, size, aligned_block, "get_mem");
}

void* get_mem3D(void* out, int d0, int d1, int d2, int size) {
  return table_3d(out, d0, d1, d2, size, aligned_block, "get_mem");
}

void* get_zeroed_mem2D(void* out, int rows, int columns, int size, const char* name) {
  return table_3d(out, rows, columns, 0, size, zeroed_allocate, name);
}

void* get_zeroed_mem3D(void* out, int d0, int d1, int d2, int size, const char* name) {
  return table_3d(out, d0, d1, d2, size, zeroed_allocate, name);
}

void free_mem(void* block) { std::free(block); }

namespace {

// The mapping's header keeps the block on a cache line and links it into
// the list of held blocks, which the accounting walks. Sanitizer builds take
// the block from the heap instead, where their allocators can still check
// its bounds.
constexpr size_t kZeroedHeader = kZeroedBlockOverhead - kBlockSlack;

struct BlockHeader {
  size_t total;  // bytes of the mapping, header and slack included
  const char* name;
  BlockHeader* previous;
  BlockHeader* next;
};
static_assert(sizeof(BlockHeader) <= kZeroedHeader);

std::atomic<int64_t> zeroed_bytes{0};
constinit std::mutex held_lock;
// Sentinel of the circular list: it links to itself when the list is empty, so linking and
// unlinking need no special case for the first or last block.
constinit BlockHeader held{0, nullptr, &held, &held};  // guarded by held_lock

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
  // The first test catches the sum wrapping around; the second leaves room for the rounding up on
  // the heap path.
  if (total < bytes || total > SIZE_MAX - kZeroedHeader) throw_out_of_memory(name);
  void* base = nullptr;
  if (kZeroedFromHeap) {
    base = std::aligned_alloc(kZeroedHeader, (total + kZeroedHeader - 1) & ~(kZeroedHeader - 1));
    if (base) std::memset(base, 0, total);
  } else {
    base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null; converting it lets both paths share one check.
    if (base == MAP_FAILED) base = nullptr;
  }
  if (!base) throw_out_of_memory(name);
  auto* header = static_cast<BlockHeader*>(base);
  header->total = total;
  // Only the pointer is kept, so the text must outlive the block.
  header->name = name;
  {
    std::lock_guard<std::mutex> guard(held_lock);
    header->previous = held.previous;
    header->next = &held;
    held.previous->next = header;
    held.previous = header;
  }
  zeroed_bytes.fetch_add(int64_t(total), std::memory_order_relaxed);
  return static_cast<uint8_t*>(base) + kZeroedHeader;
}

void free_zeroed_block(void* block) {
  if (!block) return;
  auto* header = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(block) - kZeroedHeader);
  const size_t total = header->total;
  {
    // Unlinking comes before the release, so that zeroed_block_parts cannot walk into memory
    // already given back.
    std::lock_guard<std::mutex> guard(held_lock);
    header->previous->next = header->next;
    header->next->previous = header->previous;
  }
  zeroed_bytes.fetch_sub(int64_t(total), std::memory_order_relaxed);
  if (kZeroedFromHeap)
    std::free(header);
  else
    munmap(header, total);
}

// With 4096-byte pages and a range from address 5000 to 13000, first is 8192 and last is 12288:
// that one page is given back, and the 3192 bytes before it and 712 after it are cleared by hand.
// If no whole page lies inside, or madvise fails, the full range is cleared.
void release_zeroed_range(void* p, size_t bytes) {
  auto* begin = static_cast<uint8_t*>(p);
  uint8_t* const end = begin + bytes;
  if (!kZeroedFromHeap) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    auto* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1));
    auto* last = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) & ~(page - 1));
    // A private anonymous page given back reads as zeros when next touched.
    if (first < last && madvise(first, size_t(last - first), MADV_DONTNEED) == 0) {
      std::memset(begin, 0, size_t(first - begin));
      std::memset(last, 0, size_t(end - last));
      return;
    }
  }
  std::memset(begin, 0, bytes);
}

int64_t zeroed_block_bytes_in_use() { return zeroed_bytes.load(std::memory_order_relaxed); }

namespace {

// If mincore fails, the whole block counts as resident. The last page counts only up to the
// block's end: 5000 bytes on 4096-byte pages give at most 4096 + 904.
int64_t resident_bytes(const BlockHeader* header, std::vector<unsigned char>* pages) {
  if (kZeroedFromHeap) return int64_t(header->total);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t count = (header->total + page - 1) / page;
  pages->resize(count);
  // mmap gave the block's base, so it is page-aligned.
  if (mincore(const_cast<BlockHeader*>(header), header->total, pages->data()) != 0) return int64_t(header->total);
  int64_t resident = 0;
  for (size_t i = 0; i < count; ++i)
    if ((*pages)[i] & 1) resident += int64_t(std::min(page, header->total - i * page));
  return resident;
}

}  // namespace

std::vector<ZeroedBlockPart> zeroed_block_parts() {
  std::vector<ZeroedBlockPart> parts;
  std::vector<unsigned char> pages;
  // Held for the whole walk, mincore calls included, so that no block is unmapped meanwhile;
  // taking or freeing a zeroed block waits until it ends.
  std::lock_guard<std::mutex> guard(held_lock);
  for (const BlockHeader* h = held.next; h != &held; h = h->next) {
    auto part = parts.begin();
    while (part != parts.end() && std::strcmp(part->name, h->name) != 0) ++part;
    if (part == parts.end()) part = parts.insert(parts.end(), ZeroedBlockPart{.name = h->name});
    part->blocks += 1;
    part->bytes += int64_t(h->total);
    part->resident += resident_bytes(h, &pages);
  }
  return parts;
}

ProcessMemory process_memory() {
  ProcessMemory m;
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    // The second number is the resident set in pages; if it cannot be read, resident stays 0.
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) == 2) m.resident = int64_t(resident) * sysconf(_SC_PAGESIZE);
    std::fclose(statm);
  }
  const struct mallinfo2 heap = mallinfo2();
  m.heap_arenas = int64_t(heap.arena);
  m.heap_in_use = int64_t(heap.uordblks);
  m.heap_free = int64_t(heap.fordblks);
  m.heap_mapped = int64_t(heap.hblkhd);
  return m;
}

}  // namespace zbhevc
