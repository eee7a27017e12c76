// Aligned block allocation for the encoder's large working buffers.
//
// Every block is 16-byte aligned and followed by at least 64 bytes of slack,
// because vector kernels load a few samples past the last one they use.
// Multi-dimensional blocks are one allocation: a pointer area followed by the
// data area, so a single free_mem releases the whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zbhevc {

// Bytes reserved after the end of every block for vector over-reads.
inline constexpr int kBlockSlack = 64;

// Allocates count * size bytes; stores the block through `out` and returns it.
uint8_t* get_mem1Dnew(uint8_t** out, int count, int size);

// table[row][column]; returns null (and allocates nothing) when rows is 0.
void* get_mem2D(void* out, int rows, int columns, int size);

// table[i][j][k]; a zero d1 or d2 degrades to fewer dimensions.
void* get_mem3D(void* out, int d0, int d1, int d2, int size);

void free_mem(void* block);

// A zero-filled block for a picture-sized buffer, taken straight from the
// system: its pages cost neither time nor resident memory until first
// written, whatever the heap holds for reuse (a heap block would be cleared
// with a memset and so made resident at once). 64-byte aligned, with the
// common slack after its end; raises the out-of-memory text with `name` on
// failure. Released only with free_zeroed_block, which ignores null.
uint8_t* get_zeroed_block(size_t bytes, const char* name);
// What a zeroed block takes beyond its bytes: its header and the slack.
inline constexpr size_t kZeroedBlockOverhead = 64 + kBlockSlack;
// get_mem2D and get_mem3D built in a zeroed block taken with `name`
// (released with free_zeroed_block).
void* get_zeroed_mem2D(void* out, int rows, int columns, int size, const char* name = "get_mem");
void* get_zeroed_mem3D(void* out, int d0, int d1, int d2, int size, const char* name = "get_mem");
void free_zeroed_block(void* block);
// Zeroes bytes [p, p + bytes) of a zeroed block, giving the pages wholly
// inside the range back to the system: they cost no resident memory until
// written again, and read as zeros meanwhile.
void release_zeroed_range(void* p, size_t bytes);
// Bytes of the zeroed blocks the process holds now, headers and slack
// included (the heap's own statistics do not see them).
int64_t zeroed_block_bytes_in_use();

// The zeroed blocks held now, summed per name they were taken with: bytes
// (headers and slack included) and the bytes of their pages that are
// resident. Blocks never written cost bytes but no resident memory.
// Sanitizer builds, whose blocks come from the heap, count every byte as
// resident.
struct ZeroedBlockPart {
  const char* name = nullptr;
  int32_t blocks = 0;
  int64_t bytes = 0;
  int64_t resident = 0;
};
std::vector<ZeroedBlockPart> zeroed_block_parts();

// What the process holds beside the zeroed blocks: its resident set, and
// what the heap has taken from the system (its arenas, of which some is in
// use and the rest held free for reuse, and its own mapped chunks).
struct ProcessMemory {
  int64_t resident = 0;
  int64_t heap_arenas = 0;
  int64_t heap_in_use = 0;
  int64_t heap_free = 0;
  int64_t heap_mapped = 0;
};
ProcessMemory process_memory();

// Raised by the allocators on failure: a pointer to a 300-byte text
// "Could not allocate memory: <name>". Deliberately not a std::exception.
[[noreturn]] void throw_out_of_memory(const char* name);

// Size of the pointer area that precedes the data of a multi-dimensional
// block of the given dimension list (terminated by its first zero entry).
int mem_pointer_area_bytes(const int* dims, int count);

}  // namespace zbhevc
