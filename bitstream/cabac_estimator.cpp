/*
 * Prices syntax elements from tables computed at compile time. The single-bin table joins each
 * cost with the state that follows, and the chunk table is built by replaying that table, so the
 * two agree by construction. The entry points run the shared syntax templates over the estimating
 * sink and add to the caller's running counter. The exception is the intra luma estimate, which
 * works on a copy and returns a difference in whole bits.
 */
#include "bitstream/cabac_estimator.h"

#include <bit>

#include "bitstream/ctu_syntax_writer.h"
#include "bitstream/residual_writer.h"

namespace zbhevc {

// Cost of the MPS and of the LPS per state, in 1/32768 bit, indexed
// 2 * (63 - pStateIdx) + (bin != MPS).
constexpr uint32_t kCabacBinCost[128] = {
    268,    245691, 954,    185123, 999,    182925, 1055,   180397, 1135,   176943, 1191,   174686, 1217,
    173684, 1292,   170923, 1374,   168023, 1466,   165045, 1512,   163576, 1650,   159523, 1696,   158246,
    1808,   155279, 1891,   153187, 1993,   150758, 2077,   148855, 2216,   145842, 2356,   143016, 2440,
    141405, 2581,   138822, 2742,   136034, 2911,   133297, 3073,   130808, 3216,   128736, 3407,   126106,
    3609,   123476, 3802,   121114, 3967,   119182, 4200,   116603, 4454,   113959, 4689,   111640, 5006,
    108707, 5244,   106627, 5593,   103751, 5855,   101712, 6209,   99111,  6565,   96648,  6936,   94231,
    7321,   91870,  7757,   89344,  8254,   86651,  8692,   84420,  9253,   81736,  9732,   79583,  10350,
    76973,  10963,  74547,  11597,  72194,  12368,  69525,  13127,  67072,  13923,  64670,  14816,  62157,
    15752,  59703,  16708,  57371,  17878,  54723,  19079,  52215,  20310,  49833,  21645,  47445,  23196,
    44891,  24752,  42538,  26612,  39963,  28388,  37716,  29856,  36028,  31523,  34297,
};

namespace {

// Translates between two layouts: raw states keep the MPS in bit 8, while the cost and transition
// tables keep it in the lowest bit of key. Since key ^ b ends in 0 exactly when the bin equals the
// MPS, low byte 0 with MPS 1 costs 268 for a 1 and 245691 for a 0.
constexpr CabacEstimateSteps make_estimate_steps() {
  CabacEstimateSteps t{};
  for (unsigned mps = 0; mps < 2; ++mps)
    for (unsigned low = 0; low < 64; ++low)
      for (unsigned b = 0; b < 2; ++b) {
        const unsigned key = (low << 1) | mps;
        t.step[(((mps << 8) | low) << 1) | b] =
            kCabacBinCost[key ^ b] | (uint32_t(kCabacNextState[(key << 1) | b]) << kCabacStepCostBits);
      }
  return t;
}

// A cost of 2^18 or more would spill into the state bits of a step, so the build stops if the
// table ever holds one.
constexpr bool costs_fit_step_field() {
  for (uint32_t c : kCabacBinCost)
    if (c >> kCabacStepCostBits) return false;
  return true;
}
static_assert(costs_fit_step_field());

constexpr CabacChunkSteps make_chunk_steps(const CabacEstimateSteps& steps) {
  CabacChunkSteps t{};
  constexpr uint32_t kCostMask = (1u << kCabacStepCostBits) - 1;
  for (unsigned state = 0; state < 0x140; ++state) {
    if ((state & 0xFF) >= 64) continue;  // no state has these low bytes
    // Code 1 carries no bins: the state maps to itself at zero cost.
    t.step[state << 5] = state;
    for (unsigned code = 1; code < 32; ++code) {
      // The leading 1 of the code only marks the length. Code 6 is binary 110, so n is 2 and the
      // bins are 1, then 0.
      const int n = std::bit_width(code) - 1;
      unsigned s = state;
      uint64_t cost = 0;
      for (int i = n - 1; i >= 0; --i) {
        // Each bin is priced in the state left by the one before it, just as separate single-bin
        // calls would do.
        const uint32_t e = steps.step[(s << 1) | ((code >> i) & 1)];
        cost += e & kCostMask;
        s = e >> kCabacStepCostBits;
      }
      t.step[(state << 5) | code] = (cost << 32) | s;
    }
  }
  return t;
}

// Ties the constant written by hand in the header to the table, so changing one without the other
// fails to compile.
constexpr bool max_bin_cost_holds() {
  uint32_t most = 0;
  for (uint32_t c : kCabacBinCost) most = c > most ? c : most;
  return most == kCabacMaxBinCost;
}
static_assert(max_bin_cost_holds());

}  // namespace

// The header's extern declarations give these two constexpr tables external linkage. This one must
// come first, because the chunk table is computed from it.
constexpr CabacEstimateSteps kCabacEstimateSteps = make_estimate_steps();
constexpr CabacChunkSteps kCabacChunkSteps = make_chunk_steps(kCabacEstimateSteps);

// Prices on a local copy, so contexts, counter and the pending QP delta of the caller's estimator
// stay as they were for the next candidate.
uint32_t estimate_intra_luma_bits(const CabacEstimator* estimator, int first_unit, const int16_t* coeff_y, bool nxn,
                                  int log2_tb_size, const int* mpm_candidates) {
  CabacEstimator e;
  copy_estimator(&e, estimator);
  e.coeff_y = coeff_y;
  const uint64_t before = estimator->estimated_bits;
  // With NxN the transform block is a quarter of the CU, so the CU is one log2 step larger: 4x4
  // blocks belong to an 8x8 CU.
  const int log2_cb = nxn ? log2_tb_size + 1 : log2_tb_size;
  const CtuSyntaxRecord* ctu = e.ctu;
  const int log2_ctu = ctu->log2_ctu_size;
  if (mpm_candidates && !nxn)
    code_intra_luma_mode<CabacEstimateSink>(&e, mpm_candidates, ctu->intra_mode[padded_index(log2_ctu, first_unit)]);
  else
    code_intra_luma_modes<CabacEstimateSink>(&e, nxn ? PART_NxN : PART_2Nx2N, first_unit, log2_cb);
  const int n = ctu_units_per_row(log2_ctu);
  const int ctu_size = 1 << log2_ctu;
  const int count = nxn ? 4 : 1;
  // Block width in units of 4 samples: 1 for a 4x4 block. The four NxN blocks then start at
  // first_unit plus 0, 1, n and n + 1.
  const int half = 1 << (log2_tb_size - 2);
  for (int i = 0; i < count; ++i) {
    const int unit = first_unit + (i & 1) * half + (i >> 1) * half * n;
    const int cbf = ctu->cbf_luma[padded_index(log2_ctu, unit)];
    // The context depends on transform depth: the undivided block uses the second one, the NxN
    // blocks the first.
    CabacEstimateSink::bin(&e, nxn ? kCtxCbfLuma : kCtxCbfLuma + 1, cbf);
    if (!cbf) continue;
    // The QP delta is coded at most once, ahead of the first block that has coefficients; blocks
    // without any skip it and leave it pending.
    if (e.cu_qp_delta_enabled_flag && e.cu_qp_delta_pending) {
      code_cu_qp_delta<CabacEstimateSink>(&e, unit);
      e.cu_qp_delta_pending = 0;
    }
    // Turns a unit into a sample offset. With 16 units per row and a CTU of 64, unit 18 is row 1,
    // column 2, so the offset is 256 + 8 = 264.
    const int16_t* block = coeff_y + (unit / n) * 4 * ctu_size + (unit % n) * 4;
    estimate_residual_coding(&e, block, ctu_size, log2_tb_size, 0,
                             residual_scan_idx(&e, first_unit, unit, log2_tb_size, 0));
  }
  // Each counter is cut to whole bits before the subtraction. Going from 40000 to 70000 counts 2 -
  // 1 = 1 bit, although the difference of 30000 alone would round down to 0.
  return uint32_t((e.estimated_bits >> 15) - (before >> 15));
}

// This function and those below change the estimator they are given, so a trial that may be
// rejected needs its own copy.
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
