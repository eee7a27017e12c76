/*
 * Takes a slice from its setup to its NAL unit. In wavefront coding start_slice_wpp prepares one
 * slice for the whole picture, the CTU rows are coded by row jobs, and finish_slice closes it;
 * otherwise code_slice does all of this for one tile row on the calling thread. The two paths
 * share start_slice, which derives the syntax parameters, the decision settings and the loop
 * filter setup from the configuration and the frame. That state lives in the FrameContext reached
 * through the coder, so bind_picture_coder has to run first. write_slice_nal comes last, since it
 * needs the header and the substream sizes.
 */
#include "encoder/slice_drivers.h"

#include <algorithm>

#include "bitstream/nal_unit_writer.h"
#include "bitstream/rbsp_writer.h"
#include "bitstream/slice_header.h"
#include "common/memory.h"
#include "encoder/encoder_config.h"
#include "encoder/encoder_open.h"
#include "encoder/picture_coding.h"
#include "encoder/picture_store.h"
#include "filters/deblocking.h"
#include "filters/sao.h"

namespace zbhevc {

namespace {

// The CTU syntax parameters of the slice about to start, from the SPS, the
// PPS, the slice flags and the frame's active reference counts.
void fill_write_params(const EncoderConfig* k, FrameContext* f) {
  const SeqParameterSet& sps = k->sps;
  const PicParameterSet& pps = k->pps;
  const SliceState& s = f->slice;
  CtuWriteParams& p = f->write_params;
  p = CtuWriteParams{};
  p.slice_type = s.slice_type;
  p.slice_qp = s.slice_qp;
  p.log2_min_cb_size = sps.log2_min_luma_coding_block_size;
  // The SPS holds the minimum size and a difference, both as log2: a minimum of 3 (8 samples) with
  // a difference of 3 gives 6, a CTU of 64 samples.
  p.log2_ctu_size = sps.log2_min_luma_coding_block_size + sps.log2_diff_max_min_luma_coding_block_size;
  p.log2_min_tb_size = sps.log2_min_luma_transform_block_size;
  p.log2_max_tb_size = sps.log2_min_luma_transform_block_size + sps.log2_diff_max_min_luma_transform_block_size;
  p.max_transform_hierarchy_depth_inter = sps.max_transform_hierarchy_depth_inter;
  p.max_transform_hierarchy_depth_intra = sps.max_transform_hierarchy_depth_intra;
  p.pic_width = sps.pic_width_in_luma_samples;
  p.pic_height = sps.pic_height_in_luma_samples;
  p.diff_cu_qp_delta_depth = pps.cu_qp_delta_enabled_flag ? pps.diff_cu_qp_delta_depth : 0;
  p.max_num_merge_cand = s.slice_flags[kSliceFlagMaxNumMergeCand];
  p.num_ref_idx_l0_active_minus1 = std::max(f->active_refs_l0, 1) - 1;
  p.num_ref_idx_l1_active_minus1 = std::max(f->active_refs_l1, 1) - 1;
  // The motion maps hold one entry per 4x4 block: an aligned width of 1920 gives a stride of 480.
  p.motion_map_stride = k->aligned_width / 4;
  p.amp_enabled_flag = sps.amp_enabled_flag;
  p.cu_qp_delta_enabled_flag = pps.cu_qp_delta_enabled_flag;
  p.sign_data_hiding_enabled_flag = pps.sign_data_hiding_enabled_flag;
  p.transquant_bypass_enabled_flag = pps.transquant_bypass_enabled_flag;
  // What the slice header signals: nothing without SAO in the SPS.
  const bool sao = sps.sample_adaptive_offset_enabled_flag != 0;
  p.slice_sao_luma_flag = sao && s.slice_flags[kSliceFlagSaoLuma];
  p.slice_sao_chroma_flag = sao && s.slice_flags[kSliceFlagSaoChroma];
}

// The CTU decision's view of the slice about to start.
void fill_decision_settings(PictureCoder* coder, FrameContext* f) {
  const EncoderConfig* k = coder->config;
  const SliceState& s = f->slice;
  CtuDecisionSettings& d = f->decision_settings;
  // Starting from defaults matters because the early return below leaves the inter part unset, and
  // nothing from the previous slice may linger there.
  d = CtuDecisionSettings{};
  d.slice_type = s.slice_type;
  d.picture_width = k->sps.pic_width_in_luma_samples;
  d.picture_height = k->sps.pic_height_in_luma_samples;
  d.ctu_size = k->ctu_size;
  d.log2_ctu_size = k->log2_ctu_size;
  d.log2_min_cu_size = k->log2_min_cu_size;
  d.max_tu_size = k->max_tu_size;
  d.luma_stride = s.width;
  d.chroma_stride = s.chroma_width;
  d.motion_map_stride = s.width_in_4x4;
  d.lambda_scale = f->lambda_scale;
  d.chroma_qp_offset = s.cb_qp_offset;
  d.fast_decision = k->fast_decision;
  d.scaling_lists = k->sps.scaling_list_enabled_flag;
  d.strong_intra_smoothing = k->sps.strong_intra_smoothing_enabled_flag == 1 ? 1 : 0;
  d.reference_l0 = f->l0_count > 0 ? f->l0[0] : nullptr;
  d.reference_l1 = f->l1_count > 0 ? f->l1[0] : nullptr;
  const bool b = s.slice_type == SliceType::kB;
  if ((s.slice_type != SliceType::kP && !b) || f->l0_count < 1 || (b && f->l1_count < 1)) return;
  // A reference takes its quarter-sample planes before it publishes any
  // row: waiting for the rows the slice's first row needs (as that row
  // would) makes the plane pointers final and visible.
  wait_reference_rows(coder, f, f->slice_first_ctu / s.ctu_columns);
  InterSliceReferences& r = f->inter_references;
  r = InterSliceReferences{};
  r.current_poc = f->picture->poc;
  // The cap bounds the POC loops below, which index by these counts.
  r.l0_count = std::min(f->l0_count, 16);
  r.l1_count = std::min(f->l1_count, 16);
  for (int i = 0; i < r.l0_count; ++i) r.l0_poc[i] = f->l0[i]->poc;
  for (int i = 0; i < r.l1_count; ++i) r.l1_poc[i] = f->l1[i]->poc;
  r.active_l0 = std::max(f->active_refs_l0, 1);
  // A P slice has no list 1, so its count is 0 here rather than the floor of 1.
  r.active_l1 = b ? std::max(f->active_refs_l1, 1) : 0;
  for (int l = 0; l < (b ? 2 : 1); ++l) {
    // Only entry 0 of each list supplies sample planes, although the POCs of the further entries
    // are passed on as well.
    const StorablePicture* p = l == 0 ? f->l0[0] : f->l1[0];
    for (int i = 0; i < 16; ++i) r.planes[l].luma[i] = p->luma_planes[i];
    r.planes[l].chroma[0] = p->chroma_planes[0];
    r.planes[l].chroma[1] = p->chroma_planes[1];
  }
  // The collocated picture is entry 0 of list 0, which has to agree with collocated_from_l0 below.
  // Its strides are also used for the planes of both lists, so the references must share one
  // memory layout.
  const StorablePicture* col = f->l0[0];
  r.padded_luma_stride = col->luma_stride;
  r.padded_chroma_stride = col->chroma_stride;
  r.temporal_mvp = k->sps.sps_temporal_mvp_enabled_flag;
  r.list0_usable = s.nal_unit_type == kNalRaslR ? 0 : 1;
  r.collocated_from_l0 = 1;  // as every slice header says
  for (int l = 0; l < 2; ++l) {
    r.col_ref_idx[l] = col->ref_idx_map[l];
    r.col_mv[l] = col->mv_map[l];
  }
  r.col_poc_distance = col->poc_distance;
  r.motion_map_stride = s.width_in_4x4;
  r.max_num_merge_cand = s.slice_flags[kSliceFlagMaxNumMergeCand];
  r.log2_par_mrg_level = k->pps.log2_parallel_merge_level;
  r.amp_enabled = k->sps.amp_enabled_flag;
  r.log2_min_cu_size = k->log2_min_cu_size;
  r.search_range_horizontal = k->horizontal_search_range;
  r.search_range_downward = k->downward_search_range;
  r.hexagon_range = k->hexagon_range;
  r.mv_cost_tables = k->mv_cost_tables;
  // The settings point at the record in the frame context, which therefore has to stay unchanged
  // until the slice is decided; the next slice refills it.
  d.inter_references = &r;
}

// Starts the writer of the slice's first row at the start of substream 0
// with the slice's initial contexts, and seeds that row's estimator state.
void start_first_row_writer(PictureCoder* coder, int row) {
  // The row is counted within the picture, while the output goes to substream 0 even for a slice
  // that starts further down. The contexts are initialised before the copy, so the estimator
  // starts from the same probabilities as the writer.
  FrameContext* f = coder->frame;
  CabacWriter* w = &f->slice.row_writers[row];
  cabac_writer_start(&f->write_params, w, &f->substream_storage[0], 0);
  init_cabac_contexts(&f->write_params, w, 0);
  f->slice.row_estimator_states[row] = *w;
}

// The in-loop filters' view of the slice about to start: the deblocking
// context configured, the SAO context bound when SAO is on.
void prepare_loop_filters(PictureCoder* coder) {
  // Runs after fill_write_params, because the SAO switches bound below are read from the write
  // parameters.
  const EncoderConfig* k = coder->config;
  FrameContext* f = coder->frame;
  SliceState& s = f->slice;
  const uint8_t* flags = s.slice_flags;
  DeblockingSettings& d = coder->deblocking_settings;
  d.width = k->sps.pic_width_in_luma_samples;
  d.height = k->sps.pic_height_in_luma_samples;
  d.ctu_size = k->ctu_size;
  d.max_tu_size = k->max_tu_size;
  d.beta_offset_div2 = k->pps.pps_beta_offset_div2;
  d.tc_offset_div2 = k->pps.pps_tc_offset_div2;
  d.cb_qp_offset = k->pps.pps_cb_qp_offset;
  d.cr_qp_offset = k->pps.pps_cr_qp_offset;
  // A wavefront picture is one slice; otherwise each tile row starts a slice, and the count is at
  // least 1.
  d.slice_start_count = k->wpp ? 1 : std::max(k->tile_row_count, 1);
  d.slice_starts = k->tile_row_first_ctu;
  configure_deblocking_context(coder->deblocking, &d, flags[kSliceFlagLoopFilterAcrossSlices]);

  DeblockingSlice& ds = coder->deblocking_slice;
  ds.slice_type = s.slice_type;
  ds.deblocking_disabled = flags[kSliceFlagDeblockingDisabled];
  ds.filter_across_slices = flags[kSliceFlagLoopFilterAcrossSlices];
  ds.ctu_columns = s.ctu_columns;
  ds.ctu_rows = s.ctu_rows;
  ds.ctu_syntax = s.ctu_syntax;
  ds.motion_map_stride = k->aligned_width / 4;
  for (int l = 0; l < 2; ++l) {
    ds.ref_idx_map[l] = f->picture->ref_idx_map[l];
    ds.mv_map[l] = f->picture->mv_map[l];
    const int count = std::min(l ? f->l1_count : f->l0_count, 16);
    StorablePicture* const* list = l ? f->l1 : f->l0;
    // Unused entries get values that differ within the list and lie far from ordinary POCs, so
    // that two of them do not look like the same picture: with two references, entry 2 becomes
    // INT32_MIN + 2 and entry 3 INT32_MIN + 3.
    for (int i = 0; i < 16; ++i) ds.ref_poc[l][i] = i < count && list[i] ? list[i]->poc : INT32_MIN + i;
  }

  // Without SAO the context is left as it was, so its users must test slice_sao_on first.
  if (!slice_sao_on(f)) return;
  SaoBinding b;
  b.width = k->sps.pic_width_in_luma_samples;
  b.height = k->sps.pic_height_in_luma_samples;
  b.ctu_size = k->ctu_size;
  b.ctu_columns = s.ctu_columns;
  b.slice_first_ctu = f->slice_first_ctu;
  b.ctu_syntax = s.ctu_syntax;
  b.row_estimators = s.row_estimator_states;
  b.lambda_scale = f->lambda_scale;
  b.source[0] = f->input_luma;
  b.source[1] = f->input_cb;
  b.source[2] = f->input_cr;
  b.source_stride = k->aligned_width;
  b.output_luma = f->final_luma;
  b.output_chroma[0] = f->final_chroma[0];
  b.output_chroma[1] = f->final_chroma[1];
  b.deblocked_luma = f->deblocked_luma;
  b.deblocked_chroma[0] = f->deblocked_chroma[0];
  b.deblocked_chroma[1] = f->deblocked_chroma[1];
  b.luma_on = f->write_params.slice_sao_luma_flag;
  b.chroma_on = f->write_params.slice_sao_chroma_flag;
  bind_sao_context(coder->sao, &b);
}

// The substream sizes have to be recorded before this call, except the last one, as the header
// codes entry points only between substreams. Overflow is checked once, after the whole header has
// been written, and ends in an exception.
void write_header(PictureCoder* coder) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  SliceHeaderInput in;
  in.slice_index = f->slice_index;
  in.slice_address = f->slice_first_ctu;
  in.nal_unit_type = s.nal_unit_type;
  in.slice_type = s.slice_type;
  in.poc = s.poc;
  in.slice_qp = s.slice_qp;
  in.l0_count = f->active_refs_l0;
  in.l1_count = f->active_refs_l1;
  in.short_term_ref_pic_set_sps_flag = s.short_term_ref_pic_set_sps_flag;
  in.short_term_ref_pic_set_idx = s.short_term_ref_pic_set_idx;
  in.own_rps = f->reference_picture_set;
  in.slice_flags = s.slice_flags;
  in.substream_count = coder->config->wpp ? s.ctu_rows : 1;
  in.substream_sizes = f->substream_sizes;
  rbsp_writer_reset(s.slice_header_writer);
  write_slice_segment_header(s.slice_header_writer, &coder->config->sps, &coder->config->pps, &in);
  if (s.slice_header_writer->overflow) throw_out_of_memory("write_slice_segment_header");
}

}  // namespace

// Caches the frame's slice, picture and slice index in the coder. It has to be called again when
// the frame moves on to another slice, since the index is a copy.
void bind_picture_coder(PictureCoder* coder, FrameContext* f) {
  coder->frame = f;
  coder->slice = &f->slice;
  coder->picture = f->picture;
  coder->slice_index = f->slice_index;
}

// The order is fixed: the flags come first because the write parameters and the decision settings
// read them, and the loop filters come last because they read the write parameters.
void start_slice(PictureCoder* coder, int32_t first_ctu) {
  FrameContext* f = coder->frame;
  const PicParameterSet& pps = coder->config->pps;
  f->slice_first_ctu = first_ctu;
  for (int i = 0; i < f->substream_count; ++i) rbsp_writer_reset(&f->slice.substreams[i]);
  rbsp_writer_reset(f->slice.slice_header_writer);
  uint8_t* flags = f->slice.slice_flags;
  // Five is the largest number of merge candidates HEVC allows.
  flags[kSliceFlagMaxNumMergeCand] = 5;
  flags[kSliceFlagDeblockingOverride] = pps.deblocking_filter_override_enabled_flag ? 1 : 0;
  flags[kSliceFlagDeblockingDisabled] = pps.pps_deblocking_filter_disabled_flag ? 1 : 0;
  flags[kSliceFlagSaoLuma] = coder->config->sao ? 1 : 0;
  flags[kSliceFlagSaoChroma] = flags[kSliceFlagSaoLuma];
  // The offsets are signed but stored in unsigned bytes: -2 is kept as 254, and a reader has to
  // convert it back to a signed byte.
  flags[kSliceFlagBetaOffset] = uint8_t(pps.pps_beta_offset_div2);
  flags[kSliceFlagTcOffset] = uint8_t(pps.pps_tc_offset_div2);
  flags[kSliceFlagLoopFilterAcrossSlices] = pps.pps_loop_filter_across_slices_enabled_flag ? 1 : 0;
  fill_write_params(coder->config, f);
  fill_decision_settings(coder, f);
  prepare_loop_filters(coder);
}

// The slice covers the whole picture, so its exclusive end is the CTU count. The row counter
// returns to zero only after the parameters, the filters and the writer of row 0 are ready.
void start_slice_wpp(PictureCoder* coder, FrameContext* f) {
  bind_picture_coder(coder, f);
  f->slice.slice_end = f->slice.ctu_count;
  start_slice(coder, f->slice_first_ctu = 0);
  start_first_row_writer(coder, 0);
  f->rows_done.store(0);
}

// Call it once the other rows have been flushed. The last row is still open when the header is
// written, and its size enters only the returned total.
int32_t finish_slice(PictureCoder* coder) {
  // The header needs only the sizes of the substreams before the last,
  // which the row jobs have recorded.
  write_header(coder);
  return finish_substreams(coder, coder->slice->ctu_rows - 1);
}

// Flushes the arithmetic coder of the given row and records the resulting substream. With
// wavefronts the result adds up the sizes of every row, so it is the slice size only when the
// other rows are finished: 100, 80 and 60 bytes give 1920 bits. The slice header is not counted.
int32_t finish_substreams(PictureCoder* coder, int row) {
  FrameContext* f = coder->frame;
  SliceState& s = f->slice;
  CabacWriter* w = &s.row_writers[row];
  cabac_encode_flush(w);
  const int index = coder->config->wpp ? row : 0;
  f->substream_sizes[index] = int32_t(cabac_writer_length(w));
  s.substreams[index].buffer = w->buffer_start;
  s.substreams[index].byte_count = f->substream_sizes[index];
  if (!coder->config->wpp) return 8 * f->substream_sizes[0];
  int64_t bytes = 0;
  for (int r = 0; r < s.ctu_rows; ++r) bytes += f->substream_sizes[r];
  // The sum is taken in 64 bits and capped: 300,000,000 bytes would be 2,400,000,000 bits, more
  // than an int32_t holds.
  return int32_t(std::min<int64_t>(8 * bytes, INT32_MAX));
}

// Each row writes into storage of its own, which lets wavefront rows be coded side by side.
void start_row_writer(PictureCoder* coder, int row) {
  FrameContext* f = coder->frame;
  CabacWriter* w = &f->slice.row_writers[row];
  w->params = &f->write_params;
  cabac_writer_restart_row(w, &f->substream_storage[row], 0);
}

// No substream storage is passed, as the state only serves for estimates.
void init_row_writer_state(PictureCoder* coder, CabacWriter* state) {
  state->params = &coder->frame->write_params;
  cabac_writer_restart_row(state, nullptr, 0);
}

// Decides, filters and entropy codes the slice row by row. Entropy coding trails the decision by
// one row, because a row's SAO parameters are part of its CTU syntax and are settled only after
// the row below has been deblocked.
int32_t code_slice(PictureCoder* coder, FrameContext* f, RateControl* rc) {
  bind_picture_coder(coder, f);
  const EncoderConfig* k = coder->config;
  SliceState& s = f->slice;
  // The range is inclusive and must consist of whole CTU rows, as the loop below always codes full
  // rows. With 10 columns, CTUs 20 to 49 are rows 2 to 4, and slice_end becomes 50.
  const int32_t first = k->tile_row_first_ctu[f->slice_index];
  const int32_t last = k->tile_row_last_ctu[f->slice_index];
  const int32_t cols = s.ctu_columns;
  const int first_row = first / cols, last_row = last / cols;
  s.slice_end = last + 1;
  start_slice(coder, first);
  start_first_row_writer(coder, first_row);
  // The decision binds the frame thread's own search records to the slice
  // at the first CTU of each row.
  const bool in_loop = row_is_filtered(coder, f);
  // One QP state runs through all rows of the slice, so the prediction carries on from one row to
  // the next.
  DecisionQpState qp;
  for (int row = first_row; row <= last_row; ++row) {
    wait_reference_rows(coder, f, row);
    // The first row was seeded by start_first_row_writer; each later row carries on from the
    // estimator state of the row above.
    if (row != first_row) s.row_estimator_states[row] = s.row_estimator_states[row - 1];
    for (int32_t i = row * cols; i < (row + 1) * cols; ++i) decide_ctu(coder, i, &coder->frame_scratch, &qp, rc);
    if (in_loop) {
      // A slice's first row is deblocked against the row above it when the
      // loop filter crosses slices, although the row above is no neighbour
      // for anything else.
      const bool across = s.slice_flags[kSliceFlagLoopFilterAcrossSlices] && row > 0 && row == first_row;
      if (across) copy_row_top_neighbours(coder, row * cols);
      copy_and_deblock_ctu_row(coder, f, row);
      if (across && s.slice_type != SliceType::kI) reset_row_top_flags(coder, row * cols);
      // Once per row, also in a picture of one CTU row (see
      // entropy_code_row_step).
      if (row > 0) finish_row_in_loop(coder, f, row - 1);
      // The bottom row of the picture has no row below to wait for. In a picture of four rows, the
      // pass for row 3 finishes rows 2 and 3.
      if (row == s.ctu_rows - 1) finish_row_in_loop(coder, f, row);
    }
    release_reconstruction_row(coder, f, row - 1);
    // The test keeps the slice from coding a row of the slice above. For rows 2 to 4, pass 2 codes
    // nothing here, pass 3 codes row 2 and pass 4 codes row 3, with row 4 following below.
    if (row - 1 >= first_row) entropy_code_ctus(coder, row - 1, nullptr, rc);
    if (row == last_row) {
      // A slice's last row above another slice is coded before the next
      // slice has deblocked across their boundary, which its SAO decision
      // would read: the row keeps SAO off, and its SAO stage applies that.
      if (slice_sao_on(f) && row != s.ctu_rows - 1) leave_sao_off_row(coder, f, row);
      entropy_code_ctus(coder, row, nullptr, rc);
    }
  }
  // The slice has a single substream, so the writer of the last row must stand at the end of the
  // whole slice when it is flushed.
  const int32_t bits = finish_substreams(coder, last_row);
  write_header(coder);
  return bits;
}

// The substream count has to match the one write_header used, or the entry points would not
// describe the payload.
void write_slice_nal(PictureCoder* coder) {
  FrameContext* f = coder->frame;
  const SliceState& s = f->slice;
  const int count = coder->config->wpp ? s.ctu_rows : 1;
  write_slice_nal_unit(f->nal_writer, s.nal_unit_type, s.slice_header_writer, s.substreams, f->substream_sizes, count,
                       f->first_nal);
  // Cleared after the first slice, so later slices of the picture no longer count as the start of
  // the access unit.
  f->first_nal = 0;
}

}  // namespace zbhevc
