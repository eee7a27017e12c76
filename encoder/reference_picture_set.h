// Choice of the short-term reference picture set of each picture: the set is
// built from the picture's reference lists and signalled the cheapest way
// that describes it exactly: by index when an SPS set is identical, by
// inter-RPS prediction from an SPS set, or explicitly.
#pragma once

#include <cstdint>

#include "bitstream/parameter_set_records.h"
#include "bitstream/slice_type.h"

namespace zbhevc {

// What the picture set-up knows about the picture when the set is chosen.
struct RpsRequest {
  SliceType slice_type = SliceType::kI;
  int32_t anchor_distance = 0;  // of an I picture coded ahead of B pictures that precede it; else 0
  int32_t poc = 0;              // POC of the current picture
  int32_t l0_count = 0, l1_count = 0;
  const int32_t* l0_pocs = nullptr;  // POCs of the list entries
  const int32_t* l1_pocs = nullptr;
};

// How the slice header signals the set.
struct RpsChoice {
  uint8_t short_term_ref_pic_set_sps_flag = 0;
  uint8_t short_term_ref_pic_set_idx = 0;
};

// Fills `own` (the picture's st_ref_pic_set(num_short_term_ref_pic_sets))
// and `choice`; returns own->inter_ref_pic_set_prediction_flag.
int choose_short_term_rps(const SeqParameterSet* sps, const RpsRequest* request, ShortTermRefPicSet* own,
                          RpsChoice* choice);

// POC gaps between neighbouring points of a set in POC order, written to
// gaps (at most 17 entries); returns their number. reference_form counts the
// set's own picture (POC delta 0) as a point.
int rps_delta_list(int32_t* gaps, const ShortTermRefPicSet* set, int reference_form);

// Finds the first start point from which the reference points' running sums
// meet every current gap; marks (reference points in POC order, at most 17)
// then flag the points used. Returns 1 on a match.
int rps_match_partial_sums(const int32_t* current_gaps, int current_count, const int32_t* reference_gaps,
                           int reference_count, uint8_t* marks);

// Entry codes of inter-RPS prediction (1 used, 0 not) from the point marks
// of the reference set.
void rps_inter_prediction_flags(uint8_t* entry_codes, const ShortTermRefPicSet* reference, const uint8_t* marks);

}  // namespace zbhevc
