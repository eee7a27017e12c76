/*
 * Lays out, prepares and releases the per-CTU arrays of decided syntax. One size list drives
 * everything: owned_array_sizes gives the sizes, carve_record hands out the pointers in the same
 * order, and the allocation, release and byte-count functions add the sizes up again from the CTU
 * size. The first array's address doubles as the address of the block, so depth must keep its
 * place. Before a CTU is decided, init_ctu_syntax_record sets defaults and copies the edge units
 * of neighbours, which must already be decided and have the same CTU size.
 */
#include "bitstream/ctu_syntax_record.h"

#include <cstring>

#include "bitstream/cabac_writer.h"
#include "common/memory.h"

namespace zbhevc {

namespace {

// Row 0 is a 64x64 CTU with n = 16. Unit 35 there is x = 3, y = 2, giving padded index 48 + 64 + 3
// = 115 and chroma index 1 * 8 + 1 = 9. In the smaller sizes, entries past n * n stay 0.
constexpr CtuIndexTables make_index_tables() {
  CtuIndexTables t{};
  for (int row = 0; row < 4; ++row) {
    const int n = 16 >> row;
    const int chroma_stride = n / 2 > 0 ? n / 2 : 1;
    for (int u = 0; u < n * n; ++u) {
      const int x = u % n, y = u / n;
      t.padded[row][u] = uint16_t(48 + 32 * y + x);
      t.chroma[row][u] = uint8_t((y / 2) * chroma_stride + x / 2);
    }
  }
  return t;
}

// One row above plus n rows of 32 entries. For n = 16 the last unit has index 543, the final byte
// of the 544.
int padded_bytes(int n) { return 32 * (n + 1); }

// The owned arrays of a record live in one zero-filled block, in member
// order. Each starts 16-byte aligned and is followed by the common slack
// before the next one, as if it were a block of its own.
constexpr int kOwnedArrays = 18;

// The order of this list must match the take() calls in carve_record; a mismatch would give arrays
// the wrong length without any error. Rounding each size up to a multiple of 16 keeps the next
// array aligned when the block is.
void owned_array_sizes(int n, int sizes[kOwnedArrays]) {
  const int units = n * n;
  const int chroma_units = units / 4 > 0 ? units / 4 : 1;
  const int list[kOwnedArrays] = {
      padded_bytes(n),  // depth
      padded_bytes(n),  // skip
      32 * (n + 2),     // pred_mode
      units,            // part_mode
      padded_bytes(n),  // intra_mode
      chroma_units,     // chroma_mode
      padded_bytes(n),  // cbf_luma
      chroma_units,     // cbf_cb
      chroma_units,     // cbf_cr
      padded_bytes(n),  // qp
      units,            // rqt_root_cbf
      units,            // merge_flag
      units,            // merge_idx
      units,            // inter_dir
      units,            // mvp_l0_flag
      units,            // mvp_l1_flag
      4 * units,        // mvp_l0
      4 * units,        // mvp_l1
  };
  for (int i = 0; i < kOwnedArrays; ++i) sizes[i] = (list[i] + kBlockSlack + 15) & ~15;
}

}  // namespace

// The initialiser is a constant expression, so the tables are ready before any dynamic
// initialisation runs.
const CtuIndexTables kCtuIndexTables = make_index_tables();

namespace {

int record_block_bytes(const int sizes[kOwnedArrays]) {
  int total = 0;
  for (int i = 0; i < kOwnedArrays; ++i) total += sizes[i];
  return total;
}

// Points the record's owned arrays into `block`, which holds
// record_block_bytes zero-filled bytes.
void carve_record(CtuSyntaxRecord* r, int log2_ctu_size, const int sizes[kOwnedArrays], uint8_t* block) {
  // Clearing the whole record first also leaves the picture-map pointers null, since they are not
  // carved from the block.
  std::memset(r, 0, sizeof(*r));
  uint8_t* next = block;
  int i = 0;
  auto take = [&] {
    uint8_t* p = next;
    next += sizes[i++];
    return p;
  };
  r->log2_ctu_size = log2_ctu_size;
  r->depth = take();
  r->skip = take();
  r->pred_mode = take();
  r->part_mode = take();
  r->intra_mode = take();
  r->chroma_mode = take();
  r->cbf_luma = take();
  r->cbf_cb = take();
  r->cbf_cr = take();
  r->qp = take();
  r->rqt_root_cbf = take();
  r->merge_flag = take();
  r->merge_idx = take();
  r->inter_dir = take();
  r->mvp_l0_flag = take();
  r->mvp_l1_flag = take();
  r->mvp_l0 = reinterpret_cast<int16_t*>(take());
  r->mvp_l1 = reinterpret_cast<int16_t*>(take());
}

}  // namespace

// The block comes from get_mem1Dnew, so it must go back through free_ctu_syntax_record and not
// through the function for several records.
void alloc_ctu_syntax_record(CtuSyntaxRecord* r, int log2_ctu_size) {
  int sizes[kOwnedArrays];
  owned_array_sizes(ctu_units_per_row(log2_ctu_size), sizes);
  const int total = record_block_bytes(sizes);
  uint8_t* block = nullptr;
  get_mem1Dnew(&block, total, 1);
  std::memset(block, 0, size_t(total));
  carve_record(r, log2_ctu_size, sizes, block);
}

// The block starts at the first array.
void free_ctu_syntax_record(CtuSyntaxRecord* r) {
  if (r->depth) free_mem(r->depth);
  std::memset(r, 0, sizeof(*r));
}

void alloc_ctu_syntax_records(CtuSyntaxRecord* records, int count, int log2_ctu_size) {
  if (count <= 0) return;
  int sizes[kOwnedArrays];
  owned_array_sizes(ctu_units_per_row(log2_ctu_size), sizes);
  // Widened to size_t before it is multiplied by count, so the total for many records is not
  // computed in int.
  const size_t bytes = size_t(record_block_bytes(sizes));
  uint8_t* block = get_zeroed_block(bytes * size_t(count), "alloc_ctu_syntax_records");
  for (int a = 0; a < count; ++a) carve_record(&records[a], log2_ctu_size, sizes, block + bytes * size_t(a));
}

// The block starts at the first record's first array.
void free_ctu_syntax_records(CtuSyntaxRecord* records, int count) {
  if (count <= 0) return;
  // records must point at the first record of the allocation, as its depth pointer is the block's
  // address. count only sets how many records are cleared.
  free_zeroed_block(records[0].depth);
  std::memset(records, 0, sizeof(*records) * size_t(count));
}

// Works on any run of neighbouring records, because their arrays lie back to back in the block.
// The size comes from the first record, so the run must still be allocated.
void release_ctu_syntax_arrays(CtuSyntaxRecord* records, int count) {
  if (count <= 0) return;
  int sizes[kOwnedArrays];
  owned_array_sizes(ctu_units_per_row(records[0].log2_ctu_size), sizes);
  release_zeroed_range(records[0].depth, size_t(record_block_bytes(sizes)) * size_t(count));
}

int64_t ctu_syntax_records_bytes(int count, int log2_ctu_size) {
  int sizes[kOwnedArrays];
  owned_array_sizes(ctu_units_per_row(log2_ctu_size), sizes);
  return int64_t(count) * int64_t(record_block_bytes(sizes)) + int64_t(kZeroedBlockOverhead);
}

void init_ctu_syntax_record(CtuSyntaxRecord* r, const CtuNeighbours* nb, SliceType slice_type, int ctu_qp,
                            CabacWriter* estimator, const int16_t* coeff_y, const int16_t* coeff_cb,
                            const int16_t* coeff_cr) {
  const int n = ctu_units_per_row(r->log2_ctu_size);
  const int bytes = padded_bytes(n);
  // Contexts, accumulated bits and the QP predictor are left alone, so they carry on from the
  // previous CTU of the row.
  if (estimator) {
    estimator->coeff_y = coeff_y;
    estimator->coeff_cb = coeff_cb;
    estimator->coeff_cr = coeff_cr;
    estimator->ctu = r;
    estimator->cu_qp_delta_pending = 0;
    estimator->residual_coded = 0;
  }
  std::memset(&r->sao, 0, sizeof(r->sao));
  std::memset(r->depth, 0, size_t(bytes));
  std::memset(r->skip, 0, size_t(bytes));
  std::memset(r->cbf_luma, 0, size_t(bytes));
  std::memset(r->rqt_root_cbf, 0, size_t(n * n));
  // Mode 1 is DC, the value luma mode prediction uses for a neighbour that is missing or not
  // intra. Partition, chroma and merge data are not reset here and keep their old contents.
  std::memset(r->intra_mode, 1, size_t(bytes));
  // Covers the border and the extra row below too, so a neighbour that is not copied in later
  // reads as intra.
  std::memset(r->pred_mode, MODE_INTRA, size_t(32 * (n + 2)));
  std::memset(r->qp, ctu_qp, size_t(bytes));
  const CtuSyntaxRecord* left = nb->left;
  const CtuSyntaxRecord* above = nb->above;
  if (left) {
    for (int y = 0; y < n; ++y) {
      // For n = 16 and y = 0 this copies entry 63 of the left record, its last column, to entry 47
      // here.
      const int dst = padded_index_xy(-1, y);
      const int src = padded_index_xy(n - 1, y);
      r->depth[dst] = left->depth[src];
      r->skip[dst] = left->skip[src];
      r->qp[dst] = left->qp[src];
      r->cbf_luma[dst] = left->cbf_luma[src];
      // An inter neighbour leaves the DC default in place.
      if (left->pred_mode[src] == MODE_INTRA) r->intra_mode[dst] = left->intra_mode[src];
    }
  }
  // The intra mode is not copied from above: HEVC treats a luma mode from the CTU row above as DC,
  // which the border already holds.
  if (above) {
    for (int x = 0; x < n; ++x) {
      const int dst = padded_index_xy(x, -1);
      const int src = padded_index_xy(x, n - 1);
      r->depth[dst] = above->depth[src];
      r->skip[dst] = above->skip[src];
      r->qp[dst] = above->qp[src];
      r->cbf_luma[dst] = above->cbf_luma[src];
    }
  }
  if (slice_type == SliceType::kI) return;
  if (left)
    for (int y = 0; y < n; ++y) r->pred_mode[padded_index_xy(-1, y)] = left->pred_mode[padded_index_xy(n - 1, y)];
  if (above)
    for (int x = 0; x < n; ++x) r->pred_mode[padded_index_xy(x, -1)] = above->pred_mode[padded_index_xy(x, n - 1)];
  // Of the corner units only the prediction mode is taken over. For n = 16 this one is entry 32,
  // in the unused front part of row 0, whose left neighbour sits at 47.
  if (nb->above_right) r->pred_mode[padded_index_xy(n, -1)] = nb->above_right->pred_mode[padded_index_xy(0, n - 1)];
  if (nb->above_left) r->pred_mode[padded_index_xy(-1, -1)] = nb->above_left->pred_mode[padded_index_xy(n - 1, n - 1)];
}

// Unlike the estimator binding in init_ctu_syntax_record, this leaves cu_qp_delta_pending and
// residual_coded as they are.
void cabac_writer_bind_ctu(CabacWriter* w, CtuSyntaxRecord* record, const int16_t* coeff_y, const int16_t* coeff_cb,
                           const int16_t* coeff_cr) {
  w->ctu = record;
  w->coeff_y = coeff_y;
  w->coeff_cb = coeff_cb;
  w->coeff_cr = coeff_cr;
}

}  // namespace zbhevc
