// SAO statistics with SSE2, 16 samples per vector.
#include "kernels/sao_kernels.h"
#include "kernels/sao_vector.h"

namespace zbhevc {

void upgrade_sao_kernels_sse2(SaoKernels* t) {
  t->edge_stats[0] = edge_stats_v<Lanes128, 0>;
  t->edge_stats[1] = edge_stats_v<Lanes128, 1>;
  t->edge_stats[2] = edge_stats_v<Lanes128, 2>;
  t->edge_stats[3] = edge_stats_v<Lanes128, 3>;
  t->band_stats = band_stats_v<Lanes128>;
}

}  // namespace zbhevc
