// Stand-ins for the check and import of caller-supplied parameter sets
// until the parameter-set parsers exist.
#include "encoder/encoder_context.h"

namespace zbhevc {

int check_parameter_sets(EncoderContext*, ParameterSetRequest*) { return E_FAIL; }

int import_parameter_sets(EncoderContext*, ParameterSetRequest*) { return 0; }

}  // namespace zbhevc
