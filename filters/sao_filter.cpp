// The SAO filter: reads the deblocked planes, writes the output planes.
#include <algorithm>
#include <cstring>

#include "bitstream/ctu_syntax_record.h"
#include "filters/sao.h"
#include "kernels/sao_kernels.h"

namespace zbhevc {

namespace {

// The rectangle of an edge class inside the region [x0, x0 + width) x
// [y0, y0 + height): samples whose neighbour along the class would lie
// outside the picture keep their deblocked value.
void sao_edge_region(uint8_t* const* out, uint8_t* const* in, int x0, int y0, int width, int height, int picture_width,
                     int picture_height, int eo_class, const int32_t* table) {
  // The class's neighbour steps decide which picture borders matter: a purely horizontal class
  // keeps the top and bottom rows, a vertical one the outer columns.
  const bool horizontal = kSaoNeighbourX[eo_class] != 0, vertical = kSaoNeighbourY[eo_class] != 0;
  const int xs = horizontal ? std::max(x0, 1) : x0;
  const int xe = horizontal ? std::min(x0 + width, picture_width - 1) : x0 + width;
  const int ys = vertical ? std::max(y0, 1) : y0;
  const int ye = vertical ? std::min(y0 + height, picture_height - 1) : y0 + height;
  // Trimming can leave nothing, as for a region one sample wide at the right border: x0 = 64 with
  // picture width 65 gives xs = xe = 64.
  if (xs >= xe || ys >= ye) return;
  // Neighbours are read from the deblocked plane, so samples already filtered do not change the
  // category of later ones.
  sao_kernels().edge_filter[eo_class](out, in, xs, xe, ys, ye, table);
}

void sao_band_region(uint8_t* const* out, uint8_t* const* in, int x0, int y0, int width, int height,
                     const int32_t* table) {
  sao_kernels().band_filter(out, in, x0, x0 + width, y0, y0 + height, table);
}

}  // namespace

void build_sao_table(const SaoCtuParams* p, int c, int32_t table[33]) {
  // Clearing gives every unset entry a zero offset, including edge category 0 and the whole table
  // when the type is off.
  std::memset(table, 0, 33 * sizeof(int32_t));
  const int type = p->type_idx[c == 2 ? 1 : c];
  if (type == 2) {
    table[1] = p->offset_abs[c][0];
    table[2] = p->offset_abs[c][1];
    table[3] = -p->offset_abs[c][2];
    table[4] = -p->offset_abs[c][3];
  } else if (type == 1) {
    // Positions 29 to 31 are legal and wrap round to the first bands.
    for (int k = 0; k < 4; ++k) {
      const int v = p->offset_abs[c][k];
      // Bands sit at their own index here, without the + 1 of the statistics arrays. Position 30
      // fills entries 30, 31, 0 and 1.
      table[(p->band_position[c] + k) & 31] = p->band_sign[c][k] ? -v : v;
    }
  }
}

void filter_sao_luma_ctu(SaoContext* s, int x, int y, const SaoCtuParams* p, const int32_t* table) {
  const SaoBinding& b = s->binding;
  // Clips the last column and row: height 1080 with y = 1024 leaves 56 lines.
  const int w = std::min(s->ctu_size, b.width - x), h = std::min(s->ctu_size, b.height - y);
  // The caller skips type 0, so whatever is not band offset is edge offset.
  if (p->type_idx[0] == 1)
    sao_band_region(b.output_luma, b.deblocked_luma, x, y, w, h, table);
  else
    sao_edge_region(b.output_luma, b.deblocked_luma, x, y, w, h, b.width, b.height, p->eo_class[0], table);
}

// x and y are in chroma samples. Cb and Cr use the same type and class, each with its own table.
void filter_sao_chroma_ctu(SaoContext* s, int x, int y, const SaoCtuParams* p, const int32_t* tables[2]) {
  const SaoBinding& b = s->binding;
  const int cw = b.width / 2, ch = b.height / 2;
  const int w = std::min(s->chroma_ctu_size, cw - x), h = std::min(s->chroma_ctu_size, ch - y);
  for (int c = 0; c < 2; ++c) {
    if (p->type_idx[1] == 1)
      sao_band_region(b.output_chroma[c], b.deblocked_chroma[c], x, y, w, h, tables[c]);
    else
      sao_edge_region(b.output_chroma[c], b.deblocked_chroma[c], x, y, w, h, cw, ch, p->eo_class[1], tables[c]);
  }
}

void apply_sao_luma_row(SaoContext* s, int32_t first_ctu) {
  const SaoBinding& b = s->binding;
  const int y = (first_ctu / b.ctu_columns) * s->ctu_size;
  // Lives outside the loop because a CTU merged left reuses it. The row decision gives the first
  // CTU no left merge, so the table is built before it is used.
  int32_t table[33] = {};
  int32_t a = first_ctu;
  for (int x = 0; x < b.width; x += s->ctu_size, ++a) {
    const SaoCtuParams* p = &b.ctu_syntax[a].sao;
    // A CTU merged left holds a copy of its left neighbour's parameters,
    // whose table is still the current one.
    if (!p->merge_left) build_sao_table(p, 0, table);
    // With type 0 the output keeps the deblocked samples the caller copied there. The table is
    // still rebuilt first, so it stays in step for following left merges.
    if (p->type_idx[0] != 0) filter_sao_luma_ctu(s, x, y, p, table);
  }
}

void apply_sao_chroma_row(SaoContext* s, int32_t first_ctu) {
  const SaoBinding& b = s->binding;
  const int y = (first_ctu / b.ctu_columns) * s->chroma_ctu_size;
  int32_t cb[33] = {}, cr[33] = {};
  const int32_t* tables[2] = {cb, cr};
  int32_t a = first_ctu;
  for (int x = 0; x < b.width / 2; x += s->chroma_ctu_size, ++a) {
    const SaoCtuParams* p = &b.ctu_syntax[a].sao;
    // One merge flag covers both components, so the two tables are rebuilt or kept together.
    if (!p->merge_left) {
      build_sao_table(p, 1, cb);
      build_sao_table(p, 2, cr);
    }
    if (p->type_idx[1] != 0) filter_sao_chroma_ctu(s, x, y, p, tables);
  }
}

void apply_sao_ctu_row(SaoContext* s, int32_t first_ctu) {
  // A component that is switched off is not touched, matching the row decision, which leaves its
  // type at 0.
  if (s->binding.luma_on) apply_sao_luma_row(s, first_ctu);
  if (s->binding.chroma_on) apply_sao_chroma_row(s, first_ctu);
}

}  // namespace zbhevc
