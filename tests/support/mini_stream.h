// Test-only assembler of minimal H.265 streams around hand-made CTUs: a
// bit writer of its own, hard-coded VPS/SPS/PPS and an IDR I-slice header
// (with entry points for wavefront streams), and the CTU loop that drives
// the library's CABAC writer and CTU syntax over records a test filled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"
#include "support/decoder_check.h"

namespace zbhevc_test {

class BitWriter {
 public:
  void u(uint32_t value, int bits);
  void ue(uint32_t value);
  void se(int32_t value);
  void trailing_bits();   // rbsp_trailing_bits
  void byte_alignment();  // a one bit, zeros to the byte boundary
  bool aligned() const { return bit_count_ % 8 == 0; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t bit_count_ = 0;
};

struct MiniStreamConfig {
  int width = 64;  // pic_width_in_luma_samples (multiple of the min CU)
  int height = 64;
  int log2_ctu = 6;
  int log2_min_cb = 3;
  int log2_min_tb = 2;
  int log2_max_tb = 5;
  int depth_intra = 1;  // max_transform_hierarchy_depth_intra
  int depth_inter = 1;
  int slice_qp = 30;
  int init_qp = 26;
  bool sao = false;
  bool deblocking = false;  // pps_deblocking_filter_disabled_flag = !deblocking
  bool amp = false;
  bool cu_qp_delta = false;
  bool sign_hiding = false;
  bool transquant_bypass = false;
  bool wavefront = false;
  bool strong_intra_smoothing = false;

  int ctu_size() const { return 1 << log2_ctu; }
  int ctu_columns() const { return (width + ctu_size() - 1) >> log2_ctu; }
  int ctu_rows() const { return (height + ctu_size() - 1) >> log2_ctu; }
};

// The picture kind: an IDR I picture (POC 0), or a P or B picture of POC
// `poc` whose only reference (both lists for B) is the preceding picture.
struct MiniPicture {
  zbhevc::SliceType slice_type = zbhevc::SliceType::kI;
  int poc = 0;
};

zbhevc::CtuWriteParams mini_stream_params(const MiniStreamConfig& cfg,
                                          zbhevc::SliceType slice_type = zbhevc::SliceType::kI);

// A hand-made CTU: its record and its coefficient planes (luma stride CTU
// size, chroma stride CTU size / 2).
struct MiniCtu {
  zbhevc::CtuSyntaxRecord record;
  std::vector<int16_t> coeff_y, coeff_cb, coeff_cr;
  // Motion maps of the CTU (stride = units per CTU row): reference index 0
  // and zero vectors everywhere, so every merge and AMVP candidate is zero.
  std::vector<uint8_t> ref_idx;
  std::vector<int16_t> mv;
};

// Allocates one record per CTU (raster order) with cleared planes.
std::vector<MiniCtu> make_mini_ctus(const MiniStreamConfig& cfg);
void free_mini_ctus(std::vector<MiniCtu>* ctus);

// Prepares CTU `address` as the encoder would before deciding it
// (init_ctu_syntax_record with its neighbours, which must be filled already)
// and fills the neutral decision: the largest CUs that fit the picture,
// intra DC, 2Nx2N, chroma mode 4, no residual, QP = slice QP.
void begin_mini_ctu(const MiniStreamConfig& cfg, std::vector<MiniCtu>* ctus, int address,
                    zbhevc::SliceType slice_type = zbhevc::SliceType::kI);

// Sets the CU covering luma samples [x, x + size) x [y, y + size) of a CTU
// (coordinates inside the CTU) in the depth, part-mode, intra-mode and
// chroma-mode maps.
void set_intra_cu(MiniCtu* ctu, int log2_ctu, int x, int y, int log2_size, int part_mode, const int luma_modes[4],
                  int chroma_mode);
// Sets cbf_luma for the 4x4 units of a luma TU; cbf_cb/cbf_cr for the chroma
// units of a chroma TU given by its luma area.
// Sets an inter CU (depth, part mode, prediction mode 0, skip flag, DC as
// the luma mode that intra neighbours see).
void set_inter_cu(MiniCtu* ctu, int log2_ctu, int x, int y, int log2_size, int part_mode, int skip);
void set_cbf_luma(MiniCtu* ctu, int log2_ctu, int x, int y, int log2_size, int value);
void set_cbf_chroma(MiniCtu* ctu, int log2_ctu, int c_idx, int x, int y, int log2_luma_size, int value);

// The whole access unit: VPS, SPS, PPS and one slice NAL unit holding every
// CTU (one substream per CTU row with wavefront processing).
std::vector<uint8_t> encode_mini_picture(const MiniStreamConfig& cfg, std::vector<MiniCtu>* ctus);
// One picture of a longer stream; parameter sets only with the IDR.
std::vector<uint8_t> encode_mini_picture(const MiniStreamConfig& cfg, std::vector<MiniCtu>* ctus,
                                         const MiniPicture& picture);

}  // namespace zbhevc_test
