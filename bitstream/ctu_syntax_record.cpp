#include "bitstream/ctu_syntax_record.h"

#include <cstring>

#include "bitstream/cabac_writer.h"
#include "common/memory.h"

namespace zbhevc {

namespace {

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

int padded_bytes(int n) { return 32 * (n + 1); }

uint8_t* alloc_bytes(int count) {
  uint8_t* p = nullptr;
  get_mem1Dnew(&p, count, 1);
  std::memset(p, 0, size_t(count));
  return p;
}

}  // namespace

const CtuIndexTables kCtuIndexTables = make_index_tables();

void alloc_ctu_syntax_record(CtuSyntaxRecord* r, int log2_ctu_size) {
  std::memset(r, 0, sizeof(*r));
  const int n = ctu_units_per_row(log2_ctu_size);
  const int units = n * n;
  const int chroma_units = units / 4 > 0 ? units / 4 : 1;
  r->log2_ctu_size = log2_ctu_size;
  r->depth = alloc_bytes(padded_bytes(n));
  r->skip = alloc_bytes(padded_bytes(n));
  r->pred_mode = alloc_bytes(32 * (n + 2));
  r->part_mode = alloc_bytes(units);
  r->intra_mode = alloc_bytes(padded_bytes(n));
  r->chroma_mode = alloc_bytes(chroma_units);
  r->cbf_luma = alloc_bytes(padded_bytes(n));
  r->cbf_cb = alloc_bytes(chroma_units);
  r->cbf_cr = alloc_bytes(chroma_units);
  r->qp = alloc_bytes(padded_bytes(n));
  r->rqt_root_cbf = alloc_bytes(units);
  r->merge_flag = alloc_bytes(units);
  r->merge_idx = alloc_bytes(units);
  r->inter_dir = alloc_bytes(units);
  r->mvp_l0_flag = alloc_bytes(units);
  r->mvp_l1_flag = alloc_bytes(units);
  r->mvp_l0 = reinterpret_cast<int16_t*>(alloc_bytes(4 * units));
  r->mvp_l1 = reinterpret_cast<int16_t*>(alloc_bytes(4 * units));
}

void free_ctu_syntax_record(CtuSyntaxRecord* r) {
  uint8_t* owned[] = {r->depth, r->skip, r->pred_mode, r->part_mode, r->intra_mode,
                      r->chroma_mode, r->cbf_luma, r->cbf_cb, r->cbf_cr, r->qp,
                      r->rqt_root_cbf, r->merge_flag, r->merge_idx, r->inter_dir,
                      r->mvp_l0_flag, r->mvp_l1_flag,
                      reinterpret_cast<uint8_t*>(r->mvp_l0), reinterpret_cast<uint8_t*>(r->mvp_l1)};
  for (uint8_t* p : owned)
    if (p) free_mem(p);
  std::memset(r, 0, sizeof(*r));
}

void init_ctu_syntax_record(CtuSyntaxRecord* r, const CtuNeighbours* nb, SliceType slice_type,
                            int ctu_qp, CabacWriter* estimator, const int16_t* coeff_y,
                            const int16_t* coeff_cb, const int16_t* coeff_cr) {
  const int n = ctu_units_per_row(r->log2_ctu_size);
  const int bytes = padded_bytes(n);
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
  std::memset(r->intra_mode, 1, size_t(bytes));
  std::memset(r->pred_mode, MODE_INTRA, size_t(32 * (n + 2)));
  std::memset(r->qp, ctu_qp, size_t(bytes));
  const CtuSyntaxRecord* left = nb->left;
  const CtuSyntaxRecord* above = nb->above;
  if (left) {
    for (int y = 0; y < n; ++y) {
      const int dst = padded_index_xy(-1, y);
      const int src = padded_index_xy(n - 1, y);
      r->depth[dst] = left->depth[src];
      r->skip[dst] = left->skip[src];
      r->qp[dst] = left->qp[src];
      r->cbf_luma[dst] = left->cbf_luma[src];
      if (left->pred_mode[src] == MODE_INTRA) r->intra_mode[dst] = left->intra_mode[src];
    }
  }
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
    for (int y = 0; y < n; ++y)
      r->pred_mode[padded_index_xy(-1, y)] = left->pred_mode[padded_index_xy(n - 1, y)];
  if (above)
    for (int x = 0; x < n; ++x)
      r->pred_mode[padded_index_xy(x, -1)] = above->pred_mode[padded_index_xy(x, n - 1)];
  if (nb->above_right)
    r->pred_mode[padded_index_xy(n, -1)] = nb->above_right->pred_mode[padded_index_xy(0, n - 1)];
  if (nb->above_left)
    r->pred_mode[padded_index_xy(-1, -1)] =
        nb->above_left->pred_mode[padded_index_xy(n - 1, n - 1)];
}

void cabac_writer_bind_ctu(CabacWriter* w, CtuSyntaxRecord* record, const int16_t* coeff_y,
                           const int16_t* coeff_cb, const int16_t* coeff_cr) {
  w->ctu = record;
  w->coeff_y = coeff_y;
  w->coeff_cb = coeff_cb;
  w->coeff_cr = coeff_cr;
}

}  // namespace zbhevc
