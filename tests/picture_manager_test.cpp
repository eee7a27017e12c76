// Reorder from display order into coding order, reference links, pool sizes
// and the picture store, driven directly on the host thread.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "encoder/encoder_context.h"
#include "encoder/encoder_open.h"
#include "encoder/frame_threads.h"
#include "encoder/parameter_set_setup.h"
#include "encoder/picture_manager.h"
#include "encoder/picture_store.h"
#include "support/case_name.h"

namespace zbhevc {
namespace {

// Describes a coded picture as type letter, display number, '*' for a
// referenced B, its links in brackets and its anchor distance after '@'.
std::string describe(PictureSlot* s) {
  // The enumerator value indexes "BPI", so the text relies on kB being 0, kP 1 and kI 2;
  // reordering SliceType would relabel every expected string.
  std::string out(1, "BPI"[int(s->picture_type)]);
  out += std::to_string(s->display_number);
  if (s->referenced_b) out += "*";
  // The order here is the order in the brackets: list 0, list 1, then the second list 1 link. A
  // null link is skipped without a gap, so B1[0,2,4] has all three, while B3[2,4] has two.
  std::vector<PictureSlot*> links = {s->l0_link.load(), s->l1_link.load(), s->l1_second_link.load()};
  std::string l;
  for (PictureSlot* r : links)
    if (r) {
      if (!l.empty()) l += ",";
      l += std::to_string(r->display_number);
    }
  if (!l.empty()) out.append("[").append(l).append("]");
  // Zero prints nothing, so a picture without an anchor distance needs no suffix in the expected
  // text. I3@-3 is display number 3 with a distance of -3, back to I0.
  if (s->picture->anchor_distance) out.append("@").append(std::to_string(s->picture->anchor_distance));
  return out;
}

// One input sequence and the coding order it must give. The expected text joins the describe()
// results with single spaces, and it has to match exactly, links and anchor distances included.
struct ReorderCase {
  const char* name;
  const char* letters;  // one per submitted frame
  std::set<int> idr;    // display numbers whose I carries an IDR request
  bool hierarchical;
  const char* expected;  // coding order after the final flush
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ReorderCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ReorderCase& c, std::ostream* os) { zbhevc_test::print_case_name(c, os); }

class Reorder : public ::testing::TestWithParam<ReorderCase> {};

// Submits one picture per letter and drains after each, so the result also depends on when a
// picture becomes ready: B pictures wait until a later anchor, or the flush, settles their links.
// For IBBP the drains after the two B pictures add nothing, and the one after P yields P3, B1 and
// B2 together.
TEST_P(Reorder, CodingOrderAndLinks) {
  const ReorderCase& k = GetParam();
  PictureManager m;
  picture_manager_setup(&m, 16, 16, 8, 64, 64, 0, k.hierarchical ? 1 : 0);
  std::string got;
  // Codes and delivers what is ordered, as the frame and output threads do.
  auto drain = [&] {
    while (PictureSlot* s = picture_manager_next_to_encode(&m)) {
      got.append(got.empty() ? "" : " ").append(describe(s));
      // describe() puts no space inside a picture, so the spaces in the text so far count the
      // pictures before this one. After "I0 P3[0]" there is one space, and P3 must have coding
      // number 1.
      EXPECT_EQ(s->coding_number, int(std::count(got.begin(), got.end(), ' ')));
      for (auto* l : {&s->l0_link, &s->l1_link, &s->l1_second_link})
        if (PictureSlot* r = l->load()) {
          EXPECT_NE(r, s) << "a picture referenced itself";
          // Gives back the count this picture holds on each picture it links to, as its coding
          // would. It runs after describe(), which still needs the links.
          r->reference_count.fetch_sub(1);
        }
      // The picture's own count goes last and stands for its delivery. No other thread runs here,
      // so nothing else would drop it and free the slot for later frames.
      s->reference_count.fetch_sub(1);
    }
  };
  for (int d = 0; k.letters[d]; ++d) {
    PictureSlot* s = picture_manager_get_free_slot(&m);
    s->picture_type = k.letters[d] == 'I' ? SliceType::kI : k.letters[d] == 'P' ? SliceType::kP : SliceType::kB;
    // The loop index doubles as the display number, because each letter submits exactly one
    // picture in display order.
    s->idr = k.idr.count(d) ? 1 : 0;
    picture_manager_submit(&m, s);
    if (d == 0) {
      EXPECT_EQ(s->picture_type, SliceType::kI);
      EXPECT_EQ(s->idr, 1) << "the first picture is always an IDR";
      EXPECT_EQ(s->emit_parameter_sets, 1);
    }
    drain();
  }
  // B pictures still waiting have no later anchor, so the flush makes the last of them a P that
  // the others can use. IBB ends as P2[0] B1[0,2].
  picture_manager_flush(&m);
  drain();
  EXPECT_EQ(got, k.expected);
  picture_manager_flush(&m);  // nothing pending: nothing changes
  EXPECT_EQ(picture_manager_next_to_encode(&m), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Reorder,
    ::testing::Values(
        ReorderCase{
            .name = "IPPP", .letters = "IPPP", .idr = {0}, .hierarchical = false, .expected = "I0 P1[0] P2[1] P3[2]"},
        ReorderCase{.name = "IBBPflat",
                    .letters = "IBBPBBP",
                    .idr = {0},
                    .hierarchical = false,
                    .expected = "I0 P3[0] B1[0,3] B2[0,3] P6[3] B4[3,6] B5[3,6]"},
        ReorderCase{.name = "IBBPhierarchicalTwoIsFlat",
                    .letters = "IBBP",
                    .idr = {0},
                    .hierarchical = true,
                    .expected = "I0 P3[0] B1[0,3] B2[0,3]"},
        ReorderCase{.name = "IBBBPhierarchical",
                    .letters = "IBBBP",
                    .idr = {0},
                    .hierarchical = true,
                    .expected = "I0 P4[0] B2*[0,4] B1[0,2,4] B3[2,4]"},
        ReorderCase{.name = "IBBBBBPhierarchical",
                    .letters = "IBBBBBP",
                    .idr = {0},
                    .hierarchical = true,
                    .expected = "I0 P6[0] B3*[0,6] B1[0,3,6] B2[0,3,6] B4[3,6] B5[3,6]"},
        ReorderCase{.name = "IBBBBPhierarchical",
                    .letters = "IBBBBP",
                    .idr = {0},
                    .hierarchical = true,
                    .expected = "I0 P5[0] B3*[0,5] B1[0,3,5] B2[0,3,5] B4[3,5]"},
        ReorderCase{.name = "FlushTurnsLastBIntoP",
                    .letters = "IBB",
                    .idr = {0},
                    .hierarchical = false,
                    .expected = "I0 P2[0] B1[0,2]"},
        ReorderCase{.name = "FlushHierarchical",
                    .letters = "IPBBBB",
                    .idr = {0},
                    .hierarchical = true,
                    .expected = "I0 P1[0] P5[1] B3*[1,5] B2[1,3,5] B4[3,5]"},
        ReorderCase{.name = "IdrWhileBPending",
                    .letters = "IBBI",
                    .idr = {0, 3},
                    .hierarchical = false,
                    .expected = "I0 P2[0] B1[0,2] I3"},
        ReorderCase{.name = "CraWhileBPending",
                    .letters = "IBBIP",
                    .idr = {0},
                    .hierarchical = false,
                    .expected = "I0 I3@-3 B1[0,3] B2[0,3] P4[3]"},
        ReorderCase{.name = "CraWhileBPendingHierarchicalStaysFlat",
                    .letters = "IBBBI",
                    .idr = {0},
                    .hierarchical = true,
                    .expected = "I0 I4@-4 B1[0,4] B2[0,4] B3[0,4]"},
        ReorderCase{.name = "StartsWithP",
                    .letters = "PBBPBB",
                    .idr = {},
                    .hierarchical = false,
                    .expected = "I0 P3[0] B1[0,3] B2[0,3] P5[3] B4[3,5]"},
        ReorderCase{.name = "StartsWithB",
                    .letters = "BBIP",
                    .idr = {2},
                    .hierarchical = false,
                    .expected = "I0 P1[0] I2 P3[2]"},
        ReorderCase{.name = "StartsWithBThenCra",
                    .letters = "BBIP",
                    .idr = {},
                    .hierarchical = false,
                    .expected = "I0 I2@-2 B1[0,2] P3[2]"}),
    zbhevc_test::CaseName());

// Five B pictures in a row cannot all wait in four slots, so every second one is turned into a P:
// B2 becomes P2[0] and frees B1, B4 becomes P4[2] and frees B3, and B5 waits for the real P6. No
// flush is needed because the input ends with a P.
TEST(PicturePool, BRunLongerThanThePoolIsClosedByAP) {
  PictureManager m;
  picture_manager_setup(&m, 1, 1, 0, 64, 64, 0, 0);  // 4 slots: room for two pending B pictures
  // The expected order below holds for this pool size only, so a change in the size rule stops the
  // test here rather than as a puzzling order mismatch.
  ASSERT_EQ(m.pool_size, 4);
  std::string got;
  for (char letter : std::string("IBBBBBP")) {
    PictureSlot* s = picture_manager_get_free_slot(&m);
    s->picture_type = letter == 'I' ? SliceType::kI : letter == 'P' ? SliceType::kP : SliceType::kB;
    picture_manager_submit(&m, s);
    // Seven pictures pass through four slots on one thread, so whatever is ready must be coded and
    // its counts dropped before the next free slot is asked for.
    while (PictureSlot* c = picture_manager_next_to_encode(&m)) {
      got.append(got.empty() ? "" : " ").append(describe(c));
      for (auto* l : {&c->l0_link, &c->l1_link, &c->l1_second_link})
        if (PictureSlot* r = l->load()) r->reference_count.fetch_sub(1);
      c->reference_count.fetch_sub(1);
    }
  }
  EXPECT_EQ(got, "I0 P2[0] B1[0,2] P4[2] B3[2,4] P6[4] B5[4,6]");
}

// A reference's bordered planes go back as soon as it is coded, every
// picture naming it is coded and it is no longer the latest anchor, so the
// next reference takes the same set; delivery and slot reuse do not matter.
TEST(PicturePool, QuarterPlanesReturnWhenNoPictureCanReadThem) {
  // This test skips picture_manager_next_to_encode and drops no reference counts itself. It calls
  // the coded step by display number, so the moment each plane set returns can be checked between
  // two pictures.
  PictureManager m;
  picture_manager_setup(&m, 16, 16, 2, 64, 64, 0, 0);
  std::map<int, PictureSlot*> by_display;
  const auto submit = [&](char letter) {
    PictureSlot* s = picture_manager_get_free_slot(&m);
    s->picture_type = letter == 'I' ? SliceType::kI : letter == 'P' ? SliceType::kP : SliceType::kB;
    picture_manager_submit(&m, s);
    by_display[s->display_number] = s;
  };
  const auto lent = [&](int display) {
    const StorablePicture* p = by_display[display]->picture;
    for (const uint8_t* plane : p->luma_planes)
      if (!plane) return false;
    return p->chroma_planes[0] && p->chroma_planes[1];
  };
  // Coded as a frame thread codes a reference: lent, then coded.
  const auto code = [&](int display) {
    PictureSlot* s = by_display[display];
    // Planes are lent before the picture is reported as coded, because that report is what can
    // send sets back to the pool. B pictures get none, as no picture in this flat pattern refers
    // to them.
    if (s->picture_type != SliceType::kB) lend_quarter_planes(&m.quarter_planes, s->picture);
    picture_manager_picture_coded(&m, s);
  };
  // All four are submitted before any is coded, so the links of P3, B1 and B2 to I0 already exist
  // when I0 is reported as coded.
  for (char letter : std::string("IBBP")) submit(letter);
  // Coding order I0 P3 B1 B2; nothing is delivered.
  code(0);
  EXPECT_TRUE(lent(0)) << "P3, B1 and B2 still read I0";
  // Kept now because the picture's own pointer is cleared when the set goes back, and the set must
  // be recognised when P4 receives it.
  uint8_t* const first_set = by_display[0]->picture->luma_planes[0];
  code(3);
  code(1);
  EXPECT_TRUE(lent(0)) << "B2 still reads I0";
  code(2);
  // B2 was the last picture naming I0, and P3 has replaced it as the latest anchor, so both
  // conditions for the return are now met.
  EXPECT_FALSE(lent(0));
  EXPECT_EQ(by_display[0]->picture->luma_planes[0], nullptr);
  EXPECT_EQ(by_display[0]->picture->chroma_planes[0], nullptr);
  EXPECT_TRUE(lent(3)) << "the latest anchor stays readable for the next pictures";
  submit('P');  // P4 names P3
  // P4 is lent its planes first and takes the set I0 gave back; only then does reporting it as
  // coded release P3. Three references have used two sets, and P3's is the one left spare.
  code(4);
  EXPECT_FALSE(lent(3));
  EXPECT_EQ(by_display[4]->picture->luma_planes[0], first_set) << "the returned set serves the next reference";
  EXPECT_EQ(m.quarter_planes.spare.size(), 1u);

  // A picture that failed before it was lent its planes reads the pool's
  // stand-ins for every plane; a lent picture keeps its own.
  submit('P');
  StorablePicture* failed = by_display[5]->picture;
  stand_in_quarter_planes(&m.quarter_planes, failed);
  for (const uint8_t* plane : failed->luma_planes) EXPECT_EQ(plane, m.quarter_planes.stand_in_luma);
  for (int c = 0; c < 2; ++c) EXPECT_EQ(failed->chroma_planes[c], m.quarter_planes.stand_in_chroma);
  StorablePicture* kept = by_display[4]->picture;
  uint8_t* const own = kept->luma_planes[0];
  stand_in_quarter_planes(&m.quarter_planes, kept);
  EXPECT_EQ(kept->luma_planes[0], own);
  EXPECT_NE(kept->luma_planes[0], kept->luma_planes[1]);
  picture_manager_picture_coded(&m, by_display[5]);
  EXPECT_EQ(failed->luma_planes[0], m.quarter_planes.stand_in_luma) << "the latest anchor keeps its stand-ins";
  // Releasing it drops the stand-ins without handing them out as a set.
  const size_t spare = m.quarter_planes.spare.size();
  return_quarter_planes(&m.quarter_planes, failed);
  EXPECT_EQ(failed->luma_planes[0], nullptr);
  EXPECT_EQ(m.quarter_planes.spare.size(), spare);
}

// Each row gives a thread budget, the WPP switch and the longest B run. In every row the pool
// holds at least the run plus three: runs of 1, 2 and 3 at budget 1 give 4, 5 and 6, and a run of
// 9 at budget 4 gives 12. Larger budgets raise it further.
TEST(PicturePool, SizeFromThreadBudget) {
  struct Case {
    int budget;
    bool wpp;
    int longest_b;
    int expected;
  };
  const Case cases[] = {
      {.budget = 1, .wpp = false, .longest_b = 1, .expected = 4},
      {.budget = 2, .wpp = false, .longest_b = 1, .expected = 4},
      {.budget = 3, .wpp = false, .longest_b = 2, .expected = 5},
      {.budget = 4, .wpp = false, .longest_b = 2, .expected = 7},
      {.budget = 5, .wpp = false, .longest_b = 2, .expected = 7},
      {.budget = 6, .wpp = false, .longest_b = 2, .expected = 14},
      {.budget = 8, .wpp = false, .longest_b = 2, .expected = 18},
      {.budget = 6, .wpp = true, .longest_b = 2, .expected = 10},
      {.budget = 8, .wpp = true, .longest_b = 2, .expected = 10},
      {.budget = 16, .wpp = true, .longest_b = 2, .expected = 18},
      {.budget = 2, .wpp = true, .longest_b = 1, .expected = 4},
      {.budget = 1, .wpp = false, .longest_b = 2, .expected = 5},
      {.budget = 1, .wpp = false, .longest_b = 3, .expected = 6},
      {.budget = 1, .wpp = true, .longest_b = 3, .expected = 6},
      {.budget = 4, .wpp = false, .longest_b = 9, .expected = 12},
      {.budget = 16, .wpp = false, .longest_b = 0, .expected = 34},
  };
  for (const Case& k : cases) {
    EncoderContext c;
    c.config.wpp = k.wpp;
    int32_t frames = k.budget, pool = 1;
    // Starts from one frame thread per budgeted thread and lets the WPP choice lower that. The
    // pool size follows the resulting frame count, so a budget of 8 needs 18 slots without WPP but
    // 10 with it.
    choose_wpp_thread_counts(&c, k.budget, &frames, &pool);
    EXPECT_EQ(picture_pool_size(k.budget, frames, k.longest_b), k.expected)
        << "budget " << k.budget << " wpp " << k.wpp << " longest B run " << k.longest_b;
  }
}

TEST(PictureStore, FreshStoreHasUnusedReferencesAndZeroVectors) {
  PictureSlot slot(128, 64, 0);
  StorablePicture* p = slot.picture;
  // The maps hold one entry per 4x4 block, so 128x64 gives 32 * 16 entries: one byte each for the
  // reference index, two 16-bit components for the vector. Both are dirtied first, so the checks
  // prove that the reset clears them and not just that new memory was zero.
  std::memset(p->ref_idx_map[0], 3, 32 * 16);
  std::memset(p->mv_map[1], 7, 32 * 16 * 4);
  p->anchor_distance = -3;
  reset_picture_slot(&slot);
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 32 * 16; ++i) {
      ASSERT_EQ(p->ref_idx_map[l][i], 255);
      ASSERT_EQ(p->mv_map[l][2 * i], 0);
      ASSERT_EQ(p->mv_map[l][2 * i + 1], 0);
    }
  EXPECT_EQ(p->anchor_distance, 0);
  EXPECT_EQ(slot.display_number, -1);
  EXPECT_EQ(slot.row_progress.load(), -1);
  // The strides include the border even though no bordered planes are attached yet: 160 samples on
  // top of the luma width, and half of that for chroma.
  EXPECT_EQ(p->luma_stride, 128 + 160);
  EXPECT_EQ(p->chroma_stride, 64 + 80);
  // The bordered planes are lent only to references.
  for (int k = 0; k < kLumaPlaneCount; ++k) EXPECT_EQ(p->luma_planes[k], nullptr) << "plane " << k;
  EXPECT_EQ(p->chroma_planes[0], nullptr);
  EXPECT_EQ(p->chroma_planes[1], nullptr);
}

TEST(PictureStore, PadPlaneRows) {
  const int w = 5, h = 4, b = 3, stride = w + 2 * b;
  uint8_t src[h][w];
  // The samples run from 1 to 35, all different and none equal to the 0xEE filler, so a wrong
  // source position or an unwritten byte shows up.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[y][x] = uint8_t(10 * y + x + 1);
  auto expected_at = [&](int y, int x) {  // padded coordinates
    // Border samples repeat the nearest picture sample. Padded (0,0) clamps to source (0,0), value
    // 1; padded row 9, column 10 clamps to row 3, column 4, value 35.
    int py = std::clamp(y - b, 0, h - 1), px = std::clamp(x - b, 0, w - 1);
    return src[py][px];
  };
  std::vector<uint8_t> whole(size_t(stride) * (h + 2 * b), 0xEE);
  pad_plane_rows(whole.data(), stride, &src[0][0], w, w, h, b, 0, h - 1);
  for (int y = 0; y < h + 2 * b; ++y)
    for (int x = 0; x < stride; ++x) ASSERT_EQ(whole[size_t(y * stride + x)], expected_at(y, x)) << y << "," << x;

  std::vector<uint8_t> band(size_t(stride) * (h + 2 * b), 0xEE);
  // Rows 1 to 2 are inclusive and land at padded rows 4 and 5, with their left and right borders.
  // The top and bottom borders are written only along with the first and last picture rows, so
  // here they keep the filler.
  pad_plane_rows(band.data(), stride, &src[0][0], w, w, h, b, 1, 2);
  for (int y = 0; y < h + 2 * b; ++y)
    for (int x = 0; x < stride; ++x) {
      bool inside = y >= b + 1 && y <= b + 2;
      ASSERT_EQ(band[size_t(y * stride + x)], inside ? expected_at(y, x) : 0xEE) << y << "," << x;
    }

  std::vector<uint8_t> a(40, 1), z(40, 9);
  // The last two arguments are an inclusive row range here too: with a stride of 10, rows 1 to 2
  // are bytes 10 to 29.
  copy_plane_rows(a.data(), z.data(), 10, 1, 2);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(a[size_t(i)], i >= 10 && i < 30 ? 9 : 1);
}

// A publish that arrives late with a smaller value must not pull the progress back, or a finished
// picture would look unfinished to whoever reads it.
TEST(PictureStore, RowProgressNeverFalls) {
  PictureSlot slot(64, 64, 0);
  publish_row_progress(&slot, 59);
  publish_row_progress(&slot, kRowProgressComplete);
  publish_row_progress(&slot, 123);
  EXPECT_EQ(slot.row_progress.load(), kRowProgressComplete);
}

TEST(OpenRules, SearchRangesCapacityPocBitsLambda) {
  int32_t hor = 0, down = 0;
  // In these cases the horizontal range is the picture width, cut at 2048: 1920 passes unchanged
  // and 4096 does not. The downward range may shrink to 0.
  choose_search_ranges(1920, 1088, 4, &hor, &down);
  EXPECT_EQ(hor, 1920);
  EXPECT_EQ(down, 128);
  choose_search_ranges(4096, 2176, 1, &hor, &down);
  EXPECT_EQ(hor, 2048);
  EXPECT_EQ(down, 2048);
  choose_search_ranges(64, 64, 16, &hor, &down);
  EXPECT_EQ(hor, 64);
  EXPECT_EQ(down, 0);

  // 250000 is 5000000 / 25 * 1.25. A second rate of 8000000 takes over from the first and gives
  // 400000, and no rate at all gives 0. The tiny frame rate would give a huge result, which is cut
  // to the bytes of one 8-bit 4:2:0 picture, 64 * 64 * 3 / 2 = 6144.
  EXPECT_EQ(access_unit_capacity(5000000, 0, 25.0f, 1920, 1088), 250000);
  EXPECT_EQ(access_unit_capacity(5000000, 8000000, 25.0f, 1920, 1088), 400000);
  EXPECT_EQ(access_unit_capacity(0, 0, 25.0f, 1920, 1088), 0);
  EXPECT_EQ(access_unit_capacity(2000000000, 0, 0.001f, 64, 64), 64 * 64 * 3 / 2);

  EXPECT_EQ(choose_poc_lsb_bits(18, 2), 7);  // IBBPBB over the default period
  EXPECT_EQ(choose_poc_lsb_bits(0, 0), 4);
  // HEVC allows 4 to 16 bits for this field. A distance of 399 * 300 = 119700 would not fit in 16
  // bits, so the result stops at the upper limit.
  EXPECT_EQ(choose_poc_lsb_bits(399 * 300, 398), 16);

  // The comparison is exact, so the expected products are formed in float and then widened; the
  // same product in double would differ in its last bits. The first factors fit (value - 12) / 6
  // held between 2 and 4: 30 gives 3, 22 gives 1.67 and is raised to 2, 51 gives 6.5 and is cut to
  // 4.
  EXPECT_EQ(lambda_scale_for(SliceType::kP, 30), double(3.0f * 0.62f));
  EXPECT_EQ(lambda_scale_for(SliceType::kB, 22), double(2.0f * 0.78f));
  EXPECT_EQ(lambda_scale_for(SliceType::kB, 51), double(4.0f * 0.78f));
  EXPECT_EQ(lambda_scale_for(SliceType::kI, 37), 0.75);
}

}  // namespace
}  // namespace zbhevc
