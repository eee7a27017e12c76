/*
 * Turns the decisions held in a CTU record into CABAC bins, in the order the H.265 syntax
 * requires. write_coding_quadtree recurses over the CTU; each leaf goes through code_coding_unit,
 * which codes the prediction data and then hands the residual to code_transform_tree. SAO has its
 * own entry, code_sao, outside that walk. The functions share the CabacWriter, which carries the
 * record, the parameters and the running QP state, so the record must be filled before any call.
 * Bin order and context choice are normative: a decoder repeats both, so changing either
 * desynchronises the stream.
 */
#include "bitstream/ctu_syntax_writer.h"

#include <cassert>
#include <cstdlib>

#include "bitstream/cabac_estimator.h"
#include "bitstream/residual_writer.h"

namespace zbhevc {

namespace {

constexpr int kIntraPlanar = 0;
constexpr int kIntraDc = 1;
constexpr int kIntraVertical = 26;

inline int units_per_row(const CabacWriter* w) { return ctu_units_per_row(w->ctu->log2_ctu_size); }
// Two index spaces are in use. Arrays read beside their left and above neighbours (depth, skip,
// pred_mode, intra_mode, qp) take this padded index, while arrays such as merge_idx, part_mode and
// inter_dir take the plain unit. Mixing them reads another block's data.
inline int pad(const CabacWriter* w, int unit) { return padded_index(w->ctu->log2_ctu_size, unit); }

// Truncated unary in bypass bins: value ones, then a zero unless value = cmax.
template <class Sink>
void code_truncated_unary_bypass(CabacWriter* w, int value, int cmax) {
  // With cmax 7, value 2 gives 110 in three bins, and value 7 gives seven ones with no closing
  // zero. With cmax 0 the length is 0.
  const int ones = value < cmax ? value : cmax;
  const int n = value < cmax ? ones + 1 : ones;
  Sink::bypass_bits(w, ((1u << ones) - 1) << (n - ones), n);
}

// mpm_idx (truncated unary, at most 2) or rem_intra_luma_pred_mode (5 bits).
template <class Sink>
void code_intra_luma_mode_value(CabacWriter* w, int code) {
  // Codes 0, 1 and 2 become 0, 10 and 11; larger codes are sent with the offset of 3 removed.
  if (code < 3)
    code_truncated_unary_bypass<Sink>(w, code, 2);
  else
    Sink::bypass_bits(w, uint32_t(code - 3), 5);
}

// Codes what follows the type for one component: four magnitudes, then either band data or an edge
// class. Component 2 has no type of its own and reads the one stored for component 1.
template <class Sink>
void code_sao_component(CabacWriter* w, const SaoCtuParams* sao, int c) {
  const int type = sao->type_idx[c == 2 ? 1 : c];
  if (type == 0) return;
  for (int i = 0; i < 4; ++i) code_truncated_unary_bypass<Sink>(w, sao->offset_abs[c][i], 7);
  if (type == 1) {
    // A sign is sent only for a nonzero offset, since the decoder reads none for zero. Edge
    // offsets carry no signs at all, their signs being fixed by the standard.
    for (int i = 0; i < 4; ++i)
      if (sao->offset_abs[c][i] != 0) Sink::bypass(w, sao->band_sign[c][i] != 0);
    Sink::bypass_bits(w, sao->band_position[c], 5);
  } else if (c != 2) {
    // The edge class goes out with components 0 and 1 only; component 2 shares the class of
    // component 1.
    Sink::bypass_bits(w, sao->eo_class[c], 2);
  }
}

}  // namespace

template <class Sink>
void code_sao_type_idx(CabacWriter* w, int type) {
  Sink::bin(w, kCtxSaoTypeIdx, type != 0);
  if (type != 0) Sink::bypass(w, type == 2);
}

template <class Sink>
void code_sao_luma(CabacWriter* w, const SaoCtuParams* sao) {
  code_sao_type_idx<Sink>(w, sao->type_idx[0]);
  code_sao_component<Sink>(w, sao, 0);
}

template <class Sink>
void code_sao_chroma(CabacWriter* w, const SaoCtuParams* sao) {
  code_sao_type_idx<Sink>(w, sao->type_idx[1]);
  code_sao_component<Sink>(w, sao, 1);
  code_sao_component<Sink>(w, sao, 2);
}

// A set merge flag ends the syntax, because the parameters are then copied from that neighbour.
// The up flag is therefore coded only after left was unusable or declined. The caller's usable
// flags must match the decoder's own availability test, or the bins shift.
template <class Sink>
void code_sao(CabacWriter* w, const SaoCtuParams* sao, bool left_usable, bool above_usable) {
  if (left_usable) {
    Sink::bin(w, kCtxSaoMerge, sao->merge_left != 0);
    if (sao->merge_left) return;
  }
  if (above_usable) {
    Sink::bin(w, kCtxSaoMerge, sao->merge_up != 0);
    if (sao->merge_up) return;
  }
  if (w->params->slice_sao_luma_flag) code_sao_luma<Sink>(w, sao);
  if (w->params->slice_sao_chroma_flag) code_sao_chroma<Sink>(w, sao);
}

template <class Sink>
void code_split_cu_flag(CabacWriter* w, int unit, int cqt_depth, int flag) {
  const uint8_t* depth = w->ctu->depth;
  const int p = pad(w, unit);
  // The context grows by one for each neighbour, left (p - 1) or above (p - 32), that is split
  // deeper than this node, giving 0 to 2. Padded rows are 32 entries apart whatever the CTU size,
  // and border entries stand in for neighbours outside the CTU.
  const int ctx = kCtxSplitCuFlag + (depth[p - 1] > cqt_depth) + (depth[p - 32] > cqt_depth);
  Sink::bin(w, ctx, flag);
}

template <class Sink>
void code_cu_skip_flag(CabacWriter* w, int unit, int flag) {
  const uint8_t* skip = w->ctu->skip;
  const int p = pad(w, unit);
  Sink::bin(w, kCtxCuSkipFlag + (skip[p - 1] != 0) + (skip[p - 32] != 0), flag);
}

// Truncated unary with only the first bin context coded. With five candidates, index 3 is a
// context-coded 1 followed by bypass 110. With one candidate nothing is sent and the decoder
// infers 0.
template <class Sink>
void code_merge_idx(CabacWriter* w, int unit) {
  const int cmax = w->max_num_merge_cand - 1;
  if (cmax <= 0) return;
  const int value = w->ctu->merge_idx[unit];
  Sink::bin(w, kCtxMergeIdx, value > 0);
  if (value > 0 && cmax > 1) code_truncated_unary_bypass<Sink>(w, value - 1, cmax - 1);
}

// An intra CU needs one bin, set for 2Nx2N. For inter, the bin string depends on whether the CU is
// above the minimum size, whether AMP is on, and whether the CU is 8x8, so the same partition can
// have different strings. At 8x8, NxN has no string and Nx2N shortens to 00.
template <class Sink>
void code_part_mode(CabacWriter* w, int part_mode, int log2_cb_size, bool intra) {
  const int min_cb = w->params->log2_min_cb_size;
  if (intra) {
    Sink::bin(w, kCtxPartMode, part_mode == PART_2Nx2N);
    return;
  }
  // Bin strings of the standard's part_mode binarisation (most significant
  // bin first) and their lengths.
  uint32_t bins;
  int n;
  if (part_mode == PART_2Nx2N) {
    bins = 1, n = 1;
  } else if (log2_cb_size > min_cb) {
    if (!w->amp_enabled_flag) {
      bins = part_mode == PART_2NxN ? 1 : 0, n = 2;
    } else {
      switch (part_mode) {
        case PART_2NxN:
          bins = 0b011, n = 3;
          break;
        case PART_Nx2N:
          bins = 0b001, n = 3;
          break;
        case PART_2NxnU:
          bins = 0b0100, n = 4;
          break;
        case PART_2NxnD:
          bins = 0b0101, n = 4;
          break;
        case PART_nLx2N:
          bins = 0b0000, n = 4;
          break;
        default:
          bins = 0b0001, n = 4;
          break;  // PART_nRx2N
      }
    }
  } else if (log2_cb_size == 3) {
    bins = part_mode == PART_2NxN ? 1 : 0, n = 2;
  } else {
    bins = part_mode == PART_2NxN ? 0b01 : (part_mode == PART_Nx2N ? 0b001 : 0b000);
    n = part_mode == PART_2NxN ? 2 : 3;
  }
  // Sends the string from its top bit. The third bin uses a different context at the minimum size
  // than above it, where it separates symmetric from asymmetric splits; the fourth exists only
  // with AMP and is bypass coded.
  for (int i = 0; i < n; ++i) {
    const int b = (bins >> (n - 1 - i)) & 1;
    if (i == 0)
      Sink::bin(w, kCtxPartMode, b);
    else if (i == 1)
      Sink::bin(w, kCtxPartMode + 1, b);
    else if (i == 2)
      Sink::bin(w, log2_cb_size == min_cb ? kCtxPartMode + 2 : kCtxPartMode + 3, b);
    else
      Sink::bypass(w, b);
  }
}

// k-th order Exp-Golomb: each leading one removes 2^k from the value and raises k. Value 5 with k
// = 1 becomes remainder 3 with k = 2 after one step, so the bins are 1, 0, 11.
template <class Sink>
void code_exp_golomb_bypass(CabacWriter* w, uint32_t value, int k) {
  int ones = 0;
  while (value >= (1u << k)) {
    value -= 1u << k;
    ++k;
    ++ones;
  }
  // ones 1-bins, a 0-bin, then k bits of value.
  if (ones + 1 + k <= 16) {
    Sink::bypass_bits(w, (((1u << ones) - 1) << (k + 1)) | value, ones + 1 + k);
  } else {
    for (int i = 0; i < ones; ++i) Sink::bypass(w, 1);
    Sink::bypass(w, 0);
    // The suffix goes out in pieces of at most 16 bits, high part first, so that it reads as one
    // number.
    if (k > 16) {
      Sink::bypass_bits(w, value >> 16, k - 16);
      Sink::bypass_bits(w, value & 0xFFFF, 16);
    } else {
      Sink::bypass_bits(w, value, k);
    }
  }
}

// The order interleaves the components: both greater0 flags, both greater1 flags, then remainder
// and sign of x, then of y. This keeps the context-coded bins together ahead of the bypass ones.
// For mvd_x = -3 the x bins are 1, 1, then 01 for the remainder 1, then sign 1.
template <class Sink>
void code_mvd(CabacWriter* w, int mvd_x, int mvd_y) {
  const uint32_t ax = uint32_t(std::abs(mvd_x)), ay = uint32_t(std::abs(mvd_y));
  Sink::bin(w, kCtxAbsMvdGreater0, ax > 0);
  Sink::bin(w, kCtxAbsMvdGreater0, ay > 0);
  if (ax > 0) Sink::bin(w, kCtxAbsMvdGreater1, ax > 1);
  if (ay > 0) Sink::bin(w, kCtxAbsMvdGreater1, ay > 1);
  if (ax > 0) {
    if (ax > 1) code_exp_golomb_bypass<Sink>(w, ax - 2, 1);
    Sink::bypass(w, mvd_x < 0);
  }
  if (ay > 0) {
    if (ay > 1) code_exp_golomb_bypass<Sink>(w, ay - 2, 1);
    Sink::bypass(w, mvd_y < 0);
  }
}

// Truncated unary with two context-coded bins and bypass after them. With cmax 3, value 2 is 110
// and value 3 is 111, where the loop runs out and no closing zero is needed.
template <class Sink>
void code_ref_idx(CabacWriter* w, int value, int num_ref_idx_active_minus1) {
  const int cmax = num_ref_idx_active_minus1;
  for (int i = 0; i < cmax; ++i) {
    const int b = value > i;
    if (i == 0)
      Sink::bin(w, kCtxRefIdx, b);
    else if (i == 1)
      Sink::bin(w, kCtxRefIdx + 1, b);
    else
      Sink::bypass(w, b);
    if (!b) break;
  }
}

// The direction is 0 for list 0, 1 for list 1 and 2 for both. The first bin says whether both are
// used, with a context picked by CU depth; a second bin names the list otherwise. 8x4 and 4x8 PUs
// skip the first bin.
template <class Sink>
void code_inter_pred_idc(CabacWriter* w, int unit, int width, int height) {
  const int dir = w->ctu->inter_dir[unit];
  if (width + height == 12) {
    assert(dir != 2 && "8x4 and 4x8 PUs are never bi-predicted");
    Sink::bin(w, kCtxInterPredIdc + 4, dir);
    return;
  }
  const int ct_depth = w->ctu->depth[pad(w, unit)];
  Sink::bin(w, kCtxInterPredIdc + ct_depth, dir == 2);
  if (dir != 2) Sink::bin(w, kCtxInterPredIdc + 4, dir);
}

template <class Sink>
void code_prediction_unit(CabacWriter* w, int unit, int width, int height) {
  const CtuSyntaxRecord* ctu = w->ctu;
  const int merge = ctu->merge_flag[unit];
  Sink::bin(w, kCtxMergeFlag, merge);
  if (merge) {
    code_merge_idx<Sink>(w, unit);
    return;
  }
  if (w->params->slice_type == SliceType::kB) code_inter_pred_idc<Sink>(w, unit, width, height);
  const int dir = ctu->inter_dir[unit];
  const int n = units_per_row(w);
  // Motion vectors and reference indices lie in a map with its own row stride, so the unit is
  // split into column and row and recombined. The predictors and their flags stay indexed by unit.
  const int map = (unit % n) + w->params->motion_map_stride * (unit / n);
  if (dir != 1) {
    if (w->num_ref_idx_l0_active_minus1 > 0)
      code_ref_idx<Sink>(w, ctu->ref_idx_l0[map], w->num_ref_idx_l0_active_minus1);
    code_mvd<Sink>(w, ctu->mv_l0[2 * map] - ctu->mvp_l0[2 * unit], ctu->mv_l0[2 * map + 1] - ctu->mvp_l0[2 * unit + 1]);
    Sink::bin(w, kCtxMvpFlag, ctu->mvp_l0_flag[unit]);
  }
  if (dir != 0) {
    if (w->num_ref_idx_l1_active_minus1 > 0)
      code_ref_idx<Sink>(w, ctu->ref_idx_l1[map], w->num_ref_idx_l1_active_minus1);
    code_mvd<Sink>(w, ctu->mv_l1[2 * map] - ctu->mvp_l1[2 * unit], ctu->mv_l1[2 * map + 1] - ctu->mvp_l1[2 * unit + 1]);
    Sink::bin(w, kCtxMvpFlag, ctu->mvp_l1_flag[unit]);
  }
}

// When both neighbours share an angular mode, the list is that mode and its two angular
// neighbours, wrapping within the angular range: 10 gives 10, 9, 11 and 2 gives 2, 33, 3.
// Otherwise the third entry is the first of planar, DC and vertical not already present.
void intra_luma_mpm_candidates(const CtuSyntaxRecord* ctu, int unit, int cand[3]) {
  const int p = padded_index(ctu->log2_ctu_size, unit);
  // Inter or unavailable neighbours read as DC; the row above the CTU is DC.
  const int a = ctu->pred_mode[p - 1] == MODE_INTRA ? ctu->intra_mode[p - 1] : kIntraDc;
  const int b = ctu->pred_mode[p - 32] == MODE_INTRA ? ctu->intra_mode[p - 32] : kIntraDc;
  if (a == b) {
    if (a < 2) {
      cand[0] = kIntraPlanar, cand[1] = kIntraDc, cand[2] = kIntraVertical;
    } else {
      cand[0] = a;
      cand[1] = 2 + ((a + 29) % 32);
      cand[2] = 2 + ((a - 2 + 1) % 32);
    }
  } else {
    cand[0] = a, cand[1] = b;
    if (a != kIntraPlanar && b != kIntraPlanar)
      cand[2] = kIntraPlanar;
    else if (a != kIntraDc && b != kIntraDc)
      cand[2] = kIntraDc;
    else
      cand[2] = kIntraVertical;
  }
}

int intra_luma_mode_code(const int cand[3], int mode) {
  for (int k = 0; k < 3; ++k)
    if (cand[k] == mode) return k;
  // Removing the three candidates leaves 32 modes, which fit five bits, so the mode drops by the
  // number of candidates below it. With candidates 0, 1, 26, mode 10 has two below it and returns
  // 11, a remainder of 8.
  const int below = (cand[0] < mode) + (cand[1] < mode) + (cand[2] < mode);
  return 3 + mode - below;
}

template <class Sink>
void code_intra_luma_mode(CabacWriter* w, const int cand[3], int mode) {
  const int code = intra_luma_mode_code(cand, mode);
  Sink::bin(w, kCtxPrevIntraLumaPredFlag, code < 3);
  code_intra_luma_mode_value<Sink>(w, code);
}

// All the prev_intra_luma_pred_flag bins of the CU precede all the mode values, hence the two
// loops and the stored codes. With NxN, later partitions take candidates from earlier ones, so the
// record must already hold all four modes.
template <class Sink>
void code_intra_luma_modes(CabacWriter* w, int part_mode, int unit, int log2_cb_size) {
  const CtuSyntaxRecord* ctu = w->ctu;
  const int n = units_per_row(w);
  const int count = part_mode == PART_NxN ? 4 : 1;
  const int half = part_mode == PART_NxN ? 1 << (log2_cb_size - 3) : 0;
  int code[4];  // mpm_idx, or 3 + rem_intra_luma_pred_mode
  for (int i = 0; i < count; ++i) {
    const int u = unit + (i & 1) * half + (i >> 1) * half * n;
    int cand[3];
    intra_luma_mpm_candidates(ctu, u, cand);
    code[i] = intra_luma_mode_code(cand, ctu->intra_mode[pad(w, u)]);
    Sink::bin(w, kCtxPrevIntraLumaPredFlag, code[i] < 3);
  }
  for (int i = 0; i < count; ++i) code_intra_luma_mode_value<Sink>(w, code[i]);
}

// Value 4, the mode that follows luma, costs a single 0 bin; values 0 to 3 cost a 1 and two bypass
// bits.
template <class Sink>
void code_intra_chroma_pred_mode(CabacWriter* w, int value) {
  Sink::bin(w, kCtxIntraChromaPredMode, value != 4);
  if (value != 4) Sink::bypass_bits(w, uint32_t(value), 2);
}

// Codes the QP as a difference from qp_y_prev, then makes this QP the new predictor. That update
// happens with either sink, so pricing a delta moves the predictor as well.
template <class Sink>
void code_cu_qp_delta(CabacWriter* w, int unit) {
  const int qp = w->ctu->qp[pad(w, unit)];
  int delta = qp - int(w->qp_y_prev);
  // The decoder adds modulo 52; keep the coded value in the legal range.
  if (delta > 25) delta -= 52;
  if (delta < -26) delta += 52;
  const int a = std::abs(delta);
  const int prefix = a < 5 ? a : 5;
  for (int i = 0; i < prefix; ++i) Sink::bin(w, i == 0 ? kCtxCuQpDeltaAbs : kCtxCuQpDeltaAbs + 1, 1);
  if (prefix < 5)
    Sink::bin(w, prefix == 0 ? kCtxCuQpDeltaAbs : kCtxCuQpDeltaAbs + 1, 0);
  else
    code_exp_golomb_bypass<Sink>(w, uint32_t(a - 5), 0);
  if (delta != 0) Sink::bypass(w, delta < 0);
  w->qp_y_prev = uint8_t(qp);
}

// A skipped CU ends after its merge index. Fields are read at the CU's first unit, so that unit
// must carry the values for the whole CU. The partition of an intra CU is sent only at the minimum
// size, as larger ones can only be 2Nx2N.
template <class Sink>
void code_coding_unit(CabacWriter* w, int unit, int log2_cb_size) {
  const CtuSyntaxRecord* ctu = w->ctu;
  const CtuWriteParams* params = w->params;
  const int p = pad(w, unit);
  if (params->transquant_bypass_enabled_flag) Sink::bin(w, kCtxCuTransquantBypass, 0);
  if (params->slice_type != SliceType::kI) {
    const int skip = ctu->skip[p];
    code_cu_skip_flag<Sink>(w, unit, skip);
    if (skip) {
      code_merge_idx<Sink>(w, unit);
      return;
    }
  }
  const bool intra = ctu->pred_mode[p] == MODE_INTRA;
  const int part_mode = ctu->part_mode[unit];
  if (params->slice_type != SliceType::kI) Sink::bin(w, kCtxPredModeFlag, intra);
  if (intra) {
    if (log2_cb_size == params->log2_min_cb_size) code_part_mode<Sink>(w, part_mode, log2_cb_size, true);
    code_intra_luma_modes<Sink>(w, part_mode, unit, log2_cb_size);
    code_intra_chroma_pred_mode<Sink>(w, ctu->chroma_mode[chroma_index(ctu->log2_ctu_size, unit)]);
    code_transform_tree<Sink>(w, unit, log2_cb_size);
    return;
  }
  code_part_mode<Sink>(w, part_mode, log2_cb_size, false);
  const int n = units_per_row(w);
  const int s = 1 << log2_cb_size;
  // For a 32x32 CU, q is 2 units (8 samples) and h is 4 units (16 samples). 2NxnD then places its
  // second PU 6 unit rows down, 24 samples, with height 8. Asymmetric splits need a CU of at least
  // 16, since q is 0 at size 8.
  const int q = s / 16;  // quarter of the CU in units
  const int h = s / 8;   // half of the CU in units
  switch (part_mode) {
    case PART_2Nx2N:
      code_prediction_unit<Sink>(w, unit, s, s);
      break;
    case PART_2NxN:
      code_prediction_unit<Sink>(w, unit, s, s / 2);
      code_prediction_unit<Sink>(w, unit + h * n, s, s / 2);
      break;
    case PART_Nx2N:
      code_prediction_unit<Sink>(w, unit, s / 2, s);
      code_prediction_unit<Sink>(w, unit + h, s / 2, s);
      break;
    case PART_NxN:
      code_prediction_unit<Sink>(w, unit, s / 2, s / 2);
      code_prediction_unit<Sink>(w, unit + h, s / 2, s / 2);
      code_prediction_unit<Sink>(w, unit + h * n, s / 2, s / 2);
      code_prediction_unit<Sink>(w, unit + h * n + h, s / 2, s / 2);
      break;
    case PART_2NxnU:
      code_prediction_unit<Sink>(w, unit, s, s / 4);
      code_prediction_unit<Sink>(w, unit + q * n, s, 3 * s / 4);
      break;
    case PART_2NxnD:
      code_prediction_unit<Sink>(w, unit, s, 3 * s / 4);
      code_prediction_unit<Sink>(w, unit + 3 * q * n, s, s / 4);
      break;
    case PART_nLx2N:
      code_prediction_unit<Sink>(w, unit, s / 4, s);
      code_prediction_unit<Sink>(w, unit + q, 3 * s / 4, s);
      break;
    default:  // PART_nRx2N
      code_prediction_unit<Sink>(w, unit, 3 * s / 4, s);
      code_prediction_unit<Sink>(w, unit + 3 * q, s / 4, s);
      break;
  }
  int root_cbf = 1;
  // A merged 2Nx2N CU sends no flag and the decoder infers 1, because the same CU without residual
  // would be coded as skip. The record must therefore mark that case as skip.
  if (!(part_mode == PART_2Nx2N && ctu->merge_flag[unit])) {
    root_cbf = ctu->rqt_root_cbf[unit];
    Sink::bin(w, kCtxRqtRootCbf, root_cbf);
  }
  if (root_cbf) code_transform_tree<Sink>(w, unit, log2_cb_size);
}

namespace {

void write_quadtree_node(CabacWriter* w, int ctu_x, int ctu_y, int x0, int y0, int log2_size, int depth) {
  const CtuWriteParams* params = w->params;
  const int log2_ctu = w->ctu->log2_ctu_size;
  const int n = ctu_units_per_row(log2_ctu);
  const int size = 1 << log2_size;
  const int unit = ((y0 - ctu_y) >> 2) * n + ((x0 - ctu_x) >> 2);
  // Opens a new quantisation group. With a 64x64 CTU and depth 1, nodes of 64 and 32 set the flag;
  // smaller nodes leave it alone, so the CUs inside one 32x32 area share a group.
  if (params->cu_qp_delta_enabled_flag && log2_size >= log2_ctu - params->diff_cu_qp_delta_depth)
    w->cu_qp_delta_pending = 1;
  // A node crossing the picture edge sends no flag and splits until it fits or reaches the minimum
  // size. At height 1080, a 64x64 CTU starting at row 1024 ends at 1088, so it splits implicitly,
  // and children starting at row 1080 or beyond are dropped below.
  const bool inside = x0 + size <= params->pic_width && y0 + size <= params->pic_height;
  bool split;
  if (inside && log2_size > params->log2_min_cb_size) {
    split = w->ctu->depth[padded_index(log2_ctu, unit)] > depth;
    code_split_cu_flag<CabacWriteSink>(w, unit, depth, split);
  } else {
    split = log2_size > params->log2_min_cb_size;
  }
  if (!split) {
    code_coding_unit<CabacWriteSink>(w, unit, log2_size);
    return;
  }
  const int half = size >> 1;
  for (int i = 0; i < 4; ++i) {
    const int x1 = x0 + (i & 1) * half, y1 = y0 + (i >> 1) * half;
    if (x1 < params->pic_width && y1 < params->pic_height)
      write_quadtree_node(w, ctu_x, ctu_y, x1, y1, log2_size - 1, depth + 1);
  }
}

}  // namespace

void write_coding_quadtree(CabacWriter* w, int ctu_x, int ctu_y) {
  write_quadtree_node(w, ctu_x, ctu_y, ctu_x, ctu_y, w->ctu->log2_ctu_size, 0);
}

// The template bodies live in this source file, so other files can link only against the
// combinations instantiated here. A new element used elsewhere needs a line in the list, and a new
// sink needs its own expansion.
#define ZBHEVC_INSTANTIATE_CTU_SYNTAX(S)                                    \
  template void code_sao<S>(CabacWriter*, const SaoCtuParams*, bool, bool); \
  template void code_sao_luma<S>(CabacWriter*, const SaoCtuParams*);        \
  template void code_sao_chroma<S>(CabacWriter*, const SaoCtuParams*);      \
  template void code_sao_type_idx<S>(CabacWriter*, int);                    \
  template void code_split_cu_flag<S>(CabacWriter*, int, int, int);         \
  template void code_coding_unit<S>(CabacWriter*, int, int);                \
  template void code_cu_skip_flag<S>(CabacWriter*, int, int);               \
  template void code_part_mode<S>(CabacWriter*, int, int, bool);            \
  template void code_prediction_unit<S>(CabacWriter*, int, int, int);       \
  template void code_merge_idx<S>(CabacWriter*, int);                       \
  template void code_inter_pred_idc<S>(CabacWriter*, int, int, int);        \
  template void code_ref_idx<S>(CabacWriter*, int, int);                    \
  template void code_mvd<S>(CabacWriter*, int, int);                        \
  template void code_exp_golomb_bypass<S>(CabacWriter*, uint32_t, int);     \
  template void code_intra_luma_modes<S>(CabacWriter*, int, int, int);      \
  template void code_intra_luma_mode<S>(CabacWriter*, const int*, int);     \
  template void code_intra_chroma_pred_mode<S>(CabacWriter*, int);          \
  template void code_cu_qp_delta<S>(CabacWriter*, int);

ZBHEVC_INSTANTIATE_CTU_SYNTAX(CabacWriteSink)
ZBHEVC_INSTANTIATE_CTU_SYNTAX(CabacEstimateSink)
#undef ZBHEVC_INSTANTIATE_CTU_SYNTAX

}  // namespace zbhevc
