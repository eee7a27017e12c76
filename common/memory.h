// Aligned block allocation for the encoder's large working buffers.
//
// Every block is 16-byte aligned and followed by at least 64 bytes of slack,
// because vector kernels load a few samples past the last one they use.
// Multi-dimensional blocks are one allocation: a pointer area followed by the
// data area, so a single free_mem releases the whole table.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Raised by the allocators on failure: a pointer to a 300-byte text
// "Could not allocate memory: <name>". Deliberately not a std::exception.
[[noreturn]] void throw_out_of_memory(const char* name);

// Size of the pointer area that precedes the data of a multi-dimensional
// block of the given dimension list (terminated by its first zero entry).
int mem_pointer_area_bytes(const int* dims, int count);

}  // namespace zbhevc
