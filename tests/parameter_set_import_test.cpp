/*
 * Tests how an encoder takes over a VPS, SPS and PPS handed to it: the check against a target, the
 * import into the context, the fix-up applied at Open and the stream that results. Sets start as
 * structs from own_sets, are changed by a case and are then serialized to NAL units, so a change
 * has to come before serialization. A refusal shows in two places: the return value, and a numeric
 * code written over the request's vps_length. The stream tests compare raw bytes at the head of
 * the first access unit, then decode and compare with the reconstruction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "bitstream/parameter_set_parsers.h"
#include "encoder/encoder_context.h"
#include "encoder/parameter_set_import.h"
#include "support/case_name.h"
#include "support/encoder_run.h"
#include "support/parameter_set_bytes.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

// The three sets as a request keeps them alive.
struct Request {
  // r points into these vectors and at target, so a Request has to outlive the calls that use it.
  // In a copied Request, r would still point into the first one until get() runs.
  Bytes vps, sps, pps;
  ParameterSetTarget target{};
  ParameterSetRequest r{};
  // The bytes are fixed here. Later changes to the OwnSets do not reach them, so a test that
  // alters a set again builds a new Request.
  explicit Request(const OwnSets& s) : vps(vps_nal(s.vps)), sps(sps_nal(s.sps)), pps(pps_nal(s.pps)) {}
  // Rebuilds r on every call, because a failed check or import leaves its code in vps_length. Read
  // the code from r itself: another get() would put the real length back.
  ParameterSetRequest* get() {
    r = ParameterSetRequest{.vps_length = uint32_t(vps.size()),
                            .vps = vps.data(),
                            .sps_length = uint32_t(sps.size()),
                            .sps = sps.data(),
                            .pps_length = uint32_t(pps.size()),
                            .pps = pps.data(),
                            .target = &target};
    return &r;
  }
};

// The baseline that cases depart from. In context_set_profile_level the fourth argument is the one
// AspectRequiredButAbsent turns on, and the last is the one MainTierVpsHighTierContext turns on.
std::unique_ptr<EncoderContext> context_for(int width, int height, float fps) {
  auto c = std::make_unique<EncoderContext>();
  context_set_frame_size(c.get(), width, height, 0, fps);
  context_set_gop_pattern(c.get(), "IPPP");
  context_set_profile_level(c.get(), 1, 255, 0, 0);
  return c;
}

// An empty function leaves the sets or the target as they are. code is 0 for a request that must
// be accepted, otherwise the number expected in vps_length.
struct CheckCase {
  const char* name;
  std::function<void(OwnSets&)> change_sets = {};
  std::function<void(EncoderContext*, ParameterSetTarget&)> change_target = {};
  int code;
};
// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// CheckCase.
void PrintTo(const CheckCase& c, std::ostream* os) { print_case_name(c, os); }

class CheckParameterSets : public ::testing::TestWithParam<CheckCase> {};

// Starts from sets and a target that agree and lets the case spoil one side. change_sets runs
// before Request serializes the sets; change_target runs after the default target is filled in, or
// its edits would be overwritten. Success must leave vps_length alone, while failure returns
// E_FAIL and replaces it with the code.
TEST_P(CheckParameterSets, ReportsTheFirstFailingTest) {
  const CheckCase& t = GetParam();
  auto s = own_sets({.width = 1920, .height = 1080, .frame_rate = 25.0f});
  OwnSets sets(*s);
  if (t.change_sets) t.change_sets(sets);
  Request req(sets);
  req.target = ParameterSetTarget{
      .width = 1920, .height = 1080, .frame_rate = 25.0f, .bit_rate = 8000000, .max_bit_rate = 8000000};
  auto c = context_for(1920, 1080, 25.0f);
  if (t.change_target) t.change_target(c.get(), req.target);
  const uint32_t length = uint32_t(req.vps.size());
  const int result = check_parameter_sets(c.get(), req.get());
  if (t.code == 0) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(req.r.vps_length, length);  // unchanged
  } else {
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(req.r.vps_length, uint32_t(t.code));
  }
}

// The time scale divided by the units in a tick is the picture rate: 30000 / 1001 = 29.97003,
// which has to match a target of 29.97 and not one of 30.
void vps_timing(OwnSets& s, uint32_t units, uint32_t scale) {
  s.vps.vps_timing_info_present_flag = 1;
  s.vps.vps_num_units_in_tick = units;
  s.vps.vps_time_scale = scale;
}

// Cases run against 1920x1080 at 25 pictures/s unless they change it. NaNFrameRate matters because
// every ordered comparison with NaN is false, so a check that only asks whether the difference is
// too large would let it through. WindowLargerThanThePicture asks for a height of 1080 - 2000 - 4
// = -924 and still expects 82, the code of an ordinary size mismatch.
const CheckCase kCheckCases[] = {
    {.name = "OwnSetsFit", .code = 0},
    {.name = "SpsRefersToAnotherVps",
     .change_sets = [](OwnSets& s) { s.sps.sps_video_parameter_set_id = 3; },
     .code = 80},
    // Both a wrong SPS id and a wrong level: the id comes first.
    {.name = "VpsIdBeforeLevel",
     .change_sets =
         [](OwnSets& s) {
           // On its own this level gives 36, as LevelBelowTheTarget shows, yet 80 is expected: the
           // tests do not run in the order of their codes.
           s.sps.sps_video_parameter_set_id = 3;
           s.vps.profile_tier_level.general_level_idc = 30;
         },
     .code = 80},
    {.name = "PpsRefersToAnotherSps",
     .change_sets = [](OwnSets& s) { s.pps.pps_seq_parameter_set_id = 2; },
     .code = 142},
    {.name = "LevelBelowTheTarget",
     .change_sets = [](OwnSets& s) { s.vps.profile_tier_level.general_level_idc = 30; },
     .code = 36},
    {.name = "HighTierVpsMainTierContext",
     .change_sets = [](OwnSets& s) { s.vps.profile_tier_level.general_tier_flag = 1; },
     .code = 37},
    {.name = "MainTierVpsHighTierContext",
     .change_target = [](EncoderContext* c, ParameterSetTarget&) { context_set_profile_level(c, 1, 255, 0, 1); },
     .code = 0},
    {.name = "SquareSamplesAgainstFourByThree",
     .change_target = [](EncoderContext* c, ParameterSetTarget&) { context_set_display_aspect_ratio(c, 4.0f / 3); },
     .code = 81},
    {.name = "AspectRequiredButAbsent",
     .change_sets =
         [](OwnSets& s) {
           s.sps.vui_parameters_present_flag = 1;
           // A VUI that is present but carries no aspect ratio gets the same code as a ratio that
           // disagrees. The changed context is what makes the ratio mandatory; OwnSetsFit passes
           // without that setting.
           s.sps.vui_parameters.aspect_ratio_info_present_flag = 0;
         },
     .change_target = [](EncoderContext* c, ParameterSetTarget&) { context_set_profile_level(c, 1, 255, 1, 0); },
     .code = 81},
    {.name = "VpsTiming30000Over1001At2997",
     .change_sets = [](OwnSets& s) { vps_timing(s, 1001, 30000); },
     .change_target = [](EncoderContext*, ParameterSetTarget& t) { t.frame_rate = 29.97f; },
     .code = 0},
    {.name = "VpsTiming30000Over1001At30",
     .change_sets = [](OwnSets& s) { vps_timing(s, 1001, 30000); },
     .change_target = [](EncoderContext*, ParameterSetTarget& t) { t.frame_rate = 30.0f; },
     .code = 5},
    {.name = "VpsZeroUnitsInTick", .change_sets = [](OwnSets& s) { vps_timing(s, 0, 25); }, .code = 5},
    {.name = "NaNFrameRate",
     .change_sets = [](OwnSets& s) { vps_timing(s, 1, 25); },
     .change_target = [](EncoderContext*,
                         ParameterSetTarget& t) { t.frame_rate = std::numeric_limits<float>::quiet_NaN(); },
     .code = 5},
    {.name = "VuiZeroUnitsInTick",
     .change_sets =
         [](OwnSets& s) {
           s.sps.vui_parameters_present_flag = 1;
           s.sps.vui_parameters.vui_timing_info_present_flag = 1;
           // Zero units would make the rate a division by zero. The VUI reports it as 102, where
           // the same mistake in the VPS gives 5.
           s.sps.vui_parameters.vui_num_units_in_tick = 0;
           s.sps.vui_parameters.vui_time_scale = 25;
         },
     .code = 102},
    {.name = "VuiTimingOff",
     .change_sets =
         [](OwnSets& s) {
           s.sps.vui_parameters_present_flag = 1;
           s.sps.vui_parameters.vui_timing_info_present_flag = 1;
           s.sps.vui_parameters.vui_num_units_in_tick = 1;
           // 50 / 1 = 50 against a target of 25. The VUI rate counts whole pictures and is not
           // halved as it would be for field ticks.
           s.sps.vui_parameters.vui_time_scale = 50;
         },
     .code = 102},
    {.name = "OtherSize", .change_target = [](EncoderContext*, ParameterSetTarget& t) { t.height = 1088; }, .code = 82},
    {.name = "WindowLargerThanThePicture",
     .change_sets = [](OwnSets& s) { s.sps.conf_win_bottom_offset = 1000; },
     .change_target = [](EncoderContext*, ParameterSetTarget& t) { t.height = 1080 - 2000 - 4; },
     .code = 82},
};

INSTANTIATE_TEST_SUITE_P(Table, CheckParameterSets, ::testing::ValuesIn(kCheckCases), CaseName());

TEST(ImportParameterSets, NullAndFailedImportsChangeNothing) {
  auto c = context_for(64, 64, 25.0f);
  // The two functions report differently: the check returns 0 or E_FAIL, the import returns 1 or
  // 0. A null request is a failure for both, with no vps_length to hold a code.
  EXPECT_EQ(check_parameter_sets(c.get(), nullptr), E_FAIL);
  EXPECT_EQ(import_parameter_sets(c.get(), nullptr), 0);

  auto good = own_sets({.width = 64, .height = 64});
  Request ok(*good);
  ASSERT_EQ(import_parameter_sets(c.get(), ok.get()), 1);
  EXPECT_EQ(c->imported_parameter_sets, 1);
  EXPECT_EQ(c->raw_vps_length, int32_t(ok.vps.size()));
  EXPECT_EQ(Bytes(c->raw_pps, c->raw_pps + c->raw_pps_length), ok.pps);

  // The VPS and SPS parse, the PPS does not: nothing of it is kept.
  OwnSets bad_pps(*good);
  // This flag is what makes the import fail, with code 131. The VPS id and the SPS reference to it
  // both become 5, so those two sets still agree; had any of them been stored before the PPS
  // failed, the VPS id read back below would be 5 and not 0.
  bad_pps.pps.constrained_intra_pred_flag = 1;
  bad_pps.vps.vps_video_parameter_set_id = 5;
  bad_pps.sps.sps_video_parameter_set_id = 5;
  Request bad(bad_pps);
  EXPECT_EQ(import_parameter_sets(c.get(), bad.get()), 0);
  EXPECT_EQ(bad.r.vps_length, 131u);
  EXPECT_EQ(c->imported_parameter_sets, 1);
  EXPECT_EQ(c->imported_sets->vps.vps_video_parameter_set_id, 0);
  EXPECT_EQ(Bytes(c->raw_vps, c->raw_vps + c->raw_vps_length), ok.vps);

  // Sets for another picture size are not the encoder's to emit.
  auto other = own_sets({.width = 128, .height = 64});
  // The context is still 64x64, so import refuses on size with the same 82 as the check, although
  // this request names no target values.
  Request wrong_size(*other);
  EXPECT_EQ(import_parameter_sets(c.get(), wrong_size.get()), 0);
  EXPECT_EQ(wrong_size.r.vps_length, 82u);
  // Through the interface as well.
  auto e = std::unique_ptr<IMPEGVideoEncoder>(CreateZBHEVCEncoder());
  EXPECT_EQ(e->ImportParameterSets(nullptr), 0);
}

// Applies one import twice, as two Opens would, and expects equal results. The fix-up therefore
// has to start from the imported sets each time: starting from its own earlier result would move
// the PPS id from 0 to 1 and then to 2. The differing chroma offsets -2 and 1 both become the
// smaller, -2.
TEST(ImportParameterSets, FixUpIsTheSameAtEveryOpen) {
  auto c = context_for(64, 64, 25.0f);
  auto s = own_sets({.width = 64, .height = 64});
  OwnSets sets(*s);
  sets.pps.sign_data_hiding_enabled_flag = 1;
  sets.pps.pps_cb_qp_offset = -2;
  sets.pps.pps_cr_qp_offset = 1;
  // The PPS syntax carries diff_cu_qp_delta_depth only when this flag is set, so without it the
  // depth of 1 would be lost in serialization.
  sets.pps.cu_qp_delta_enabled_flag = 1;
  sets.pps.diff_cu_qp_delta_depth = 1;
  Request req(sets);
  ASSERT_EQ(import_parameter_sets(c.get(), req.get()), 1);
  for (int open = 0; open < 2; ++open) {
    apply_imported_parameter_sets(c.get());
    const PicParameterSet& pps = c->config.pps;
    EXPECT_EQ(pps.sign_data_hiding_enabled_flag, 0);
    EXPECT_EQ(pps.pps_cb_qp_offset, -2);
    EXPECT_EQ(pps.pps_cr_qp_offset, -2);
    EXPECT_EQ(pps.diff_cu_qp_delta_depth, 0);
    EXPECT_EQ(pps.pps_pic_parameter_set_id, 1);
    EXPECT_EQ(c->reemit_pps, 1);
    EXPECT_EQ(c->reemit_vps + c->reemit_sps, 0);
    // The SPS refers to its profile_tier_level by pointer, so copying the struct is not enough:
    // the pointer has to lead to the VPS in the same config, not to the one it was copied from.
    EXPECT_EQ(c->config.sps.profile_tier_level, &c->config.vps.profile_tier_level);
  }
  // Id 63 wraps to 0, which the raw PPS does not use.
  sets.pps.pps_pic_parameter_set_id = 63;
  Request last(sets);
  ASSERT_EQ(import_parameter_sets(c.get(), last.get()), 1);
  apply_imported_parameter_sets(c.get());
  EXPECT_EQ(c->config.pps.pps_pic_parameter_set_id, 0);
  // Nothing to fix: the raw PPS alone, under its own id.
  Request plain(*s);
  ASSERT_EQ(import_parameter_sets(c.get(), plain.get()), 1);
  apply_imported_parameter_sets(c.get());
  EXPECT_EQ(c->config.pps.pps_pic_parameter_set_id, 0);
  // The previous import left this flag at 1, so applying sets has to clear it as well as set it.
  EXPECT_EQ(c->reemit_pps, 0);
}

// Streams coded with imported sets: the first access unit starts with the
// raw sets byte for byte (and the regenerated PPS when the fix-up changed
// it), and every decoder gives the reconstruction.
struct ImportedStreamCase {
  const char* name;
  // sets.pattern shapes the parameter sets, while the pattern below drives the encoder, so a case
  // with B pictures gives both. With regenerated_pps false, only the raw sets at the head of the
  // stream are compared.
  OwnSetsSettings sets;
  std::function<void(OwnSets&)> change = {};
  const char* pattern = "IPPPIP";
  bool regenerated_pps = false;
};
void PrintTo(const ImportedStreamCase& c, std::ostream* os) { print_case_name(c, os); }

class ImportedStream : public ::testing::TestWithParam<ImportedStreamCase> {};

// The size test comes first and keeps std::equal from reading past the end of b when the prefix
// does not fit at the offset.
bool starts_with(const Bytes& b, const Bytes& prefix, size_t at = 0) {
  return b.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin() + long(at));
}

// Counts start codes 00 00 01 followed by a header byte with the wanted type in bits 1 to 6: 0x44
// >> 1 = 34, a PPS. A four-byte start code counts once, since only its last three bytes match.
// Emulation prevention keeps the pattern out of NAL payloads.
int count_units_of_type(const Bytes& b, int nal_unit_type) {
  int n = 0;
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && ((b[i + 3] >> 1) & 63) == nal_unit_type) ++n;
  return n;
}

// Returns the first access unit.
Bytes encode_with_imported(const std::string& name, const Bytes& v, const Bytes& q, const Bytes& p, const char* pattern,
                           int width, int height, const Bytes* regenerated_pps_prefix) {
  // Filled by position in the order length, data for VPS, SPS and PPS. The last member is the
  // target, which the import does without here.
  ParameterSetRequest request{uint32_t(v.size()), v.data(), uint32_t(q.size()), q.data(), uint32_t(p.size()),
                              p.data(),           nullptr};
  EncodeSettings es;
  es.width = width;
  es.height = height;
  es.pattern = pattern;
  es.frames = 6;
  bool wavefront = false;
  // The import has to happen on the configured context before it opens. ASSERT_EQ leaves only this
  // lambda, so after a failed import wavefront stays false and the failure is recorded against the
  // test.
  es.before_open = [&](EncoderContext* c) {
    ASSERT_EQ(import_parameter_sets(c, &request), 1);
    wavefront = c->imported_sets->pps.entropy_coding_sync_enabled_flag != 0;
  };
  EncodeOutcome out = encode_frames(es);
  // The PPS, not the setting, decides how the decoders can run.
  out.wavefront = wavefront;
  EXPECT_TRUE(out.opened);
  // Fatal assertions need a function returning void, so this one records the failure and returns
  // an empty unit before units[0] is touched.
  if (out.units.empty()) {
    ADD_FAILURE() << "no access unit";
    return {};
  }
  const Bytes& first = out.units[0];
  EXPECT_TRUE(starts_with(first, concat({v, q, p})));
  if (regenerated_pps_prefix) {
    EXPECT_TRUE(starts_with(first, *regenerated_pps_prefix, v.size() + q.size() + p.size()));
  }
  EXPECT_EQ(decode_and_compare(name, out), "");
  return out.units.empty() ? Bytes{} : out.units[0];
}

TEST_P(ImportedStream, DecodesToTheReconstruction) {
  const ImportedStreamCase& t = GetParam();
  auto s = own_sets(t.sets);
  OwnSets sets(*s);
  if (t.change) t.change(sets);
  const Bytes v = vps_nal(sets.vps), q = sps_nal(sets.sps), p = pps_nal(sets.pps);
  // Rebuilds by hand the PPS the fix-up should emit: four tools off, QP delta depth 0, both chroma
  // offsets at the smaller value, and the id raised by one modulo 64. For FixedUpPps the offsets
  // -2 and 1 become -2, and the id goes from 0 to 1. The result is compared only where the case
  // asks for it.
  PicParameterSet fixed = sets.pps;
  fixed.sign_data_hiding_enabled_flag = fixed.transform_skip_enabled_flag = 0;
  fixed.weighted_pred_flag = fixed.weighted_bipred_flag = 0;
  fixed.diff_cu_qp_delta_depth = 0;
  fixed.pps_cb_qp_offset = fixed.pps_cr_qp_offset = std::min(fixed.pps_cb_qp_offset, fixed.pps_cr_qp_offset);
  fixed.pps_pic_parameter_set_id = uint8_t((fixed.pps_pic_parameter_set_id + 1) % 64);
  const Bytes regenerated = pps_nal(fixed);
  encode_with_imported(t.name, v, q, p, t.pattern, t.sets.width, t.sets.height,
                       t.regenerated_pps ? &regenerated : nullptr);
}

const ImportedStreamCase kStreamCases[] = {
    {.name = "OwnSetsUnchanged", .sets = {.width = 64, .height = 64}},
    {.name = "FixedUpPps",
     .sets = {.width = 64, .height = 64},
     .change =
         [](OwnSets& s) {
           s.pps.sign_data_hiding_enabled_flag = 1;
           s.pps.pps_cb_qp_offset = -2;
           s.pps.pps_cr_qp_offset = 1;
           s.pps.cu_qp_delta_enabled_flag = 1;
           // Needs cu_qp_delta_enabled_flag above to be coded at all; the regenerated PPS carries
           // 0 instead.
           s.pps.diff_cu_qp_delta_depth = 2;
         },
     .regenerated_pps = true},
    {.name = "DeblockingOverrideAndOffsets",
     .sets = {.width = 96, .height = 80},
     .change =
         [](OwnSets& s) {
           // The override flag and the two offsets are coded only under this flag. The offsets are
           // halved values, so 3 means 6 and -2 means -4.
           s.pps.deblocking_filter_control_present_flag = 1;
           s.pps.deblocking_filter_override_enabled_flag = 1;
           s.pps.pps_beta_offset_div2 = 3;
           s.pps.pps_tc_offset_div2 = -2;
           s.pps.init_qp = 34;
           // Slices have to name the imported id; a slice that assumed id 0 would refer to a set
           // the stream does not contain.
           s.pps.pps_pic_parameter_set_id = 7;
         }},
    {.name = "Ctu32",
     .sets = {.width = 96, .height = 80},
     .change = [](OwnSets& s) { s.sps.log2_diff_max_min_luma_coding_block_size = 2; }},
    {.name = "Ctu16",
     .sets = {.width = 64, .height = 48},
     .change =
         [](OwnSets& s) {
           s.sps.log2_diff_max_min_luma_coding_block_size = 1;
           // The CTU is 8 << 1 = 16 here. The largest transform, 4 << 2 = 16, may not exceed it,
           // so this difference has to stay at 2 or below.
           s.sps.log2_diff_max_min_luma_transform_block_size = 2;
         }},
    {.name = "InterToolsOff",
     .sets = {.width = 96, .height = 64},
     .change =
         [](OwnSets& s) {
           s.sps.amp_enabled_flag = 0;
           s.sps.sps_temporal_mvp_enabled_flag = 0;
           s.sps.strong_intra_smoothing_enabled_flag = 0;
           // Merge candidates inside the same 1 << 3 = 8 sample square are unavailable to one
           // another, so encoder and decoder have to build equal candidate lists under that limit.
           s.pps.log2_parallel_merge_level = 3;
         }},
    {.name = "BPicturesAndListCounts",
     .sets = {.width = 64, .height = 64, .pattern = "IBBP"},
     .change =
         [](OwnSets& s) {
           s.pps.num_ref_idx_l0_default_active = 2;
           // This flag and the next one add syntax to slice headers. An encoder that ignored them
           // would write headers the decoder parses out of step.
           s.pps.cabac_init_present_flag = 1;
           s.pps.lists_modification_present_flag = 1;
         },
     .pattern = "IBBP"},
    {.name = "DefaultScalingLists",
     .sets = {.width = 64, .height = 64},
     .change = [](OwnSets& s) { s.sps.scaling_list_enabled_flag = 1; }},
    {.name = "TileRowsWithoutWavefront",
     .sets = {.width = 320, .height = 256, .wpp = 0},
     .change =
         [](OwnSets& s) {
           // Main profile does not allow tiles together with wavefront, hence wpp = 0 in the
           // settings. It also asks for tile columns at least 256 samples wide, which the 320
           // sample width meets.
           s.pps.tiles_enabled_flag = 1;
           s.pps.num_tile_columns = 1;
           s.pps.num_tile_rows = 2;
         }},
};

INSTANTIATE_TEST_SUITE_P(Table, ImportedStream, ::testing::ValuesIn(kStreamCases), CaseName());

}  // namespace

namespace {

// Parameter sets that another encoder wrote (tests/data/parameter_sets,
// README.md there says how).
Bytes fixture(const std::string& name) {
  // The data is found relative to this source file, so the tests need the source tree at run time.
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of('/')) + "/data/parameter_sets/" + name + ".bin";
  return read_file(path);
}

// The NAL unit of the type, with its start code.
Bytes unit_of_type(const Bytes& b, int nal_unit_type) {
  // Finds the first unit of the type and cuts it out from its three-byte start code up to the next
  // one. In 00 00 00 01 44 c1 00 00 00 01 .. the match is at index 1, the scan stops at 7, and
  // trimming moves the end to 6, leaving 00 00 01 44 c1.
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || ((b[i + 3] >> 1) & 63) != nal_unit_type) continue;
    size_t end = i + 3;
    while (end + 2 < b.size() && !(b[end] == 0 && b[end + 1] == 0 && b[end + 2] == 1)) ++end;
    // The scan stops two bytes short when no further start code exists, so the end moves to the
    // end of the buffer. The trimming that follows drops zero padding and the extra zero of a
    // four-byte start code; a NAL unit never ends in a zero byte, so no payload is lost.
    if (end + 2 >= b.size()) end = b.size();
    while (end > i + 3 && b[end - 1] == 0) --end;
    return Bytes(b.begin() + long(i), b.begin() + long(end));
  }
  return {};
}

struct FixtureCase {
  const char* name;
  int check_code;   // against 64x64 at 25 pictures/s and 100 kbit/s
  int import_code;  // 0: imported
};
void PrintTo(const FixtureCase& c, std::ostream* os) { print_case_name(c, os); }

class ForeignSets : public ::testing::TestWithParam<FixtureCase> {};

// Runs check and import on the same bytes and compares each with its own code, so a set that one
// accepts and the other refuses can be described.
TEST_P(ForeignSets, CheckAndImportGiveTheirCodes) {
  const FixtureCase& t = GetParam();
  const Bytes b = fixture(t.name);
  ASSERT_FALSE(b.empty());
  auto c = context_for(64, 64, 25.0f);
  ParameterSetTarget target{64, 64, 25.0f, 100000, 100000};
  // Each buffer holds every unit: the parsers pick theirs.
  ParameterSetRequest check{uint32_t(b.size()), b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()),
                            b.data(),           &target};
  EXPECT_EQ(check_parameter_sets(c.get(), &check), t.check_code ? E_FAIL : 0);
  EXPECT_EQ(check.vps_length, t.check_code ? uint32_t(t.check_code) : uint32_t(b.size()));
  // The copy may carry the check's code in vps_length, so the real length is put back before the
  // import reads it.
  ParameterSetRequest import = check;
  import.vps_length = uint32_t(b.size());
  EXPECT_EQ(import_parameter_sets(c.get(), &import), t.import_code ? 0 : 1);
  if (t.import_code) {
    EXPECT_EQ(import.vps_length, uint32_t(t.import_code));
  }
}

// The 34 expected for x265_bit10 is a refusal code and has nothing to do with NAL unit type 34.
// The 131 is the code the PPS with constrained intra prediction gets in the import test above.
INSTANTIATE_TEST_SUITE_P(X265, ForeignSets,
                         ::testing::Values(FixtureCase{.name = "x265_default", .check_code = 0, .import_code = 0},
                                           FixtureCase{.name = "x265_ctu32", .check_code = 0, .import_code = 0},
                                           FixtureCase{.name = "x265_ctu16", .check_code = 0, .import_code = 0},
                                           FixtureCase{.name = "x265_no_sao_no_wpp", .check_code = 0, .import_code = 0},
                                           FixtureCase{.name = "x265_aud_sei", .check_code = 0, .import_code = 0},
                                           FixtureCase{.name = "x265_hrd", .check_code = 101, .import_code = 101},
                                           FixtureCase{.name = "x265_lossless", .check_code = 35, .import_code = 35},
                                           FixtureCase{
                                               .name = "x265_constrained_intra", .check_code = 131, .import_code = 131},
                                           FixtureCase{.name = "x265_bit10", .check_code = 34, .import_code = 34}),
                         CaseName());

class ForeignSetsStream : public ::testing::TestWithParam<const char*> {};

TEST_P(ForeignSetsStream, DecodesToTheReconstruction) {
  const Bytes b = fixture(GetParam());
  // Types 32, 33 and 34 are VPS, SPS and PPS. They are cut apart because the fixture may hold
  // other units, while the stream must begin with exactly these three.
  const Bytes v = unit_of_type(b, 32), q = unit_of_type(b, 33), p = unit_of_type(b, 34);
  ASSERT_FALSE(v.empty() || q.empty() || p.empty());
  // Sign data hiding and a cu_qp_delta depth of 1 are fixed up: a second
  // PPS follows the raw one.
  const Bytes first = encode_with_imported(GetParam(), v, q, p, "IPPPIP", 64, 64, nullptr);
  EXPECT_EQ(count_units_of_type(first, 34), 2);
}

INSTANTIATE_TEST_SUITE_P(X265, ForeignSetsStream,
                         ::testing::Values("x265_default", "x265_ctu32", "x265_ctu16", "x265_no_sao_no_wpp"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// Copies each unit into the vector passed as user, so it outlives the callback's buffer. Units are
// appended, which is why separate runs use separate vectors.
int collect(void* user, const uint8_t* data, uint32_t length, int64_t, int) {
  auto* units = static_cast<std::vector<Bytes>*>(user);
  units->emplace_back(data, data + length);
  return 0;
}

// Open takes imported sets only while they can carry its stream.
TEST(ImportParameterSets, OpenRefusesSetsThatNoLongerFit) {
  struct Case {
    const char* name;
    std::function<void(IMPEGVideoEncoder*)> change;
  };
  const Case cases[] = {
      {.name = "OtherFrameSize", .change = [](IMPEGVideoEncoder* e) { e->SetFrameSize(128, 64); }},
      {.name = "BRunBeyondTheBuffer", .change = [](IMPEGVideoEncoder* e) { e->SetGopPattern("IBBP"); }},
  };
  auto s = own_sets({.width = 64, .height = 64, .pattern = "IPPP"});
  Request req(*s);
  for (const Case& t : cases) {
    EncodeSettings es;
    es.pattern = "IPPP";
    std::unique_ptr<IMPEGVideoEncoder> e = make_encoder(es);
    std::vector<Bytes> units;
    e->SetOutputCallback(&units, collect);
    ASSERT_EQ(e->ImportParameterSets(req.get()), 1) << t.name;
    EXPECT_EQ(e->Open(0), 0) << t.name;
    e->Close();
    // Imported sets survive Close: the next Open judges them against the changed settings without
    // a new import.
    t.change(e.get());
    EXPECT_EQ(e->Open(0), E_FAIL) << t.name;
  }
  // Six B pictures in a row step 8 POCs from the last B to the next anchor:
  // 4 LSBs cannot carry that, 5 can.
  auto b_run = own_sets({.width = 64, .height = 64, .pattern = "IBBBBBBP"});
  // With 4 bits the LSBs repeat every 16 POCs, so a step of 8 is already half a cycle and is
  // refused. With 5 bits the cycle is 32 and its half is 16. The import accepts both; only Open
  // refuses.
  for (int bits : {4, 5}) {
    OwnSets sets(*b_run);
    sets.sps.log2_max_pic_order_cnt_lsb = uint8_t(bits);
    Request short_lsb(sets);
    EncodeSettings es;
    es.pattern = "IBBBBBBP";
    std::unique_ptr<IMPEGVideoEncoder> e = make_encoder(es);
    std::vector<Bytes> units;
    e->SetOutputCallback(&units, collect);
    ASSERT_EQ(e->ImportParameterSets(short_lsb.get()), 1);
    EXPECT_EQ(e->Open(0), bits == 4 ? E_FAIL : 0) << bits;
    e->Close();
  }
}

// Through the public interface: check, import, and two Opens of one encoder
// give the same stream, the raw sets followed by one regenerated PPS whose id
// is the raw one's + 1 each time.
TEST(ImportParameterSets, PublicInterfaceAndSecondOpen) {
  auto s = own_sets({.width = 64, .height = 64});
  OwnSets sets(*s);
  // This one tool is enough to trigger the fix-up, so the expected second PPS differs from the raw
  // one in this flag and the id alone.
  sets.pps.transform_skip_enabled_flag = 1;
  Request req(sets);
  req.target =
      ParameterSetTarget{.width = 64, .height = 64, .frame_rate = 25.0f, .bit_rate = 100000, .max_bit_rate = 100000};
  EncodeSettings es;
  es.frames = 3;
  es.pattern = "IPP";
  std::unique_ptr<IMPEGVideoEncoder> e = make_encoder(es);
  EXPECT_EQ(e->CheckParameterSets(req.get()), 0);
  ASSERT_EQ(e->ImportParameterSets(req.get()), 1);
  int lists = 0;
  e->GetRefListCount(&lists);
  EXPECT_EQ(lists, 2);  // both default counts of the imported PPS are 1
  std::vector<Bytes> runs[2];
  for (std::vector<Bytes>& units : runs) {
    // Set again before each Open so that a run fills its own vector and the two can be compared
    // unit by unit.
    e->SetOutputCallback(&units, collect);
    ASSERT_EQ(e->Open(0), 0);
    // Refused while open: the running pipeline was built from these sets.
    EXPECT_EQ(e->ImportParameterSets(req.get()), 0);
    for (int d = 0; d < es.frames; ++d) {
      // The buffer lives for one iteration only, so the encoder must be done with these pixels, or
      // hold its own copy, when EncodeFrame returns.
      const std::vector<uint8_t> frame = test_frame(64, 64, d);
      InputFrame input{frame.data()};
      EXPECT_EQ(e->EncodeFrame(&input, 0, 0, int64_t(d) * 3600), 0);
    }
    e->Flush();
    e->Close();
  }
  // Fatal, because the comparisons below index the first unit.
  ASSERT_FALSE(runs[0].empty());
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_TRUE(starts_with(runs[0][0], concat({req.vps, req.sps, req.pps})));
  PicParameterSet fixed = sets.pps;
  fixed.transform_skip_enabled_flag = 0;
  fixed.pps_pic_parameter_set_id = 1;
  EXPECT_TRUE(starts_with(runs[0][0], pps_nal(fixed), req.vps.size() + req.sps.size() + req.pps.size()));
  EXPECT_EQ(count_units_of_type(runs[0][0], 34), 2);
  // And that stream is what the decoded one of encode_with_imported is.
  const Bytes first = encode_with_imported("PublicInterface", req.vps, req.sps, req.pps, "IPP", 64, 64, nullptr);
  // The helper codes six pictures and this test three, so only the first access units are
  // compared.
  EXPECT_EQ(first, runs[0][0]);
}

}  // namespace
