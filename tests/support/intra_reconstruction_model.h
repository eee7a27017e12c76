// Scalar model of the standard's intra decoding of an I picture built from
// hand-made CTU records: reference sample availability and substitution,
// smoothing, planar/DC/angular prediction with the boundary filters, flat
// dequantisation, inverse DCT/DST by plain matrix products, reconstruction,
// and SAO (band and edge offsets, with merges). Written from the standard's
// equations, independent of the library's coding code.
#pragma once

#include "support/mini_stream.h"

namespace zbhevc_test {

// Reconstructs the picture a decoder produces from the records and planes
// (deblocking off). Only intra CUs; QP from the record's QP map when
// cu_qp_delta is on, else the slice QP.
YuvPicture reconstruct_intra_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus);

}  // namespace zbhevc_test
