/*
 * Builds a small H.265 byte stream in memory from CTU records that a test has filled. Allocated
 * records are first prepared in raster order, then changed by the setters that stamp CUs and cbf
 * values into their maps, and last run through one CABAC pass that yields one substream, or one
 * per CTU row with wavefronts. The slice header is written after that pass because it carries the
 * substream sizes. One configuration feeds the parameter sets, the slice header and the CTU
 * writer's parameters, and these must agree or the stream cannot be parsed.
 */
#include "support/mini_stream.h"

#include <algorithm>
#include <cstring>

#include "bitstream/ctu_syntax_writer.h"
#include "support/cabac_reference_model.h"

namespace zbhevc_test {

using namespace zbhevc;

// Appends the low bits of value, most significant first, and opens a zero byte whenever the count
// stands on a byte boundary. After three zero bits, u(1, 5) completes the byte 0x01; a width of 0
// writes nothing.
void BitWriter::u(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
}

// Exp-Golomb code: len becomes the index of the highest set bit of value + 1, and that many zeros
// precede its len + 1 bits. For 4, v is 5 and len is 2, which gives 00101.
void BitWriter::ue(uint32_t value) {
  const uint64_t v = uint64_t(value) + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  u(0, len);
  u(uint32_t(v), len + 1);
}

// Positive values take the odd codes and the rest the even ones: 1 becomes 1, -1 becomes 2, 2
// becomes 3, and 0 stays 0.
void BitWriter::se(int32_t value) { ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * value)); }

// The one bit is written even when the writer is already aligned, so an aligned payload grows by a
// whole byte, 0x80.
void BitWriter::trailing_bits() {
  u(1, 1);
  while (!aligned()) u(0, 1);
}

void BitWriter::byte_alignment() { trailing_bits(); }

namespace {

// Shared by the VPS and the SPS, so both announce the same profile and level. It writes 96 bits,
// which leaves the caller's bit alignment as it was.
void profile_tier_level(BitWriter* b) {
  b->u(0, 2);  // general_profile_space
  b->u(0, 1);  // general_tier_flag
  b->u(1, 5);  // general_profile_idc: Main
  for (int j = 0; j < 32; ++j) b->u(j == 1 || j == 2, 1);
  b->u(1, 1);  // progressive_source
  b->u(0, 1);  // interlaced_source
  b->u(0, 1);  // non_packed_constraint
  b->u(1, 1);  // frame_only_constraint
  b->u(0, 32);
  b->u(0, 12);   // 44 reserved zero bits
  b->u(123, 8);  // general_level_idc 4.1
}

// Only the payload is escaped. The start code must stay outside emulation prevention, since its
// zeros are what mark the start of the unit. The type sits one bit up in the first header byte, so
// 32 becomes 0x40.
void append_nal(std::vector<uint8_t>* out, int type, const std::vector<uint8_t>& rbsp) {
  const uint8_t start[4] = {0, 0, 0, 1};
  out->insert(out->end(), start, start + 4);
  out->push_back(uint8_t(type << 1));
  out->push_back(1);  // nuh_layer_id 0, nuh_temporal_id_plus1 1
  const std::vector<uint8_t> payload = emulation_prevent(rbsp);
  out->insert(out->end(), payload.begin(), payload.end());
}

std::vector<uint8_t> vps_rbsp() {
  BitWriter b;
  b.u(0, 4);  // vps_video_parameter_set_id
  b.u(1, 1);  // vps_base_layer_internal_flag
  b.u(1, 1);  // vps_base_layer_available_flag
  b.u(0, 6);  // vps_max_layers_minus1
  b.u(0, 3);  // vps_max_sub_layers_minus1
  b.u(1, 1);  // vps_temporal_id_nesting_flag
  b.u(0xFFFF, 16);
  profile_tier_level(&b);
  b.u(1, 1);  // vps_sub_layer_ordering_info_present_flag
  // Has to match the same element in the SPS, which also allows for one reference picture.
  b.ue(1);    // vps_max_dec_pic_buffering_minus1
  b.ue(0);    // vps_max_num_reorder_pics
  b.ue(0);    // vps_max_latency_increase_plus1
  b.u(0, 6);  // vps_max_layer_id
  b.ue(0);    // vps_num_layer_sets_minus1
  b.u(0, 1);  // vps_timing_info_present_flag
  b.u(0, 1);  // vps_extension_flag
  b.trailing_bits();
  return b.bytes();
}

std::vector<uint8_t> sps_rbsp(const MiniStreamConfig& c) {
  BitWriter b;
  b.u(0, 4);  // sps_video_parameter_set_id
  b.u(0, 3);  // sps_max_sub_layers_minus1
  b.u(1, 1);  // sps_temporal_id_nesting_flag
  profile_tier_level(&b);
  b.ue(0);  // sps_seq_parameter_set_id
  b.ue(1);  // chroma_format_idc 4:2:0
  b.ue(uint32_t(c.width));
  b.ue(uint32_t(c.height));
  b.u(0, 1);  // conformance_window_flag
  b.ue(0);    // bit_depth_luma_minus8
  b.ue(0);    // bit_depth_chroma_minus8
  // Makes the POC LSB field 4 + 4 = 8 bits wide, the width that the slice header writes and masks
  // to.
  b.ue(4);    // log2_max_pic_order_cnt_lsb_minus4
  b.u(1, 1);  // sps_sub_layer_ordering_info_present_flag
  b.ue(1);    // sps_max_dec_pic_buffering_minus1: one reference
  b.ue(0);
  b.ue(0);
  // The block sizes are coded as differences, so the configuration must keep 3 <= log2_min_cb <=
  // log2_ctu and 2 <= log2_min_tb <= log2_max_tb; a negative difference would wrap to a huge
  // unsigned value. The defaults 3, 6, 2 and 5 give 0, 3, 0 and 3.
  b.ue(uint32_t(c.log2_min_cb - 3));
  b.ue(uint32_t(c.log2_ctu - c.log2_min_cb));
  b.ue(uint32_t(c.log2_min_tb - 2));
  b.ue(uint32_t(c.log2_max_tb - c.log2_min_tb));
  b.ue(uint32_t(c.depth_inter));
  b.ue(uint32_t(c.depth_intra));
  b.u(0, 1);  // scaling_list_enabled_flag
  b.u(c.amp, 1);
  b.u(c.sao, 1);
  b.u(0, 1);                         // pcm_enabled_flag
  // With no sets here, a picture that is not IDR has to spell out its reference picture set in its
  // own slice header.
  b.ue(0);                           // num_short_term_ref_pic_sets
  b.u(0, 1);                         // long_term_ref_pics_present_flag
  // While this is 0 the slice header has no temporal MVP flag; turning it on means adding that
  // flag there too.
  b.u(0, 1);                         // sps_temporal_mvp_enabled_flag
  b.u(c.strong_intra_smoothing, 1);  // strong_intra_smoothing_enabled_flag
  b.u(0, 1);                         // vui_parameters_present_flag
  b.u(0, 1);                         // sps_extension_present_flag
  b.trailing_bits();
  return b.bytes();
}

std::vector<uint8_t> pps_rbsp(const MiniStreamConfig& c) {
  BitWriter b;
  b.ue(0);    // pps_pic_parameter_set_id
  b.ue(0);    // pps_seq_parameter_set_id
  b.u(0, 1);  // dependent_slice_segments_enabled_flag
  b.u(0, 1);  // output_flag_present_flag
  b.u(0, 3);  // num_extra_slice_header_bits
  b.u(c.sign_hiding, 1);
  b.u(0, 1);  // cabac_init_present_flag
  // One active reference per list by default, which lets the slice header leave the override flag
  // at 0.
  b.ue(0);    // num_ref_idx_l0_default_active_minus1
  b.ue(0);
  b.se(c.init_qp - 26);
  b.u(0, 1);  // constrained_intra_pred_flag
  b.u(0, 1);  // transform_skip_enabled_flag
  b.u(c.cu_qp_delta, 1);
  // Depth 0 must stay equal to diff_cu_qp_delta_depth in mini_stream_params, or writer and decoder
  // would place the QP deltas differently.
  if (c.cu_qp_delta) b.ue(0);  // diff_cu_qp_delta_depth
  b.se(0);                     // pps_cb_qp_offset
  b.se(0);                     // pps_cr_qp_offset
  b.u(0, 1);                   // pps_slice_chroma_qp_offsets_present_flag
  b.u(0, 1);                   // weighted_pred_flag
  b.u(0, 1);                   // weighted_bipred_flag
  b.u(c.transquant_bypass, 1);
  b.u(0, 1);  // tiles_enabled_flag
  b.u(c.wavefront, 1);
  b.u(0, 1);              // pps_loop_filter_across_slices_enabled_flag
  b.u(1, 1);              // deblocking_filter_control_present_flag
  b.u(0, 1);              //   deblocking_filter_override_enabled_flag
  // The offsets below exist in the syntax only when the filter is enabled, hence the condition
  // that follows.
  b.u(!c.deblocking, 1);  //   pps_deblocking_filter_disabled_flag
  if (c.deblocking) {
    b.se(0);  //   pps_beta_offset_div2
    b.se(0);  //   pps_tc_offset_div2
  }
  b.u(0, 1);  // pps_scaling_list_data_present_flag
  b.u(0, 1);  // lists_modification_present_flag
  b.ue(0);    // log2_parallel_merge_level_minus2
  b.u(0, 1);  // slice_segment_header_extension_present_flag
  b.u(0, 1);  // pps_extension_present_flag
  b.trailing_bits();
  return b.bytes();
}

std::vector<uint8_t> slice_header_rbsp(const MiniStreamConfig& c, const MiniPicture& pic,
                                       const std::vector<uint32_t>& sizes) {
  BitWriter b;
  const bool idr = pic.slice_type == SliceType::kI && pic.poc == 0;
  b.u(1, 1);           // first_slice_segment_in_pic_flag
  if (idr) b.u(0, 1);  // no_output_of_prior_pics_flag
  b.ue(0);             // slice_pic_parameter_set_id
  b.ue(uint32_t(pic.slice_type));
  if (!idr) {
    // Only the low 8 bits are sent, so POC 259 is written as 3.
    b.u(uint32_t(pic.poc) & 0xFF, 8);  // slice_pic_order_cnt_lsb
    b.u(0, 1);                         // short_term_ref_pic_set_sps_flag: the set follows
    b.ue(1);                           // num_negative_pics: the picture before
    b.ue(0);                           // num_positive_pics
    b.ue(0);                           // delta_poc_s0_minus1
    b.u(1, 1);                         // used_by_curr_pic_s0_flag
  }
  if (c.sao) {
    b.u(1, 1);  // slice_sao_luma_flag
    b.u(1, 1);  // slice_sao_chroma_flag
  }
  if (pic.slice_type != SliceType::kI) {
    b.u(0, 1);                                       // num_ref_idx_active_override_flag
    if (pic.slice_type == SliceType::kB) b.u(0, 1);  // mvd_l1_zero_flag
    // A value of 0 means five merge candidates, the count given to the CTU writer in
    // mini_stream_params.
    b.ue(0);                                         // five_minus_max_num_merge_cand
  }
  // The slice QP is sent relative to the PPS value: the defaults 30 and 26 give se(4).
  b.se(c.slice_qp - c.init_qp);
  if (c.wavefront) {
    // The last substream runs to the end of the NAL unit and needs no entry point, so N substreams
    // give N - 1 offsets. sizes must hold at least one element.
    const uint32_t count = uint32_t(sizes.size()) - 1;
    b.ue(count);
    if (count > 0) {
      uint32_t largest = 0;
      for (uint32_t i = 0; i < count; ++i) largest = std::max(largest, sizes[i]);
      // Finds the width that holds the largest size - 1. For a largest size of 300, 256 <= 299 <
      // 512 gives 9 bits, signalled as 8.
      int bits = 1;
      while ((1u << bits) <= largest - 1 && bits < 32) ++bits;
      // offset_len_minus1 + 1 bits must hold every size - 1.
      b.ue(uint32_t(bits - 1));
      for (uint32_t i = 0; i < count; ++i) b.u(sizes[i] - 1, bits);
    }
  }
  b.byte_alignment();
  return b.bytes();
}

// Smallest depth at which the node containing unit (ux, uy) of the CTU at
// (cx, cy) lies inside the picture (or the minimum CU depth).
int minimal_depth(const MiniStreamConfig& c, int cx, int cy, int ux, int uy) {
  for (int d = 0;; ++d) {
    const int log2 = c.log2_ctu - d;
    // Ends the search at the minimum CU even if it crosses the picture edge, which also covers
    // units lying wholly outside. With a width of 72, 64x64 CTUs and 8x8 minimum CUs, the CTU at x
    // = 64 reaches 128, 96 and 80 at depths 0 to 2, so its first unit gets depth 3.
    if (log2 == c.log2_min_cb) return d;
    const int size = 1 << log2;
    // Shifting down and up again rounds the unit's sample position to its node's corner: unit 5 is
    // sample 20, which lies in the 16x16 node starting at 16.
    const int x0 = cx + (((ux * 4) >> log2) << log2), y0 = cy + (((uy * 4) >> log2) << log2);
    if (x0 + size <= c.width && y0 + size <= c.height) return d;
  }
}

}  // namespace

CtuWriteParams mini_stream_params(const MiniStreamConfig& c, SliceType slice_type) {
  // Value initialization leaves members not set below at zero. Those that are set repeat choices
  // coded in the parameter sets and the slice header, so a change belongs in both places.
  CtuWriteParams p{};
  p.slice_type = slice_type;
  p.motion_map_stride = ctu_units_per_row(c.log2_ctu);
  p.slice_qp = c.slice_qp;
  p.log2_ctu_size = c.log2_ctu;
  p.log2_min_cb_size = c.log2_min_cb;
  p.log2_min_tb_size = c.log2_min_tb;
  p.log2_max_tb_size = c.log2_max_tb;
  p.max_transform_hierarchy_depth_inter = c.depth_inter;
  p.max_transform_hierarchy_depth_intra = c.depth_intra;
  p.pic_width = c.width;
  p.pic_height = c.height;
  p.diff_cu_qp_delta_depth = 0;
  p.max_num_merge_cand = 5;
  p.amp_enabled_flag = c.amp;
  p.cu_qp_delta_enabled_flag = c.cu_qp_delta;
  p.sign_data_hiding_enabled_flag = c.sign_hiding;
  p.transquant_bypass_enabled_flag = c.transquant_bypass;
  p.slice_sao_luma_flag = c.sao;
  p.slice_sao_chroma_flag = c.sao;
  return p;
}

std::vector<MiniCtu> make_mini_ctus(const MiniStreamConfig& c) {
  std::vector<MiniCtu> ctus(size_t(c.ctu_columns() * c.ctu_rows()));
  // For a 64x64 CTU n is 4096: 1024 samples per chroma plane, 256 reference indices for the 4x4
  // units, and 512 vector components, two per unit.
  const size_t n = size_t(c.ctu_size()) * size_t(c.ctu_size());
  for (MiniCtu& m : ctus) {
    alloc_ctu_syntax_record(&m.record, c.log2_ctu);
    m.coeff_y.assign(n, 0);
    m.coeff_cb.assign(n / 4, 0);
    m.coeff_cr.assign(n / 4, 0);
    m.ref_idx.assign(n / 16, 0);
    m.mv.assign(n / 8, 0);
    // Both lists share one map, and the record points into this MiniCtu's own vectors. Moving the
    // outer vector keeps the pointers valid, but a copied MiniCtu would still point at the
    // original's maps.
    m.record.ref_idx_l0 = m.record.ref_idx_l1 = m.ref_idx.data();
    m.record.mv_l0 = m.record.mv_l1 = m.mv.data();
  }
  return ctus;
}

// The records are not released by the vector's destructor, so a test has to call this. Clearing
// the vector makes a second call harmless.
void free_mini_ctus(std::vector<MiniCtu>* ctus) {
  for (MiniCtu& m : *ctus) free_ctu_syntax_record(&m.record);
  ctus->clear();
}

void begin_mini_ctu(const MiniStreamConfig& c, std::vector<MiniCtu>* ctus, int address, SliceType slice_type) {
  const int cols = c.ctu_columns();
  const int x = address % cols, y = address / cols;
  MiniCtu& m = (*ctus)[size_t(address)];
  CtuNeighbours nb{};
  // Neighbours outside the picture stay null. The others are found by address, so CTUs are to be
  // prepared in raster order; with 4 columns, CTU 5 sees 4, 1, 2 and 0 as left, above, above right
  // and above left.
  if (x > 0) nb.left = &(*ctus)[size_t(address - 1)].record;
  if (y > 0) nb.above = &(*ctus)[size_t(address - cols)].record;
  if (y > 0 && x + 1 < cols) nb.above_right = &(*ctus)[size_t(address - cols + 1)].record;
  if (y > 0 && x > 0) nb.above_left = &(*ctus)[size_t(address - cols - 1)].record;
  init_ctu_syntax_record(&m.record, &nb, slice_type, c.slice_qp, nullptr, nullptr, nullptr, nullptr);
  const int n = ctu_units_per_row(c.log2_ctu);
  CtuSyntaxRecord& r = m.record;
  std::memset(r.part_mode, PART_2Nx2N, size_t(n * n));
  // The chroma maps hold one entry per 2x2 group of 4x4 units, 64 for a 64x64 CTU; the lower bound
  // of 1 covers a CTU of a single unit.
  std::memset(r.chroma_mode, 4, size_t(n * n / 4 > 0 ? n * n / 4 : 1));
  std::memset(r.cbf_cb, 0, size_t(n * n / 4 > 0 ? n * n / 4 : 1));
  std::memset(r.cbf_cr, 0, size_t(n * n / 4 > 0 ? n * n / 4 : 1));
  for (int uy = 0; uy < n; ++uy)
    for (int ux = 0; ux < n; ++ux)
      r.depth[padded_index_xy(ux, uy)] = uint8_t(minimal_depth(c, x * c.ctu_size(), y * c.ctu_size(), ux, uy));
  // Clearing the planes here lets the same CTUs be filled again for the next picture.
  std::fill(m.coeff_y.begin(), m.coeff_y.end(), 0);
  std::fill(m.coeff_cb.begin(), m.coeff_cb.end(), 0);
  std::fill(m.coeff_cr.begin(), m.coeff_cr.end(), 0);
}

// Leaves the skip flags, cbf maps and coefficients as they were, so residuals are set separately.
void set_intra_cu(MiniCtu* m, int log2_ctu, int x, int y, int log2_size, int part_mode, const int luma_modes[4],
                  int chroma_mode) {
  CtuSyntaxRecord& r = m->record;
  const int n = ctu_units_per_row(log2_ctu);
  const int units = 1 << (log2_size - 2);
  const int depth = log2_ctu - log2_size;
  for (int uy = 0; uy < units; ++uy)
    for (int ux = 0; ux < units; ++ux) {
      // Raster index of the unit within the CTU. The part-mode map uses it directly, while the
      // padded and chroma maps need it converted. With 16 units per row, x = 16 and y = 8 start at
      // 2 * 16 + 4 = 36.
      const int u = (y / 4 + uy) * n + x / 4 + ux;
      // Picks the quarter of an NxN CU in the order top left, top right, bottom left, bottom
      // right. Other part modes read luma_modes[0] alone.
      const int pu = part_mode == PART_NxN ? (uy >= units / 2) * 2 + (ux >= units / 2) : 0;
      r.depth[padded_index(log2_ctu, u)] = uint8_t(depth);
      r.part_mode[u] = uint8_t(part_mode);
      r.pred_mode[padded_index(log2_ctu, u)] = MODE_INTRA;
      r.intra_mode[padded_index(log2_ctu, u)] = uint8_t(luma_modes[pu]);
      r.chroma_mode[chroma_index(log2_ctu, u)] = uint8_t(chroma_mode);
    }
}

// Writes no motion: the maps keep the zero vectors and reference index 0 they were allocated with
// unless a test changes them.
void set_inter_cu(MiniCtu* m, int log2_ctu, int x, int y, int log2_size, int part_mode, int skip) {
  CtuSyntaxRecord& r = m->record;
  const int n = ctu_units_per_row(log2_ctu);
  const int units = 1 << (log2_size - 2);
  for (int uy = 0; uy < units; ++uy)
    for (int ux = 0; ux < units; ++ux) {
      const int u = (y / 4 + uy) * n + x / 4 + ux;
      const int p = padded_index(log2_ctu, u);
      r.depth[p] = uint8_t(log2_ctu - log2_size);
      r.part_mode[u] = uint8_t(part_mode);
      r.pred_mode[p] = MODE_INTER;
      r.skip[p] = uint8_t(skip);
      r.intra_mode[p] = 1;
    }
}

void set_cbf_luma(MiniCtu* m, int log2_ctu, int x, int y, int log2_size, int value) {
  const int n = ctu_units_per_row(log2_ctu);
  const int units = 1 << (log2_size - 2);
  for (int uy = 0; uy < units; ++uy)
    for (int ux = 0; ux < units; ++ux)
      m->record.cbf_luma[padded_index(log2_ctu, (y / 4 + uy) * n + x / 4 + ux)] = uint8_t(value);
}

void set_cbf_chroma(MiniCtu* m, int log2_ctu, int c_idx, int x, int y, int log2_luma_size, int value) {
  const int n = ctu_units_per_row(log2_ctu);
  const int units = 1 << (log2_luma_size - 2);
  // A c_idx other than 1 selects Cr. Units of the same 8x8 luma area share an entry, so a call for
  // a 4x4 luma area sets the flag of the whole 8x8 area.
  uint8_t* map = c_idx == 1 ? m->record.cbf_cb : m->record.cbf_cr;
  for (int uy = 0; uy < units; ++uy)
    for (int ux = 0; ux < units; ++ux) map[chroma_index(log2_ctu, (y / 4 + uy) * n + x / 4 + ux)] = uint8_t(value);
}

std::vector<uint8_t> encode_mini_picture(const MiniStreamConfig& c, std::vector<MiniCtu>* ctus) {
  return encode_mini_picture(c, ctus, MiniPicture());
}

std::vector<uint8_t> encode_mini_picture(const MiniStreamConfig& c, std::vector<MiniCtu>* ctus,
                                         const MiniPicture& pic) {
  const CtuWriteParams params = mini_stream_params(c, pic.slice_type);
  const int cols = c.ctu_columns(), rows = c.ctu_rows();
  const int total = cols * rows;
  // Sized once before coding starts, since the writer is handed the addresses of the elements.
  std::vector<CabacByteBuffer> buffers(size_t(c.wavefront ? rows : 1));
  for (CabacByteBuffer& b : buffers) cabac_byte_buffer_init(&b, 256);  // grown as needed
  std::vector<uint32_t> sizes;
  CabacWriter w;
  std::memset(&w, 0, sizeof(w));
  // Contexts passed from one row to the next. With a single CTU column the store at x == 1 is not
  // reached and this stays zeroed; the row start receives the column count along with it.
  CabacContextStates handed_over{};
  for (int a = 0; a < total; ++a) {
    const int x = a % cols, y = a / cols;
    if (a == 0) {
      cabac_writer_start(&params, &w, &buffers[0], 0);
      init_cabac_contexts(&params, &w, 0);
    } else if (c.wavefront && x == 0) {
      cabac_writer_restart_row(&w, &buffers[size_t(y)], 0);
      cabac_wavefront_row_contexts(&w, &handed_over, cols);
    }
    MiniCtu& m = (*ctus)[size_t(a)];
    cabac_writer_bind_ctu(&w, &m.record, m.coeff_y.data(), m.coeff_cb.data(), m.coeff_cr.data());
    // The picture is one slice without tiles, so the left and upper CTUs are available for merging
    // wherever they exist.
    if (c.sao) write_sao(&w, x > 0, y > 0);
    write_coding_quadtree(&w, x * c.ctu_size(), y * c.ctu_size());
    // Taken after the second CTU of the row, as wavefront processing requires; the first CTU of
    // the next row starts from these states.
    if (c.wavefront && x == 1) handed_over = w.contexts;
    if (a == total - 1) {
      cabac_encode_flush(&w);
      sizes.push_back(cabac_writer_length(&w));
    } else {
      // A CTU that is not the last signals that the slice goes on, and at a wavefront row end the
      // substream is then flushed as well. With 3 columns and 2 rows, CTUs 2 and 5 flush and sizes
      // gets two entries; without wavefronts it gets one.
      cabac_encode_terminate_zero(&w);
      if (c.wavefront && x == cols - 1) {
        cabac_encode_flush(&w);
        sizes.push_back(cabac_writer_length(&w));
      }
    }
  }
  std::vector<uint8_t> out;
  const bool idr = pic.slice_type == SliceType::kI && pic.poc == 0;
  if (idr) {
    append_nal(&out, 32, vps_rbsp());
    append_nal(&out, 33, sps_rbsp(c));
    append_nal(&out, 34, pps_rbsp(c));
  }
  const uint8_t start[4] = {0, 0, 0, 1};
  out.insert(out.end(), start, start + 4);
  out.push_back(uint8_t((idr ? 19 : 1) << 1));  // IDR_W_RADL or TRAIL_R
  out.push_back(1);
  // Only the header is escaped here; the CABAC bytes follow as they stand in the buffers, which is
  // why append_nal is not used. The header's last byte contains the alignment one bit, so no run
  // of zero bytes can reach from the header into the slice data.
  const std::vector<uint8_t> header = emulation_prevent(slice_header_rbsp(c, pic, sizes));
  out.insert(out.end(), header.begin(), header.end());
  // sizes has one entry per buffer in the same order, because the rows were flushed from top to
  // bottom.
  for (size_t i = 0; i < buffers.size(); ++i) out.insert(out.end(), buffers[i].data, buffers[i].data + sizes[i]);
  for (CabacByteBuffer& b : buffers) cabac_byte_buffer_free(&b);
  return out;
}

}  // namespace zbhevc_test
