/*
 * Checks how a picture's short-term reference set gets coded: by index to an SPS set, predicted
 * from one, or written out in full. The choice tests fill the SPS sets, pass a picture's POC and
 * reference lists through choose(), and let decoded() rebuild the set as a decoder would, so the
 * comparison is on the resulting POC deltas and not only on the syntax. The two outputs belong
 * together: own is decoded only when choice does not point at an SPS set. The prediction rebuild
 * is done here from the standard's equations without calling encoder helpers, so an encoder error
 * is not mirrored. The last test drives the matching helpers directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "encoder/reference_picture_set.h"

using namespace zbhevc;

namespace {

// A set as the decoder holds it. Both delta lists run outward from the current picture, so equal
// sets compare equal element by element.
struct Derived {
  std::vector<int> s0, s1;  // DeltaPocS0 (nearest first), DeltaPocS1
  // Parallel to s0 and s1: used0[i] is the flag of s0[i].
  std::vector<int> used0, used1;
};

// The record keeps the negatives first and the positives from num_negative_pics on. Its deltas are
// relative to the current picture, not to the previous entry, so they are copied without summing.
Derived explicit_lists(const ShortTermRefPicSet& s) {
  Derived d;
  for (int i = 0; i < s.num_negative_pics; ++i) {
    d.s0.push_back(s.delta_poc[i]);
    d.used0.push_back(s.used_by_curr_pic[i]);
  }
  for (int i = s.num_negative_pics; i < s.num_delta_pocs; ++i) {
    d.s1.push_back(s.delta_poc[i]);
    d.used1.push_back(s.used_by_curr_pic[i]);
  }
  return d;
}

// The decoder's derivation of a predicted set (H.265 7.4.8, equations 7-61
// and 7-62) from the syntax stored in the record and the reference set.
Derived derive_predicted(const ShortTermRefPicSet& s, const Derived& ref) {
  // Shift added to each reference delta. For example {-1} and {2} shifted by -1 become {-2} and
  // {1}.
  const int delta_rps = s.delta_rps;
  const int neg = int(ref.s0.size()), pos = int(ref.s1.size()), total = neg + pos;
  // Code 1 keeps an entry as used, 0 drops it, and another nonzero value keeps it but marks it
  // unused. Codes are indexed by the reference set's S0 entries, then its S1 entries, then one for
  // the reference set's own picture.
  auto used = [&](int j) { return s.entry_codes[j] == 1 ? 1 : 0; };
  auto use_delta = [&](int j) { return s.entry_codes[j] != 0; };
  Derived d;
  // S0 must come out nearest first, so positives that the shift turns negative are taken from the
  // farthest down: {1, 2} shifted by -3 gives -1, then -2. The shift itself (-3) follows, then the
  // old negatives, which lie beyond it. An entry landing on 0 is the current picture and enters
  // neither list.
  for (int j = pos - 1; j >= 0; --j) {
    int dpoc = ref.s1[j] + delta_rps;
    if (dpoc < 0 && use_delta(neg + j)) {
      d.s0.push_back(dpoc);
      d.used0.push_back(used(neg + j));
    }
  }
  // The reference set's own picture has delta 0 there, so it lands exactly on delta_rps. Its code
  // is the last one, at index total.
  if (delta_rps < 0 && use_delta(total)) {
    d.s0.push_back(delta_rps);
    d.used0.push_back(used(total));
  }
  for (int j = 0; j < neg; ++j) {
    int dpoc = ref.s0[j] + delta_rps;
    if (dpoc < 0 && use_delta(j)) {
      d.s0.push_back(dpoc);
      d.used0.push_back(used(j));
    }
  }
  // Mirror of the S0 pass: with a positive shift the farthest negative lands nearest, so {-1, -2}
  // shifted by 3 gives 1, then 2, ahead of the shift itself and the old positives.
  for (int j = neg - 1; j >= 0; --j) {
    int dpoc = ref.s0[j] + delta_rps;
    if (dpoc > 0 && use_delta(j)) {
      d.s1.push_back(dpoc);
      d.used1.push_back(used(j));
    }
  }
  if (delta_rps > 0 && use_delta(total)) {
    d.s1.push_back(delta_rps);
    d.used1.push_back(used(total));
  }
  for (int j = 0; j < pos; ++j) {
    int dpoc = ref.s1[j] + delta_rps;
    if (dpoc > 0 && use_delta(neg + j)) {
      d.s1.push_back(dpoc);
      d.used1.push_back(used(neg + j));
    }
  }
  return d;
}

// What a decoder sees for the picture, given the choice.
Derived decoded(const SeqParameterSet& sps, const ShortTermRefPicSet& own, const RpsChoice& choice) {
  if (choice.short_term_ref_pic_set_sps_flag)
    return explicit_lists(sps.st_ref_pic_set[choice.short_term_ref_pic_set_idx]);
  if (!own.inter_ref_pic_set_prediction_flag) return explicit_lists(own);
  // delta_idx counts back from the end of the SPS list, so 1 means the last set.
  const int ref_idx = sps.num_short_term_ref_pic_sets - own.delta_idx;
  EXPECT_GE(ref_idx, 0);
  EXPECT_NE(own.delta_rps, 0);
  // The count fixes how many entry codes belong to the set; a mismatch would assign codes to the
  // wrong entries.
  EXPECT_EQ(own.ref_num_delta_pocs, sps.st_ref_pic_set[ref_idx].num_delta_pocs);
  return derive_predicted(own, explicit_lists(sps.st_ref_pic_set[ref_idx]));
}

// Callers pass each side nearest first, as no sorting happens here. An empty used list marks all
// entries used; otherwise it needs one flag per entry, negatives before positives.
void set_explicit(ShortTermRefPicSet* s, std::vector<int> negatives, std::vector<int> positives,
                  std::vector<int> used = {}) {
  construct_short_term_ref_pic_set(s);
  s->num_negative_pics = uint8_t(negatives.size());
  s->num_positive_pics = uint8_t(positives.size());
  s->num_delta_pocs = uint8_t(negatives.size() + positives.size());
  int i = 0;
  for (int d : negatives) s->delta_poc[i++] = int16_t(d);
  for (int d : positives) s->delta_poc[i++] = int16_t(d);
  for (int k = 0; k < s->num_delta_pocs; ++k) s->used_by_curr_pic[k] = used.empty() ? 1 : uint8_t(used[size_t(k)]);
}

// The lists hold absolute POCs; deltas arise only by subtracting poc.
struct Pic {
  SliceType slice_type;
  int anchor_distance, poc;
  std::vector<int32_t> l0 = {}, l1 = {};
};

// The request only points into p's lists, so p has to outlive the call. The result is 1 for a
// predicted set and 0 for both an indexed and an explicit one, which is why tests also look at
// choice.
int choose(const SeqParameterSet& sps, const Pic& p, ShortTermRefPicSet* own, RpsChoice* choice) {
  RpsRequest r;
  r.slice_type = p.slice_type;
  r.anchor_distance = p.anchor_distance;
  r.poc = p.poc;
  r.l0_count = int(p.l0.size());
  r.l1_count = int(p.l1.size());
  r.l0_pocs = p.l0.data();
  r.l1_pocs = p.l1.data();
  return choose_short_term_rps(&sps, &r, own, choice);
}

TEST(ReferencePictureSet, ChoiceTable) {
  SeqParameterSet sps;
  set_explicit(&sps.st_ref_pic_set[0], {-1}, {2});  // B-run of 2
  struct Case {
    const char* name;
    Pic pic;
    // A plain explicit set unless a case says otherwise.
    int sps_flag = 0, predicted = 0, delta_idx = 0, delta_rps = 0;
    std::vector<int> codes = {};
    std::vector<int> s0, s1 = {}, used0;
  };
  const Case cases[] = {
      {.name = "first B of the run matches set 0",
       .pic = {.slice_type = SliceType::kB, .anchor_distance = 0, .poc = 7, .l0 = {6}, .l1 = {9}},
       .sps_flag = 1,
       .s0 = {-1},
       .s1 = {2},
       .used0 = {1}},
      {.name = "second B is predicted from set 0",
       .pic = {.slice_type = SliceType::kB, .anchor_distance = 0, .poc = 8, .l0 = {6}, .l1 = {9}},
       .predicted = 1,
       .delta_idx = 1,
       .delta_rps = -1,
       .codes = {1, 1, 0},
       .s0 = {-2},
       .s1 = {1},
       .used0 = {1}},
      {.name = "P with one reference is explicit",
       .pic = {.slice_type = SliceType::kP, .anchor_distance = 0, .poc = 9, .l0 = {6}},
       .s0 = {-3},
       .used0 = {1}},
      {.name = "CRA ahead of two B keeps the anchor unused",
       .pic = {.slice_type = SliceType::kI, .anchor_distance = -3, .poc = 9},
       .s0 = {-3},
       .used0 = {0}},
      {.name = "CRA ahead of one B keeps the anchor unused",
       .pic = {.slice_type = SliceType::kI, .anchor_distance = -2, .poc = 9},
       .s0 = {-2},
       .used0 = {0}},
      {.name = "I without anchor distance has an empty set",
       .pic = {.slice_type = SliceType::kI, .anchor_distance = 0, .poc = 9},
       .s0 = {},
       .used0 = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortTermRefPicSet own;
    RpsChoice choice;
    int flag = choose(sps, c.pic, &own, &choice);
    EXPECT_EQ(flag, c.predicted);
    EXPECT_EQ(own.index, 1);
    EXPECT_EQ(choice.short_term_ref_pic_set_sps_flag, c.sps_flag);
    EXPECT_EQ(choice.short_term_ref_pic_set_idx, 0);
    EXPECT_EQ(own.inter_ref_pic_set_prediction_flag, c.predicted);
    if (c.predicted) {
      EXPECT_EQ(own.delta_idx, c.delta_idx);
      EXPECT_EQ(own.delta_rps, c.delta_rps);
      // Codes {1, 1, 0} keep -1 and 2 of set 0, shifted to -2 and 1, and drop the entry that would
      // land on -1.
      EXPECT_EQ(std::vector<int>(own.entry_codes, own.entry_codes + c.codes.size()), c.codes);
    }
    Derived d = decoded(sps, own, choice);
    EXPECT_EQ(d.s0, c.s0);
    EXPECT_EQ(d.s1, c.s1);
    EXPECT_EQ(d.used0, c.used0);
  }
}

TEST(ReferencePictureSet, HierarchicalRunOfThree) {
  SeqParameterSet sps;
  set_explicit(&sps.st_ref_pic_set[0], {-1}, {3});
  // Coding order P0 P4 B2 B1 B3: B2 (refs P0, P4), B1 (P0; B2, P4), B3 (B2; P4).
  const Pic pics[] = {{.slice_type = SliceType::kB, .anchor_distance = 0, .poc = 2, .l0 = {0}, .l1 = {4}},
                      {.slice_type = SliceType::kB, .anchor_distance = 0, .poc = 1, .l0 = {0}, .l1 = {2, 4}},
                      {.slice_type = SliceType::kB, .anchor_distance = 0, .poc = 3, .l0 = {2}, .l1 = {4}}};
  // B2 needs -2 and 2, a gap of 4 that set 0 has between -1 and 3, hence shift -1. B1 (-1, 1, 3)
  // and B3 (-1, 1) need a gap of 2, which the points -1, 0 and 3 do not offer.
  const int predicted[] = {1, 0, 0};
  const int delta_rps[] = {-1, 0, 0};
  for (int i = 0; i < 3; ++i) {
    ShortTermRefPicSet own;
    RpsChoice choice;
    EXPECT_EQ(choose(sps, pics[i], &own, &choice), predicted[i]) << i;
    if (predicted[i]) {
      EXPECT_EQ(own.delta_rps, delta_rps[i]) << i;
    }
    Derived d = decoded(sps, own, choice);
    std::vector<int> s0, s1;
    for (int32_t p : pics[i].l0) s0.push_back(p - pics[i].poc);
    for (int32_t p : pics[i].l1) s1.push_back(p - pics[i].poc);
    EXPECT_EQ(d.s0, s0) << i;
    EXPECT_EQ(d.s1, s1) << i;
    EXPECT_EQ(rps_num_pic_total_curr(&own), int(s0.size() + s1.size())) << i;
  }
}

TEST(ReferencePictureSet, IdenticalNeedsEqualUsedFlagsAndZeroShiftIsNeverCoded) {
  {
    // An imported SPS set with an unused entry is not the picture's set;
    // predicting from it would need deltaRps 0, so the set goes explicit.
    SeqParameterSet sps;
    set_explicit(&sps.st_ref_pic_set[0], {-1}, {2}, {1, 0});
    ShortTermRefPicSet own;
    RpsChoice choice;
    EXPECT_EQ(choose(sps, {SliceType::kB, 0, 5, {4}, {7}}, &own, &choice), 0);
    EXPECT_EQ(choice.short_term_ref_pic_set_sps_flag, 0);
    EXPECT_EQ(own.inter_ref_pic_set_prediction_flag, 0);
    Derived d = decoded(sps, own, choice);
    EXPECT_EQ(d.s0, std::vector<int>{-1});
    EXPECT_EQ(d.s1, std::vector<int>{2});
    EXPECT_EQ(d.used1, std::vector<int>{1});
  }
  {
    SeqParameterSet sps;
    // The wanted -2 and 1 lie 3 apart, and among the points -2, -1, 0 and 1 only the outer pair
    // does, which again means shift 0. The surplus -1 also rules out coding by index.
    set_explicit(&sps.st_ref_pic_set[0], {-1, -2}, {1});
    ShortTermRefPicSet own;
    RpsChoice choice;
    EXPECT_EQ(choose(sps, {SliceType::kB, 0, 10, {8}, {11}}, &own, &choice), 0);
    Derived d = decoded(sps, own, choice);
    EXPECT_EQ(d.s0, std::vector<int>{-2});
    EXPECT_EQ(d.s1, std::vector<int>{1});
  }
}

TEST(ReferencePictureSet, ListsOutOfOrderOrSharedStillGiveAValidSet) {
  // A stream that starts with B pictures finds the first anchor in both
  // lists: one entry, ahead of the picture.
  SeqParameterSet sps;
  set_explicit(&sps.st_ref_pic_set[0], {-1}, {2});
  ShortTermRefPicSet own;
  RpsChoice choice;
  choose(sps, {SliceType::kB, 0, 0, {2}, {2}}, &own, &choice);
  Derived d = decoded(sps, own, choice);
  EXPECT_TRUE(d.s0.empty());
  EXPECT_EQ(d.s1, std::vector<int>{2});
  // Neither list is in distance order here: 7 before 9 and 14 before 12 must still give
  // nearest-first deltas.
  choose(sps, {SliceType::kB, 0, 10, {7, 9}, {14, 12}}, &own, &choice);
  d = decoded(sps, own, choice);
  EXPECT_EQ(d.s0, (std::vector<int>{-1, -3}));
  EXPECT_EQ(d.s1, (std::vector<int>{2, 4}));
}

TEST(ReferencePictureSet, RandomChoicesDecodeToTheListsSet) {
  std::mt19937 rng(2024);
  int by_index = 0, predicted = 0, explicit_sets = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    SeqParameterSet sps;
    sps.num_short_term_ref_pic_sets = uint8_t(1 + rng() % 4);
    for (int k = 0; k < sps.num_short_term_ref_pic_sets; ++k) {
      std::vector<int> neg, pos, used;
      int last = 0;
      // Steps of at least 1 keep the deltas distinct and ordered nearest first, as set_explicit()
      // needs.
      for (int i = int(rng() % 4); i > 0; --i) neg.push_back(last -= int(1 + rng() % 3));
      last = 0;
      for (int i = int(rng() % 4); i > 0; --i) pos.push_back(last += int(1 + rng() % 3));
      // About one entry in five is unused, so some sets match in deltas but may not be chosen by
      // index.
      for (size_t i = 0; i < neg.size() + pos.size(); ++i) used.push_back(rng() % 5 ? 1 : 0);
      set_explicit(&sps.st_ref_pic_set[k], neg, pos, used);
    }
    Pic p{SliceType(rng() % 2), 0, 100, {}, {}};
    std::vector<int> wanted;
    int last = 100;
    for (int i = int(1 + rng() % 2); i > 0; --i) p.l0.push_back(last -= int(1 + rng() % 4));
    last = 100;
    // Without an L1 the expected S1 stays empty, so leftover positives of a reference set must be
    // dropped.
    if (p.slice_type == SliceType::kB)
      for (int i = int(1 + rng() % 2); i > 0; --i) p.l1.push_back(last += int(1 + rng() % 4));
    ShortTermRefPicSet own;
    RpsChoice choice;
    choose(sps, p, &own, &choice);
    (choice.short_term_ref_pic_set_sps_flag  ? by_index
     : own.inter_ref_pic_set_prediction_flag ? predicted
                                             : explicit_sets)++;
    Derived d = decoded(sps, own, choice);
    std::vector<int> s0, s1;
    for (int32_t x : p.l0) s0.push_back(x - p.poc);
    for (int32_t x : p.l1) s1.push_back(x - p.poc);
    ASSERT_EQ(d.s0, s0) << "trial " << trial;
    ASSERT_EQ(d.s1, s1) << "trial " << trial;
    for (int u : d.used0) ASSERT_EQ(u, 1) << "trial " << trial;
    for (int u : d.used1) ASSERT_EQ(u, 1) << "trial " << trial;
  }
  // All three ways are exercised.
  EXPECT_GT(by_index, 20);
  EXPECT_GT(predicted, 300);
  EXPECT_GT(explicit_sets, 300);
}

TEST(ReferencePictureSet, DeltaListsAndMarks) {
  ShortTermRefPicSet s;
  set_explicit(&s, {-1, -3}, {2, 6});
  int32_t gaps[17];
  // With 0 the current picture is left out: points -3, -1, 2, 6 have gaps 2, 3, 4. With 1 the
  // point 0 splits the 3 into 1 and 2.
  ASSERT_EQ(rps_delta_list(gaps, &s, 0), 3);
  EXPECT_EQ(std::vector<int32_t>(gaps, gaps + 3), (std::vector<int32_t>{2, 3, 4}));
  ASSERT_EQ(rps_delta_list(gaps, &s, 1), 4);
  EXPECT_EQ(std::vector<int32_t>(gaps, gaps + 4), (std::vector<int32_t>{2, 1, 2, 4}));
  const int32_t current[] = {3, 4};
  uint8_t marks[17];
  ASSERT_EQ(rps_match_partial_sums(current, 2, gaps, 4, marks), 1);  // points -3 .. 0 .. 2 .. 6: from -1
  EXPECT_EQ(std::vector<uint8_t>(marks, marks + 5), (std::vector<uint8_t>{0, 1, 0, 1, 1}));
  uint8_t codes[17];
  rps_inter_prediction_flags(codes, &s, marks);
  // Marks run in ascending POC order, codes in syntax order: -1, -3, 2, 6, then the current point
  // 0. So the marks on -1, 2 and 6 become 1, 0, 1, 1, 0.
  EXPECT_EQ(std::vector<uint8_t>(codes, codes + 5), (std::vector<uint8_t>{1, 0, 1, 1, 0}));
  // No two of the points lie 8 apart, so no starting point fits.
  const int32_t impossible[] = {8};
  EXPECT_EQ(rps_match_partial_sums(impossible, 1, gaps, 4, marks), 0);
}

}  // namespace
