// A small model of how a decoder derives the merge candidate list, the
// motion-vector predictor list and the temporal candidate of a prediction
// unit, written from the standard's derivation over a whole-picture grid of
// 4x4 units, kept apart from the encoder's code (which works on CTU maps).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zbhevc::model {

struct Mv {
  int x = 0, y = 0;
  bool operator==(const Mv&) const = default;
};

// Motion of one 4x4 unit; ref_idx -1 = list not used.
struct UnitMotion {
  int ref_idx[2] = {-1, -1};
  Mv mv[2];
};

struct MergeCandidate {
  int ref_idx[2] = {-1, -1};
  Mv mv[2];
};

// The current picture as the decoder sees it when it reaches the PU, and the
// collocated picture (list 0, index 0).
struct Picture {
  int width = 0, height = 0;  // coded size
  int log2_ctb = 6;
  int slice_type = 1;  // 0 B, 1 P
  int poc = 0;
  std::vector<int> l0_poc, l1_poc;
  int active_l0 = 1, active_l1 = 1;
  int log2_par_mrg_level = 2;
  int max_num_merge_cand = 5;
  bool temporal_mvp = true;
  bool collocated_from_l0 = true;
  // Per unit of the picture ((width + 3) / 4 per row): decoded before the PU
  // (in the slice, earlier in decoding order), intra, and its motion.
  std::vector<uint8_t> decoded, intra;
  std::vector<UnitMotion> motion;
  // The collocated picture: its motion per unit (-1 where intra), its POC and
  // the POCs of its references by list and index.
  std::vector<UnitMotion> col_motion;
  int col_poc = 0;
  std::vector<int> col_ref_poc[2];

  int units_per_row() const { return (width + 3) / 4; }
  int unit(int x, int y) const { return (y / 4) * units_per_row() + x / 4; }
};

struct PredictionUnit {
  int x_cb = 0, y_cb = 0, n_cb_s = 8;              // the coding block
  int x_pb = 0, y_pb = 0, n_pb_w = 8, n_pb_h = 8;  // the prediction block
  int part_idx = 0;
  int part_mode = 0;  // 0 2Nx2N, 1 2NxN, 2 Nx2N, 3 NxN, 4 2NxnU, 5 2NxnD, 6 nLx2N, 7 nRx2N
};

// Merge candidate list of MaxNumMergeCand entries, with the single merge
// list of 8x8 CUs and the restriction of 8x4 and 4x8 PUs to one list.
std::vector<MergeCandidate> merge_list(const Picture& p, const PredictionUnit& pu);
// Predictor list of list X for reference index 0.
std::array<Mv, 2> mvp_list(const Picture& p, const PredictionUnit& pu, int x);
// Temporal candidate of list X for reference index 0; false when there is
// none.
bool temporal_candidate(const Picture& p, const PredictionUnit& pu, int x, Mv* out);

}  // namespace zbhevc::model
