// SAO: the filter against the scalar model of the standard (every type and
// class, band positions 28 to 31 that wrap, merged CTUs, picture borders at
// coded sizes that are not multiples of the CTU size, padding untouched),
// and the decision on pictures whose best parameters are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"
#include "filters/sao.h"
#include "support/case_name.h"
#include "support/kernel_check.h"
#include "support/loop_filter_model.h"

namespace zbhevc_test {
namespace {

// Luma CTU size. The planes are 4:2:0, so a chroma CTU is 32x32.
constexpr int kCtu = 64;

// Planes with their row tables; the vectors are only ever written in place.
struct Planes {
  // width and height are the coded size; the aligned pair rounds them up to whole CTUs, so 72x40
  // is stored as 128x64. The samples between the two sizes are padding.
  int width, height, aligned_w, aligned_h;
  std::vector<uint8_t> plane[3];
  // Raw pointers into plane, one per sample row. Reallocating or copying the vectors would leave
  // them pointing at the old storage.
  std::vector<uint8_t*> rows[3];
  Planes(int w, int h) : width(w), height(h) {
    aligned_w = (w + kCtu - 1) / kCtu * kCtu;
    aligned_h = (h + kCtu - 1) / kCtu * kCtu;
    for (int c = 0; c < 3; ++c) {
      const int pw = c ? aligned_w / 2 : aligned_w, ph = c ? aligned_h / 2 : aligned_h;
      plane[c].assign(size_t(pw) * size_t(ph), 0);
      for (int y = 0; y < ph; ++y) rows[c].push_back(plane[c].data() + size_t(y) * size_t(pw));
    }
  }
  int stride(int c) const { return c ? aligned_w / 2 : aligned_w; }
  int columns() const { return aligned_w / kCtu; }
  int ctu_rows() const { return aligned_h / kCtu; }
};

struct Records {
  std::vector<zbhevc::CtuSyntaxRecord> r;
  // Ties the storage of the records to this object: allocated here, freed in the destructor.
  // Copying is deleted because two owners would free the same storage twice.
  explicit Records(size_t n) : r(n) {
    for (auto& x : r) zbhevc::alloc_ctu_syntax_record(&x, 6);
  }
  ~Records() {
    for (auto& x : r) zbhevc::free_ctu_syntax_record(&x);
  }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
};

// Wires the test's buffers into a binding that only borrows them, so they must outlive the context
// it is bound to. The size passed on is the coded one, not the aligned one, which puts the picture
// border inside the last CTU for sizes such as 72x40.
zbhevc::SaoBinding binding_for(Planes* deblocked, Planes* output, Records* records, const Planes* source,
                               zbhevc::CabacWriter* estimators) {
  zbhevc::SaoBinding b;
  b.width = deblocked->width;
  b.height = deblocked->height;
  b.ctu_size = kCtu;
  b.ctu_columns = deblocked->columns();
  b.ctu_syntax = records->r.data();
  b.row_estimators = estimators;
  // With a null source the loop ends at once and the source pointers keep their defaults, which is
  // enough for a test that only applies SAO.
  for (int c = 0; c < 3 && source; ++c) b.source[c] = source->plane[c].data();
  b.source_stride = deblocked->aligned_w;
  b.output_luma = output->rows[0].data();
  b.deblocked_luma = deblocked->rows[0].data();
  // The chroma arrays of the binding start at Cb, so entry c belongs to plane c + 1.
  for (int c = 0; c < 2; ++c) {
    b.output_chroma[c] = output->rows[c + 1].data();
    b.deblocked_chroma[c] = deblocked->rows[c + 1].data();
  }
  b.luma_on = b.chroma_on = 1;
  return b;
}

struct FilterCase {
  const char* name;
  int width, height;
};
void PrintTo(const FilterCase& c, std::ostream* os) { print_case_name(c, os); }

class SaoFilter : public ::testing::TestWithParam<FilterCase> {};

// Gives the same random parameters to the model and to the filter, then compares the whole aligned
// planes. Padding is compared too, so a write past the coded size fails the test. The seed is part
// of the failure message, so a failing run can be repeated.
TEST_P(SaoFilter, EqualsTheModel) {
  const FilterCase& fc = GetParam();
  const uint32_t seed = zbhevc::test::test_seed(zbhevc::test::kFixedSeed);
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Planes deblocked(fc.width, fc.height), output(fc.width, fc.height), model(fc.width, fc.height);
  // Smooth areas (many local extremes of small amplitude), flat areas, noise
  // and samples near 0 and 255 that the offsets clip.
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < deblocked.plane[c].size(); ++i) {
      const int x = int(i % size_t(deblocked.stride(c))), y = int(i / size_t(deblocked.stride(c)));
      // Blocks of 24x20 samples cycle through the four kinds of content, so CTUs mix them and
      // block edges fall inside CTUs.
      const int region = (x / 24 + y / 20) % 4;
      // Region 0 stays within 124 to 132. Region 1 is a checkerboard of 2 and 253, where an offset
      // of 7 would leave the 8-bit range on either side: 2 - 7 has to clip to 0 and 253 + 7 to
      // 255.
      int v = region == 0   ? 128 + ((x * 7 + y * 3) % 9) - 4
              : region == 1 ? (x + y) % 2 ? 2 : 253
              : region == 2 ? 120
                            : uniform(0, 255);
      deblocked.plane[c][i] = uint8_t(std::clamp(v + uniform(-1, 1), 0, 255));
    }
  Records records(size_t(deblocked.columns() * deblocked.ctu_rows()));
  std::vector<zbhevc::SaoCtuParams> params(records.r.size());
  for (size_t a = 0; a < params.size(); ++a) {
    zbhevc::SaoCtuParams& p = params[a];
    p = zbhevc::SaoCtuParams{};
    // The first CTU of a row has no left neighbour, and a - 1 would be the end of the row above.
    // About one in four of the others merges and takes over the full parameters, which may
    // themselves come from a merge.
    if (a % size_t(deblocked.columns()) != 0 && uniform(0, 3) == 0) {
      p = params[a - 1];
      p.merge_left = 1;
      p.merge_up = 0;
    } else {
      // Two types serve three components: entry 0 is luma, entry 1 is shared by Cb and Cr. 0 is
      // off, 1 band offset, 2 edge offset.
      for (int t = 0; t < 2; ++t) p.type_idx[t] = uint8_t(uniform(0, 2));
      for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
          // 7 is the largest offset magnitude the standard allows for 8-bit samples.
          p.offset_abs[c][k] = uint8_t(uniform(0, 7));
          p.band_sign[c][k] = uint8_t(uniform(0, 1));
        }
        // Half of the draws come from 26 to 31, since a group covers four bands in a row and the
        // high positions run past band 31: position 30 covers bands 30, 31, 0 and 1.
        p.band_position[c] = uint8_t(uniform(0, 1) ? uniform(26, 31) : uniform(0, 31));
        p.eo_class[c] = uint8_t(uniform(0, 3));
      }
      // Only Cb's class is coded; Cr's byte carries stale data.
      p.eo_class[2] = uint8_t(uniform(0, 3));
    }
    records.r[a].sao = p;
  }
  for (int c = 0; c < 3; ++c) {
    // Both results start as the deblocked picture, so samples that neither side changes compare
    // equal.
    std::copy(deblocked.plane[c].begin(), deblocked.plane[c].end(), output.plane[c].begin());
    std::copy(deblocked.plane[c].begin(), deblocked.plane[c].end(), model.plane[c].begin());
  }
  const SaoModelPlane mp[3] = {{deblocked.plane[0].data(), model.plane[0].data(), model.stride(0)},
                               {deblocked.plane[1].data(), model.plane[1].data(), model.stride(1)},
                               {deblocked.plane[2].data(), model.plane[2].data(), model.stride(2)}};
  model_sao_picture(fc.width, fc.height, kCtu, params, mp);

  zbhevc::SaoContext context;
  zbhevc::init_sao_context(&context);
  // No source and no estimators: the parameters are already in the records, so nothing is decided
  // here.
  const zbhevc::SaoBinding b = binding_for(&deblocked, &output, &records, nullptr, nullptr);
  zbhevc::bind_sao_context(&context, &b);
  // A row is named by the address of its first CTU, hence the multiplication by the column count.
  for (int r = 0; r < deblocked.ctu_rows(); ++r) zbhevc::apply_sao_ctu_row(&context, r * deblocked.columns());
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < model.plane[c].size(); ++i)
      ASSERT_EQ(output.plane[c][i], model.plane[c][i])
          << "seed " << seed << " component " << c << " at (" << i % size_t(model.stride(c)) << ", "
          << i / size_t(model.stride(c)) << ")";
}

// 72x40 leaves a second column 8 samples wide and a single row of 40. 64x200 has one column, so no
// left merges, and a last row 8 high. 1920x1080 gives 30x17 CTUs with a last row 56 high.
INSTANTIATE_TEST_SUITE_P(Cases, SaoFilter,
                         ::testing::Values(FilterCase{.name = "s72x40", .width = 72, .height = 40},
                                           FilterCase{.name = "s64x200", .width = 64, .height = 200},
                                           FilterCase{.name = "s1920x1080", .width = 1920, .height = 1080}),
                         CaseName{});

// For band offset the table is indexed by band, for edge offset by category. The sign bit set for
// the second offset makes table[31] negative, but has no effect after the switch to edge offset,
// where categories 1 and 2 add and 3 and 4 subtract.
TEST(SaoFilterTable, BandPositionsWrapAndEdgeSignsFollowTheCategory) {
  zbhevc::SaoCtuParams p{};
  p.type_idx[0] = 1;
  p.band_position[0] = 30;
  const uint8_t magnitudes[4] = {1, 2, 3, 4};
  for (int k = 0; k < 4; ++k) p.offset_abs[0][k] = magnitudes[k];
  p.band_sign[0][1] = 1;
  int32_t table[33];
  zbhevc::build_sao_table(&p, 0, table);
  EXPECT_EQ(table[30], 1);
  EXPECT_EQ(table[31], -2);
  EXPECT_EQ(table[0], 3);
  EXPECT_EQ(table[1], 4);
  EXPECT_EQ(table[29], 0);
  EXPECT_EQ(table[2], 0);
  p.type_idx[0] = 2;
  zbhevc::build_sao_table(&p, 0, table);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[1], 1);
  EXPECT_EQ(table[2], 2);
  EXPECT_EQ(table[3], -3);
  EXPECT_EQ(table[4], -4);
}

// The decision on a picture of 2x2 CTUs. The row estimators start from the
// slice's initial contexts.
struct Decision {
  Planes source, deblocked, output;
  Records records;
  zbhevc::CtuWriteParams write_params{};
  std::vector<zbhevc::CabacWriter> estimators;
  zbhevc::SaoContext context;

  Decision(int w, int h)
      : source(w, h), deblocked(w, h), output(w, h), records(size_t(source.columns() * source.ctu_rows())) {
    write_params.slice_type = zbhevc::SliceType::kP;
    write_params.slice_qp = 30;
    write_params.slice_sao_luma_flag = write_params.slice_sao_chroma_flag = 1;
    estimators.resize(size_t(source.ctu_rows()));
    for (auto& e : estimators) {
      e = zbhevc::CabacWriter{};
      // The estimators point at write_params in this same object, so a Decision has to stay where
      // it was built.
      e.params = &write_params;
      zbhevc::init_cabac_context_states(&e.contexts, zbhevc::SliceType::kP, 30, 0);
    }
    for (auto& r : records.r) r.qp[zbhevc::padded_index_xy(0, 0)] = 30;
  }
  void run() {
    for (int c = 0; c < 3; ++c)
      std::copy(deblocked.plane[c].begin(), deblocked.plane[c].end(), output.plane[c].begin());
    zbhevc::init_sao_context(&context);
    const zbhevc::SaoBinding b = binding_for(&deblocked, &output, &records, &source, estimators.data());
    zbhevc::bind_sao_context(&context, &b);
    // Each row is decided before it is applied, because the filter takes its parameters from the
    // records the decision fills.
    for (int r = 0; r < source.ctu_rows(); ++r) {
      zbhevc::decide_sao_ctu_row(&context, r * source.columns());
      zbhevc::apply_sao_ctu_row(&context, r * source.columns());
    }
  }
  const zbhevc::SaoCtuParams& at(int a) const { return records.r[size_t(a)].sao; }
};

// Source and deblocked picture are equal, so an offset could only add distortion and cost bits.
TEST(SaoDecision, UnchangedSamplesKeepSaoOffAndNeverMergeAcrossTheRowStart) {
  Decision d(128, 128);
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < d.source.plane[c].size(); ++i)
      d.source.plane[c][i] = d.deblocked.plane[c][i] = uint8_t((i * 37) % 251);
  d.run();
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(d.at(a).type_idx[0], 0) << a;
    EXPECT_EQ(d.at(a).type_idx[1], 0) << a;
  }
  // CTUs 0 and 1 have no row above, and CTUs 0 and 2 have no left neighbour. For CTU 2 a left
  // merge would wrongly take CTU 1, the end of the previous row.
  EXPECT_EQ(d.at(0).merge_left + d.at(0).merge_up + d.at(1).merge_up + d.at(2).merge_left, 0);
  EXPECT_EQ(d.output.plane[0], d.source.plane[0]);
}

// Luma in four bands, deblocked three below the source: a band offset of +3
// restores it. The second CTU has the same statistics and merges left.
TEST(SaoDecision, BandOffsetsRestoreAShiftedBandRangeAndTheNextCtuMerges) {
  // The deblocked samples span low to low + 28, exactly four bands: 12 to 15 for 96, and 28 to 31
  // for 224, the last group that does not wrap. The source then peaks at 224 + 31 = 255, so
  // nothing clips.
  for (const int low : {96, 224}) {
    Decision d(128, 64);
    for (size_t i = 0; i < d.source.plane[0].size(); ++i) {
      const int x = int(i % 128), y = int(i / 128);
      d.source.plane[0][i] = uint8_t(low + 3 + ((x / 2) * 5 + y * 3) % 29);
      d.deblocked.plane[0][i] = uint8_t(d.source.plane[0][i] - 3);
    }
    for (int c = 1; c < 3; ++c) {
      // Flat and equal chroma gives SAO nothing to gain there.
      std::fill(d.source.plane[c].begin(), d.source.plane[c].end(), 90);
      std::fill(d.deblocked.plane[c].begin(), d.deblocked.plane[c].end(), 90);
    }
    d.run();
    const zbhevc::SaoCtuParams& p = d.at(0);
    EXPECT_EQ(p.type_idx[0], 1) << low;
    EXPECT_EQ(p.band_position[0], low / 8) << low;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(p.offset_abs[0][k], 3) << low;
      EXPECT_EQ(p.band_sign[0][k], 0) << low;
    }
    EXPECT_EQ(p.type_idx[1], 0);
    EXPECT_EQ(d.at(1).merge_left, 1);
    // A merged CTU's record holds the neighbour's full parameters and not just the flag, so the
    // filter need not look them up.
    EXPECT_EQ(d.at(1).band_position[0], p.band_position[0]);
    EXPECT_EQ(d.output.plane[0], d.source.plane[0]) << low;
  }
}

// Feeds hand-made statistics straight to the offset estimate, without a binding or a picture.
// Counts and sums are indexed by component, class and category; offset_abs leaves out category 0,
// so category 1 is entry 0.
TEST(SaoDecision, EdgeOffsetsFollowTheCategorySignAndStayWithinFive) {
  Decision d(64, 64);
  zbhevc::init_sao_context(&d.context);
  zbhevc::SaoContext& s = d.context;
  // Class 1: category 1 wants to fall (against its sign), category 2 rises
  // by 2, category 3 falls by a mean of 7, category 4 is empty.
  const int counts[5] = {0, 50, 400, 1000, 0};
  const int sums[5] = {0, -150, 800, -7000, 0};
  for (int cat = 0; cat < 5; ++cat) {
    s.counts[0][1][cat] = counts[cat];
    s.sums[0][1][cat] = sums[cat];
  }
  zbhevc::SaoCtuParams p{};
  const double distortion = zbhevc::estimate_sao_offsets(&s, &p, 1, 0, 1.0);
  EXPECT_EQ(p.type_idx[0], 2);
  EXPECT_EQ(p.eo_class[0], 1);
  EXPECT_EQ(p.offset_abs[0][0], 0);
  EXPECT_EQ(p.offset_abs[0][1], 2);
  EXPECT_EQ(p.offset_abs[0][2], 5);
  EXPECT_EQ(p.offset_abs[0][3], 0);
  // An offset o changes the squared error by count * o * o - 2 * o * sum. Category 2 gives 1600 -
  // 3200 = -1600. Category 3 has o = -5 and a negative sum, so the signs cancel: 25000 - 70000 =
  // -45000. A negative total is a gain.
  EXPECT_DOUBLE_EQ(distortion, (400.0 * 4 - 2 * 2 * 800) + (1000.0 * 25 - 2 * 5 * 7000));
}

}  // namespace
}  // namespace zbhevc_test
