// The sample filters of one deblocking edge segment, in place. `q0` is the
// first Q sample of the segment's first line; `across` steps from p0 to q0
// (1 for a vertical edge, the row stride for a horizontal one) and `along`
// from one line to the next. Decisions and filters read each line as it was
// before the segment was filtered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zbhevc {

// Four luma lines with their on/off and strong/normal decisions.
void deblock_luma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int beta, int tc);
// `lines` chroma lines of one component (bS 2).
void deblock_chroma_segment(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int tc);

}  // namespace zbhevc
