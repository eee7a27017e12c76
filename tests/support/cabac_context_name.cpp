/*
 * Turns a CABAC context index into a readable name: the syntax element it belongs to, plus its
 * position among that element's contexts.
 */
#include "support/cabac_context_name.h"

#include "bitstream/cabac_writer.h"

namespace zbhevc_test {

using namespace zbhevc;

namespace {

// No end is stored, so a missing or misplaced entry would let the previous element's name cover
// its contexts.
struct ContextRange {
  int first;
  const char* element;
};

// In index order; each range runs to the next one's first index.
constexpr ContextRange kRanges[] = {
    {kCtxSaoMerge, "sao_merge_flag"},
    {kCtxSaoTypeIdx, "sao_type_idx"},
    {kCtxSplitCuFlag, "split_cu_flag"},
    {kCtxCuTransquantBypass, "cu_transquant_bypass_flag"},
    {kCtxCuSkipFlag, "cu_skip_flag"},
    {kCtxPredModeFlag, "pred_mode_flag"},
    {kCtxPartMode, "part_mode"},
    {kCtxPrevIntraLumaPredFlag, "prev_intra_luma_pred_flag"},
    {kCtxIntraChromaPredMode, "intra_chroma_pred_mode"},
    {kCtxRqtRootCbf, "rqt_root_cbf"},
    {kCtxMergeFlag, "merge_flag"},
    {kCtxMergeIdx, "merge_idx"},
    {kCtxInterPredIdc, "inter_pred_idc"},
    {kCtxRefIdx, "ref_idx"},
    {kCtxMvpFlag, "mvp_flag"},
    {kCtxSplitTransformFlag, "split_transform_flag"},
    {kCtxCbfLuma, "cbf_luma"},
    {kCtxCbfChroma, "cbf_chroma"},
    {kCtxAbsMvdGreater0, "abs_mvd_greater0_flag"},
    {kCtxAbsMvdGreater1, "abs_mvd_greater1_flag"},
    {kCtxCuQpDeltaAbs, "cu_qp_delta_abs"},
    {kCtxTransformSkip, "transform_skip_flag"},
    {kCtxLastXPrefix, "last_sig_coeff_x_prefix"},
    {kCtxLastYPrefix, "last_sig_coeff_y_prefix"},
    {kCtxCodedSubBlockFlag, "coded_sub_block_flag"},
    {kCtxSigCoeffFlag, "sig_coeff_flag"},
    {kCtxGreater1Flag, "coeff_abs_level_greater1_flag"},
    {kCtxGreater2Flag, "coeff_abs_level_greater2_flag"},
};

}  // namespace

std::string cabac_context_name(int ctx) {
  // Rejects bad indexes first, as the search below would give a number past the end the last
  // element's name.
  if (ctx < 0 || ctx >= kCabacContextCount) return "context " + std::to_string(ctx) + " (out of range)";
  const ContextRange* range = &kRanges[0];
  // The last range that starts at or below ctx wins, which is why the table must stay in ascending
  // order.
  for (const ContextRange& r : kRanges)
    if (r.first <= ctx) range = &r;
  // kCtxSplitCuFlag + 2 becomes "split_cu_flag+2"; an element's first context gets the bare name.
  const int increment = ctx - range->first;
  return increment ? std::string(range->element) + "+" + std::to_string(increment) : range->element;
}

}  // namespace zbhevc_test
