// CABAC arithmetic coder of the slice data, its 154 context states and their
// initialisation.
//
// The coder resolves carries and inserts emulation-prevention bytes while it
// writes, so the bytes of a substream leave it ready for a NAL unit payload.
// The same record, used with the estimator sink (bitstream/cabac_estimator.h),
// prices syntax elements instead of writing them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/slice_type.h"

namespace zbhevc {

struct CtuSyntaxRecord;

inline constexpr int kCabacContextCount = 154;

// Context index bases, in the fixed order of CabacContextStates.
enum CabacContextIndex : int {
  kCtxSaoMerge = 0,
  kCtxSaoTypeIdx = 1,
  kCtxSplitCuFlag = 2,  // 2..4
  kCtxCuTransquantBypass = 5,
  kCtxCuSkipFlag = 6,  // 6..8
  kCtxPredModeFlag = 9,
  kCtxPartMode = 10,  // 10..13
  kCtxPrevIntraLumaPredFlag = 14,
  kCtxIntraChromaPredMode = 15,
  kCtxRqtRootCbf = 16,
  kCtxMergeFlag = 17,
  kCtxMergeIdx = 18,
  kCtxInterPredIdc = 19,  // 19..23
  kCtxRefIdx = 24,        // 24..25
  kCtxMvpFlag = 26,
  kCtxSplitTransformFlag = 27,  // 27..29, index 32 - log2TrafoSize
  kCtxCbfLuma = 30,             // 30..31
  kCtxCbfChroma = 32,           // 32..35
  kCtxAbsMvdGreater0 = 36,
  kCtxAbsMvdGreater1 = 37,
  kCtxCuQpDeltaAbs = 38,       // 38..39
  kCtxTransformSkip = 40,      // 40..41
  kCtxLastXPrefix = 42,        // 42..59
  kCtxLastYPrefix = 60,        // 60..77
  kCtxCodedSubBlockFlag = 78,  // 78..81
  kCtxSigCoeffFlag = 82,       // 82..123
  kCtxGreater1Flag = 124,      // 124..147
  kCtxGreater2Flag = 148,      // 148..153
};

// One state per context: MPS in the high byte, 63 - pStateIdx in the low
// byte (63 = equiprobable). Copied as one block at wavefront hand-over.
struct CabacContextStates {
  uint16_t state[kCabacContextCount];
};

// Growable byte store behind a substream. The writer grows it (doubling)
// when a byte-output step could run past its end; data is 16-byte aligned.
struct CabacByteBuffer {
  uint8_t* data;
  uint32_t capacity;
};

void cabac_byte_buffer_init(CabacByteBuffer* buffer, uint32_t capacity);
void cabac_byte_buffer_free(CabacByteBuffer* buffer);

// The values the CTU syntax needs from the parameter sets, the slice and the
// configuration. Filled by whoever sets up a slice; the writers only read it.
struct CtuWriteParams {
  SliceType slice_type;
  int32_t slice_qp;          // SliceQpY
  int32_t log2_ctu_size;     // CtbLog2SizeY (4..6)
  int32_t log2_min_cb_size;  // MinCbLog2SizeY
  int32_t log2_min_tb_size;  // MinTbLog2SizeY
  int32_t log2_max_tb_size;  // MaxTbLog2SizeY
  int32_t max_transform_hierarchy_depth_inter;
  int32_t max_transform_hierarchy_depth_intra;
  int32_t pic_width;               // pic_width_in_luma_samples
  int32_t pic_height;              // pic_height_in_luma_samples
  int32_t diff_cu_qp_delta_depth;  // only 0 is predicted correctly
  int32_t max_num_merge_cand;      // MaxNumMergeCand
  int32_t num_ref_idx_l0_active_minus1;
  int32_t num_ref_idx_l1_active_minus1;
  int32_t motion_map_stride;  // 4x4 units per row of the picture's motion maps
  uint8_t amp_enabled_flag;
  uint8_t cu_qp_delta_enabled_flag;
  uint8_t sign_data_hiding_enabled_flag;
  uint8_t transquant_bypass_enabled_flag;  // cu_transquant_bypass_flag coded as 0
  uint8_t slice_sao_luma_flag;
  uint8_t slice_sao_chroma_flag;
};

struct CabacWriter {
  int32_t low;
  int32_t range;
  int32_t queue;         // pending bits - 9 .. -1 between bins
  uint32_t outstanding;  // held-back 0xFF bytes
  CabacContextStates contexts;
  uint8_t* buffer_start;     // first byte of this substream
  uint8_t* write_ptr;        // next free byte; the byte before it is provisional
  uint8_t* buffer_end;       // end of usable storage
  CabacByteBuffer* storage;  // grown when full; null: fixed storage
  uint32_t zero_run;         // final zero bytes directly before the provisional one
  int32_t inserted;          // emulation-prevention bytes written
  CtuSyntaxRecord* ctu;
  const int16_t* coeff_y;   // stride CTU size
  const int16_t* coeff_cb;  // stride CTU size / 2
  const int16_t* coeff_cr;
  uint8_t amp_enabled_flag;
  int32_t max_transform_hierarchy_depth_inter;
  int32_t max_transform_hierarchy_depth_intra;
  int32_t max_num_merge_cand;
  int32_t num_ref_idx_l0_active_minus1;
  int32_t num_ref_idx_l1_active_minus1;
  int32_t greater1_ctx;
  int32_t last_greater1_flag;
  uint8_t cu_qp_delta_enabled_flag;
  uint8_t cu_qp_delta_pending;
  uint8_t qp_y_prev;
  uint8_t residual_coded;
  uint64_t estimated_bits;  // 1/32768 bit; 64-bit so it never wraps
  const CtuWriteParams* params;
};

// Constant tables of the engine (exact values of the standard).
extern const uint8_t kCabacLpsTable[64][4];  // by low byte, (range >> 6) & 3
extern const uint8_t kCabacRenormShift[64];  // by range >> 3
extern const uint8_t kCabacInitValues[3][kCabacContextCount];

// Complete next state per (state, MPS, bin): transIdxMps / transIdxLps of the
// standard with the MPS swap on an LPS at pStateIdx 0; index
// ((lowbyte << 1 | mps) << 1) | bin. Visible to constant evaluation, so that
// the estimator can fold it into its own tables.
inline constexpr uint16_t kCabacNextState[256] = {
    0x001, 0x000, 0x100, 0x101, 0x001, 0x019, 0x119, 0x101, 0x001, 0x019, 0x119, 0x101, 0x002, 0x01a, 0x11a, 0x102,
    0x003, 0x01a, 0x11a, 0x103, 0x004, 0x01a, 0x11a, 0x104, 0x005, 0x01b, 0x11b, 0x105, 0x006, 0x01b, 0x11b, 0x106,
    0x007, 0x01b, 0x11b, 0x107, 0x008, 0x01c, 0x11c, 0x108, 0x009, 0x01c, 0x11c, 0x109, 0x00a, 0x01c, 0x11c, 0x10a,
    0x00b, 0x01d, 0x11d, 0x10b, 0x00c, 0x01d, 0x11d, 0x10c, 0x00d, 0x01e, 0x11e, 0x10d, 0x00e, 0x01e, 0x11e, 0x10e,
    0x00f, 0x01e, 0x11e, 0x10f, 0x010, 0x01f, 0x11f, 0x110, 0x011, 0x01f, 0x11f, 0x111, 0x012, 0x020, 0x120, 0x112,
    0x013, 0x021, 0x121, 0x113, 0x014, 0x021, 0x121, 0x114, 0x015, 0x021, 0x121, 0x115, 0x016, 0x022, 0x122, 0x116,
    0x017, 0x022, 0x122, 0x117, 0x018, 0x023, 0x123, 0x118, 0x019, 0x024, 0x124, 0x119, 0x01a, 0x024, 0x124, 0x11a,
    0x01b, 0x025, 0x125, 0x11b, 0x01c, 0x025, 0x125, 0x11c, 0x01d, 0x026, 0x126, 0x11d, 0x01e, 0x027, 0x127, 0x11e,
    0x01f, 0x027, 0x127, 0x11f, 0x020, 0x028, 0x128, 0x120, 0x021, 0x029, 0x129, 0x121, 0x022, 0x029, 0x129, 0x122,
    0x023, 0x02a, 0x12a, 0x123, 0x024, 0x02a, 0x12a, 0x124, 0x025, 0x02c, 0x12c, 0x125, 0x026, 0x02c, 0x12c, 0x126,
    0x027, 0x02d, 0x12d, 0x127, 0x028, 0x02d, 0x12d, 0x128, 0x029, 0x02f, 0x12f, 0x129, 0x02a, 0x02f, 0x12f, 0x12a,
    0x02b, 0x030, 0x130, 0x12b, 0x02c, 0x030, 0x130, 0x12c, 0x02d, 0x032, 0x132, 0x12d, 0x02e, 0x032, 0x132, 0x12e,
    0x02f, 0x033, 0x133, 0x12f, 0x030, 0x034, 0x134, 0x130, 0x031, 0x034, 0x134, 0x131, 0x032, 0x036, 0x136, 0x132,
    0x033, 0x036, 0x136, 0x133, 0x034, 0x037, 0x137, 0x134, 0x035, 0x038, 0x138, 0x135, 0x036, 0x039, 0x139, 0x136,
    0x037, 0x03a, 0x13a, 0x137, 0x038, 0x03b, 0x13b, 0x138, 0x039, 0x03b, 0x13b, 0x139, 0x03a, 0x03d, 0x13d, 0x13a,
    0x03b, 0x03d, 0x13d, 0x13b, 0x03c, 0x03e, 0x13e, 0x13c, 0x03d, 0x03f, 0x13f, 0x13d, 0x03e, 0x13f, 0x03f, 0x13e,
};

// Starts a substream at buffer->data + length (both the buffer start and the
// write pointer sit there; nothing before it is touched). `buffer` may be
// null for an estimator-only record.
void cabac_writer_start(const CtuWriteParams* params, CabacWriter* writer, CabacByteBuffer* buffer, uint32_t length);

// Restarts the writer of a further wavefront row: registers, qPY_PREV and
// coding constants reset, contexts left as they are.
void cabac_writer_restart_row(CabacWriter* writer, CabacByteBuffer* buffer, uint32_t length);

// H.265 9.3.2.2 initialisation for the slice type and QP of `params`.
void init_cabac_contexts(const CtuWriteParams* params, CabacWriter* writer, int cabac_init_flag);
void init_cabac_context_states(CabacContextStates* states, SliceType slice_type, int slice_qp, int cabac_init_flag);

// Contexts at the start of a further wavefront row (writer or estimator row
// state): the states the row above left after its second CTU, or, when the
// picture is one CTU wide and no CTU above right exists, the initialisation
// of the slice, as the standard requires.
void cabac_wavefront_row_contexts(CabacWriter* writer, const CabacContextStates* handed_over, int ctu_columns);

void cabac_byte_output_slow(CabacWriter* writer);
void cabac_encode_terminate_zero(CabacWriter* writer);
void cabac_encode_flush(CabacWriter* writer);

// Bits produced so far; grows by one per bit, inserted 0x03 bytes excluded.
inline int64_t cabac_writer_bit_count(const CabacWriter* w) {
  return int64_t(w->write_ptr - w->buffer_start + w->outstanding - w->inserted) * 8 + w->queue;
}

// Bytes of the substream written so far (valid after a flush).
inline uint32_t cabac_writer_length(const CabacWriter* w) { return uint32_t(w->write_ptr - w->buffer_start); }

inline void cabac_byte_output(CabacWriter* w) {
  if (w->queue >= 0) cabac_byte_output_slow(w);
}

inline void cabac_encode_bin(CabacWriter* w, int ctx, int bin) {
  const unsigned st = w->contexts.state[ctx];
  const unsigned s = st & 0xFF;
  const unsigned mps = st >> 8;
  const int lps = kCabacLpsTable[s][(w->range >> 6) & 3];
  w->range -= lps;
  if (unsigned(bin) != mps) {
    w->low += w->range;
    w->range = lps;
  }
  w->contexts.state[ctx] = kCabacNextState[(((s << 1) | mps) << 1) | unsigned(bin)];
  const int n = kCabacRenormShift[w->range >> 3];
  w->range <<= n;
  w->low <<= n;
  w->queue += n;
  cabac_byte_output(w);
}

inline void cabac_encode_bypass(CabacWriter* w, int bin) {
  w->low <<= 1;
  if (bin) w->low += w->range;
  w->queue += 1;
  cabac_byte_output(w);
}

// n <= 32 bypass bins, most significant first, eight at a time.
inline void cabac_encode_bypass_bits(CabacWriter* w, uint32_t value, int n) {
  while (n > 0) {
    const int m = n < 8 ? n : 8;
    n -= m;
    const uint32_t chunk = (value >> n) & ((1u << m) - 1);
    w->low = (w->low << m) + int32_t(chunk) * w->range;
    w->queue += m;
    cabac_byte_output(w);
  }
}

// Bin sink that writes: the syntax code (templates over a sink) uses this
// or the estimator sink, so writer and estimator cannot drift.
struct CabacWriteSink {
  static constexpr bool kEstimates = false;
  static void bin(CabacWriter* w, int ctx, int b) { cabac_encode_bin(w, ctx, b); }
  static void bypass(CabacWriter* w, int b) { cabac_encode_bypass(w, b); }
  static void bypass_bits(CabacWriter* w, uint32_t value, int n) { cabac_encode_bypass_bits(w, value, n); }
};

}  // namespace zbhevc
