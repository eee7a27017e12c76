// Placeholder: the parameter-set records are being written on another branch.
#pragma once
#include <cstdint>
namespace zbhevc {
struct VideoParameterSet { uint8_t valid = 0; };
struct SeqParameterSet { uint8_t valid = 0; };
struct PicParameterSet { uint8_t valid = 0; };
}  // namespace zbhevc
