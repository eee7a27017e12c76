/*
 * Turns a luma QP, a lambda scale and a chroma offset into the values a QpLambdaState holds, by
 * table lookups. The three inputs are stored with the results and serve as the cache key, so a
 * repeated call returns early. The struct has no initial values, so a new state needs
 * invalidate_qp_lambda_state before its first set_qp_lambda_state.
 */
#include "kernels/qp_lambda.h"

#include <algorithm>
#include <cmath>

namespace zbhevc {

const double lambda_by_qp[54] = {0.036,   0.045,    0.057,    0.071,   0.09,     0.113,    0.143,   0.18,     0.226,
                                 0.285,   0.359,    0.452,    0.57,    0.718,    0.905,    1.14,    1.436,    1.81,
                                 2.28,    2.873,    3.619,    4.56,    5.745,    7.239,    9.12,    11.49,    14.477,
                                 18.24,   22.981,   28.954,   36.48,   45.962,   57.908,   72.96,   91.924,   115.817,
                                 145.92,  183.848,  231.634,  291.84,  367.695,  463.267,  583.68,  735.391,  926.534,
                                 1167.36, 1470.781, 1853.068, 2334.72, 2941.563, 3706.137, 4669.44, 5883.126, 7412.274};

const int32_t chroma_qp_table[58] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                     20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 33, 33, 34, 34, 35, 35,
                                     36, 36, 37, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51};

void invalidate_qp_lambda_state(QpLambdaState* s) { s->qp = -1; }

void set_qp_lambda_state(QpLambdaState* s, int32_t qp, double lambda_scale, int32_t chroma_qp_offset) {
  if (s->qp == qp && s->lambda_scale == lambda_scale && s->chroma_qp_offset == chroma_qp_offset) return;
  s->qp = qp;
  s->qp_div6 = qp / 6;
  s->qp_mod6 = qp % 6;
  // The clamp keeps the index inside the table: QP 51 with offset 12 gives 63, held to 57, which
  // maps to 51. QP 37 with offset 0 maps to 34, so chroma_qp_div6 is 5 and chroma_qp_mod6 is 4.
  int32_t qpi = std::clamp(qp + chroma_qp_offset, 0, 57);
  int32_t c = chroma_qp_table[qpi];
  s->chroma_qp = c;
  s->chroma_qp_div6 = c / 6;
  s->chroma_qp_mod6 = c % 6;
  s->lambda = lambda_scale * lambda_by_qp[qp];
  s->chroma_lambda = lambda_scale * lambda_by_qp[c];
  s->variance_threshold = float(std::sqrt(lambda_by_qp[qp]) * 30.0);
  s->lambda_scale = lambda_scale;
  s->chroma_qp_offset = chroma_qp_offset;
}

}  // namespace zbhevc
