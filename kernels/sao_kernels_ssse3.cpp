// The SAO filter with SSSE3 (offsets looked up by byte shuffles), 16
// samples per vector.
#include "kernels/sao_kernels.h"
#include "kernels/sao_vector.h"

namespace zbhevc {

void upgrade_sao_kernels_ssse3(SaoKernels* t) {
  t->edge_filter[0] = edge_filter_v<Lanes128, 0>;
  t->edge_filter[1] = edge_filter_v<Lanes128, 1>;
  t->edge_filter[2] = edge_filter_v<Lanes128, 2>;
  t->edge_filter[3] = edge_filter_v<Lanes128, 3>;
  t->band_filter = band_filter_v<Lanes128>;
}

}  // namespace zbhevc
