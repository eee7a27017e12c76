// QP-derived values of the CTU being coded: the QP split for the quantiser,
// the chroma QP, the Lagrange multipliers and the variance threshold of the
// fast decision's early exits.
#pragma once

#include <cstdint>

namespace zbhevc {

struct QpLambdaState {
  int32_t qp;  // QpY the state holds; -1 when it holds none
  int32_t qp_div6;
  int32_t qp_mod6;
  int32_t chroma_qp;  // QpC shared by Cb and Cr
  int32_t chroma_qp_div6;
  int32_t chroma_qp_mod6;
  double lambda;             // lambda scale * lambda_by_qp[qp]
  double chroma_lambda;      // lambda scale * lambda_by_qp[chroma_qp]
  float variance_threshold;  // 30 * sqrt(lambda_by_qp[qp]), without the scale
  // What the values above were computed from besides the QP; a change of
  // either recomputes the state.
  double lambda_scale;
  int32_t chroma_qp_offset;
};

// Index QP 0..53: 0.57 * 2^((q - 12) / 3), rounded to three decimals.
extern const double lambda_by_qp[54];
// 4:2:0 chroma QP mapping indexed by qPi 0..57 (qPi - 6 above 43).
extern const int32_t chroma_qp_table[58];

// Makes the next set_qp_lambda_state recompute.
void invalidate_qp_lambda_state(QpLambdaState* state);

// Fills the state for QP 0..51 of a picture with the given lambda scale and
// chroma QP offset (-12..12); does nothing when the state already holds
// exactly these inputs.
void set_qp_lambda_state(QpLambdaState* state, int32_t qp, double lambda_scale, int32_t chroma_qp_offset);

}  // namespace zbhevc
