/*
 * Sums absolute differences of one block against a list of references in portable code, one
 * template instance per width, and assembles the table for a CPU level.
 */
#include "kernels/sad_batch.h"

#include <cstdlib>

namespace zbhevc {

namespace {

template <int W>
void sad_batch_c(const uint8_t* a, int32_t sa, const uint8_t* const* refs, int32_t sb, int count, uint8_t h,
                 uint32_t* sads) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* pa = a;
    const uint8_t* pb = refs[i];
    uint32_t sum = 0;
    for (int y = 0; y < h; ++y, pa += sa, pb += sb)
      for (int x = 0; x < W; ++x) sum += uint32_t(std::abs(int(pa[x]) - int(pb[x])));
    sads[i] = sum;
  }
}

}  // namespace

SadBatchKernels make_sad_batch_kernels(CpuLevel level) {
  SadBatchKernels t{
      .sad = {sad_batch_c<4>, sad_batch_c<8>, sad_batch_c<12>, sad_batch_c<16>, sad_batch_c<24>, sad_batch_c<32>,
              sad_batch_c<48>, sad_batch_c<64>},
  };
  if (level >= CpuLevel::Sse2) upgrade_sad_batch_kernels_sse2(&t);
  // AVX2 replaces only widths 16, 32, 48 and 64, so it must follow SSE2, which overwrites every
  // width.
  if (level >= CpuLevel::Avx2) upgrade_sad_batch_kernels_avx2(&t);
  return t;
}

}  // namespace zbhevc
