/*
 * Tests the bit ring reader, the start code and escape handling, and the VPS, SPS and PPS parsers.
 * The parser tests take the encoder's records from own_sets, change fields where a case asks for
 * it, write them as NAL units and hand the bytes to a parser, which returns 0 or a code naming the
 * refusal. Records depend on each other: parse_sps takes a VPS and parse_pps takes an SPS, so
 * tests that chain them go in that order and stop early when a dependency fails. A table of single
 * changes fixes the code for each refusal; the tests after it cover units in mixed order, cut
 * units and random damage.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "bitstream/bit_ring_buffer.h"
#include "bitstream/parameter_set_parsers.h"
#include "support/case_name.h"
#include "support/parameter_set_bytes.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

// Owns one ring for a scope: the constructors allocate and fill it, the destructor releases it,
// also when a test returns early. Tests hand &ring.r to the reader functions.
struct Ring {
  BitRingBuffer r;
  explicit Ring(const Bytes& b) {
    // The extra byte keeps the capacity above zero for empty input, which the Bytes{} case below
    // relies on.
    bit_ring_construct(&r, b.size() + 1);
    bit_ring_write_bytes(&r, b.data(), b.size());
  }
  // Loads the bits of a string of '0' and '1'.
  explicit Ring(const char* bits) {
    // Ample room: the strings used here hold 17 bits, which padding brings to 24, or 3 bytes.
    bit_ring_construct(&r, 64);
    for (const char* p = bits; *p; ++p) bit_ring_write_bits(&r, uint32_t(*p - '0'), 1);
    // Pad to a whole byte so that the bits are readable.
    while (r.write_bits != 0) bit_ring_write_bits(&r, 0, 1);
  }
  ~Ring() { bit_ring_destroy(&r); }
};

TEST(BitRingBuffer, ExpGolombAndFixedReads) {
  // The literals join into one string of 17 bits. A code of k zeros, a 1 and k suffix bits has the
  // value 2^k - 1 + suffix, so 00111 is 3 + 3 = 6.
  Ring ue(
      "1"
      "010"
      "011"
      "00100"
      "00111");
  // Each read has to stop exactly at the end of its code; one bit too many or too few would spoil
  // every value after it.
  for (uint64_t v : {0, 1, 2, 3, 6}) EXPECT_EQ(bit_ring_read_ue(&ue.r), v);
  Ring se(
      "1"
      "010"
      "011"
      "00100"
      "00111");
  // The signed reading of the same codes: an odd code number n becomes (n + 1) / 2 and an even one
  // -n / 2, so 3 gives 2 and 6 gives -3.
  for (int64_t v : {0, 1, -1, 2, -3}) EXPECT_EQ(bit_ring_read_se(&se.r), v);

  Ring a5(Bytes{0xA5});
  // Bits come out from the top of the byte down, so the first four are the high half.
  EXPECT_EQ(bit_ring_read_bits(&a5.r, 4), 0xAu);
  EXPECT_EQ(bit_ring_read_bits(&a5.r, 4), 0x5u);
  Ring abcd(Bytes{0xAB, 0xCD});
  // Crosses a byte boundary: all of 0xAB and the upper half of 0xCD, which leaves four bits, the
  // 0xD.
  EXPECT_EQ(bit_ring_read_bits(&abcd.r, 12), 0xABCu);
  EXPECT_EQ(abcd.r.read_bits_left, 4);
  EXPECT_FALSE(abcd.r.exhausted);
  // Past the end: what was there, and the ring remembers.
  EXPECT_EQ(bit_ring_read_bits(&abcd.r, 8), 0xDu);
  // The short read gave 0xD and not 0xD0: the four bits left are not moved up to fill the eight
  // asked for. The value alone does not show this, so a caller has to look at the flag.
  EXPECT_TRUE(abcd.r.exhausted);

  // 32 leading zeros still read exactly; 33 or a cut-off code do not.
  Ring z32(Bytes{0, 0, 0, 0, 0x80, 0, 0, 0, 0});
  // Four zero bytes give 32 leading zeros, 0x80 the 1 bit, and the suffix is the next 32 zero
  // bits. The value is 2^32 - 1 + 0, the largest this test expects to read exactly.
  EXPECT_EQ(bit_ring_read_ue(&z32.r), 0xFFFFFFFFull);
  Ring z33(Bytes{0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0});
  // 0x40 puts one more zero ahead of the 1 bit, 33 in all.
  EXPECT_EQ(bit_ring_read_ue(&z33.r), kInvalidUe);
  Ring cut(Bytes{0x00, 0x01});
  // Fifteen zeros and a 1 call for fifteen suffix bits, and none are there.
  EXPECT_EQ(bit_ring_read_ue(&cut.r), kInvalidUe);
  Ring zeros(Bytes(100, 0));
  // 800 zero bits without a 1: the signed read reports its own invalid value instead of mapping
  // the unsigned one to a number.
  EXPECT_EQ(bit_ring_read_se(&zeros.r), kInvalidSe);
}

TEST(BitRingBuffer, MoreRbspDataLooksAtTheEndOfTheUnit) {
  Ring last80(Bytes{0x80});
  // The last 1 bit in the ring is the stop bit, and data is whatever lies between the read
  // position and that bit. Here the stop bit comes first, so nothing is left.
  EXPECT_EQ(bit_ring_more_rbsp_data(&last80.r), 0);
  Ring partly(Bytes{0xF8});  // 1111 then the trailing 1000
  bit_ring_read_bits(&partly.r, 4);
  EXPECT_EQ(bit_ring_more_rbsp_data(&partly.r), 0);
  Ring last81(Bytes{0x81});
  // The stop bit is the lowest bit of 0x81, so the seven bits ahead of it, the leading 1 included,
  // count as data.
  EXPECT_EQ(bit_ring_more_rbsp_data(&last81.r), 1);
  Ring more(Bytes{0x40, 0x80});
  // The stop bit opens the second byte, which makes the whole first byte data, although it holds a
  // 1 bit itself.
  EXPECT_EQ(bit_ring_more_rbsp_data(&more.r), 1);
  Ring empty(Bytes{});
  EXPECT_EQ(bit_ring_more_rbsp_data(&empty.r), 0);
}

TEST(BitRingBuffer, EmulationPreventionAndStartCodes) {
  struct Case {
    Bytes in, out;
  };
  // A 3 after two zeros goes, also at the very end of the input. Only the escape itself goes: in 0
  // 0 3 3 the second 3 stays. With three zeros ahead the 3 is kept. After a removal the zeros are
  // counted afresh, so the fifth row loses both of its 3s.
  const Case cases[] = {
      {.in = {0, 0, 3, 1}, .out = {0, 0, 1}},
      {.in = {0, 0, 3, 3}, .out = {0, 0, 3}},
      {.in = {0, 0, 0, 3}, .out = {0, 0, 0, 3}},
      {.in = {0, 0, 3}, .out = {0, 0}},
      {.in = {5, 0, 0, 3, 0, 0, 3, 2}, .out = {5, 0, 0, 0, 0, 2}},
      {.in = {}, .out = {}},
  };
  for (const Case& c : cases) {
    Bytes b = c.in;
    // The removal works in place and returns the new length; without the resize the old tail would
    // still follow the result.
    b.resize(remove_emulation_prevention(b.data(), b.size()));
    EXPECT_EQ(b, c.out);
  }
  auto s = own_sets({});
  const Bytes three = concat({vps_nal(s->vps), sps_nal(s->sps), pps_nal(s->pps)});
  EXPECT_EQ(count_start_codes(three.data(), three.size()), 3u);
  Bytes short_codes = three;
  short_codes.erase(short_codes.begin());  // first start code without its zero_byte
  EXPECT_EQ(count_start_codes(short_codes.data(), short_codes.size()), 3u);
  // Near misses: two zeros followed by a 2, and a 1 with only one zero before it.
  const Bytes none = {0, 0, 2, 0, 1, 1};
  EXPECT_EQ(count_start_codes(none.data(), none.size()), 0u);

  // The units end before the next start code, their trailing zeros dropped.
  const Bytes two = {0, 0, 1, 0x40, 1, 0x80, 0, 0, 0, 0, 1, 0x42, 1, 0, 0};
  // The position carries the search from one call to the next, so it starts at 0 and is not
  // touched between calls. A unit is the range from begin up to but not including end, without its
  // start code.
  size_t position = 0, begin = 0, end = 0;
  ASSERT_TRUE(find_next_nal_unit(two.data(), two.size(), &position, &begin, &end));
  EXPECT_EQ(begin, 3u);
  // Bytes 3 to 5 are the unit. The four zeros at 6 to 9 belong to neither unit: the 1 at index 10
  // closes the next start code, and the second unit begins at 11.
  EXPECT_EQ(end, 6u);
  ASSERT_TRUE(find_next_nal_unit(two.data(), two.size(), &position, &begin, &end));
  EXPECT_EQ(begin, 11u);
  EXPECT_EQ(end, 13u);
  EXPECT_FALSE(find_next_nal_unit(two.data(), two.size(), &position, &begin, &end));
}

// The encoder's own sets for several settings parse back into records that
// write the same bytes again.
struct RoundTripCase {
  const char* name;
  OwnSetsSettings settings;
};
// GoogleTest finds this overload through the argument's type and prints the case with it;
// otherwise a failure would show the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { print_case_name(c, os); }

class OwnSetsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(OwnSetsRoundTrip, ParseBackToTheSameSets) {
  auto s = own_sets(GetParam().settings);
  VideoParameterSet vps;
  SeqParameterSet sps;
  PicParameterSet pps;
  const Bytes v = vps_nal(s->vps), q = sps_nal(s->sps), p = pps_nal(s->pps);
  // These are ASSERTs because every later parser reads the record filled by the one before it.
  ASSERT_EQ(parse_vps(&vps, v.data(), v.size(), 0), 0);
  ASSERT_EQ(parse_sps(&sps, q.data(), &vps, q.size(), 0), 0);
  ASSERT_EQ(parse_pps(&pps, p.data(), &sps, p.size(), 0), 0);
  EXPECT_EQ(vps.valid, 1);
  EXPECT_EQ(sps.valid, 1);
  EXPECT_EQ(pps.valid, 1);
  // The SPS holds a pointer into the VPS record, not a copy, so the VPS has to outlive the SPS.
  EXPECT_EQ(sps.profile_tier_level, &vps.profile_tier_level);
  // Writing both records again and comparing the bytes covers every field the writer codes,
  // without a list of fields here. The single fields below make a failure easier to read.
  EXPECT_EQ(vps_rbsp(vps), vps_rbsp(s->vps));
  EXPECT_EQ(sps_rbsp(sps), sps_rbsp(s->sps));
  EXPECT_EQ(pps_rbsp(pps), pps_rbsp(s->pps));
  EXPECT_EQ(sps.pic_width_in_luma_samples, s->sps.pic_width_in_luma_samples);
  EXPECT_EQ(sps.conf_win_bottom_offset, s->sps.conf_win_bottom_offset);
  EXPECT_EQ(sps.st_ref_pic_set[0].num_delta_pocs, s->sps.st_ref_pic_set[0].num_delta_pocs);
  // Without tiles the parsed record holds 0 rows, whatever number the encoder's record carries, so
  // the expectation depends on the flag.
  EXPECT_EQ(pps.num_tile_rows, s->pps.tiles_enabled_flag ? s->pps.num_tile_rows : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OwnSetsRoundTrip,
    ::testing::Values(
        RoundTripCase{.name = "Default1080p", .settings = {}},
        RoundTripCase{.name = "TilesAndDeblockingOff", .settings = {.wpp = 0, .deblocking_disabled = 1}},
        RoundTripCase{.name = "BPyramidSaoScalingLists",
                      .settings = {.pattern = "IBBBP", .b_pyramid = 1, .sao = 1, .scaling_list = 1}},
        RoundTripCase{
            .name = "SmallWithVuiAspectAndTiming",
            .settings = {.width = 720, .height = 576, .frame_rate = 29.97f, .display_aspect_ratio = 4.0f / 3.0f}},
        RoundTripCase{.name = "FixedLevel", .settings = {.width = 352, .height = 288, .level = 93}}),
    CaseName());

// The sets a case starts from and changes: the own 1080p sets (IPPP, DPB 2).
struct Sets : OwnSets {
  // Storage for a case that needs an SPS whose level differs from the VPS. It lives in the set
  // because the SPS only points to it and the writer reads it after the change function has
  // returned.
  ProfileTierLevel other_ptl;
  Sets() : OwnSets(*own_sets({})) {}
};

enum class Parser { kVps, kSps, kPps };

// One table row: change is applied to fresh sets, the parser's set is written to bytes and parsed,
// and the result is compared with code. Designated initializers have to follow the order of the
// fields here, so a new field must fit the existing rows.
struct CodeCase {
  const char* name;
  Parser parser;
  // May be empty, which leaves the sets as they are; the test checks for this because calling an
  // empty std::function throws.
  std::function<void(Sets&)> change = {};
  ParameterSetError code;
  // Handed to the parser as it is. The value 1 lets some findings pass: the same sign hiding PPS
  // gives 130 with 0 and 0 with 1.
  int accept = 0;
  // Bytes other than the parser's own set (the unit type test).
  Parser feed_from = Parser::kVps;
  // A flag of its own is needed because feed_from has no value for "not set": its default, kVps,
  // is also a real choice.
  bool feed_other = false;
};
void PrintTo(const CodeCase& c, std::ostream* os) { print_case_name(c, os); }

Bytes bytes_of(Sets& s, Parser p) {
  switch (p) {
    case Parser::kVps:
      return vps_nal(s.vps);
    case Parser::kSps:
      return sps_nal(s.sps);
    default:
      return pps_nal(s.pps);
  }
}

// Runs the case's parser on its bytes; the parsed dependencies come from the
// unchanged writer output of the changed records.
ParameterSetError run(Sets& s, Parser parser, const Bytes& in, int accept) {
  // The parsers write into these copies, so the case's sets stay as changed. The copies also carry
  // the changes: SpsLatencyAboveVps alters only the VPS and still gets its code from parse_sps.
  VideoParameterSet vps = s.vps;
  SeqParameterSet sps = s.sps;
  // Points the SPS at the VPS copy, as in a parsed SPS. SpsOtherLevel is not undone by this,
  // because its bytes were written before, with the other level in them.
  sps.profile_tier_level = &vps.profile_tier_level;
  switch (parser) {
    case Parser::kVps:
      return parse_vps(&vps, in.data(), in.size(), accept);
    case Parser::kSps:
      return parse_sps(&sps, in.data(), &vps, in.size(), accept);
    default: {
      PicParameterSet pps;
      return parse_pps(&pps, in.data(), &sps, in.size(), accept);
    }
  }
}

class ParserCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ParserCodes, GiveTheirCode) {
  const CodeCase& c = GetParam();
  Sets s;
  if (c.change) c.change(s);
  // The bytes are written after the change, so the case's fields are in them. For the unit type
  // rows they come from another set than the one the parser wants.
  const Bytes in = bytes_of(s, c.feed_other ? c.feed_from : c.parser);
  EXPECT_EQ(run(s, c.parser, in, c.accept), c.code);
}

// Switches on VPS timing at 25 ticks a second and one HRD, so that the CPB count gets into the
// bytes. The count is stored minus one: 1 means two CPBs and is accepted, 2 means three and gives
// 4.
void hrd_with_cpb(Sets& s, int cpb_cnt_minus1) {
  s.vps.vps_timing_info_present_flag = 1;
  s.vps.vps_num_units_in_tick = 1;
  s.vps.vps_time_scale = 25;
  s.vps.vps_num_hrd_parameters = 1;
  s.vps.hrd_parameters.nal_hrd_parameters_present_flag = 1;
  s.vps.hrd_parameters.cpb_cnt_minus1[0] = uint8_t(cpb_cnt_minus1);
}

// Tiles in place of wavefront processing.
void tiles(PicParameterSet& pps, int columns, int rows) {
  // The own sets have wavefront processing on, and both tools together give 144, as
  // PpsTilesAndWavefront shows. The other tile cases need it off to reach their own result.
  pps.entropy_coding_sync_enabled_flag = 0;
  pps.tiles_enabled_flag = 1;
  pps.num_tile_columns = uint16_t(columns);
  pps.num_tile_rows = uint16_t(rows);
}

// The codes come in bands: 1 to 4 for the VPS, 33 to 35 for the profile_tier_level, 65 to 85 for
// the SPS, 97 to 101 for its VUI and 129 to 146 for the PPS. The first code of the VPS, SPS and
// PPS bands, 1, 65 and 129, also stands for input without a readable unit of the wanted type.
const CodeCase kCodeCases[] = {
    {.name = "VpsAcceptsOwn", .parser = Parser::kVps, .code = 0},
    {.name = "VpsGivenSps", .parser = Parser::kVps, .code = 1, .feed_from = Parser::kSps, .feed_other = true},
    {.name = "VpsTwoSubLayers",
     .parser = Parser::kVps,
     .change = [](Sets& s) { s.vps.vps_max_sub_layers = 2; },
     .code = 2},
    {.name = "VpsNoNesting",
     .parser = Parser::kVps,
     .change = [](Sets& s) { s.vps.vps_temporal_id_nesting_flag = 0; },
     .code = 2},
    {.name = "VpsTwoHrds",
     .parser = Parser::kVps,
     .change =
         [](Sets& s) {
           hrd_with_cpb(s, 0);
           // Has to follow the helper, which sets the count to 1.
           s.vps.vps_num_hrd_parameters = 2;
         },
     .code = 3},
    {.name = "VpsHrdAccepted", .parser = Parser::kVps, .change = [](Sets& s) { hrd_with_cpb(s, 1); }, .code = 0},
    {.name = "VpsHrdThreeCpbs", .parser = Parser::kVps, .change = [](Sets& s) { hrd_with_cpb(s, 2); }, .code = 4},
    {.name = "PtlProfileSpace",
     .parser = Parser::kVps,
     .change = [](Sets& s) { s.vps.profile_tier_level.general_profile_space = 1; },
     .code = 33},
    {.name = "PtlMain10",
     .parser = Parser::kVps,
     .change = [](Sets& s) { s.vps.profile_tier_level.general_profile_idc = 2; },
     .code = 34},
    {.name = "PtlLevel51",
     .parser = Parser::kVps,
     .change = [](Sets& s) { s.vps.profile_tier_level.general_level_idc = 51; },
     .code = 35},
    {.name = "PtlLevel183",
     .parser = Parser::kVps,
     .change = [](Sets& s) { s.vps.profile_tier_level.general_level_idc = 183; },
     .code = 0},
    {.name = "SpsGivenPps", .parser = Parser::kSps, .code = 65, .feed_from = Parser::kPps, .feed_other = true},
    {.name = "SpsNoNesting",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.sps_temporal_id_nesting_flag = 0; },
     .code = 66},
    {.name = "SpsOtherLevel",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           // Starts from the VPS's own values and changes the level alone, so the difference
           // between the two sets is all there is to report.
           s.other_ptl = s.vps.profile_tier_level;
           s.other_ptl.general_level_idc = 93;
           s.sps.profile_tier_level = &s.other_ptl;
         },
     .code = 67},
    {.name = "SpsChroma422",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.chroma_format_idc = 2; },
     .code = 68},
    {.name = "SpsLuma10Bit", .parser = Parser::kSps, .change = [](Sets& s) { s.sps.bit_depth_luma = 10; }, .code = 69},
    {.name = "SpsPocLsb17",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.log2_max_pic_order_cnt_lsb = 17; },
     .code = 70},
    {.name = "SpsCtb8",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.log2_diff_max_min_luma_coding_block_size = 0; },
     .code = 71},
    {.name = "SpsMinCb16",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           // Log2 sizes add up: 4 + 2 = 6 gives a CTB of 64 on a smallest coding block of 16.
           s.sps.log2_min_luma_coding_block_size = 4;
           s.sps.log2_diff_max_min_luma_coding_block_size = 2;
         },
     .code = 71},
    {.name = "SpsCtb32MaxTb4",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           // On a smallest coding block of 8 this is a CTB of 32 (3 + 2 = 5), and the largest
           // transform block equals the smallest. That pair is refused, while the next case, one
           // step lower in CTB size and one step higher in transform size, passes.
           s.sps.log2_diff_max_min_luma_coding_block_size = 2;
           s.sps.log2_diff_max_min_luma_transform_block_size = 0;
         },
     .code = 72},
    {.name = "SpsCtb16MaxTb8",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           s.sps.log2_diff_max_min_luma_coding_block_size = 1;
           s.sps.log2_diff_max_min_luma_transform_block_size = 1;
         },
     .code = 0},
    {.name = "SpsMinTb8",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           // Gives transform blocks from 8 (log2 3) up to 32 (3 + 2 = 5).
           s.sps.log2_min_luma_transform_block_size = 3;
           s.sps.log2_diff_max_min_luma_transform_block_size = 2;
         },
     .code = 72},
    {.name = "SpsDepthInter",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.max_transform_hierarchy_depth_inter = 5; },
     .code = 73},
    {.name = "SpsDepthIntra",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.max_transform_hierarchy_depth_intra = 5; },
     .code = 74},
    {.name = "SpsScalingListData",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           s.sps.scaling_list_enabled_flag = 1;
           // This flag is coded only when the one above is set, so the case needs both.
           s.sps.sps_scaling_list_data_present_flag = 1;
         },
     .code = 75},
    {.name = "SpsRpsBeyondBuffer",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.st_ref_pic_set[0].num_negative_pics = 2; },
     .code = 76},
    {.name = "SpsRpsDeltaTooLarge",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.st_ref_pic_set[0].delta_poc[0] = -32768; },
     .code = 76},
    {.name = "SpsPcm", .parser = Parser::kSps, .change = [](Sets& s) { s.sps.pcm_enabled_flag = 1; }, .code = 77},
    {.name = "SpsLongTerm",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           s.sps.long_term_ref_pics_present_flag = 1;
           // The count is coded only under the long-term flag.
           s.sps.num_long_term_ref_pics_sps = 1;
         },
     .code = 78},
    {.name = "SpsDpbAboveVps",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.sps_max_dec_pic_buffering[0] = 3; },
     .code = 83,
     .accept = 1},
    {.name = "SpsReorderAboveVps",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.sps.sps_max_num_reorder_pics[0] = 1; },
     .code = 84,
     .accept = 1},
    {.name = "SpsLatencyAboveVps",
     .parser = Parser::kSps,
     .change = [](Sets& s) { s.vps.vps_max_latency_increase_plus1[0] = 5; },
     .code = 85,
     .accept = 1},
    {.name = "SpsReorderSoftWithoutSets",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           // Third of the reorder outcomes: a value above the VPS gives 84 with accept 1 while the
           // SPS has short-term sets, and passes here without them. The next case shows that
           // accept 0 reports it even then.
           s.sps.sps_max_num_reorder_pics[0] = 1;
           s.sps.num_short_term_ref_pic_sets = 0;
         },
     .code = 0,
     .accept = 1},
    {.name = "SpsReorderReportedWithoutAccept",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           s.sps.sps_max_num_reorder_pics[0] = 1;
           s.sps.num_short_term_ref_pic_sets = 0;
         },
     .code = 84},
    {.name = "VuiTilesFixed",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           s.sps.vui_parameters_present_flag = 1;
           s.sps.vui_parameters.bitstream_restriction_flag = 1;
           s.sps.vui_parameters.tiles_fixed_structure_flag = 1;
         },
     .code = 97},
    {.name = "VuiMotionVectorsInside",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           s.sps.vui_parameters_present_flag = 1;
           // Leaves the motion vector flag alone, which is enough for 98. The cases below set that
           // flag to 1 to get past this check to the limits coded after it.
           s.sps.vui_parameters.bitstream_restriction_flag = 1;
         },
     .code = 98},
    {.name = "VuiBytesDenom3",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           VuiParameters& v = s.sps.vui_parameters;
           s.sps.vui_parameters_present_flag = v.bitstream_restriction_flag =
               v.motion_vectors_over_pic_boundaries_flag = 1;
           // The VUI, restriction and motion vector flags above only open the way; this limit is
           // the one refused.
           v.max_bytes_per_pic_denom = 3;
         },
     .code = 99},
    {.name = "VuiBitsDenom1",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           VuiParameters& v = s.sps.vui_parameters;
           s.sps.vui_parameters_present_flag = v.bitstream_restriction_flag =
               v.motion_vectors_over_pic_boundaries_flag = 1;
           // The highest value accepted here: the next case asks for 2 and gets 100.
           v.max_bits_per_min_cu_denom = 1;
           v.log2_max_mv_length_horizontal = v.log2_max_mv_length_vertical = 15;
         },
     .code = 0},
    {.name = "VuiBitsDenom2",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           VuiParameters& v = s.sps.vui_parameters;
           s.sps.vui_parameters_present_flag = v.bitstream_restriction_flag =
               v.motion_vectors_over_pic_boundaries_flag = 1;
           v.max_bits_per_min_cu_denom = 2;
         },
     .code = 100},
    // 252 is refused as read, not as the byte it would narrow to.
    {.name = "VuiBitsDenom252",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           VuiParameters& v = s.sps.vui_parameters;
           s.sps.vui_parameters_present_flag = v.bitstream_restriction_flag =
               v.motion_vectors_over_pic_boundaries_flag = 1;
           v.max_bits_per_min_cu_denom = 252;
         },
     .code = 100},
    {.name = "VuiHrd",
     .parser = Parser::kSps,
     .change =
         [](Sets& s) {
           VuiParameters& v = s.sps.vui_parameters;
           // The HRD flag is coded inside the timing info, so the timing flag has to be on as
           // well.
           s.sps.vui_parameters_present_flag = v.vui_timing_info_present_flag = v.vui_hrd_parameters_present_flag = 1;
         },
     .code = 101},
    {.name = "PpsGivenVps", .parser = Parser::kPps, .code = 129, .feed_from = Parser::kVps, .feed_other = true},
    {.name = "PpsSignHiding",
     .parser = Parser::kPps,
     .change = [](Sets& s) { s.pps.sign_data_hiding_enabled_flag = s.pps.transform_skip_enabled_flag = 1; },
     .code = 130},
    {.name = "PpsSignHidingAccepted",
     .parser = Parser::kPps,
     .change = [](Sets& s) { s.pps.sign_data_hiding_enabled_flag = s.pps.transform_skip_enabled_flag = 1; },
     .code = 0,
     .accept = 1},
    {.name = "PpsConstrainedIntra",
     .parser = Parser::kPps,
     .change = [](Sets& s) { s.pps.constrained_intra_pred_flag = 1; },
     .code = 131},
    {.name = "PpsTransformSkip",
     .parser = Parser::kPps,
     .change = [](Sets& s) { s.pps.transform_skip_enabled_flag = s.pps.weighted_pred_flag = 1; },
     .code = 132},
    {.name = "PpsChromaOffsets",
     .parser = Parser::kPps,
     .change =
         [](Sets& s) {
           s.pps.pps_cb_qp_offset = -2;
           s.pps.pps_cr_qp_offset = 1;
         },
     .code = 134},
    {.name = "PpsWeighted",
     .parser = Parser::kPps,
     .change =
         [](Sets& s) {
           s.pps.weighted_bipred_flag = 1;
           s.pps.pps_cb_qp_offset = 1;
         },
     .code = 135},
    {.name = "PpsTransquantBypass",
     .parser = Parser::kPps,
     .change = [](Sets& s) { s.pps.transquant_bypass_enabled_flag = 1; },
     .code = 136},
    {.name = "PpsTilesWithoutCrossFiltering",
     .parser = Parser::kPps,
     .change =
         [](Sets& s) {
           tiles(s.pps, 1, 2);
           s.pps.loop_filter_across_tiles_enabled_flag = 0;
         },
     .code = 137},
    {.name = "PpsScalingListData",
     .parser = Parser::kPps,
     .change = [](Sets& s) { s.pps.pps_scaling_list_data_present_flag = 1; },
     .code = 140},
    {.name = "PpsRefIdxAboveBuffer",
     .parser = Parser::kPps,
     .change = [](Sets& s) { s.pps.num_ref_idx_l0_default_active = 3; },
     .code = 143},
    {.name = "PpsTilesAndWavefront",
     .parser = Parser::kPps,
     .change =
         [](Sets& s) {
           // Sets the fields by hand because tiles() would switch off the wavefront flag that this
           // case needs to stay on.
           s.pps.tiles_enabled_flag = 1;
           s.pps.num_tile_columns = 1;
           s.pps.num_tile_rows = 2;
         },
     .code = 144},
    {.name = "PpsTwoTileColumns", .parser = Parser::kPps, .change = [](Sets& s) { tiles(s.pps, 2, 1); }, .code = 145},
    {.name = "PpsNineTileRows", .parser = Parser::kPps, .change = [](Sets& s) { tiles(s.pps, 1, 9); }, .code = 146},
    {.name = "PpsNoRowLeftForTheLastTile",
     .parser = Parser::kPps,
     .change =
         [](Sets& s) {
           tiles(s.pps, 1, 2);
           // Row heights are coded only for non-uniform spacing; otherwise the height set next
           // would not reach the parser.
           s.pps.uniform_spacing_flag = 0;
           s.pps.row_height[0] = 17;  // all 17 CTB rows of 1080 lines
         },
     .code = 146},
    {.name = "PpsNonUniformRows",
     .parser = Parser::kPps,
     .change =
         [](Sets& s) {
           tiles(s.pps, 1, 2);
           s.pps.uniform_spacing_flag = 0;
           // One less than in the case above: 16 of the 17 CTB rows go to the first tile, and the
           // last tile gets the one that remains.
           s.pps.row_height[0] = 16;
         },
     .code = 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ParserCodes, ::testing::ValuesIn(kCodeCases), CaseName());

// Stands outside the table because the table's cases start from 1080p sets and this one needs a
// low picture.
TEST(ParameterSetParsers, UniformTileRowsLowerThan64SamplesGive146) {
  // With wavefront off from the start, the tile fields can be set directly without running into
  // 144.
  auto s = own_sets({.width = 1920, .height = 256, .wpp = 0});
  s->pps.tiles_enabled_flag = 1;
  s->pps.num_tile_columns = 1;
  s->pps.num_tile_rows = 8;  // 4 CTB rows of 64: no 64 lines per tile row
  VideoParameterSet vps;
  SeqParameterSet sps;
  PicParameterSet pps;
  const Bytes v = vps_nal(s->vps), q = sps_nal(s->sps), p = pps_nal(s->pps);
  // The SPS is really parsed here: the PPS parser needs the picture height from it to judge the
  // rows.
  ASSERT_EQ(parse_vps(&vps, v.data(), v.size(), 0), 0);
  ASSERT_EQ(parse_sps(&sps, q.data(), &vps, q.size(), 0), 0);
  EXPECT_EQ(parse_pps(&pps, p.data(), &sps, p.size(), 0), 146);
}

TEST(ParameterSetParsers, PredictedReferenceSetDerivesBothLists) {
  // Set 0: -1 and +2, both used; set 1 predicted from it with deltaRps -1
  // and every flag set gives -1 (deltaRps), -2 and +1.
  auto s = own_sets({.pattern = "IBBP"});
  ShortTermRefPicSet& base = s->sps.st_ref_pic_set[0];
  // In delta_poc the negative entries come first and the positive ones follow, so index 1 is the
  // first positive one here.
  base.num_negative_pics = base.num_positive_pics = 1;
  base.num_delta_pocs = 2;
  base.delta_poc[0] = -1;
  base.delta_poc[1] = 2;
  base.used_by_curr_pic[0] = base.used_by_curr_pic[1] = 1;
  ShortTermRefPicSet& predicted = s->sps.st_ref_pic_set[1];
  predicted.inter_ref_pic_set_prediction_flag = 1;
  // The derivation adds delta_rps to each entry of set 0 and also takes delta_rps by itself: -1 -
  // 1 = -2, 2 - 1 = 1, and -1. So +2 stays positive as +1, and the negative list grows to two
  // entries.
  predicted.delta_rps = -1;
  predicted.ref_num_delta_pocs = 2;
  // One code more than set 0 has entries: the third stands for delta_rps itself.
  predicted.entry_codes[0] = predicted.entry_codes[1] = predicted.entry_codes[2] = 1;
  s->sps.num_short_term_ref_pic_sets = 2;
  VideoParameterSet vps;
  SeqParameterSet sps;
  const Bytes v = vps_nal(s->vps), q = sps_nal(s->sps);
  ASSERT_EQ(parse_vps(&vps, v.data(), v.size(), 0), 0);
  ASSERT_EQ(parse_sps(&sps, q.data(), &vps, q.size(), 0), 0);
  const ShortTermRefPicSet& got = sps.st_ref_pic_set[1];
  // The counts come first as ASSERTs because index 2 is the first positive entry only when there
  // are exactly two negative ones. Negative entries are ordered by distance, the nearest first.
  ASSERT_EQ(got.num_negative_pics, 2);
  ASSERT_EQ(got.num_positive_pics, 1);
  EXPECT_EQ(got.delta_poc[0], -1);
  EXPECT_EQ(got.delta_poc[1], -2);
  EXPECT_EQ(got.delta_poc[2], 1);
  EXPECT_EQ(got.num_delta_pocs, 3);
}

TEST(ParameterSetParsers, UnitsAreReadOneAtATimeWithinTheirLength) {
  auto s = own_sets({});
  const Bytes v = vps_nal(s->vps), q = sps_nal(s->sps), p = pps_nal(s->pps);
  VideoParameterSet vps;
  SeqParameterSet sps;
  PicParameterSet pps;
  // The VPS after a PPS is found; the first unit's type is no reason to fail.
  const Bytes pps_then_vps = concat({p, v});
  EXPECT_EQ(parse_vps(&vps, pps_then_vps.data(), pps_then_vps.size(), 0), 0);
  EXPECT_EQ(vps.valid, 1);

  // A failing VPS leaves the record as it was.
  VideoParameterSet two_layers = s->vps;
  two_layers.vps_max_sub_layers = 2;
  VideoParameterSet kept;
  // A marker that differs from the 0 in the own VPS, so both an unwanted write and the later
  // accepted parse are visible.
  kept.vps_video_parameter_set_id = 7;
  const Bytes bad = vps_nal(two_layers);
  // Accept 1 does not let this one through.
  EXPECT_EQ(parse_vps(&kept, bad.data(), bad.size(), 1), 2);
  EXPECT_EQ(kept.vps_video_parameter_set_id, 7);
  EXPECT_EQ(kept.valid, 0);
  // The first unit of the type that reads without a code is taken.
  const Bytes bad_then_good = concat({bad, q, v});
  // Passes over the refused VPS and the SPS between them, and takes the third unit.
  EXPECT_EQ(parse_vps(&kept, bad_then_good.data(), bad_then_good.size(), 0), 0);
  EXPECT_EQ(kept.vps_video_parameter_set_id, 0);

  // An extension flag reads extension data up to its own unit's end only:
  // the SPS and PPS after it are still there.
  VideoParameterSet extended = s->vps;
  extended.vps_extension_flag = 1;
  Bytes ext_rbsp = vps_rbsp(extended);
  ext_rbsp.back() = 0xA5;  // extension data bits, then the trailing 1 bit
  ext_rbsp.push_back(0x80);
  // 32 is the VPS unit type in H.265. The unit is built from the edited payload, since the record
  // has no field for extension data.
  const Bytes all = concat({nal_unit(32, ext_rbsp), q, p});
  ASSERT_EQ(parse_vps(&vps, all.data(), all.size(), 0), 0);
  EXPECT_EQ(vps.vps_extension_flag, 1);
  EXPECT_EQ(parse_sps(&sps, all.data(), &vps, all.size(), 0), 0);
  EXPECT_EQ(parse_pps(&pps, all.data(), &sps, all.size(), 0), 0);

  // Every truncation of a unit is refused, even with the next unit after it.
  for (size_t n = 0; n < q.size(); ++n) {
    const Bytes cut(q.begin(), q.begin() + long(n));
    EXPECT_EQ(parse_sps(&sps, cut.data(), &vps, cut.size(), 1), 65) << n;
    const Bytes cut_then_pps = concat({cut, p});
    EXPECT_EQ(parse_sps(&sps, cut_then_pps.data(), &vps, cut_then_pps.size(), 1), 65) << n;
  }
  // Asks only for some refusal, while the SPS and PPS loops fix the exact code.
  for (size_t n = 0; n < v.size(); ++n) EXPECT_NE(parse_vps(&vps, v.data(), n, 1), 0) << n;
  for (size_t n = 0; n < p.size(); ++n) EXPECT_EQ(parse_pps(&pps, p.data(), &sps, n, 1), 129) << n;
}

TEST(ParameterSetParsers, RefusesHostileInputAndOtherHeaders) {
  auto s = own_sets({});
  const Bytes v = vps_nal(s->vps);
  VideoParameterSet vps;
  // No data, no length, or neither: each gives the same code as a missing VPS.
  EXPECT_EQ(parse_vps(&vps, nullptr, 10, 1), 1);
  EXPECT_EQ(parse_vps(&vps, nullptr, 0, 1), 1);
  EXPECT_EQ(parse_vps(&vps, v.data(), 0, 1), 1);
  Bytes huge(kMaxParameterSetInput + 1, 0);
  // The limit includes its own value: the same buffer, a VPS followed by zeros, is refused one
  // byte above the limit and accepted right at it.
  std::copy(v.begin(), v.end(), huge.begin());
  EXPECT_EQ(parse_vps(&vps, huge.data(), huge.size(), 1), 1);
  EXPECT_EQ(parse_vps(&vps, huge.data(), kMaxParameterSetInput, 1), 0);
  // Another layer or a TemporalId other than 0 is not this encoder's VPS.
  for (const auto& header : {std::pair<uint8_t, uint8_t>{0x40, 0x02}, {0x40, 0x09}, {0x41, 0x01}}) {
    Bytes other = v;
    // Index 4 follows the four byte start code, so 4 and 5 are the unit header, normally 0x40
    // 0x01. The low three bits of the second byte hold TemporalId plus one, so 0x02 means 1. The
    // layer id sits above them, its top bit in the first byte: 0x09 is layer 1 and 0x41 0x01 is
    // layer 32.
    other[4] = header.first;
    other[5] = header.second;
    EXPECT_EQ(parse_vps(&vps, other.data(), other.size(), 1), 1);
  }
  // The profile_tier_level's reserved zero bits put 00 00 03 into every
  // VPS and SPS: the units read only after the escapes are gone.
  EXPECT_GT(v.size(), vps_rbsp(s->vps).size() + 6);
  // 6 is the start code of four bytes plus the header of two; whatever a unit has beyond that and
  // its payload is escape bytes.
  EXPECT_GT(sps_nal(s->sps).size(), sps_rbsp(s->sps).size() + 6);
  EXPECT_EQ(parse_vps(&vps, v.data(), v.size(), 0), 0);
}

// Seeded mutations of valid sets through every parser: never a read or
// write out of bounds (the sanitizer builds watch), never a hang.
// ZBHEVC_PARSER_FUZZ_ITERATIONS sets a longer run.
TEST(ParameterSetParsers, SeededMutationFuzz) {
  long iterations = 4000;
  // A text that is no number gives 0 iterations, and the closing check on accepted then fails.
  if (const char* e = std::getenv("ZBHEVC_PARSER_FUZZ_ITERATIONS")) iterations = std::atol(e);
  // A fixed seed, and a generator whose sequence the C++ standard defines, so a failing iteration
  // comes back on the next run.
  std::mt19937 rng(20261227);
  std::vector<Bytes> seeds;
  // Three different starting points, so that the mutations meet different syntax: the defaults, B
  // pictures without wavefront, and a small picture with an aspect ratio.
  for (const OwnSetsSettings& st : {OwnSetsSettings{}, OwnSetsSettings{.pattern = "IBBBP", .wpp = 0},
                                    OwnSetsSettings{.width = 720, .height = 576, .display_aspect_ratio = 1.5f}}) {
    auto s = own_sets(st);
    seeds.push_back(concat({vps_nal(s->vps), sps_nal(s->sps), pps_nal(s->pps)}));
  }
  auto base = own_sets({});
  long accepted = 0;
  for (long i = 0; i < iterations; ++i) {
    Bytes b = seeds[size_t(rng()) % seeds.size()];
    const int edits = 1 + int(rng() % 8);
    // The cut below can leave nothing, and the remainder by a size of 0 would be undefined.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      const size_t at = rng() % b.size();
      switch (rng() % 5) {
        case 0:
          b[at] ^= uint8_t(1u << (rng() % 8));
          break;
        case 1:
          b[at] = uint8_t(rng());
          break;
        case 2:
          b.resize(at);
          break;
        case 3:
          // Inserts 0 to 3, the values that start codes and escapes are made of, so unit borders
          // and escapes get disturbed often.
          b.insert(b.begin() + long(at), uint8_t(rng() % 4));
          break;
        default:
          b.erase(b.begin() + long(at));
          break;
      }
    }
    // Fresh valid records in every iteration: the SPS and PPS parsers get usable dependencies even
    // when the damaged VPS is refused, and nothing carries over from the iteration before.
    VideoParameterSet vps = base->vps;
    SeqParameterSet sps = base->sps;
    sps.profile_tier_level = &vps.profile_tier_level;
    PicParameterSet pps;
    // Alternates between strict and lenient, so both paths get half of the inputs.
    const int accept = int(i & 1);
    if (parse_vps(&vps, b.data(), b.size(), accept) == 0) ++accepted;
    // The result is ignored here and below: after random damage both acceptance and refusal are
    // fine.
    parse_sps(&sps, b.data(), &vps, b.size(), accept);
    parse_pps(&pps, b.data(), &sps, b.size(), accept);
  }
  // Guards the test itself: if no VPS ever parsed, the mutations would only exercise the earliest
  // refusals.
  EXPECT_GT(accepted, 0);
}

}  // namespace
