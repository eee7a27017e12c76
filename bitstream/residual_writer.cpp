#include "bitstream/residual_writer.h"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <utility>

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
[[gnu::always_inline]] inline void code_last_sig_coeff_position(CabacWriter* w, int log2_size, int x, int y,
                                                                int scan_idx, bool chroma) {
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

// The part of sigCtx that the coded neighbours of a sub-block choose, for
// position (xp, yp) inside it: 0, 1 or 2.
constexpr int sig_pattern_ctx(int xp, int yp, int prev_csbf) {
  switch (prev_csbf) {
    case 0:
      return xp + yp == 0 ? 2 : (xp + yp < 3 ? 1 : 0);
    case 1:
      return yp == 0 ? 2 : (yp == 1 ? 1 : 0);
    case 2:
      return xp == 0 ? 2 : (xp == 1 ? 1 : 0);
    default:
      return 2;
  }
}

constexpr int sig_ctx(int log2_size, int xc, int yc, int prev_csbf, bool chroma, int scan_idx) {
  int sig;
  if (log2_size == 2) {
    sig = kCtxIdxMap[(yc << 2) + xc];
  } else if (xc + yc == 0) {
    sig = 0;
  } else {
    sig = sig_pattern_ctx(xc & 3, yc & 3, prev_csbf);
    if (!chroma) {
      if ((xc >> 2) + (yc >> 2) > 0) sig += 3;
      sig += log2_size == 3 ? (scan_idx == 0 ? 9 : 15) : 21;
    } else {
      sig += log2_size == 3 ? 9 : 12;
    }
  }
  return kCtxSigCoeffFlag + (chroma ? 27 + sig : sig);
}

// Estimator tables. The sig_coeff_flag bins of a sub-block are priced in
// chunks (cabac_estimate_chunk): its positions are grouped by context, each
// group cut into chunks of at most four positions in coding order, and each
// chunk given a 5-bit field of one word, the position coded last at the
// field's bit 0. A layout holds that mapping for one context pattern: a 4x4
// TB per scanIdx (nine contexts, ctxIdxMap), or a sub-block of a larger TB
// per scanIdx and prevCsbf (three contexts of the pattern, and position 0 in
// a field of its own, coded last, since its context differs in sub-block 0
// and its bin is the one inferred).
inline constexpr int kSigFields = 9;
inline constexpr int kSubBlockSigFields = 6;
inline constexpr int kDcField = kSubBlockSigFields - 1;
inline constexpr int kSigLayouts = 3 + 3 * 4;

struct SigLayout {
  uint64_t significant[4][16];  // [x][nonzero flags of column x, bit y]: their bits in the fields
  uint64_t coded[17];           // [n]: the bits of the scan positions below n
};

struct SigChunkTables {
  SigLayout layout[kSigLayouts];
  // Context of each field: [cIdx > 0][log2 size - 2][scanIdx][prevCsbf]
  // [sub-block 0]; unused fields price nothing and point at context 0.
  uint8_t ctx[2][4][3][4][2][kSigFields];
  bool consistent;
};

inline constexpr uint64_t kSigFieldOnes = 0x0000'2108'4210'8421ull;  // 1 in each of nine fields

constexpr int sig_layout_index(int lg, int scan_idx, int prev_csbf) {
  return lg == 0 ? scan_idx : 3 + 4 * scan_idx + prev_csbf;
}

// Field of each scan position of layout `index`, and its bit in the field.
constexpr void sig_layout_fields(int index, int* field, int* bit) {
  const int scan = index < 3 ? index : (index - 3) / 4;
  const int prev = index < 3 ? 0 : (index - 3) % 4;
  int group[16] = {};
  for (int k = 0; k < 16; ++k) {
    const int xp = kScan.pos4[scan][k] & 3, yp = kScan.pos4[scan][k] >> 2;
    if (index < 3) {
      group[k] = kCtxIdxMap[(yp << 2) + xp];
    } else if (k == 0) {
      group[k] = -1;
    } else {
      group[k] = sig_pattern_ctx(xp, yp, prev);
    }
  }
  if (index < 3) {
    for (int k = 0; k < 16; ++k) field[k] = group[k];
  } else {
    field[0] = kDcField;
    int next = 0;
    for (int g = 0; g < 3; ++g) {
      int count = 0;
      for (int k = 15; k > 0; --k)
        if (group[k] == g) field[k] = next + count++ / kCabacChunkMaxBins;
      next += (count + kCabacChunkMaxBins - 1) / kCabacChunkMaxBins;
    }
  }
  for (int k = 0; k < 16; ++k) {
    bit[k] = 0;
    for (int q = 0; q < k; ++q) bit[k] += field[q] == field[k];
  }
}

constexpr SigChunkTables make_sig_chunk_tables() {
  SigChunkTables t{};
  for (int index = 0; index < kSigLayouts; ++index) {
    int field[16] = {}, bit[16] = {};
    sig_layout_fields(index, field, bit);
    const int scan = index < 3 ? index : (index - 3) / 4;
    SigLayout& l = t.layout[index];
    for (int k = 0; k < 16; ++k) {
      const uint64_t b = uint64_t(1) << (5 * field[k] + bit[k]);
      const int x = kScan.pos4[scan][k] & 3, y = kScan.pos4[scan][k] >> 2;
      for (int v = 0; v < 16; ++v)
        if (v >> y & 1) l.significant[x][v] |= b;
      for (int n = k + 1; n <= 16; ++n) l.coded[n] |= b;
    }
  }
  // Every position of a field must share its context and fit its chunk.
  t.consistent = true;
  for (int c = 0; c < 2; ++c)
    for (int lg = 0; lg < 4; ++lg)
      for (int scan = 0; scan < 3; ++scan)
        for (int prev = 0; prev < 4; ++prev)
          for (int first = 0; first < 2; ++first) {
            int field[16] = {}, bit[16] = {};
            sig_layout_fields(sig_layout_index(lg, scan, prev), field, bit);
            uint8_t* ctx = t.ctx[c][lg][scan][prev][first];
            bool set[kSigFields] = {};
            // Any sub-block other than 0 stands for all others; a 4x4 TB has only sub-block 0.
            const int xs = first || lg == 0 ? 0 : 1;
            for (int k = 0; k < 16; ++k) {
              const int xc = (xs << 2) + (kScan.pos4[scan][k] & 3), yc = kScan.pos4[scan][k] >> 2;
              const auto sig = uint8_t(sig_ctx(lg + 2, xc, yc, prev, c != 0, scan));
              if ((set[field[k]] && ctx[field[k]] != sig) || bit[k] >= kCabacChunkMaxBins ||
                  field[k] >= (lg == 0 ? kSigFields : kSubBlockSigFields))
                t.consistent = false;
              ctx[field[k]] = sig;
              set[field[k]] = true;
            }
          }
  return t;
}

constexpr SigChunkTables kSigChunks = make_sig_chunk_tables();
static_assert(kSigChunks.consistent);

// Greater-1 flags of a sub-block as chunk codes, by 1 << n | flags for its
// first n <= 8 levels (flag j at bit n - 1 - j). Before the first flag of 1 the
// contexts run 1, 2, 3, 3, ...; after it every flag is coded on context 0.
// Fields of 5 bits: context 1, context 2, two chunks of context 3, two of
// context 0, each pair in coding order.
struct Greater1Codes {
  uint32_t codes[512];
};

constexpr Greater1Codes make_greater1_codes() {
  Greater1Codes t{};
  for (int n = 1; n <= 8; ++n)
    for (int flags = 0; flags < (1 << n); ++flags) {
      uint32_t chunk[6] = {1, 1, 1, 1, 1, 1};
      int ctx = 1;
      for (int j = 0; j < n; ++j) {
        if (j > 0 && ctx > 0) ctx = (flags >> (n - j) & 1) ? 0 : ctx + 1;
        const int c = ctx < 3 ? ctx : 3;
        int f = c == 1 ? 0 : c == 2 ? 1 : c == 3 ? 2 : 4;
        if ((c == 3 || c == 0) && std::bit_width(chunk[f]) - 1 == kCabacChunkMaxBins) ++f;
        chunk[f] = (chunk[f] << 1) | uint32_t(flags >> (n - 1 - j) & 1);
      }
      uint32_t packed = 0;
      for (int f = 0; f < 6; ++f) packed |= chunk[f] << (5 * f);
      t.codes[(1 << n) | flags] = packed;
    }
  return t;
}

constexpr Greater1Codes kGreater1Codes = make_greater1_codes();

// last_sig_coeff_x_prefix / _y_prefix as chunk codes per prefix value, one
// 5-bit field per context of the prefix, and the length of the bypass
// suffix above bit 25; [cIdx > 0 ? 4 + log2 size - 2 : log2 size - 2].
struct LastPrefixCodes {
  uint32_t codes[7][10];
};

constexpr int last_prefix_offset(int lg, bool chroma) { return chroma ? 15 : 3 * lg + ((lg + 1) >> 2); }
constexpr int last_prefix_shift(int lg, bool chroma) { return chroma ? lg : (lg + 3) >> 2; }
constexpr int last_prefix_contexts(int lg, bool chroma) { return ((2 * lg + 2) >> last_prefix_shift(lg, chroma)) + 1; }

constexpr LastPrefixCodes make_last_prefix_codes() {
  LastPrefixCodes t{};
  for (int cls = 0; cls < 7; ++cls) {
    const bool chroma = cls >= 4;
    const int lg = chroma ? cls - 4 : cls;
    const int cmax = 2 * lg + 3;
    const int shift = last_prefix_shift(lg, chroma);
    for (int p = 0; p <= cmax; ++p) {
      uint32_t chunk[5] = {1, 1, 1, 1, 1};
      for (int i = 0; i < cmax && i <= p; ++i) chunk[i >> shift] = (chunk[i >> shift] << 1) | uint32_t(i < p);
      uint32_t packed = uint32_t(p > 3 ? (p >> 1) - 1 : 0) << 25;
      for (int g = 0; g < 5; ++g) packed |= chunk[g] << (5 * g);
      t.codes[cls][p] = packed;
    }
  }
  return t;
}

constexpr LastPrefixCodes kLastPrefixCodes = make_last_prefix_codes();

static_assert(last_prefix_contexts(3, false) == 5 && last_prefix_contexts(2, true) == 2);

// Significance of a 4x4 in column order (bit 4 * x + y) to scan order (bit =
// scan position) in the low half and to reverse scan order (bit 15 - scan
// position) in the high half, one table per byte: [scanIdx][columns 2-3][byte].
struct ScanMaskTable {
  uint32_t bits[3][2][256];
};

constexpr ScanMaskTable make_scan_mask_table() {
  ScanMaskTable t{};
  for (int scan = 0; scan < 3; ++scan) {
    int scan_pos[16] = {};  // by column-order bit
    for (int k = 0; k < 16; ++k) scan_pos[4 * (kScan.pos4[scan][k] & 3) + (kScan.pos4[scan][k] >> 2)] = k;
    for (int half = 0; half < 2; ++half)
      for (int v = 0; v < 256; ++v) {
        uint32_t m = 0;
        for (int j = 0; j < 8; ++j)
          if (v >> j & 1) m |= (1u << scan_pos[8 * half + j]) | (1u << (31 - scan_pos[8 * half + j]));
        t.bits[scan][half][v] = m;
      }
  }
  return t;
}

constexpr ScanMaskTable kScanMask = make_scan_mask_table();

static_assert(std::endian::native == std::endian::little, "the 4x4 masks read rows as little-endian words");

// Bit 4 * x + y set for every nonzero level of the 4x4 at `b`; 0 at the cost
// of four loads for the all-zero sub-blocks that most TBs are made of.
inline uint32_t nonzero_column_mask(const int16_t* b, int stride) {
  uint64_t rows[4];
  for (int r = 0; r < 4; ++r) std::memcpy(&rows[r], b + r * stride, sizeof(uint64_t));
  if ((rows[0] | rows[1] | rows[2] | rows[3]) == 0) return 0;
  // Row r's flags at bit r of each 16-bit lane: the top bit of a lane is set
  // when the lane is nonzero (no sum carries out of its lane).
  uint64_t lanes = 0;
  for (int r = 0; r < 4; ++r) {
    const uint64_t v = rows[r];
    const uint64_t top = (((v & 0x7FFF7FFF7FFF7FFFull) + 0x7FFF7FFF7FFF7FFFull) | v) & 0x8000800080008000ull;
    lanes |= top >> (15 - r);
  }
  // Moves lane x's nibble to bits 36 + 4x; every other partial product lands
  // in its own nibble outside bits 36..51, so nothing carries into them.
  return uint32_t((lanes * 0x0000001001001001ull) >> 36) & 0xFFFF;
}

inline uint32_t scan_order_masks(uint32_t columns, int scan_idx) {
  return kScanMask.bits[scan_idx][0][columns & 0xFF] | kScanMask.bits[scan_idx][1][columns >> 8];
}

// Bins of coeff_abs_level_remaining(value = a - base) with Rice parameter k:
// the prefix code, or four ones and the Exp-Golomb code of order k + 1 of
// value - (4 << k), whose length is 2 * floor(log2(v + 2^(k+1))) - k.
// Branch-free, as its escapes come unpredictably: both lengths are formed
// and one is kept by mask; none for a magnitude a below its base.
constexpr uint32_t remaining_level_bins(uint32_t a, uint32_t base, uint32_t k) {
  const uint32_t value = a - base;  // wraps below the base, masked at the end
  const uint32_t prefix = value >> k;
  const uint32_t short_len = prefix + 1 + k;
  // (value - (4 << k)) + (2 << k); at least 2 << k where it is kept, and the
  // low bit set keeps its floor(log2) and __builtin_clz defined elsewhere.
  const uint32_t u = (value - (2u << k)) | 1;
  const uint32_t long_len = 4 + 2 * uint32_t(31 - __builtin_clz(u)) - k;
  const uint32_t escape = 0u - uint32_t(prefix > 3);
  return ((short_len & ~escape) | (long_len & escape)) & (0u - uint32_t(a >= base));
}

// coeff_abs_level_remaining of magnitudes below 64 with the Rice parameter
// that follows, flat by rice * kRiceRow + (base - 1) * kTabledLevels +
// magnitude: the cost of its bins (none below the base) from bit 15 up, the
// next rice's row below, so that the Rice parameter passes from level to
// level through one load and one mask.
inline constexpr uint32_t kTabledLevels = 64;
inline constexpr uint32_t kRiceRow = 3 * kTabledLevels;
inline constexpr uint32_t kRiceRowMask = kBypassBinCost - 1;
static_assert(4 * kRiceRow <= kRiceRowMask);
struct RemainingLevelTable {
  uint32_t entry[5 * kRiceRow];
};

constexpr RemainingLevelTable make_remaining_level_table() {
  RemainingLevelTable t{};
  for (uint32_t rice = 0; rice < 5; ++rice)
    for (uint32_t base = 1; base <= 3; ++base)
      for (uint32_t a = 0; a < kTabledLevels; ++a) {
        const uint32_t next = a > (3u << rice) && rice < 4 ? rice + 1 : rice;
        t.entry[rice * kRiceRow + (base - 1) * kTabledLevels + a] =
            remaining_level_bins(a, base, rice) * kBypassBinCost | next * kRiceRow;
      }
  return t;
}

constexpr RemainingLevelTable kRemainingLevels = make_remaining_level_table();

// Offsets of the levels of a sub-block from its first one, by reverse scan
// position, for the strides of the CTU coefficient planes (8 to 64):
// [log2 stride - 3][scanIdx][15 - scan position].
struct LevelOffsetTable {
  uint16_t offset[4][3][16];
};

constexpr LevelOffsetTable make_level_offset_table() {
  LevelOffsetTable t{};
  for (int lg = 0; lg < 4; ++lg)
    for (int scan = 0; scan < 3; ++scan)
      for (int k = 0; k < 16; ++k)
        t.offset[lg][scan][15 - k] = uint16_t((kScan.pos4[scan][k] >> 2) * (8 << lg) + (kScan.pos4[scan][k] & 3));
  return t;
}

constexpr LevelOffsetTable kLevelOffsets = make_level_offset_table();

// The offsets for `stride`: from the table, or built in `local` for a stride
// no plane has.
inline const uint16_t* level_offsets(int stride, int scan_idx, uint16_t* local) {
  if (stride >= 8 && stride <= 64 && (stride & (stride - 1)) == 0) [[likely]]
    return kLevelOffsets.offset[std::countr_zero(unsigned(stride)) - 3][scan_idx];
  for (int k = 0; k < 16; ++k)
    local[15 - k] = uint16_t((kScan.pos4[scan_idx][k] >> 2) * stride + (kScan.pos4[scan_idx][k] & 3));
  return local;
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

// The chunk steps of one TB price at most every significance flag, eight
// greater-1 and one greater-2 flag per sub-block and the last position
// prefixes: their cost stays within the high word of the sum.
static_assert(uint64_t(kCabacMaxBinCost) * (32 * 32 + 9 * 64 + 2 * 9) < (uint64_t(1) << 32));

// The estimating residual_coding() for TBs of 4 << kLg samples a side.
// Context-coded bins go by chunks of up to four bins per table load, the
// remaining magnitudes by one load per level; what branches are left go per
// sub-block, save the walk over its levels and the magnitudes past the table.
template <int kLg, bool kChroma>
void estimate_residual(CabacWriter* w, const int16_t* block, int stride, int scan_idx) {
  constexpr int grid = 1 << kLg;
  // Significance of every sub-block, by sub-block scan index, and the
  // coded-sub-block map as one bit row per grid row, with a zero guard row.
  const uint8_t* sub = kScan.sub[kLg][scan_idx];
  uint16_t columns[grid * grid];
  uint8_t coded_rows[grid + 1] = {};
  int last = -1;
  for (int i = 0; i < grid * grid; ++i) {
    const int xs = sub[i] & 15, ys = sub[i] >> 4;
    const uint32_t m = nonzero_column_mask(block + (ys << 2) * stride + (xs << 2), stride);
    columns[i] = uint16_t(m);
    coded_rows[ys] = uint8_t(coded_rows[ys] | (m != 0) << xs);
    last = m ? i : last;
  }
  assert(last >= 0 && "a coded block flag of 1 needs a nonzero level");
  const uint8_t* pos4 = kScan.pos4[scan_idx];
  uint16_t local_offsets[16];
  const uint16_t* offsets = level_offsets(stride, scan_idx, local_offsets);
  uint16_t* state = w->contexts.state;
  uint64_t cost = 0;   // bins priced one by one and bypass bins
  uint64_t steps = 0;  // chunk steps, their cost in the high word
  const int last_pos = std::bit_width(scan_order_masks(columns[last], scan_idx) & 0xFFFF) - 1;
  {
    const int p = pos4[last_pos];
    int x = ((sub[last] & 15) << 2) + (p & 3), y = ((sub[last] >> 4) << 2) + (p >> 2);
    if (scan_idx == 2) std::swap(x, y);
    constexpr int kOffset = last_prefix_offset(kLg, kChroma);
    const uint32_t* codes = kLastPrefixCodes.codes[kChroma ? 4 + kLg : kLg];
    const uint32_t cx = codes[kGroupIdx[x]], cy = codes[kGroupIdx[y]];
    for (int g = 0; g < last_prefix_contexts(kLg, kChroma); ++g) {
      steps += cabac_estimate_chunk(&state[kCtxLastXPrefix + kOffset + g], (cx >> (5 * g)) & 31);
      steps += cabac_estimate_chunk(&state[kCtxLastYPrefix + kOffset + g], (cy >> (5 * g)) & 31);
    }
    cost += ((cx >> 25) + (cy >> 25)) * kBypassBinCost;
  }
  const bool sign_hiding = w->params->sign_data_hiding_enabled_flag != 0;
  // The two coded_sub_block_flag contexts are priced once per sub-block and
  // touched by nothing else here: they stay in registers through the loop.
  constexpr int csbf_base = kCtxCodedSubBlockFlag + (kChroma ? 2 : 0);
  uint16_t csbf_far = state[csbf_base], csbf_near = state[csbf_base + 1];
  constexpr int g1_chroma = kCtxGreater1Flag + (kChroma ? 16 : 0);
  constexpr int g2_chroma = kCtxGreater2Flag + (kChroma ? 4 : 0);
  uint32_t g1_raise = 0;     // 1: a sub-block with levels came before and coded a greater-1 flag of 1
  uint32_t last_g1_key = 1;  // greater-1 flags of the last sub-block with levels
  for (int i = last; i >= 0; --i) {
    const int xs = sub[i] & 15, ys = sub[i] >> 4;
    const uint32_t cm = columns[i];
    const int right = coded_rows[ys] >> (xs + 1) & 1, below = coded_rows[ys + 1] >> xs & 1;
    const bool flag_coded = i < last && i > 0;
    if (flag_coded) cost += cabac_estimate_bin(right | below ? &csbf_near : &csbf_far, cm != 0);
    if (cm == 0 && i != 0) continue;
    // Significance. In the last sub-block the last position is implied; in a
    // sub-block whose flag was coded, position 0 is inferred when nothing
    // above it was significant.
    const uint32_t masks = scan_order_masks(cm, scan_idx);
    const uint32_t m = masks & 0xFFFF;
    const int prev_csbf = right | below << 1;
    const SigLayout& layout = kSigChunks.layout[sig_layout_index(kLg, scan_idx, prev_csbf)];
    const uint64_t significant = layout.significant[0][cm & 15] | layout.significant[1][(cm >> 4) & 15] |
                                 layout.significant[2][(cm >> 8) & 15] | layout.significant[3][cm >> 12];
    uint64_t coded = layout.coded[i == last ? last_pos : 16];
    if constexpr (kLg > 0) coded &= ~(uint64_t(flag_coded && (m & 0xFFFE) == 0) << (5 * kDcField));
    // Per field: its bins below the sentinel 1 << (number of coded positions).
    const uint64_t codes = (significant & coded) + coded + kSigFieldOnes;
    const uint8_t* ctx = kSigChunks.ctx[kChroma][kLg][scan_idx][prev_csbf][i == 0];
    for (int f = 0; f < (kLg == 0 ? kSigFields : kSubBlockSigFields); ++f)
      steps += cabac_estimate_chunk(&state[ctx[f]], uint32_t(codes >> (5 * f)) & 31);
    if (m == 0) continue;
    // One pass over the nonzero levels in reverse scan order: greater-1
    // flags of the first eight, the greater-2 flag of the first of them
    // above 1, remaining magnitudes above the base each level reached with
    // its flags (each Rice parameter from the levels before).
    const int16_t* sb = block + (ys << 2) * stride + (xs << 2);
    uint32_t g1_key = 1;  // 1 << n | flags, the first flag highest
    uint32_t above1_seen = 0;
    uint32_t g2_flag = 0;
    uint32_t rice_row = 0;
    uint32_t n = 0;
    uint32_t rest = masks >> 16;
    // `bits` is never 0 here, as __builtin_ctz needs.
    auto level_at = [&](uint32_t bits) {
      const int v = sb[offsets[__builtin_ctz(bits)]];
      return uint32_t(v < 0 ? -v : v);
    };
    auto remaining = [&](uint32_t a, uint32_t base) {
      if (a < kTabledLevels) [[likely]] {
        const uint32_t e = kRemainingLevels.entry[rice_row + (base - 1) * kTabledLevels + a];
        cost += e & ~kRiceRowMask;
        rice_row = e & kRiceRowMask;
      } else {
        const uint32_t rice = rice_row / kRiceRow;
        cost += remaining_level_bins(a, base, rice) * kBypassBinCost;
        rice_row = rice < 4 ? rice_row + kRiceRow : rice_row;
      }
    };
    // The first eight carry greater-1 flags.
    do {
      const uint32_t a = level_at(rest);
      const uint32_t above1 = a > 1;
      const uint32_t first_above1 = above1 & ~above1_seen;
      above1_seen |= above1;
      g1_key = (g1_key << 1) | above1;
      g2_flag |= first_above1 & (a > 2);
      remaining(a, 2 + first_above1);
      rest &= rest - 1;
      ++n;
    } while (rest && n < 8);
    for (; rest; rest &= rest - 1, ++n) remaining(level_at(rest), 1);
    const int ctx_set = int((i == 0 || kChroma ? 0 : 2) + g1_raise);
    last_g1_key = g1_key;
    const uint32_t g1_codes = kGreater1Codes.codes[g1_key];
    uint16_t* g1 = &state[g1_chroma + 4 * ctx_set];
    steps += cabac_estimate_chunk(&g1[1], g1_codes & 31);
    steps += cabac_estimate_chunk(&g1[2], (g1_codes >> 5) & 31);
    steps += cabac_estimate_chunk(&g1[3], (g1_codes >> 10) & 31);
    steps += cabac_estimate_chunk(&g1[0], (g1_codes >> 20) & 31);
    // Second chunks exist from six flags on; most sub-blocks have fewer.
    if (n > 5) {
      steps += cabac_estimate_chunk(&g1[3], (g1_codes >> 15) & 31);
      steps += cabac_estimate_chunk(&g1[0], (g1_codes >> 25) & 31);
    }
    steps += cabac_estimate_chunk(&state[g2_chroma + ctx_set], above1_seen ? 2 + g2_flag : 1);
    g1_raise = above1_seen;
    // Signs; with sign hiding the sign of the first level in scan order is
    // implied when the first and last significant positions lie apart.
    const bool hidden = sign_hiding && std::bit_width(m) - std::countr_zero(m) > 4;
    cost += (n - (hidden ? 1 : 0)) * kBypassBinCost;
  }
  state[csbf_base] = csbf_far;
  state[csbf_base + 1] = csbf_near;
  // greater1Ctx of the last greater-1 flag coded, and that flag.
  const int flagged = std::bit_width(last_g1_key) - 1;
  w->greater1_ctx = (last_g1_key >> 1) & ((1u << (flagged - 1)) - 1) ? 0 : flagged;
  w->last_greater1_flag = int32_t(last_g1_key & 1);
  w->estimated_bits += cost + cabac_chunk_steps_cost(steps);
}

}  // namespace

void estimate_residual_coding(CabacWriter* w, const int16_t* block, int stride, int log2_size, int c_idx,
                              int scan_idx) {
  if (c_idx == 0) {
    switch (log2_size) {
      case 2:
        return estimate_residual<0, false>(w, block, stride, scan_idx);
      case 3:
        return estimate_residual<1, false>(w, block, stride, scan_idx);
      case 4:
        return estimate_residual<2, false>(w, block, stride, scan_idx);
      default:
        return estimate_residual<3, false>(w, block, stride, scan_idx);
    }
  }
  switch (log2_size) {
    case 2:
      return estimate_residual<0, true>(w, block, stride, scan_idx);
    case 3:
      return estimate_residual<1, true>(w, block, stride, scan_idx);
    default:
      return estimate_residual<2, true>(w, block, stride, scan_idx);
  }
}

namespace {

// residual_coding() of one TB: the estimating twin when pricing.
template <class Sink>
inline void code_tb(CabacWriter* w, const int16_t* block, int stride, int log2_size, int c_idx, int scan_idx) {
  if constexpr (Sink::kEstimates)
    estimate_residual_coding(w, block, stride, log2_size, c_idx, scan_idx);
  else
    code_residual_coding<Sink>(w, block, stride, log2_size, c_idx, scan_idx);
}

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
    code_tb<Sink>(w, block, ctu_size, log2_size, 0, residual_scan_idx(w, cu_unit, unit, log2_size, 0));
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
    code_tb<Sink>(w, w->coeff_cb + offset, stride, log2_chroma, 1,
                  residual_scan_idx(w, cu_unit, chroma_unit, log2_chroma, 1));
  if (cbf_cr)
    code_tb<Sink>(w, w->coeff_cr + offset, stride, log2_chroma, 2,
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
