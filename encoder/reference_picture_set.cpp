#include "encoder/reference_picture_set.h"

#include <algorithm>

namespace zbhevc {

namespace {

// The set's POC deltas in increasing POC order, optionally with the set's
// own picture (0) among them.
int points_in_poc_order(const ShortTermRefPicSet* set, int with_zero, int32_t* points) {
  int n = 0;
  for (int i = set->num_negative_pics - 1; i >= 0; --i) points[n++] = set->delta_poc[i];
  if (with_zero) points[n++] = 0;
  for (int i = set->num_negative_pics; i < set->num_delta_pocs; ++i) points[n++] = set->delta_poc[i];
  return n;
}

// POC delta of reference point l (in POC order, the set's picture included).
int32_t reference_point_delta(const ShortTermRefPicSet* set, int l) {
  const int m = set->num_negative_pics;
  if (l < m) return set->delta_poc[m - 1 - l];
  if (l == m) return 0;
  return set->delta_poc[l - 1];
}

bool identical(const ShortTermRefPicSet* a, const ShortTermRefPicSet* b) {
  if (a->num_delta_pocs != b->num_delta_pocs || a->num_negative_pics != b->num_negative_pics) return false;
  for (int i = 0; i < a->num_delta_pocs; ++i)
    if (a->delta_poc[i] != b->delta_poc[i] || a->used_by_curr_pic[i] != b->used_by_curr_pic[i]) return false;
  return true;
}

// The set of the picture's reference lists: negatives nearest first, then
// positives nearest first, each POC once, every entry used. Sorting keeps
// the set valid even for lists whose entries are out of order or shared by
// both lists (the picture's lists are rebuilt by the decoder from the set:
// list 0 from the earlier pictures first, list 1 from the later ones).
void build_from_lists(const RpsRequest* r, ShortTermRefPicSet* s) {
  int32_t deltas[2 * kMaxDeltaPocs];
  int n = 0;
  for (int i = 0; i < r->l0_count && n < 2 * kMaxDeltaPocs; ++i) deltas[n++] = r->l0_pocs[i] - r->poc;
  for (int i = 0; i < r->l1_count && n < 2 * kMaxDeltaPocs; ++i) deltas[n++] = r->l1_pocs[i] - r->poc;
  std::sort(deltas, deltas + n);
  n = int(std::unique(deltas, deltas + n) - deltas);
  int negatives = 0, positives = 0;
  int16_t neg[kMaxDeltaPocs], pos[kMaxDeltaPocs];
  for (int i = n - 1; i >= 0; --i)
    if (deltas[i] < 0 && deltas[i] >= -32768 && negatives < kMaxDeltaPocs) neg[negatives++] = int16_t(deltas[i]);
  for (int i = 0; i < n; ++i)
    if (deltas[i] > 0 && deltas[i] <= 32767 && negatives + positives < kMaxDeltaPocs)
      pos[positives++] = int16_t(deltas[i]);
  s->num_negative_pics = uint8_t(negatives);
  s->num_positive_pics = uint8_t(positives);
  s->num_delta_pocs = uint8_t(negatives + positives);
  for (int i = 0; i < negatives; ++i) s->delta_poc[i] = neg[i];
  for (int i = 0; i < positives; ++i) s->delta_poc[negatives + i] = pos[i];
  for (int i = 0; i < s->num_delta_pocs; ++i) s->used_by_curr_pic[i] = 1;
}

}  // namespace

int rps_delta_list(int32_t* gaps, const ShortTermRefPicSet* set, int reference_form) {
  int32_t points[kMaxDeltaPocs + 1];
  const int n = points_in_poc_order(set, reference_form, points);
  for (int i = 1; i < n; ++i) gaps[i - 1] = points[i] - points[i - 1];
  return n > 0 ? n - 1 : 0;
}

int rps_match_partial_sums(const int32_t* current_gaps, int current_count, const int32_t* reference_gaps,
                           int reference_count, uint8_t* marks) {
  for (int start = 0; start + current_count <= reference_count; ++start) {
    std::fill(marks, marks + kMaxDeltaPocs + 1, uint8_t(0));
    marks[start] = 1;
    int matched = 0;
    int32_t sum = 0;
    for (int p = start; p < reference_count && matched < current_count; ++p) {
      sum += reference_gaps[p];
      if (sum > current_gaps[matched]) break;
      if (sum == current_gaps[matched]) {
        marks[p + 1] = 1;
        ++matched;
        sum = 0;
      }
    }
    if (matched == current_count) return 1;
  }
  return 0;
}

void rps_inter_prediction_flags(uint8_t* entry_codes, const ShortTermRefPicSet* reference, const uint8_t* marks) {
  std::fill(entry_codes, entry_codes + kMaxDeltaPocs + 1, uint8_t(0));
  const int m = reference->num_negative_pics, n = reference->num_delta_pocs;
  for (int i = 0; i < m; ++i) entry_codes[i] = marks[m - 1 - i];
  for (int i = m; i < n; ++i) entry_codes[i] = marks[i + 1];
  entry_codes[n] = marks[m];
}

int choose_short_term_rps(const SeqParameterSet* sps, const RpsRequest* request, ShortTermRefPicSet* own,
                          RpsChoice* choice) {
  const int sets = std::min<int>(sps->num_short_term_ref_pic_sets, kMaxShortTermRefPicSets);
  construct_short_term_ref_pic_set(own);
  own->index = uint8_t(sets);
  choice->short_term_ref_pic_set_sps_flag = 0;
  choice->short_term_ref_pic_set_idx = 0;

  const bool intra = request->slice_type == SliceType::kI;
  if (intra && request->anchor_distance != 0) {
    // Keeps the previous anchor for the B pictures that follow in coding
    // order but precede this picture in display order.
    own->num_delta_pocs = 1;
    own->num_negative_pics = 1;
    own->delta_poc[0] = int16_t(request->anchor_distance);
    own->used_by_curr_pic[0] = 0;
    return 0;
  }
  build_from_lists(request, own);

  for (int k = 0; k < sets; ++k) {
    if (identical(&sps->st_ref_pic_set[k], own)) {
      choice->short_term_ref_pic_set_sps_flag = 1;
      choice->short_term_ref_pic_set_idx = uint8_t(k);
      return 0;
    }
  }
  if (own->num_delta_pocs <= 1) return 0;

  int32_t current_gaps[kMaxDeltaPocs + 1];
  const int a = rps_delta_list(current_gaps, own, 0);
  for (int k = 0; k < sets; ++k) {
    const ShortTermRefPicSet* candidate = &sps->st_ref_pic_set[k];
    if (candidate->num_delta_pocs < own->num_delta_pocs) continue;
    int32_t reference_gaps[kMaxDeltaPocs + 1];
    uint8_t marks[kMaxDeltaPocs + 1];
    const int e = rps_delta_list(reference_gaps, candidate, 1);
    if (!rps_match_partial_sums(current_gaps, a, reference_gaps, e, marks)) continue;
    const int first_mark = int(std::find(marks, marks + e + 1, uint8_t(1)) - marks);
    const int32_t first_point = own->num_negative_pics ? own->delta_poc[own->num_negative_pics - 1] : own->delta_poc[0];
    const int32_t delta_rps = first_point - reference_point_delta(candidate, first_mark);
    // deltaRps cannot be coded as 0; a shift of 0 means the candidate holds
    // every entry already, and the explicit form is used instead.
    if (delta_rps == 0 || delta_rps > 32767 || delta_rps < -32768) continue;
    own->inter_ref_pic_set_prediction_flag = 1;
    own->ref_num_delta_pocs = candidate->num_delta_pocs;
    own->delta_idx = uint8_t(sets - k);
    own->delta_rps = int16_t(delta_rps);
    rps_inter_prediction_flags(own->entry_codes, candidate, marks);
    return 1;
  }
  return 0;
}

}  // namespace zbhevc
