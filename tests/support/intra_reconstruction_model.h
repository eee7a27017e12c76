// Scalar model of the standard's decoding of a picture built from hand-made
// CTU records (deblocking off): the coding and transform trees, zero-motion
// inter prediction, chroma QP mapping and SAO (band and edge offsets, with
// merges) are its own; intra prediction comes from the intra model and
// dequantisation with the inverse transforms from the transform model.
// Independent of the library's coding code.
#pragma once

#include "support/mini_stream.h"

namespace zbhevc_test {

// Reconstructs the picture a decoder produces from the records and planes
// (deblocking off). QP from the record's QP map when cu_qp_delta is on,
// else the slice QP. Inter CUs (P and B pictures) predict from `reference`
// with zero motion, which is what every candidate of a picture whose motion
// maps are all zero gives.
YuvPicture reconstruct_intra_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus);
YuvPicture reconstruct_picture(const MiniStreamConfig& cfg, const std::vector<MiniCtu>& ctus,
                               const YuvPicture* reference);

}  // namespace zbhevc_test
