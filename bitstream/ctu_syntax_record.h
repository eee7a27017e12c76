// The decided syntax of one CTU: CU depths, skip flags, prediction and
// partition modes, intra modes, coded-block flags, QPs, merge and motion data
// and the SAO parameters. Mode decision and the SAO decision fill it; the
// syntax writer, the rate estimator and the in-loop filters read it.
//
// Positions are 4x4 luma units, n = CTU size / 4 per row, raster index
// u = y * n + x. Three layouts:
//  - padded: index 48 + 32 * y + x, rows -1..n-1, 32 entries a row; the left
//    neighbour column is x = -1, the row above y = -1, the above-right unit
//    (row -1, column n) is 16 + n, above-left 15.
//  - raster: index u.
//  - chroma: one entry per 4x4 chroma unit, index (y / 2) * (n / 2) + x / 2
//    for the luma unit (x, y): a row stride of CTU size / 8.
#pragma once

#include <cstdint>

#include "bitstream/slice_type.h"

namespace zbhevc {

struct CabacWriter;

// Values of the byte maps below; plain enums so that the maps keep one byte
// per unit.
enum PredMode : uint8_t {
  MODE_INTER = 0,
  MODE_INTRA = 1,
};

enum PartMode : uint8_t {
  PART_2Nx2N = 0,
  PART_2NxN = 1,
  PART_Nx2N = 2,
  PART_NxN = 3,
  PART_2NxnU = 4,
  PART_2NxnD = 5,
  PART_nLx2N = 6,
  PART_nRx2N = 7,
};

// 35 bytes; component c: 0 Y, 1 Cb, 2 Cr. Cb and Cr share type and edge
// class (only Cb's are written). For an edge offset the four magnitudes are
// those of categories 1..4 (1, 2 added, 3, 4 subtracted); signs unused.
struct SaoCtuParams {
  uint8_t merge_left;
  uint8_t merge_up;
  uint8_t type_idx[3];       // 0 off, 1 band, 2 edge
  uint8_t offset_abs[3][4];  // 0..7
  uint8_t band_sign[3][4];   // 1 = negative
  uint8_t band_position[3];  // 0..31
  uint8_t eo_class[3];       // 0..3
};
static_assert(sizeof(SaoCtuParams) == 35, "SaoCtuParams is 35 bytes");

struct CtuSyntaxRecord {
  uint8_t* depth;        // padded: CtDepth (units outside the picture are never read)
  uint8_t* skip;         // padded: cu_skip_flag
  uint8_t* pred_mode;    // padded plus one row below: PredMode
  uint8_t* part_mode;    // raster: PartMode of the covering CU
  uint8_t* intra_mode;   // padded: IntraPredModeY
  uint8_t* chroma_mode;  // chroma: intra_chroma_pred_mode 0..4 (4 = derived)
  uint8_t* cbf_luma;     // padded
  uint8_t* cbf_cb;       // chroma
  uint8_t* cbf_cr;       // chroma
  uint8_t* qp;           // padded: QpY
  SaoCtuParams sao;
  uint8_t* rqt_root_cbf;  // raster
  uint8_t* merge_flag;    // raster
  uint8_t* merge_idx;     // raster
  uint8_t* inter_dir;     // raster: 0 L0, 1 L1, 2 bi
  uint8_t* mvp_l0_flag;   // raster
  uint8_t* mvp_l1_flag;   // raster
  int16_t* mvp_l0;        // raster pairs (x, y), quarter samples
  int16_t* mvp_l1;
  uint8_t* ref_idx_l0;  // into the picture's 4x4 map, not owned; 255 = unused
  uint8_t* ref_idx_l1;
  int16_t* mv_l0;  // into the picture's motion-vector map, pairs
  int16_t* mv_l1;
  int32_t log2_ctu_size;  // the layout of the arrays above
};

// Units per CTU row for a CTU size (16 for 64x64).
inline int ctu_units_per_row(int log2_ctu_size) { return 1 << (log2_ctu_size - 2); }

// Raster unit -> padded / chroma index, rows for CTU sizes 64, 32, 16, 8
// (row = 6 - log2 CTU size).
struct CtuIndexTables {
  uint16_t padded[4][256];
  uint8_t chroma[4][256];
};
extern const CtuIndexTables kCtuIndexTables;

inline int padded_index(int log2_ctu_size, int unit) { return kCtuIndexTables.padded[6 - log2_ctu_size][unit]; }
// The one index of the chroma-mode and chroma-cbf maps (stride CTU size / 8).
inline int chroma_index(int log2_ctu_size, int unit) { return kCtuIndexTables.chroma[6 - log2_ctu_size][unit]; }
inline int padded_index_xy(int x, int y) { return 48 + 32 * y + x; }

// Allocates the owned arrays (zero-filled) for a CTU size; the picture-map
// pointers stay null.
void alloc_ctu_syntax_record(CtuSyntaxRecord* record, int log2_ctu_size);
void free_ctu_syntax_record(CtuSyntaxRecord* record);
// The same for `count` records at once, their arrays in one zero-filled
// block taken from the system (a frame context's records: one allocation,
// and no clearing pass over memory the coding may never touch). Released
// only as a whole with free_ctu_syntax_records.
void alloc_ctu_syntax_records(CtuSyntaxRecord* records, int count, int log2_ctu_size);
void free_ctu_syntax_records(CtuSyntaxRecord* records, int count);
// Zeroes the arrays of `count` consecutive records of such a block, giving
// their pages back to the system until they are written again (the state
// the block starts with); the records keep their pointers and SAO
// parameters.
void release_ctu_syntax_arrays(CtuSyntaxRecord* records, int count);
// Bytes alloc_ctu_syntax_records takes for their arrays.
int64_t ctu_syntax_records_bytes(int count, int log2_ctu_size);

// Neighbours of a CTU inside the picture and the slice; null = unavailable.
struct CtuNeighbours {
  const CtuSyntaxRecord* left;
  const CtuSyntaxRecord* above;
  const CtuSyntaxRecord* above_right;
  const CtuSyntaxRecord* above_left;
};

// Prepares a record before its CTU is decided: clears what the decision
// rewrites, copies the neighbours' edge units and binds the row's estimator
// state (may be null) to the record and the CTU's coefficient planes.
void init_ctu_syntax_record(CtuSyntaxRecord* record, const CtuNeighbours* neighbours, SliceType slice_type, int ctu_qp,
                            CabacWriter* estimator, const int16_t* coeff_y, const int16_t* coeff_cb,
                            const int16_t* coeff_cr);

// Points a row's writer at the CTU's record and coefficient planes.
void cabac_writer_bind_ctu(CabacWriter* writer, CtuSyntaxRecord* record, const int16_t* coeff_y,
                           const int16_t* coeff_cb, const int16_t* coeff_cr);

}  // namespace zbhevc
