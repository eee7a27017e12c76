// Sample adaptive offset: the per-CTU decision (statistics of the deblocked
// samples against the source, a rate-distortion choice among off, the four
// edge classes and band offset, and merging with the left or above CTU)
// and the filter that applies the chosen parameters as a decoder does.
//
// Both run one CTU row behind mode decision, after the row and the first
// line of the row below have been deblocked. The deblocked planes are only
// read; the filter writes the output planes, into which the caller has
// copied the deblocked samples of the row. Picture borders are those of the
// coded size (the SPS's), never the 64-aligned one of the buffers.
#pragma once

#include <cstdint>

#include "bitstream/cabac_estimator.h"

namespace zbhevc {

struct CtuSyntaxRecord;
struct SaoCtuParams;

// What SAO reads of the picture and the slice, bound once per slice.
struct SaoBinding {
  int32_t width = 0;   // pic_width_in_luma_samples
  int32_t height = 0;  // pic_height_in_luma_samples
  int32_t ctu_size = 64;
  int32_t ctu_columns = 0;
  int32_t slice_first_ctu = 0;               // merge up only below the slice's first row
  CtuSyntaxRecord* ctu_syntax = nullptr;     // one per CTU, raster order
  CabacEstimator* row_estimators = nullptr;  // the decision-time state of each CTU row
  double lambda_scale = 1.0;
  // Source planes: luma stride source_stride, chroma source_stride / 2.
  const uint8_t* source[3] = {};
  int32_t source_stride = 0;
  uint8_t** output_luma = nullptr;
  uint8_t** output_chroma[2] = {};
  uint8_t** deblocked_luma = nullptr;
  uint8_t** deblocked_chroma[2] = {};
  uint8_t luma_on = 0;    // slice_sao_luma_flag
  uint8_t chroma_on = 0;  // slice_sao_chroma_flag
};

struct SaoContext {
  SaoBinding binding;
  CabacEstimator* estimator;  // the row state being decided
  int32_t ctu_size, chroma_ctu_size;
  uint64_t saved_bits;
  double luma_lambda, chroma_lambda;
  // [component][class 0..3 edge, 4 band][edge category 0..4, or band + 1]
  int32_t offsets[3][5][33];
  int32_t counts[3][5][33];
  int32_t sums[3][5][33];
};

void init_sao_context(SaoContext* context);
void bind_sao_context(SaoContext* context, const SaoBinding* binding);

// Decides every CTU of the CTU row starting at CTU `first_ctu`.
void decide_sao_ctu_row(SaoContext* context, int32_t first_ctu);
void begin_sao_row(SaoContext* context, int32_t first_ctu);
void end_sao_row(SaoContext* context, int32_t first_ctu);
void set_sao_lambdas(SaoContext* context, int qp);
void collect_sao_luma_stats(SaoContext* context, int x, int y);
void collect_sao_chroma_stats(SaoContext* context, int x, int y);
// The type decisions: store the choice in the CTU's parameters, advance the
// estimator by its syntax and return D / lambda of the choice.
double decide_sao_luma_type(SaoContext* context, int32_t ctu);
double decide_sao_chroma_type(SaoContext* context, int32_t ctu);
// Offsets of one component (0 Y, 1 Cb, 2 Cr) for edge class 0..3 or band
// offset (4) into `params`; returns the distortion change.
double estimate_sao_offsets(SaoContext* context, SaoCtuParams* params, int type_class, int component, double lambda);
// The RD search of one offset from the start `offset`; returns the chosen
// offset, its distortion change in `distortion` and its cost in `cost`.
int rdo_sao_edge_offset(const SaoContext* context, int64_t sum, int offset, int64_t count, double lambda,
                        double* distortion, double* cost);
int rdo_sao_band_offset(const SaoContext* context, int64_t sum, int offset, int64_t count, double lambda,
                        double* distortion, double* cost);
// D / lambda of given parameters on the current CTU's statistics.
double estimate_sao_luma_distortion(const SaoContext* context, const SaoCtuParams* params);
double estimate_sao_chroma_distortion(const SaoContext* context, const SaoCtuParams* params);

// The filter of the CTU row starting at CTU `first_ctu`.
void apply_sao_ctu_row(SaoContext* context, int32_t first_ctu);
void apply_sao_luma_row(SaoContext* context, int32_t first_ctu);
void apply_sao_chroma_row(SaoContext* context, int32_t first_ctu);
// `table` holds the signed offset of each edge category (1..4) or band
// (0..31); the region is the CTU clipped to the picture.
void filter_sao_luma_ctu(SaoContext* context, int x, int y, const SaoCtuParams* params, const int32_t* table);
void filter_sao_chroma_ctu(SaoContext* context, int x, int y, const SaoCtuParams* params, const int32_t* tables[2]);

// The offset table of component c: edge categories 1..4 get o1, o2, -o3,
// -o4; a band offset puts its four signed offsets at bands
// (band_position + k) & 31.
void build_sao_table(const SaoCtuParams* params, int component, int32_t table[33]);

}  // namespace zbhevc
