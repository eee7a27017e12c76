#include "bitstream/cabac_estimator.h"

#include "bitstream/ctu_syntax_writer.h"
#include "bitstream/residual_writer.h"

namespace zbhevc {

// Cost of the MPS and of the LPS per state, in 1/32768 bit, indexed
// 2 * (63 - pStateIdx) + (bin != MPS).
const uint32_t kCabacBinCost[128] = {
    268, 245691, 954, 185123, 999, 182925, 1055, 180397,
    1135, 176943, 1191, 174686, 1217, 173684, 1292, 170923,
    1374, 168023, 1466, 165045, 1512, 163576, 1650, 159523,
    1696, 158246, 1808, 155279, 1891, 153187, 1993, 150758,
    2077, 148855, 2216, 145842, 2356, 143016, 2440, 141405,
    2581, 138822, 2742, 136034, 2911, 133297, 3073, 130808,
    3216, 128736, 3407, 126106, 3609, 123476, 3802, 121114,
    3967, 119182, 4200, 116603, 4454, 113959, 4689, 111640,
    5006, 108707, 5244, 106627, 5593, 103751, 5855, 101712,
    6209, 99111, 6565, 96648, 6936, 94231, 7321, 91870,
    7757, 89344, 8254, 86651, 8692, 84420, 9253, 81736,
    9732, 79583, 10350, 76973, 10963, 74547, 11597, 72194,
    12368, 69525, 13127, 67072, 13923, 64670, 14816, 62157,
    15752, 59703, 16708, 57371, 17878, 54723, 19079, 52215,
    20310, 49833, 21645, 47445, 23196, 44891, 24752, 42538,
    26612, 39963, 28388, 37716, 29856, 36028, 31523, 34297,
};

const uint16_t kEstimatorNextState[256] = {
    0x001, 0x000, 0x100, 0x101, 0x001, 0x019, 0x119, 0x101,
    0x001, 0x019, 0x119, 0x101, 0x002, 0x01a, 0x11a, 0x102,
    0x003, 0x01a, 0x11a, 0x103, 0x004, 0x01a, 0x11a, 0x104,
    0x005, 0x01b, 0x11b, 0x105, 0x006, 0x01b, 0x11b, 0x106,
    0x007, 0x01b, 0x11b, 0x107, 0x008, 0x01c, 0x11c, 0x108,
    0x009, 0x01c, 0x11c, 0x109, 0x00a, 0x01c, 0x11c, 0x10a,
    0x00b, 0x01d, 0x11d, 0x10b, 0x00c, 0x01d, 0x11d, 0x10c,
    0x00d, 0x01e, 0x11e, 0x10d, 0x00e, 0x01e, 0x11e, 0x10e,
    0x00f, 0x01e, 0x11e, 0x10f, 0x010, 0x01f, 0x11f, 0x110,
    0x011, 0x01f, 0x11f, 0x111, 0x012, 0x020, 0x120, 0x112,
    0x013, 0x021, 0x121, 0x113, 0x014, 0x021, 0x121, 0x114,
    0x015, 0x021, 0x121, 0x115, 0x016, 0x022, 0x122, 0x116,
    0x017, 0x022, 0x122, 0x117, 0x018, 0x023, 0x123, 0x118,
    0x019, 0x024, 0x124, 0x119, 0x01a, 0x024, 0x124, 0x11a,
    0x01b, 0x025, 0x125, 0x11b, 0x01c, 0x025, 0x125, 0x11c,
    0x01d, 0x026, 0x126, 0x11d, 0x01e, 0x027, 0x127, 0x11e,
    0x01f, 0x027, 0x127, 0x11f, 0x020, 0x028, 0x128, 0x120,
    0x021, 0x029, 0x129, 0x121, 0x022, 0x029, 0x129, 0x122,
    0x023, 0x02a, 0x12a, 0x123, 0x024, 0x02a, 0x12a, 0x124,
    0x025, 0x02c, 0x12c, 0x125, 0x026, 0x02c, 0x12c, 0x126,
    0x027, 0x02d, 0x12d, 0x127, 0x028, 0x02d, 0x12d, 0x128,
    0x029, 0x02f, 0x12f, 0x129, 0x02a, 0x02f, 0x12f, 0x12a,
    0x02b, 0x030, 0x130, 0x12b, 0x02c, 0x030, 0x130, 0x12c,
    0x02d, 0x032, 0x132, 0x12d, 0x02e, 0x032, 0x132, 0x12e,
    0x02f, 0x033, 0x133, 0x12f, 0x030, 0x034, 0x134, 0x130,
    0x031, 0x034, 0x134, 0x131, 0x032, 0x036, 0x136, 0x132,
    0x033, 0x036, 0x136, 0x133, 0x034, 0x037, 0x137, 0x134,
    0x035, 0x038, 0x138, 0x135, 0x036, 0x039, 0x139, 0x136,
    0x037, 0x03a, 0x13a, 0x137, 0x038, 0x03b, 0x13b, 0x138,
    0x039, 0x03b, 0x13b, 0x139, 0x03a, 0x03d, 0x13d, 0x13a,
    0x03b, 0x03d, 0x13d, 0x13b, 0x03c, 0x03e, 0x13e, 0x13c,
    0x03d, 0x03f, 0x13f, 0x13d, 0x03e, 0x13f, 0x03f, 0x13e,
};

uint32_t estimate_intra_luma_bits(const CabacEstimator* estimator, int first_unit,
                                  const int16_t* coeff_y, bool nxn, int log2_tb_size) {
  CabacEstimator e = *estimator;
  e.coeff_y = coeff_y;
  const uint64_t before = e.estimated_bits;
  const int log2_cb = nxn ? log2_tb_size + 1 : log2_tb_size;
  code_intra_luma_modes<CabacEstimateSink>(&e, nxn ? PART_NxN : PART_2Nx2N, first_unit, log2_cb);
  const CtuSyntaxRecord* ctu = e.ctu;
  const int log2_ctu = ctu->log2_ctu_size;
  const int n = ctu_units_per_row(log2_ctu);
  const int ctu_size = 1 << log2_ctu;
  const int count = nxn ? 4 : 1;
  const int half = 1 << (log2_tb_size - 2);
  for (int i = 0; i < count; ++i) {
    const int unit = first_unit + (i & 1) * half + (i >> 1) * half * n;
    const int cbf = ctu->cbf_luma[padded_index(log2_ctu, unit)];
    CabacEstimateSink::bin(&e, nxn ? kCtxCbfLuma : kCtxCbfLuma + 1, cbf);
    if (!cbf) continue;
    if (e.cu_qp_delta_enabled_flag && e.cu_qp_delta_pending) {
      code_cu_qp_delta<CabacEstimateSink>(&e, unit);
      e.cu_qp_delta_pending = 0;
    }
    const int16_t* block = coeff_y + (unit / n) * 4 * ctu_size + (unit % n) * 4;
    code_residual_coding<CabacEstimateSink>(&e, block, ctu_size, log2_tb_size, 0,
                                            residual_scan_idx(&e, first_unit, unit, log2_tb_size, 0));
  }
  return uint32_t((e.estimated_bits >> 15) - (before >> 15));
}

void estimate_coding_unit(CabacEstimator* estimator, int first_unit, int log2_cb_size) {
  code_coding_unit<CabacEstimateSink>(estimator, first_unit, log2_cb_size);
}

void estimate_split_cu_flag(CabacEstimator* estimator, int unit, int cqt_depth, int flag) {
  code_split_cu_flag<CabacEstimateSink>(estimator, unit, cqt_depth, flag);
}

void estimate_sao_luma(CabacEstimator* estimator, const SaoCtuParams* sao) {
  code_sao_luma<CabacEstimateSink>(estimator, sao);
}

void estimate_sao_chroma(CabacEstimator* estimator, const SaoCtuParams* sao) {
  code_sao_chroma<CabacEstimateSink>(estimator, sao);
}

void estimate_sao_merge_flag(CabacEstimator* estimator, int flag) {
  CabacEstimateSink::bin(estimator, kCtxSaoMerge, flag);
}

}  // namespace zbhevc
