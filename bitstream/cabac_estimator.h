// CABAC rate estimator: a CabacWriter record used as an estimator. Every
// syntax element is coded by the same template as the writer, over this sink,
// which adds a per-state cost in 1/32768 bit and advances the context state
// exactly as the coder would; only residual_coding(), the hottest, is priced
// by a twin of its own (estimate_residual_coding) that must stay bin for bin
// equal to that template. split_transform_flag and the terminating bins are
// never priced. Rates are differences of whole bits (counter >> 15).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"

namespace zbhevc {

using CabacEstimator = CabacWriter;

// cost[2 * lowbyte] = MPS cost, cost[2 * lowbyte + 1] = LPS cost.
extern const uint32_t kCabacBinCost[128];

inline constexpr uint32_t kBypassBinCost = 32768;
inline constexpr uint32_t kCabacMaxBinCost = 245691;  // an LPS at pStateIdx 63, the dearest bin

// The cost of a bin and the state it leaves, folded into one entry per raw
// state (MPS << 8 | low byte) and bin, index state << 1 | bin: the cost in the
// low 18 bits, the next raw state above. One load per priced bin.
inline constexpr int kCabacStepCostBits = 18;
struct CabacEstimateSteps {
  uint32_t step[2 << 9];
};
extern const CabacEstimateSteps kCabacEstimateSteps;

// Prices one regular bin on `state` and advances it; returns the cost.
inline uint32_t cabac_estimate_bin(uint16_t* state, int b) {
  const uint32_t s = kCabacEstimateSteps.step[(unsigned(*state) << 1) | unsigned(b)];
  *state = uint16_t(s >> kCabacStepCostBits);
  return s & ((1u << kCabacStepCostBits) - 1);
}

// Up to four bins on one context priced by one load. A chunk code is
// 1 << n | bins for n <= 4 bins, the bin coded first the most significant;
// code 1 prices nothing and leaves the state as it is. One step per raw
// state and code, index state << 5 | code: the raw state the bins leave in
// the low 16 bits (the rest of the low word zero) and their cost in the high
// word, so that a step stores its state as it stands and sums of steps sum
// their costs in the high word (the states below carry into it only past
// 2^23 steps).
inline constexpr int kCabacChunkMaxBins = 4;
struct CabacChunkSteps {
  uint64_t step[0x140 << 5];  // raw states run to MPS 1, low byte 63
};
extern const CabacChunkSteps kCabacChunkSteps;

// Prices the bins of a chunk code on `state` and advances it; returns the
// step, to be summed.
inline uint64_t cabac_estimate_chunk(uint16_t* state, uint32_t code) {
  const uint64_t s = kCabacChunkSteps.step[(unsigned(*state) << 5) | code];
  *state = uint16_t(s);
  return s;
}

inline uint32_t cabac_chunk_steps_cost(uint64_t steps) { return uint32_t(steps >> 32); }

struct CabacEstimateSink {
  static constexpr bool kEstimates = true;
  static void bin(CabacWriter* w, int ctx, int b) {
    w->estimated_bits += cabac_estimate_bin(&w->contexts.state[ctx], b);
  }
  static void bypass(CabacWriter* w, int) { w->estimated_bits += kBypassBinCost; }
  static void bypass_bits(CabacWriter* w, uint32_t, int n) {
    w->estimated_bits += uint64_t(kBypassBinCost) * uint32_t(n);
  }
};

// Copies an estimator for a candidate that must not disturb its parent. The
// record goes over in two halves, each short enough to compile to vector
// moves: the string instruction that one assignment of the whole record
// becomes cannot forward its stores to the loads that follow at once. The
// halves split at a multiple of 16 bytes, so that no aligned field straddles
// two of the 16-byte stores (a load that spans two stores cannot be forwarded
// either).
inline void copy_estimator(CabacEstimator* dst, const CabacEstimator* src) {
  constexpr size_t kHalf = (sizeof(CabacEstimator) / 2) & ~size_t(15);
  static_assert(kHalf <= 256, "each half must stay an inline copy");
  auto* d = reinterpret_cast<unsigned char*>(dst);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  std::memcpy(d, s, kHalf);
  std::memcpy(d + kHalf, s + kHalf, sizeof(CabacEstimator) - kHalf);
}

inline uint64_t estimator_whole_bits(const CabacEstimator* e) { return e->estimated_bits >> 15; }

// Bits of the luma part of an intra CU whose modes and cbf_luma are committed
// in the estimator's record: luma mode syntax, cbf_luma, a pending
// cu_qp_delta and the luma residual of one TU (2Nx2N) or four 4x4 TUs (NxN).
// `coeff_y` is the CTU's luma plane (stride CTU size). The estimator given is
// left unchanged; the result is whole bits. A 2Nx2N PU may pass its
// `mpm_candidates` (intra_luma_mpm_candidates of first_unit), derived once
// for every mode tried on it; the bits are the same either way.
uint32_t estimate_intra_luma_bits(const CabacEstimator* estimator, int first_unit, const int16_t* coeff_y, bool nxn,
                                  int log2_tb_size, const int* mpm_candidates = nullptr);

// coding_unit() of the committed CU (without split_transform_flag); advances
// the estimator.
void estimate_coding_unit(CabacEstimator* estimator, int first_unit, int log2_cb_size);
void estimate_split_cu_flag(CabacEstimator* estimator, int unit, int cqt_depth, int flag);
void estimate_sao_luma(CabacEstimator* estimator, const SaoCtuParams* sao);
void estimate_sao_chroma(CabacEstimator* estimator, const SaoCtuParams* sao);
// sao_merge_left_flag / sao_merge_up_flag, priced by the SAO decision.
void estimate_sao_merge_flag(CabacEstimator* estimator, int flag);

}  // namespace zbhevc
