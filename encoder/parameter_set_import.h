// Caller-supplied parameter sets: the records an import keeps, and what Open
// does with them. check_parameter_sets and import_parameter_sets themselves
// are declared with the context.
#pragma once

#include <cstdint>

#include "bitstream/parameter_set_records.h"

namespace zbhevc {

struct EncoderContext;

// The sets as parsed at import. Open copies them into the configuration and
// fixes up the copy, so that every Open starts from what the host gave.
struct ImportedParameterSets {
  VideoParameterSet vps;
  SeqParameterSet sps;  // profile_tier_level points at `vps`'s
  PicParameterSet pps;
};

// Whether the imported sets can carry the stream this Open would code: the
// SPS's coded size is the one the encoder's own SPS would have for the frame
// size, its picture buffer, reorder count and POC LSBs cover the GOP, and
// its tile rows are the uniform ones the slices follow.
bool imported_parameter_sets_fit(const EncoderContext* c);

// The Open step for imported sets: the records into the configuration, the
// coding settings derived from them, then (with the fix-up switch on)
// fix_up_imported_pps.
void apply_imported_parameter_sets(EncoderContext* c);

// Switches off in the configuration's PPS what the encoder does not code
// with (sign data hiding, transform skip, weighted prediction, a
// cu_qp_delta depth, unequal chroma offsets) and, when anything changed,
// gives it the next id and marks it for emission after the raw PPS.
void fix_up_imported_pps(EncoderContext* c);

}  // namespace zbhevc
