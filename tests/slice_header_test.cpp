/*
 * Writes HEVC slice segment headers and checks them by letting ffmpeg's trace_headers filter parse
 * them back. An encoder context supplies the parameter sets, make_slice and choose_rps describe
 * each slice, and StreamBuilder turns them into a stream whose parsed slice headers come back in
 * the order the slices were added. Changes to the parameter sets have to be made before the
 * builder is constructed, because it writes them at once. The last test needs no ffmpeg: it
 * compares the written bits directly and checks how the writer behaves at the end of its buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/access_unit_buffer.h"
#include "bitstream/nal_unit_writer.h"
#include "bitstream/parameter_set_writers.h"
#include "bitstream/slice_header.h"
#include "encoder/encoder_context.h"
#include "encoder/parameter_set_setup.h"
#include "encoder/reference_picture_set.h"
#include "support/header_trace.h"

using namespace zbhevc;
using zbhevc_test::TracedUnit;

namespace {

// Builds a configured encoder context that the caller owns. The pattern check is an EXPECT because
// gtest's ASSERT macros need a function that returns void.
std::unique_ptr<EncoderContext> context(int width, int height, const char* pattern, int wpp, int sao,
                                        uint8_t deblocking_disabled, int level = 30) {
  auto c = std::make_unique<EncoderContext>();
  context_set_frame_size(c.get(), width, height, 0, 25.0f);
  EXPECT_EQ(context_set_gop_pattern(c.get(), pattern), 1);
  context_set_profile_level(c.get(), 1, level, 0, 0);
  context_set_wpp(c.get(), wpp);
  context_set_sao(c.get(), sao);
  context_set_deblocking_disabled(c.get(), deblocking_disabled);
  context_set_bit_rates(c.get(), 20000000, 0);
  // Comes last, because it works from the config that the setters above have filled.
  prepare_own_parameter_sets(&c->config);
  return c;
}

// The slice flags the slice start fills from the settings and the PPS.
std::vector<uint8_t> slice_flags(const EncoderConfig& k) {
  return {5,
          0,
          k.pps.pps_deblocking_filter_disabled_flag,
          k.sao,
          k.sao,
          uint8_t(k.pps.pps_beta_offset_div2),
          uint8_t(k.pps.pps_tc_offset_div2),
          k.pps.pps_loop_filter_across_slices_enabled_flag};
}

// Keeps the input together with the storage its pointers will refer to. The pointers stay unset
// until StreamBuilder::add, because a vector of slices moves its elements as it grows and a
// pointer to rps would then be stale.
struct Slice {
  SliceHeaderInput in;
  std::vector<int32_t> sizes;
  ShortTermRefPicSet rps;
  std::vector<uint8_t> flags;
};

// A stream of parameter sets and slice NAL units whose data are filler
// bytes of the given substream sizes: enough for a header parser.
class StreamBuilder {
 public:
  // Keeps a reference to the config, which must outlive the builder, and writes VPS, SPS and PPS
  // first so that the slices after them can be parsed.
  explicit StreamBuilder(const EncoderConfig& k) : k_(k) {
    nal_writer_construct(&w_);
    nal_writer_bind(&w_, &au_);
    emit_vps_nal_unit(&w_, &k.vps);
    emit_sps_nal_unit(&w_, &k.sps);
    emit_pps_nal_unit(&w_, &k.pps);
  }
  // Points the input at the slice's own storage, writes the header, and packs it with filler
  // substreams into one NAL unit. Each substream size must be at least 1, since the last byte of
  // the filler is overwritten.
  void add(Slice& s) {
    s.in.substream_count = int32_t(s.sizes.size());
    s.in.substream_sizes = s.sizes.data();
    s.in.slice_flags = s.flags.data();
    s.in.own_rps = &s.rps;
    std::vector<uint8_t> header(size_t(slice_header_capacity(k_.ctu_rows)));
    RbspWriter hw;
    rbsp_writer_init(&hw, header.data(), int32_t(header.size()));
    // The returned POC bits are kept so that a test can check the value of the last slice added.
    last_poc_lsb = write_slice_segment_header(&hw, &k_.sps, &k_.pps, &s.in);
    ASSERT_FALSE(hw.overflow);
    // Eight free bits mean that no byte is partly filled. The slice data must begin on a byte
    // boundary.
    ASSERT_EQ(hw.free_bits, 8);
    ASSERT_GT(hw.byte_count, 0);
    // The header's alignment is a one bit followed by zeros, so its last byte holds at least that
    // one bit.
    EXPECT_NE(header[size_t(hw.byte_count - 1)], 0);
    std::vector<std::vector<uint8_t>> data;
    std::vector<RbspWriter> subs(s.sizes.size());
    for (size_t i = 0; i < s.sizes.size(); ++i) {
      // The filler contains no zero bytes, so it needs no emulation prevention bytes that would
      // change the substream sizes. Growth of the outer vector moves the inner ones without moving
      // their bytes, so pointers taken in earlier rounds stay valid.
      data.emplace_back(size_t(s.sizes[i]), uint8_t(0x5A));
      data.back().back() = 0x80;
      rbsp_writer_init(&subs[i], data.back().data(), s.sizes[i]);
    }
    write_slice_nal_unit(&w_, s.in.nal_unit_type, &hw, subs.data(), s.sizes.data(), int(s.sizes.size()), 0);
  }
  // Sends the stream through a temporary file and returns only the slice headers, so index i is
  // the i-th slice added. The name becomes part of the file name, and the log is kept for failure
  // messages.
  std::vector<TracedUnit> trace(const std::string& name, std::string* log) {
    std::string path = zbhevc_test::write_temp_stream(name + ".hevc", au_.data, size_t(au_.length));
    auto units = zbhevc_test::trace_headers(path, log);
    // The first letters are left off so that both "Error" and "error" match.
    for (const char* bad : {"rror", "nvalid", "out of range"}) EXPECT_EQ(log->find(bad), std::string::npos) << *log;
    std::remove(path.c_str());
    std::vector<TracedUnit> slices;
    for (auto& u : units)
      if (u.kind == "Slice Segment Header") slices.push_back(u);
    return slices;
  }
  int32_t last_poc_lsb = -1;

 private:
  const EncoderConfig& k_;
  AccessUnitBuffer au_{0};
  NalUnitWriter w_;
};

// Takes one size per substream. The pointers and the substream count are filled in later by
// StreamBuilder::add.
Slice make_slice(const EncoderConfig& k, NalUnitType nal, SliceType type, int poc, int qp, std::vector<int32_t> sizes) {
  Slice s;
  s.in.nal_unit_type = nal;
  s.in.slice_type = type;
  s.in.poc = poc;
  s.in.slice_qp = qp;
  s.sizes = std::move(sizes);
  s.flags = slice_flags(k);
  return s;
}

// Picks the reference picture set for a slice from the POCs of its two lists, so make_slice must
// have set type and POC before. The list vectors are only borrowed for the call. The choice tells
// the header whether to refer to a set of the SPS or to write the slice's own.
void choose_rps(const EncoderConfig& k, Slice* s, std::vector<int32_t> l0, std::vector<int32_t> l1) {
  RpsRequest r;
  r.slice_type = s->in.slice_type;
  r.poc = s->in.poc;
  r.l0_count = int(l0.size());
  r.l1_count = int(l1.size());
  r.l0_pocs = l0.data();
  r.l1_pocs = l1.data();
  RpsChoice choice;
  choose_short_term_rps(&k.sps, &r, &s->rps, &choice);
  s->in.l0_count = r.l0_count;
  s->in.l1_count = r.l1_count;
  s->in.short_term_ref_pic_set_sps_flag = choice.short_term_ref_pic_set_sps_flag;
  s->in.short_term_ref_pic_set_idx = choice.short_term_ref_pic_set_idx;
}

class SliceHeaderTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so machines without the tool report a skip
    // and not a failure.
    if (!zbhevc_test::trace_headers_available()) GTEST_SKIP() << "ffmpeg with trace_headers is not installed";
  }
};

TEST_F(SliceHeaderTrace, GopWithWavefrontEntryPoints) {
  // IBBP at 64x192 (three CTU rows), wavefront: I0 (IDR), P3, B1, B2, then a
  // CRA at 6 coded ahead of B4 and B5.
  auto c = context(64, 192, "IBBP", 1, 0, 0);
  const EncoderConfig& k = c->config;
  StreamBuilder b(k);
  std::vector<Slice> slices;
  // Three CTU rows give three substreams and so two entry points, since the start of the first one
  // needs no offset.
  slices.push_back(make_slice(k, kNalIdrNLp, SliceType::kI, 0, 30, {300, 257, 1000}));
  slices.push_back(make_slice(k, kNalTrailR, SliceType::kP, 3, 32, {40, 50, 60}));
  choose_rps(k, &slices.back(), {0}, {});
  slices.push_back(make_slice(k, kNalTrailR, SliceType::kB, 1, 34, {1, 1, 1}));
  choose_rps(k, &slices.back(), {0}, {3});
  slices.push_back(make_slice(k, kNalTrailR, SliceType::kB, 2, 34, {20, 2, 1}));
  choose_rps(k, &slices.back(), {0}, {3});
  slices.push_back(make_slice(k, kNalCraNut, SliceType::kI, 6, 30, {9, 9, 9}));
  {
    RpsRequest r;
    r.slice_type = SliceType::kI;
    r.poc = 6;
    r.anchor_distance = -3;
    RpsChoice choice;
    choose_short_term_rps(&k.sps, &r, &slices.back().rps, &choice);
  }
  // B4 refers to 3 and 6, the distances -1 and +2, which are the same as those of B1. It therefore
  // reuses the SPS set.
  slices.push_back(make_slice(k, kNalRaslR, SliceType::kB, 4, 34, {5, 5, 5}));
  choose_rps(k, &slices.back(), {3}, {6});
  for (Slice& s : slices) b.add(s);
  // Slices are added in coding order, so the last value is that of B4 and not of the CRA at 6.
  EXPECT_EQ(b.last_poc_lsb, 4);

  std::string log;
  auto t = b.trace("gop", &log);
  ASSERT_EQ(t.size(), slices.size()) << log;

  // IDR: no POC, no reference set, no temporal MVP flag; entry points of
  // 300 and 257 bytes in 9 bits.
  EXPECT_EQ(t[0].get("first_slice_segment_in_pic_flag"), 1);
  EXPECT_EQ(t[0].get("no_output_of_prior_pics_flag"), 0);
  EXPECT_EQ(t[0].get("slice_type"), 2);
  EXPECT_FALSE(t[0].has("slice_pic_order_cnt_lsb"));
  EXPECT_FALSE(t[0].has("short_term_ref_pic_set_sps_flag"));
  EXPECT_FALSE(t[0].has("slice_temporal_mvp_enabled_flag"));
  // The delta is relative to the PPS's initial QP of 26: 30 - 26 = 4.
  EXPECT_EQ(t[0].get("slice_qp_delta"), 4);
  EXPECT_EQ(t[0].get("slice_loop_filter_across_slices_enabled_flag"), 1);
  EXPECT_EQ(t[0].get("num_entry_point_offsets"), 2);
  // The largest coded value is 299, which takes 9 bits. The last substream has no entry point, so
  // its 1000 bytes, which would take 10, do not count.
  EXPECT_EQ(t[0].get("offset_len_minus1"), 8);
  EXPECT_EQ(t[0].get("entry_point_offset_minus1[0]"), 299);
  EXPECT_EQ(t[0].get("entry_point_offset_minus1[1]"), 256);

  // P with one reference and the PPS's one default reference: no override.
  EXPECT_EQ(t[1].get("slice_type"), 1);
  EXPECT_EQ(t[1].get("slice_pic_order_cnt_lsb"), 3);
  EXPECT_EQ(t[1].get("short_term_ref_pic_set_sps_flag"), 0);
  EXPECT_EQ(t[1].get("num_negative_pics"), 1);
  // Distance to the reference, less one: 3 - 0 - 1 = 2.
  EXPECT_EQ(t[1].get("delta_poc_s0_minus1[0]"), 2);
  EXPECT_EQ(t[1].get("slice_temporal_mvp_enabled_flag"), 1);
  EXPECT_EQ(t[1].get("num_ref_idx_active_override_flag"), 0);
  EXPECT_FALSE(t[1].has("collocated_from_l0_flag"));
  EXPECT_EQ(t[1].get("five_minus_max_num_merge_cand"), 0);
  // Sizes 40 and 50 are coded as 39 and 49, and 49 takes 6 bits.
  EXPECT_EQ(t[1].get("offset_len_minus1"), 5);

  // First B matches SPS set 0 ({-1, +2}); the second is predicted from it.
  EXPECT_EQ(t[2].get("short_term_ref_pic_set_sps_flag"), 1);
  EXPECT_FALSE(t[2].has("short_term_ref_pic_set_idx"));  // a single SPS set
  EXPECT_EQ(t[2].get("mvd_l1_zero_flag"), 0);
  EXPECT_EQ(t[2].get("collocated_from_l0_flag"), 1);
  // One-byte substreams are coded as 0, but the length field cannot express fewer than one bit.
  EXPECT_EQ(t[2].get("offset_len_minus1"), 0);
  EXPECT_EQ(t[2].all("entry_point_offset_minus1[0]"), std::vector<int64_t>{0});
  EXPECT_EQ(t[3].get("short_term_ref_pic_set_sps_flag"), 0);
  // B2 needs the distances -2 and +1, which is the SPS set {-1, +2} shifted by -1. The sign flag 1
  // and the magnitude 0 plus one express that shift.
  EXPECT_EQ(t[3].get("inter_ref_pic_set_prediction_flag"), 1);
  EXPECT_EQ(t[3].get("delta_idx_minus1"), 0);
  EXPECT_EQ(t[3].get("delta_rps_sign"), 1);
  EXPECT_EQ(t[3].get("abs_delta_rps_minus1"), 0);
  EXPECT_EQ(t[3].get("offset_len_minus1"), 4);

  // CRA: POC, reference set keeping P3 unused, and no_output_of_prior_pics.
  EXPECT_EQ(t[4].get("no_output_of_prior_pics_flag"), 0);
  EXPECT_EQ(t[4].get("slice_type"), 2);
  EXPECT_EQ(t[4].get("slice_pic_order_cnt_lsb"), 6);
  EXPECT_EQ(t[4].get("delta_poc_s0_minus1[0]"), 2);
  // P3 stays in the picture buffer for B4 and B5, although the CRA itself does not refer to it.
  EXPECT_EQ(t[4].get("used_by_curr_pic_s0_flag[0]"), 0);
  EXPECT_EQ(t[4].get("slice_temporal_mvp_enabled_flag"), 1);
  EXPECT_EQ(t[5].get("nal_unit_type"), 9);
  EXPECT_EQ(t[5].get("short_term_ref_pic_set_sps_flag"), 1);
}

TEST_F(SliceHeaderTrace, TilesDeblockingAndSao) {
  struct Case {
    const char* name;
    int sao;
    uint8_t deblocking_disabled;
    bool loop_filter_flag;
  };
  // The flag for filtering across slices is coded only if a loop filter can act on the slice, so
  // it disappears when deblocking and SAO are both off. Either one of them is enough to bring it
  // back.
  const Case cases[] = {
      {.name = "deblocking off, SAO off", .sao = 0, .deblocking_disabled = 1, .loop_filter_flag = false},
      {.name = "deblocking off, SAO on", .sao = 1, .deblocking_disabled = 1, .loop_filter_flag = true},
      {.name = "deblocking on", .sao = 0, .deblocking_disabled = 0, .loop_filter_flag = true}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto c = context(1280, 720, "IPPP", 0, cs.sao, cs.deblocking_disabled, 120);
    const EncoderConfig& k = c->config;
    ASSERT_EQ(k.tile_row_count, 4);
    ASSERT_EQ(k.pps.tiles_enabled_flag, 1);
    StreamBuilder b(k);
    std::vector<Slice> slices;
    for (int r = 0; r < 4; ++r) {
      slices.push_back(make_slice(k, kNalIdrWRadl, SliceType::kI, 0, 26, {100}));
      slices.back().in.slice_index = r;
      // First CTU of tile row r. With 20x12 CTUs the tile rows begin at CTU rows 0, 3, 6 and 9, so
      // the addresses are 0, 60, 120 and 180.
      slices.back().in.slice_address = k.ctu_columns * ((k.ctu_rows * r) / 4);
    }
    for (Slice& s : slices) b.add(s);
    std::string log;
    auto t = b.trace("tiles", &log);
    ASSERT_EQ(t.size(), 4u) << log;
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(t[size_t(r)].get("first_slice_segment_in_pic_flag"), r == 0 ? 1 : 0);
      // The address is only coded for slices that do not begin the picture.
      if (r > 0) {
        EXPECT_EQ(t[size_t(r)].get("slice_segment_address"), slices[size_t(r)].in.slice_address);
      }
      // Each slice holds a single tile as one substream, so there is nothing to point at.
      EXPECT_EQ(t[size_t(r)].get("num_entry_point_offsets"), 0);
      EXPECT_EQ(t[size_t(r)].has("slice_loop_filter_across_slices_enabled_flag"), cs.loop_filter_flag);
      EXPECT_EQ(t[size_t(r)].has("slice_sao_luma_flag"), cs.sao == 1);
    }
    if (cs.loop_filter_flag) {
      EXPECT_EQ(t[0].get("slice_loop_filter_across_slices_enabled_flag"), 1);
    }
    if (cs.sao) {
      EXPECT_EQ(t[0].get("slice_sao_chroma_flag"), 1);
    }
  }
}

TEST_F(SliceHeaderTrace, ImportedPpsFeatures) {
  // PPS features the encoder's own sets never use, as an imported PPS may
  // carry them: dependent slices, extra header bits, output flag, list
  // modification, CABAC init, chroma offsets, deblocking override, header
  // extension, two default references and weighted prediction.
  auto c = context(64, 128, "IBP", 1, 0, 0);
  // Not const here: the PPS is edited after the encoder has prepared it, but before the builder
  // writes it and make_slice copies its flags.
  EncoderConfig& k = c->config;
  PicParameterSet& pps = k.pps;
  pps.dependent_slice_segments_enabled_flag = 1;
  pps.num_extra_slice_header_bits = 2;
  pps.output_flag_present_flag = 1;
  pps.lists_modification_present_flag = 1;
  pps.cabac_init_present_flag = 1;
  pps.pps_slice_chroma_qp_offsets_present_flag = 1;
  pps.deblocking_filter_control_present_flag = 1;
  pps.deblocking_filter_override_enabled_flag = 1;
  pps.pps_beta_offset_div2 = 2;
  pps.slice_segment_header_extension_present_flag = 1;
  // Only list 1 gets a default of two, so the P slice needs no override and the B slice does.
  pps.num_ref_idx_l1_default_active = 2;
  // Weighted prediction is on for B slices, so the weight table is looked for in the B header
  // only.
  pps.weighted_bipred_flag = 1;
  StreamBuilder b(k);
  std::vector<Slice> slices;
  slices.push_back(make_slice(k, kNalIdrNLp, SliceType::kI, 0, 26, {10, 10}));
  slices.push_back(make_slice(k, kNalIdrNLp, SliceType::kI, 0, 26, {10}));
  slices.back().in.slice_index = 1;
  slices.back().in.slice_address = 1;
  slices.push_back(make_slice(k, kNalTrailR, SliceType::kP, 2, 26, {10, 10}));  // P: NumPicTotalCurr 1
  choose_rps(k, &slices.back(), {0}, {});
  slices.push_back(make_slice(k, kNalTrailR, SliceType::kB, 1, 26, {10, 10}));  // B: NumPicTotalCurr 2
  choose_rps(k, &slices.back(), {0}, {2});
  for (Slice& s : slices) b.add(s);
  std::string log;
  auto t = b.trace("imported", &log);
  ASSERT_EQ(t.size(), 4u) << log;
  EXPECT_EQ(t[1].get("dependent_slice_segment_flag"), 0);
  EXPECT_EQ(t[1].get("slice_segment_address"), 1);
  // Two extra header bits in the PPS must appear as two reserved flags, or the parser would read
  // the fields after them two bits early.
  EXPECT_EQ(t[0].all("slice_reserved_flag[0]").size() + t[0].all("slice_reserved_flag[1]").size(), 2u);
  EXPECT_EQ(t[0].get("pic_output_flag"), 1);
  EXPECT_EQ(t[0].get("deblocking_filter_override_flag"), 0);
  EXPECT_EQ(t[0].get("slice_cb_qp_offset"), 0);
  EXPECT_EQ(t[0].get("slice_segment_header_extension_length"), 0);
  // List modification is coded only with more than one current reference picture: the P slice has
  // one, the B slice two.
  EXPECT_FALSE(t[2].has("ref_pic_list_modification_flag_l0"));
  EXPECT_EQ(t[2].get("num_ref_idx_active_override_flag"), 0);
  EXPECT_EQ(t[2].get("cabac_init_flag"), 0);
  // B with one reference per list against a default of two in list 1.
  EXPECT_EQ(t[3].get("num_ref_idx_active_override_flag"), 1);
  EXPECT_EQ(t[3].get("num_ref_idx_l0_active_minus1"), 0);
  EXPECT_EQ(t[3].get("num_ref_idx_l1_active_minus1"), 0);
  EXPECT_EQ(t[3].get("ref_pic_list_modification_flag_l0"), 0);
  EXPECT_EQ(t[3].get("ref_pic_list_modification_flag_l1"), 0);
  // Denominator 0 and cleared weight flags satisfy the syntax while leaving the prediction weights
  // at their defaults.
  EXPECT_EQ(t[3].get("luma_log2_weight_denom"), 0);
  EXPECT_EQ(t[3].get("luma_weight_l1_flag[0]"), 0);
  EXPECT_EQ(t[3].get("five_minus_max_num_merge_cand"), 0);
}

// A plain TEST outside the fixture, so it also runs where ffmpeg is missing.
TEST(SliceHeader, BSliceListOverrideAndCapacity) {
  auto c = context(64, 64, "IBBP", 1, 0, 0);
  const EncoderConfig& k = c->config;
  std::vector<uint8_t> flags = slice_flags(k);
  ShortTermRefPicSet rps;
  SliceHeaderInput in;
  in.nal_unit_type = kNalTrailR;
  in.slice_type = SliceType::kB;
  in.poc = 1;
  in.l0_count = 1;
  // Differs from the PPS default of one, which forces the override. Both counts are then written
  // less one: 1 as ue(0) and 2 as ue(1).
  in.l1_count = 2;
  in.own_rps = &rps;
  in.slice_flags = flags.data();
  const int32_t one[1] = {1};
  in.substream_sizes = one;
  uint8_t buf[64];
  RbspWriter w;
  rbsp_writer_init(&w, buf, sizeof buf);
  write_slice_segment_header(&w, &k.sps, &k.pps, &in);
  ASSERT_FALSE(w.overflow);
  // Fixed part: first_slice 1, pps id ue(0) 1, slice_type ue(0) 1, POC lsb,
  // sps flag 0, empty explicit set (inter flag 0, ue 0, ue 0), TMVP 1; then the override
  // flag 1, ue(0) '1' and ue(1) '010'.
  std::string bits;
  // Unpacks each byte from its highest bit down, the order in which the bits were written.
  for (int i = 0; i < w.byte_count; ++i)
    for (int j = 7; j >= 0; --j) bits += char('0' + ((buf[i] >> j) & 1));
  const int poc_bits = k.sps.log2_max_pic_order_cnt_lsb;
  const std::string prefix =
      "1"
      "1"
      "1" +
      std::string(size_t(poc_bits - 1), '0') + "1" +
      "0"
      "0"
      "1"
      "1" +
      "1" +
      "1"
      "1"
      "010";
  EXPECT_EQ(bits.substr(0, prefix.size()), prefix);

  EXPECT_EQ(slice_header_capacity(17), 1024);
  EXPECT_GT(slice_header_capacity(256), 256 * 4);
  // A tall picture's header with the largest entry points fits its capacity
  // and stops at the end of a buffer that is too small.
  std::vector<int32_t> sizes(256, 0x7FFFFFFF);
  in.slice_type = SliceType::kI;
  in.nal_unit_type = kNalIdrNLp;
  in.substream_count = 256;
  in.substream_sizes = sizes.data();
  std::vector<uint8_t> big(size_t(slice_header_capacity(256)) + 16, 0xEE);
  rbsp_writer_init(&w, big.data(), slice_header_capacity(256));
  write_slice_segment_header(&w, &k.sps, &k.pps, &in);
  EXPECT_FALSE(w.overflow);
  // 256 substreams give 255 entry points of 31 bits, 988 whole bytes for the offsets alone.
  EXPECT_GT(w.byte_count, 255 * 31 / 8);
  // 512 bytes cannot hold those 988, so the writer has to report overflow. The bytes from 512 on
  // must keep the fill value 0xEE, which shows that it stopped at the limit.
  rbsp_writer_init(&w, big.data(), 512);
  std::fill(big.begin(), big.end(), 0xEE);
  write_slice_segment_header(&w, &k.sps, &k.pps, &in);
  EXPECT_TRUE(w.overflow);
  for (size_t i = 512; i < big.size(); ++i) ASSERT_EQ(big[i], 0xEE) << i;
}

}  // namespace
