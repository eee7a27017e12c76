// SAO statistics and filter with AVX2, 32 samples per vector.
#include "kernels/sao_kernels.h"
#include "kernels/sao_vector.h"

namespace zbhevc {

// Points every entry of the table at the 32-lane instances of the shared vector templates. It has
// to run after the SSE2 and SSSE3 upgrades, which would otherwise put their 16-lane versions back.
void upgrade_sao_kernels_avx2(SaoKernels* t) {
  t->edge_stats[0] = edge_stats_v<Lanes256, 0>;
  t->edge_stats[1] = edge_stats_v<Lanes256, 1>;
  t->edge_stats[2] = edge_stats_v<Lanes256, 2>;
  t->edge_stats[3] = edge_stats_v<Lanes256, 3>;
  t->band_stats = band_stats_v<Lanes256>;
  t->edge_filter[0] = edge_filter_v<Lanes256, 0>;
  t->edge_filter[1] = edge_filter_v<Lanes256, 1>;
  t->edge_filter[2] = edge_filter_v<Lanes256, 2>;
  t->edge_filter[3] = edge_filter_v<Lanes256, 3>;
  t->band_filter = band_filter_v<Lanes256>;
}

}  // namespace zbhevc
