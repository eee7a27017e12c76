/*
 * Frames payloads as NAL units at the end of a borrowed access unit buffer and counts the bytes
 * added. nal_writer_bind must supply a buffer before anything is written. Start codes, headers and
 * ready-made bytes go through append, raw payloads through append_escaped, and both keep
 * bytes_written in step with the buffer until a flush.
 */
#include "bitstream/nal_unit_writer.h"

namespace zbhevc {

NalUnitWriter* nal_writer_construct(NalUnitWriter* w) {
  *w = NalUnitWriter{};
  return w;
}

void nal_writer_bind(NalUnitWriter* w, AccessUnitBuffer* au) {
  w->access_unit = au;
  w->bytes_written = 0;
  w->running_total = 0;
  if (au) au->length = 0;
}

static void append(NalUnitWriter* w, const uint8_t* bytes, int32_t n) {
  access_unit_append(w->access_unit, bytes, n);
  w->bytes_written += n;
}

// Type 33 with temporal_id 0 gives 0x4201, sent as 42 01. The short start code simply skips the
// first zero of the array.
static void write_start_code_and_header(NalUnitWriter* w, NalUnitType nal_unit_type, int temporal_id,
                                        int long_start_code) {
  // forbidden_zero_bit 0, nal_unit_type (6 bits), nuh_layer_id 0 (6 bits),
  // nuh_temporal_id_plus1 (3 bits).
  uint32_t header = (uint32_t(nal_unit_type & 63) << 9) | uint32_t((temporal_id + 1) & 7);
  const uint8_t bytes[6] = {0, 0, 0, 1, uint8_t(header >> 8), uint8_t(header)};
  if (long_start_code)
    append(w, bytes, 6);
  else
    append(w, bytes + 1, 5);
}

// Escapes src straight into the access unit, growing it by the exact
// escaped size.
static void append_escaped(NalUnitWriter* w, const uint8_t* src, int32_t length) {
  if (length <= 0) return;
  AccessUnitBuffer* au = w->access_unit;
  int32_t escaped = emulation_prevention_size(src, length);
  // Reserving comes before au->data is read, so the copy uses the pointer and capacity that hold
  // after any growth. The payload 00 00 01 needs four bytes, 00 00 03 01.
  access_unit_reserve(au, escaped);
  emulation_prevention_copy(au->data + au->length, au->capacity - au->length, src, length);
  // The copy bypasses append, so the buffer length and the count are advanced by hand.
  au->length += escaped;
  w->bytes_written += escaped;
}

void write_nal_unit(NalUnitWriter* w, const uint8_t* rbsp, int32_t rbsp_length, NalUnitType nal_unit_type,
                    int temporal_id, int long_start_code) {
  write_start_code_and_header(w, nal_unit_type, temporal_id, long_start_code);
  append_escaped(w, rbsp, rbsp_length);
}

void write_slice_nal_unit(NalUnitWriter* w, NalUnitType nal_unit_type, const RbspWriter* header,
                          const RbspWriter* substreams, const int32_t* substream_sizes, int substream_count,
                          int long_start_code) {
  write_start_code_and_header(w, nal_unit_type, 0, long_start_code);
  append_escaped(w, header->buffer, header->byte_count);
  // The header ends in its alignment bit and every substream in a stop bit,
  // so no start code can arise across the joins.
  for (int i = 0; i < substream_count; ++i) append(w, substreams[i].buffer, substream_sizes[i]);
}

void nal_writer_append_raw(NalUnitWriter* w, const uint8_t* bytes, int32_t length) { append(w, bytes, length); }

// Clearing the count makes a repeated flush add nothing.
void nal_writer_flush(NalUnitWriter* w) {
  w->running_total += w->bytes_written;
  w->bytes_written = 0;
}

}  // namespace zbhevc
