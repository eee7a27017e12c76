// libFuzzer target over the check and import of caller-supplied parameter
// sets. The input is split into the three buffers at two offsets its first
// bytes choose, and is also given whole as every buffer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "encoder/encoder_context.h"

using namespace zbhevc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EncoderContext* context = [] {
    auto* c = new EncoderContext;
    context_set_frame_size(c, 64, 64, 0, 25.0f);
    context_set_profile_level(c, 1, 255, 0, 0);
    return c;
  }();
  ParameterSetTarget target{64, 64, 25.0f, 100000, 100000};
  const uint32_t n = uint32_t(size);
  ParameterSetRequest whole{n, data, n, data, n, data, &target};
  check_parameter_sets(context, &whole);
  whole.vps_length = n;
  import_parameter_sets(context, &whole);
  if (size >= 2) {
    const size_t a = 2 + (data[0] * (size - 2)) / 256, b = a + (data[1] * (size - a)) / 256;
    ParameterSetRequest split{uint32_t(a - 2),    data + 2, uint32_t(b - a), data + a,
                              uint32_t(size - b), data + b, &target};
    check_parameter_sets(context, &split);
    split.vps_length = uint32_t(a - 2);
    import_parameter_sets(context, &split);
  }
  return 0;
}
