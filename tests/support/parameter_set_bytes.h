// Byte-stream parameter sets for the parser and import tests: the encoder's
// own records for a few settings, written and wrapped into NAL units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/parameter_set_records.h"

namespace zbhevc_test {

using Bytes = std::vector<uint8_t>;

// A VPS, SPS and PPS whose SPS points at this record's VPS.
struct OwnSets {
  zbhevc::VideoParameterSet vps;
  zbhevc::SeqParameterSet sps;
  zbhevc::PicParameterSet pps;
  OwnSets() = default;
  OwnSets(const OwnSets& o) : vps(o.vps), sps(o.sps), pps(o.pps) { sps.profile_tier_level = &vps.profile_tier_level; }
  OwnSets& operator=(const OwnSets&) = delete;
};

struct OwnSetsSettings {
  int width = 1920, height = 1080;
  float frame_rate = 25.0f;
  const char* pattern = "IPPP";
  int wpp = 1;
  int b_pyramid = 0;
  int sao = 0;
  int deblocking_disabled = 0;
  int scaling_list = 0;
  float display_aspect_ratio = 0.0f;
  int level = 255;
};

// The sets Open would build for the settings.
std::unique_ptr<OwnSets> own_sets(const OwnSetsSettings& s);

// NAL unit with the long start code and emulation prevention.
Bytes nal_unit(int nal_unit_type, const Bytes& rbsp);
Bytes vps_rbsp(const zbhevc::VideoParameterSet& vps);
Bytes sps_rbsp(const zbhevc::SeqParameterSet& sps);
Bytes pps_rbsp(const zbhevc::PicParameterSet& pps);
Bytes vps_nal(const zbhevc::VideoParameterSet& vps);
Bytes sps_nal(const zbhevc::SeqParameterSet& sps);
Bytes pps_nal(const zbhevc::PicParameterSet& pps);
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace zbhevc_test
