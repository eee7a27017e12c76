// CTU syntax over a bin sink: sao(), the coding quadtree, coding_unit() with
// its prediction units, intra luma and chroma modes and cu_qp_delta.
//
// Each element is one template over the sink (CabacWriteSink writes,
// CabacEstimateSink prices); both are instantiated in ctu_syntax_writer.cpp.
// Units are raster 4x4 indices inside the CTU of the writer's current record.
#pragma once

#include <cstdint>

#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"

namespace zbhevc {

template <class Sink>
void code_sao(CabacWriter* w, const SaoCtuParams* sao, bool left_usable, bool above_usable);
template <class Sink>
void code_sao_luma(CabacWriter* w, const SaoCtuParams* sao);
template <class Sink>
void code_sao_chroma(CabacWriter* w, const SaoCtuParams* sao);
template <class Sink>
void code_sao_type_idx(CabacWriter* w, int type);
template <class Sink>
void code_split_cu_flag(CabacWriter* w, int unit, int cqt_depth, int flag);
template <class Sink>
void code_coding_unit(CabacWriter* w, int unit, int log2_cb_size);
template <class Sink>
void code_cu_skip_flag(CabacWriter* w, int unit, int flag);
template <class Sink>
void code_part_mode(CabacWriter* w, int part_mode, int log2_cb_size, bool intra);
template <class Sink>
void code_prediction_unit(CabacWriter* w, int unit, int width, int height);
template <class Sink>
void code_merge_idx(CabacWriter* w, int unit);
template <class Sink>
void code_inter_pred_idc(CabacWriter* w, int unit, int width, int height);
template <class Sink>
void code_ref_idx(CabacWriter* w, int value, int num_ref_idx_active_minus1);
template <class Sink>
void code_mvd(CabacWriter* w, int mvd_x, int mvd_y);
template <class Sink>
void code_exp_golomb_bypass(CabacWriter* w, uint32_t value, int k);
template <class Sink>
void code_intra_luma_modes(CabacWriter* w, int part_mode, int unit, int log2_cb_size);
// The bins code_intra_luma_modes codes for a 2Nx2N PU, from a candidate list
// the caller derived once for all the modes it tries on that PU.
template <class Sink>
void code_intra_luma_mode(CabacWriter* w, const int candidates[3], int mode);
template <class Sink>
void code_intra_chroma_pred_mode(CabacWriter* w, int value);
template <class Sink>
void code_cu_qp_delta(CabacWriter* w, int unit);

// The three most probable luma modes of a PU (H.265 8.4.2) from the record's
// left and above units.
void intra_luma_mpm_candidates(const CtuSyntaxRecord* ctu, int unit, int candidates[3]);

// mpm_idx when `mode` is in the list, else 3 + rem_intra_luma_pred_mode.
int intra_luma_mode_code(const int candidates[3], int mode);

// Writes the coding quadtree of the writer's CTU, whose top-left luma sample
// is (ctu_x, ctu_y): split_cu_flag where the node lies inside the picture and
// is larger than the minimum CU, implicit splits at the picture edges, the
// quantisation-group starts and every coding_unit().
void write_coding_quadtree(CabacWriter* w, int ctu_x, int ctu_y);

inline void write_sao(CabacWriter* w, bool left_usable, bool above_usable) {
  code_sao<CabacWriteSink>(w, &w->ctu->sao, left_usable, above_usable);
}
inline void write_split_cu_flag(CabacWriter* w, int unit, int cqt_depth, int flag) {
  code_split_cu_flag<CabacWriteSink>(w, unit, cqt_depth, flag);
}
inline void write_coding_unit(CabacWriter* w, int unit, int log2_cb_size) {
  code_coding_unit<CabacWriteSink>(w, unit, log2_cb_size);
}
inline void write_cu_qp_delta(CabacWriter* w, int unit) { code_cu_qp_delta<CabacWriteSink>(w, unit); }

}  // namespace zbhevc
