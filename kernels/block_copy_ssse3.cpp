// The 4x4 transpose with SSSE3.
#include <tmmintrin.h>

#include "kernels/block_copy.h"
#include "kernels/vector_sse2.h"

namespace zbhevc {

namespace {

// Output byte k is input byte mask[k].
alignas(16) const uint8_t transpose_4x4_shuffle_mask[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// An ordinary store: the transposed block is read again at once, so it must
// stay in the cache.
void transpose_4x4_inplace_ssse3(uint8_t* block) {
  storea(block, _mm_shuffle_epi8(loada(block), loada(transpose_4x4_shuffle_mask)));
}

}  // namespace

void upgrade_block_copy_kernels_ssse3(BlockCopyKernels* t) { t->transpose_4x4_inplace = transpose_4x4_inplace_ssse3; }

}  // namespace zbhevc
