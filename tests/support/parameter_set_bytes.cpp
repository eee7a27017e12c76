/*
 * Produces parameter sets by running the encoder's own setup on a temporary context, and turns
 * such records into RBSP bytes and complete NAL units. The records are copied out before the
 * context goes away, then serialized by the library's writers and escaped.
 */
#include "support/parameter_set_bytes.h"

#include "bitstream/parameter_set_writers.h"
#include "encoder/encoder_context.h"
#include "encoder/parameter_set_setup.h"

namespace zbhevc_test {

using namespace zbhevc;

std::unique_ptr<OwnSets> own_sets(const OwnSetsSettings& s) {
  auto c = std::make_unique<EncoderContext>();
  context_set_frame_size(c.get(), s.width, s.height, 0, s.frame_rate);
  context_set_gop_pattern(c.get(), s.pattern);
  context_set_b_pyramid(c.get(), s.b_pyramid);
  context_set_wpp(c.get(), s.wpp);
  context_set_sao(c.get(), s.sao);
  context_set_deblocking_disabled(c.get(), uint8_t(s.deblocking_disabled));
  context_set_scaling_list(c.get(), s.scaling_list);
  context_set_profile_level(c.get(), 1, s.level, 0, 0);
  if (s.display_aspect_ratio > 0) context_set_display_aspect_ratio(c.get(), s.display_aspect_ratio);
  // Runs after the setters because it derives the sets from the configuration they filled.
  prepare_own_parameter_sets(&c->config);
  auto sets = std::make_unique<OwnSets>();
  sets->vps = c->config.vps;
  sets->sps = c->config.sps;
  // The copied pointer would otherwise still refer to the context's VPS, which is destroyed on
  // return.
  sets->sps.profile_tier_level = &sets->vps.profile_tier_level;
  sets->pps = c->config.pps;
  return sets;
}

Bytes nal_unit(int nal_unit_type, const Bytes& rbsp) {
  Bytes out = {0, 0, 0, 1, uint8_t(nal_unit_type << 1), 1};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // A byte of 0 to 3 after two zeros gets a 3 in front, and counting restarts: 00 00 00 00
    // becomes 00 00 03 00 00.
    if (zeros == 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Writes into a buffer of full capacity and cuts it to the returned length. A result of zero or
// less gives an empty vector, which nal_unit would wrap as a bare start code and header.
template <class Record, class Writer>
static Bytes rbsp_of(const Record& r, Writer write) {
  Bytes b(static_cast<size_t>(kParameterSetRbspCapacity));
  const int32_t n = write(&r, b.data(), int32_t(b.size()));
  b.resize(n > 0 ? size_t(n) : 0);
  return b;
}

Bytes vps_rbsp(const VideoParameterSet& vps) { return rbsp_of(vps, write_vps_rbsp); }
Bytes sps_rbsp(const SeqParameterSet& sps) { return rbsp_of(sps, write_sps_rbsp); }
Bytes pps_rbsp(const PicParameterSet& pps) { return rbsp_of(pps, write_pps_rbsp); }
Bytes vps_nal(const VideoParameterSet& vps) { return nal_unit(32, vps_rbsp(vps)); }
Bytes sps_nal(const SeqParameterSet& sps) { return nal_unit(33, sps_rbsp(sps)); }
Bytes pps_nal(const PicParameterSet& pps) { return nal_unit(34, pps_rbsp(pps)); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace zbhevc_test
