#include "bitstream/residual_writer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "bitstream/cabac_estimator.h"
#include "bitstream/ctu_syntax_record.h"
#include "bitstream/ctu_syntax_writer.h"

namespace zbhevc {

namespace {

struct ScanTables {
  // 4x4 scans as (x, y) packed x | y << 2; [scanIdx][pos].
  uint8_t pos4[3][16];
  // Sub-block scans of 2x2, 4x4 and 8x8 sub-block grids, packed x | y << 4;
  // [log2 grid size][scanIdx][index] (only diagonal for grids above 2x2).
  uint8_t sub[4][3][64];
};

constexpr void diagonal_scan(int size, uint8_t* out, int shift) {
  int i = 0, x = 0, y = 0;
  while (i < size * size) {
    while (y >= 0) {
      if (x < size && y < size) out[i++] = uint8_t(x | (y << shift));
      --y;
      ++x;
    }
    y = x;
    x = 0;
  }
}

constexpr ScanTables make_scan_tables() {
  ScanTables t{};
  diagonal_scan(4, t.pos4[0], 2);
  for (int i = 0; i < 16; ++i) {
    t.pos4[1][i] = uint8_t((i & 3) | ((i >> 2) << 2));  // horizontal: row by row
    t.pos4[2][i] = uint8_t((i >> 2) | ((i & 3) << 2));  // vertical: column by column
  }
  for (int lg = 0; lg < 4; ++lg) {
    const int size = 1 << lg;
    diagonal_scan(size, t.sub[lg][0], 4);
    for (int i = 0; i < size * size; ++i) {
      t.sub[lg][1][i] = uint8_t((i % size) | ((i / size) << 4));
      t.sub[lg][2][i] = uint8_t((i / size) | ((i % size) << 4));
    }
  }
  return t;
}

constexpr ScanTables kScan = make_scan_tables();

// ctxIdxMap of 4x4 significance (16th entry never reached).
constexpr uint8_t kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
constexpr uint8_t kGroupIdx[32] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
                                   8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};
constexpr uint8_t kMinInGroup[10] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24};
constexpr uint8_t kChromaModeList[4] = {0, 26, 10, 1};

inline int pad(const CabacWriter* w, int unit) { return padded_index(w->ctu->log2_ctu_size, unit); }

// OR of a chroma flag map over the chroma units a luma node covers.
int chroma_flag_or(const CabacWriter* w, const uint8_t* map, int unit, int log2_size) {
  const int log2_ctu = w->ctu->log2_ctu_size;
  if (log2_size <= 3) return map[chroma_index(log2_ctu, unit)];
  const int n = ctu_units_per_row(log2_ctu);
  const int units = 1 << (log2_size - 2);
  int v = 0;
  for (int y = 0; y < units; y += 2)
    for (int x = 0; x < units; x += 2) v |= map[chroma_index(log2_ctu, unit + y * n + x)];
  return v != 0;
}

struct TreeShape {
  int split_depth;      // depth of the TUs
  int max_trafo_depth;  // MaxTrafoDepth
  bool intra;
  bool intra_split;  // IntraSplitFlag
  bool inter_split;  // interSplitFlag
};

template <class Sink>
void code_last_sig_coeff_position(CabacWriter* w, int log2_size, int x, int y, int scan_idx, bool chroma) {
  if (scan_idx == 2) {
    const int t = x;
    x = y;
    y = t;
  }
  const int cmax = (log2_size << 1) - 1;
  const int offset = chroma ? 15 : 3 * (log2_size - 2) + ((log2_size - 1) >> 2);
  const int shift = chroma ? log2_size - 2 : (log2_size + 1) >> 2;
  const int px = kGroupIdx[x], py = kGroupIdx[y];
  for (int i = 0; i < px; ++i) Sink::bin(w, kCtxLastXPrefix + offset + (i >> shift), 1);
  if (px < cmax) Sink::bin(w, kCtxLastXPrefix + offset + (px >> shift), 0);
  for (int i = 0; i < py; ++i) Sink::bin(w, kCtxLastYPrefix + offset + (i >> shift), 1);
  if (py < cmax) Sink::bin(w, kCtxLastYPrefix + offset + (py >> shift), 0);
  if (px > 3) Sink::bypass_bits(w, uint32_t(x - kMinInGroup[px]), (px >> 1) - 1);
  if (py > 3) Sink::bypass_bits(w, uint32_t(y - kMinInGroup[py]), (py >> 1) - 1);
}

inline int sig_ctx(int log2_size, int xc, int yc, int prev_csbf, bool chroma, int scan_idx) {
  int sig;
  if (log2_size == 2) {
    sig = kCtxIdxMap[(yc << 2) + xc];
  } else if (xc + yc == 0) {
    sig = 0;
  } else {
    const int xp = xc & 3, yp = yc & 3;
    switch (prev_csbf) {
      case 0:
        sig = xp + yp == 0 ? 2 : (xp + yp < 3 ? 1 : 0);
        break;
      case 1:
        sig = yp == 0 ? 2 : (yp == 1 ? 1 : 0);
        break;
      case 2:
        sig = xp == 0 ? 2 : (xp == 1 ? 1 : 0);
        break;
      default:
        sig = 2;
        break;
    }
    if (!chroma) {
      if ((xc >> 2) + (yc >> 2) > 0) sig += 3;
      sig += log2_size == 3 ? (scan_idx == 0 ? 9 : 15) : 21;
    } else {
      sig += log2_size == 3 ? 9 : 12;
    }
  }
  return kCtxSigCoeffFlag + (chroma ? 27 + sig : sig);
}

}  // namespace

void scan_tu_coefficients(const int16_t* block, int stride, int log2_size, int scan_idx, ResidualScan* s) {
  const int lg = log2_size - 2;
  const int grid = 1 << lg;
  const int count = grid * grid;
  for (int i = 0; i <= grid; ++i)
    for (int j = 0; j <= grid; ++j) s->csbf[i][j] = 0;
  s->last_sub_block = -1;
  s->last_x = s->last_y = 0;
  const uint8_t* pos4 = kScan.pos4[scan_idx];
  const uint8_t* sub = kScan.sub[lg][scan_idx];
  for (int i = 0; i < count; ++i) {
    const int xs = sub[i] & 15, ys = sub[i] >> 4;
    s->sub_x[i] = uint8_t(xs);
    s->sub_y[i] = uint8_t(ys);
    const int16_t* b = block + (ys << 2) * stride + (xs << 2);
    // Most sub-blocks are empty: test the four rows at once before reordering.
    uint64_t rows[4];
    for (int r = 0; r < 4; ++r) std::memcpy(&rows[r], b + r * stride, sizeof(uint64_t));
    if ((rows[0] | rows[1] | rows[2] | rows[3]) == 0) {
      s->last_pos[i] = -1;
      if (i == 0) std::memset(s->levels[0], 0, sizeof(s->levels[0]));  // its flags are coded
      continue;
    }
    int last = -1;
    for (int k = 0; k < 16; ++k) {
      const int16_t v = b[(pos4[k] >> 2) * stride + (pos4[k] & 3)];
      s->levels[i][k] = v;
      if (v) last = k;
    }
    s->last_pos[i] = int8_t(last);
    if (last >= 0) {
      s->csbf[ys][xs] = 1;
      s->last_sub_block = i;
      s->last_x = (xs << 2) + (pos4[last] & 3);
      s->last_y = (ys << 2) + (pos4[last] >> 2);
    }
  }
}

int residual_scan_idx(const CabacWriter* w, int cu_unit, int tu_unit, int log2_size, int c_idx) {
  const CtuSyntaxRecord* ctu = w->ctu;
  if (ctu->pred_mode[pad(w, cu_unit)] != MODE_INTRA) return 0;
  if (!(log2_size == 2 || (log2_size == 3 && c_idx == 0))) return 0;
  int mode;
  if (c_idx == 0) {
    mode = ctu->intra_mode[pad(w, tu_unit)];
  } else {
    const int luma = ctu->intra_mode[pad(w, cu_unit)];
    const int chroma = ctu->chroma_mode[chroma_index(ctu->log2_ctu_size, tu_unit)];
    if (chroma == 4) {
      mode = luma;
    } else {
      mode = kChromaModeList[chroma];
      if (mode == luma) mode = 34;
    }
  }
  if (mode >= 6 && mode <= 14) return 2;
  if (mode >= 22 && mode <= 30) return 1;
  return 0;
}

template <class Sink>
void code_coeff_abs_level_remaining(CabacWriter* w, uint32_t value, int k) {
  const uint32_t prefix = value >> k;
  if (prefix <= 3) {
    // prefix ones, a zero, k low bits.
    const int n = int(prefix) + 1 + k;
    Sink::bypass_bits(w, (((1u << prefix) - 1) << (k + 1)) | (value & ((1u << k) - 1)), n);
    return;
  }
  Sink::bypass_bits(w, 0xF, 4);
  code_exp_golomb_bypass<Sink>(w, value - (4u << k), k + 1);
}

template <class Sink>
void code_residual_coding(CabacWriter* w, const int16_t* block, int stride, int log2_size, int c_idx, int scan_idx) {
  ResidualScan s;
  scan_tu_coefficients(block, stride, log2_size, scan_idx, &s);
  assert(s.last_sub_block >= 0 && "a coded block flag of 1 needs a nonzero level");
  const bool chroma = c_idx > 0;
  w->greater1_ctx = 0;
  w->last_greater1_flag = 0;
  code_last_sig_coeff_position<Sink>(w, log2_size, s.last_x, s.last_y, scan_idx, chroma);
  const uint8_t* pos4 = kScan.pos4[scan_idx];
  const bool sign_hiding = w->params->sign_data_hiding_enabled_flag != 0;
  bool first_g1_sub_block = true;
  for (int i = s.last_sub_block; i >= 0; --i) {
    const int xs = s.sub_x[i], ys = s.sub_y[i];
    const int16_t* lv = s.levels[i];
    bool infer_dc = false;
    if (i < s.last_sub_block && i > 0) {
      const int ctx = kCtxCodedSubBlockFlag + (chroma ? 2 : 0) + ((s.csbf[ys][xs + 1] + s.csbf[ys + 1][xs]) ? 1 : 0);
      Sink::bin(w, ctx, s.csbf[ys][xs]);
      infer_dc = true;
    }
    // Significance. In the last sub-block the last position is implied.
    int sig_pos[16];
    int num_sig = 0;
    if (s.csbf[ys][xs] || i == 0 || i == s.last_sub_block) {
      const int prev_csbf = s.csbf[ys][xs + 1] | (s.csbf[ys + 1][xs] << 1);
      int start = 15;
      if (i == s.last_sub_block) {
        start = s.last_pos[i] - 1;
        sig_pos[num_sig++] = s.last_pos[i];
      }
      for (int k = start; k >= 0; --k) {
        const int sig = lv[k] != 0;
        if (k > 0 || !infer_dc) {
          const int xc = (xs << 2) + (pos4[k] & 3), yc = (ys << 2) + (pos4[k] >> 2);
          Sink::bin(w, sig_ctx(log2_size, xc, yc, prev_csbf, chroma, scan_idx), sig);
          if (sig) infer_dc = false;
        }
        if (sig) sig_pos[num_sig++] = k;
      }
    }
    if (num_sig == 0) continue;
    // Greater-1 flags of the first eight levels, then one greater-2 flag.
    int ctx_set = (i == 0 || chroma) ? 0 : 2;
    if (!first_g1_sub_block && (w->greater1_ctx == 0 || w->last_greater1_flag)) ctx_set += 1;
    first_g1_sub_block = false;
    int greater1_ctx = 1;
    int first_g2 = -1;
    const int g1_count = num_sig < 8 ? num_sig : 8;
    const int g1_base = kCtxGreater1Flag + (chroma ? 16 : 0) + 4 * ctx_set;
    for (int j = 0; j < g1_count; ++j) {
      if (j > 0 && greater1_ctx > 0) greater1_ctx = w->last_greater1_flag ? 0 : greater1_ctx + 1;
      const int flag = std::abs(lv[sig_pos[j]]) > 1;
      Sink::bin(w, g1_base + (greater1_ctx < 3 ? greater1_ctx : 3), flag);
      w->greater1_ctx = greater1_ctx;
      w->last_greater1_flag = flag;
      if (flag && first_g2 < 0) first_g2 = j;
    }
    if (first_g2 >= 0) Sink::bin(w, kCtxGreater2Flag + (chroma ? 4 : 0) + ctx_set, std::abs(lv[sig_pos[first_g2]]) > 2);
    // Signs in reverse scan order; with sign hiding the first level's sign
    // in scan order is implied by the parity of the sum.
    const bool hidden = sign_hiding && sig_pos[0] - sig_pos[num_sig - 1] > 3;
    const int signs = hidden ? num_sig - 1 : num_sig;
    uint32_t sign_bits = 0;
    for (int j = 0; j < signs; ++j) sign_bits = (sign_bits << 1) | (lv[sig_pos[j]] < 0);
    Sink::bypass_bits(w, sign_bits, signs);
    // Remaining magnitudes above the base each level reached with its flags.
    int rice = 0;
    for (int j = 0; j < num_sig; ++j) {
      const int a = std::abs(lv[sig_pos[j]]);
      const int base = j >= 8 ? 1 : (j == first_g2 ? 3 : 2);
      if (a < base) continue;
      code_coeff_abs_level_remaining<Sink>(w, uint32_t(a - base), rice);
      if (a > 3 * (1 << rice)) rice = rice + 1 < 4 ? rice + 1 : 4;
    }
  }
}

namespace {

template <class Sink>
void code_transform_unit(CabacWriter* w, int unit, int base_unit, int cu_unit, int log2_size, int blk_idx, int cbf_luma,
                         int cbf_cb, int cbf_cr) {
  if (!(cbf_luma || cbf_cb || cbf_cr)) return;
  if (w->cu_qp_delta_enabled_flag && w->cu_qp_delta_pending) {
    code_cu_qp_delta<Sink>(w, unit);
    w->cu_qp_delta_pending = 0;
  }
  const int log2_ctu = w->ctu->log2_ctu_size;
  const int ctu_size = 1 << log2_ctu;
  const int n = ctu_units_per_row(log2_ctu);
  if (cbf_luma) {
    const int16_t* block = w->coeff_y + (unit / n) * 4 * ctu_size + (unit % n) * 4;
    code_residual_coding<Sink>(w, block, ctu_size, log2_size, 0, residual_scan_idx(w, cu_unit, unit, log2_size, 0));
  }
  int chroma_unit = unit;
  int log2_chroma = log2_size - 1;
  if (log2_size == 2) {
    if (blk_idx != 3) return;
    chroma_unit = base_unit;
    log2_chroma = 2;
  }
  const int stride = ctu_size >> 1;
  const int offset = (chroma_unit / n) * 2 * stride + (chroma_unit % n) * 2;
  if (cbf_cb)
    code_residual_coding<Sink>(w, w->coeff_cb + offset, stride, log2_chroma, 1,
                               residual_scan_idx(w, cu_unit, chroma_unit, log2_chroma, 1));
  if (cbf_cr)
    code_residual_coding<Sink>(w, w->coeff_cr + offset, stride, log2_chroma, 2,
                               residual_scan_idx(w, cu_unit, chroma_unit, log2_chroma, 2));
}

template <class Sink>
void code_transform_node(CabacWriter* w, const TreeShape& shape, int cu_unit, int unit, int base_unit, int log2_size,
                         int depth, int blk_idx, int parent_cb, int parent_cr) {
  const CtuWriteParams* params = w->params;
  const CtuSyntaxRecord* ctu = w->ctu;
  const bool split = depth < shape.split_depth;
  if (log2_size <= params->log2_max_tb_size && log2_size > params->log2_min_tb_size && depth < shape.max_trafo_depth &&
      !(shape.intra_split && depth == 0)) {
    if constexpr (!Sink::kEstimates) Sink::bin(w, kCtxSplitTransformFlag + 5 - log2_size, split);
  } else {
    assert(split == (log2_size > params->log2_max_tb_size || (shape.intra_split && depth == 0) ||
                     (shape.inter_split && depth == 0)));
  }
  int cb = parent_cb, cr = parent_cr;
  if (log2_size > 2) {
    cb = 0;
    cr = 0;
    if (depth == 0 || parent_cb) {
      cb = chroma_flag_or(w, ctu->cbf_cb, unit, log2_size);
      Sink::bin(w, kCtxCbfChroma + depth, cb);
    }
    if (depth == 0 || parent_cr) {
      cr = chroma_flag_or(w, ctu->cbf_cr, unit, log2_size);
      Sink::bin(w, kCtxCbfChroma + depth, cr);
    }
  }
  if (split) {
    const int n = ctu_units_per_row(ctu->log2_ctu_size);
    const int half = 1 << (log2_size - 3);
    for (int i = 0; i < 4; ++i)
      code_transform_node<Sink>(w, shape, cu_unit, unit + (i & 1) * half + (i >> 1) * half * n, unit, log2_size - 1,
                                depth + 1, i, cb, cr);
    return;
  }
  int cbf_luma = 1;
  if (shape.intra || depth != 0 || cb || cr) {
    cbf_luma = ctu->cbf_luma[pad(w, unit)];
    Sink::bin(w, depth == 0 ? kCtxCbfLuma + 1 : kCtxCbfLuma, cbf_luma);
  }
  code_transform_unit<Sink>(w, unit, base_unit, cu_unit, log2_size, blk_idx, cbf_luma, cb, cr);
}

}  // namespace

template <class Sink>
void code_transform_tree(CabacWriter* w, int cu_unit, int log2_cb_size) {
  const CtuSyntaxRecord* ctu = w->ctu;
  TreeShape shape;
  const int part_mode = ctu->part_mode[cu_unit];
  shape.intra = ctu->pred_mode[pad(w, cu_unit)] == MODE_INTRA;
  shape.intra_split = shape.intra && part_mode == PART_NxN;
  shape.max_trafo_depth = shape.intra ? w->max_transform_hierarchy_depth_intra + (shape.intra_split ? 1 : 0)
                                      : w->max_transform_hierarchy_depth_inter;
  shape.inter_split = !shape.intra && part_mode != PART_2Nx2N && w->max_transform_hierarchy_depth_inter == 0;
  int split_depth = log2_cb_size - w->params->log2_max_tb_size;
  if (split_depth < 0) split_depth = 0;
  if (part_mode != PART_2Nx2N && split_depth < 1) split_depth = 1;
  shape.split_depth = split_depth;
  code_transform_node<Sink>(w, shape, cu_unit, cu_unit, cu_unit, log2_cb_size, 0, 0, 0, 0);
}

#define ZBHEVC_INSTANTIATE_RESIDUAL(S)                                                     \
  template void code_transform_tree<S>(CabacWriter*, int, int);                            \
  template void code_residual_coding<S>(CabacWriter*, const int16_t*, int, int, int, int); \
  template void code_coeff_abs_level_remaining<S>(CabacWriter*, uint32_t, int);

ZBHEVC_INSTANTIATE_RESIDUAL(CabacWriteSink)
ZBHEVC_INSTANTIATE_RESIDUAL(CabacEstimateSink)
#undef ZBHEVC_INSTANTIATE_RESIDUAL

}  // namespace zbhevc
