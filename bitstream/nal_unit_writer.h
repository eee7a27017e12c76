// Turns RBSPs into Annex B NAL units (start code, two-byte NAL unit header,
// payload with emulation prevention) appended to the access unit of the
// picture being coded, and assembles slice NAL units from the slice segment
// header and the CABAC substreams. One writer per frame context.
#pragma once

#include <cstdint>

#include "bitstream/access_unit_buffer.h"
#include "bitstream/rbsp_writer.h"

namespace zbhevc {

enum NalUnitType : int {
  kNalTrailR = 1,
  kNalRaslR = 9,
  kNalBlaWLp = 16,  // first of the IRAP types
  kNalIdrWRadl = 19,
  kNalIdrNLp = 20,
  kNalCraNut = 21,
  kNalRsvIrapVcl23 = 23,  // last of the IRAP types
  kNalVps = 32,
  kNalSps = 33,
  kNalPps = 34,
};

inline bool nal_is_irap(NalUnitType t) { return t >= kNalBlaWLp && t <= kNalRsvIrapVcl23; }
inline bool nal_is_idr(NalUnitType t) { return t == kNalIdrWRadl || t == kNalIdrNLp; }

struct NalUnitWriter {
  int32_t bytes_written = 0;                // bytes appended for the current picture since the last flush
  int64_t running_total = 0;                // bytes of the picture, added up at flush
  AccessUnitBuffer* access_unit = nullptr;  // not owned
};

NalUnitWriter* nal_writer_construct(NalUnitWriter* w);
// Rebinds the writer to a new picture's buffer: the buffer's length, the
// bytes written and the running total start from 0.
void nal_writer_bind(NalUnitWriter* w, AccessUnitBuffer* au);

// One NAL unit from an RBSP of rbsp_length bytes (the RBSP is not modified).
// long_start_code adds the zero_byte before 00 00 01.
void write_nal_unit(NalUnitWriter* w, const uint8_t* rbsp, int32_t rbsp_length, NalUnitType nal_unit_type,
                    int temporal_id, int long_start_code);

// One slice segment NAL unit: start code, header with nal_unit_type and
// TemporalId 0, the slice segment header from `header` (escaped here), then
// substream_count substreams: substreams[i].buffer holding substream_sizes[i]
// bytes, copied as stored because the CABAC writer has already escaped them.
void write_slice_nal_unit(NalUnitWriter* w, NalUnitType nal_unit_type, const RbspWriter* header,
                          const RbspWriter* substreams, const int32_t* substream_sizes, int substream_count,
                          int long_start_code);

// Appends bytes that already are byte-stream NAL units (imported parameter
// sets), unchanged.
void nal_writer_append_raw(NalUnitWriter* w, const uint8_t* bytes, int32_t length);

// Adds the bytes written to the running total and starts a new count.
void nal_writer_flush(NalUnitWriter* w);

}  // namespace zbhevc
