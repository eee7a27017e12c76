// Readable names of the library's context indices, for bin traces and
// failure messages.
#pragma once

#include <string>

namespace zbhevc_test {

// The syntax element a context index belongs to and the increment within
// its range, e.g. "part_mode+1"; the element alone for increment 0.
std::string cabac_context_name(int ctx);

}  // namespace zbhevc_test
