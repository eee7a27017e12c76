// Deblocking and SAO of one 1920x1080 picture (1088-row buffers): I and P
// deblocking over 16x16 CUs, the SAO decision of every CTU and the SAO
// filter with edge and band offsets; the picture figures follow the
// process level (ZBHEVC_CPU=scalar gives the portable ones).
//
// The loop-filter kernel entries at every level this machine runs,
// "<table>.<entry>/<shape>/<level>" side by side, on a CTU of the same
// picture. Items are samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitstream/cabac_writer.h"
#include "bitstream/ctu_syntax_record.h"
#include "filters/deblocking.h"
#include "filters/sao.h"
#include "kernels/cpu_level.h"
#include "kernels/deblocking_kernels.h"
#include "kernels/sao_kernels.h"

namespace {

using namespace zbhevc;

// The picture is 1080 lines high, but the buffers and CTU grid use 1088, which 64 divides exactly:
// 17 rows of 30 CTUs, 510 in all, with no partial CTU in the arrays.
constexpr int kWidth = 1920, kHeight = 1080, kAlignedHeight = 1088, kCtu = 64;
constexpr int kColumns = kWidth / kCtu, kRows = kAlignedHeight / kCtu;

// The same seed gives the same samples, so two pictures built with seed 1 start out identical. The
// row pointers refer into this object's own planes, so a copy of a Picture would still point at
// the planes it was copied from.
struct Picture {
  std::vector<uint8_t> plane[3];
  std::vector<uint8_t*> rows[3];
  explicit Picture(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c) {
      const int w = c ? kWidth / 2 : kWidth, h = c ? kAlignedHeight / 2 : kAlignedHeight;
      plane[c].resize(size_t(w) * size_t(h));
      // Flat 16x16 blocks a few levels apart with a little noise, so that
      // the filters decide both ways.
      const int block = c ? 8 : 16;
      // Samples stay within 100 to 121: the base 100, a block level of 0 to 19 and noise of 0 to
      // 2. Stepping one block to the right changes the level by +7 or, where the modulo wraps, by
      // -13.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          plane[c][size_t(y) * size_t(w) + size_t(x)] =
              uint8_t(100 + ((x / block) * 7 + (y / block) * 3) % 20 + int(rng() % 3));
      // Row pointers are taken after the resize; resizing the plane later would leave them
      // dangling.
      for (int y = 0; y < h; ++y) rows[c].push_back(plane[c].data() + size_t(y) * size_t(w));
    }
  }
};

// Synthetic coding data for the whole picture. The motion maps have one entry per 4x4 block, 480
// by 272, and each vector takes two consecutive int16 values, x then y.
struct Records {
  std::vector<CtuSyntaxRecord> r = std::vector<CtuSyntaxRecord>(size_t(kColumns * kRows));
  std::vector<uint8_t> ref_idx[2];
  std::vector<int16_t> mv[2];
  explicit Records(SliceType type) {
    for (int l = 0; l < 2; ++l) {
      ref_idx[l].assign(size_t(kWidth / 4) * size_t(kAlignedHeight / 4), l ? 255 : 0);
      mv[l].assign(2 * ref_idx[l].size(), 0);
    }
    // Only the x component is set. It alternates between 0 and 8 every four 4x4 blocks, so vectors
    // change at each 16-sample column boundary. The row length of 480 blocks is a multiple of the
    // 8-block period, so the columns line up from row to row.
    for (size_t i = 0; i < mv[0].size(); i += 2) mv[0][i] = int16_t(((i / 2) / 4) % 2 ? 8 : 0);
    // Raster order matters: the left and above records passed as neighbours have already been
    // initialised. The vector has its full size from the start, so the addresses taken here stay
    // valid.
    for (int a = 0; a < kColumns * kRows; ++a) {
      alloc_ctu_syntax_record(&r[size_t(a)], 6);
      CtuNeighbours nb{};
      // CTUs in the first column or the first row keep the null pointer from the value
      // initialisation for the neighbour they lack.
      if (a % kColumns) nb.left = &r[size_t(a - 1)];
      if (a >= kColumns) nb.above = &r[size_t(a - kColumns)];
      init_ctu_syntax_record(&r[size_t(a)], &nb, type, 32, nullptr, nullptr, nullptr, nullptr);
      CtuSyntaxRecord& c = r[size_t(a)];
      // A 64x64 CTU has 256 units of 4x4. Depth 2 splits it into 16x16 CUs (64 >> 2).
      for (int u = 0; u < 256; ++u) {
        const int p = padded_index(6, u);
        c.depth[p] = 2;
        c.pred_mode[p] = type == SliceType::kI ? MODE_INTRA : MODE_INTER;
        // Coded luma residual is set for one group of four units in three: units 0 to 3 have it, 4
        // to 11 do not, 12 to 15 have it again. Edges with and without residual therefore both
        // occur.
        c.cbf_luma[p] = (u / 4) % 3 == 0;
        c.rqt_root_cbf[u] = 1;
      }
    }
  }
  ~Records() {
    for (auto& x : r) free_ctu_syntax_record(&x);
  }
};

void deblock_picture(benchmark::State& state, SliceType type) {
  Records records(type);
  const Picture source(1);
  Picture work(1);
  int32_t starts[1] = {0};
  DeblockingSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.slice_start_count = 1;
  settings.slice_starts = starts;
  DeblockingSlice slice;
  slice.slice_type = type;
  slice.ctu_columns = kColumns;
  slice.ctu_rows = kRows;
  slice.ctu_syntax = records.r.data();
  slice.motion_map_stride = kWidth / 4;
  for (int l = 0; l < 2; ++l) {
    slice.ref_idx_map[l] = records.ref_idx[l].data();
    slice.mv_map[l] = records.mv[l].data();
  }
  DeblockingContext context;
  init_deblocking_context(&context);
  configure_deblocking_context(&context, &settings, 1);
  uint8_t** const chroma[2] = {work.rows[1].data(), work.rows[2].data()};
  for (auto _ : state) {
    state.PauseTiming();
    // Deblocking works in place, so each iteration restores the unfiltered samples first;
    // otherwise later iterations would measure already smoothed edges. The copy runs with the
    // timer paused and keeps the buffers, so the row pointers remain valid.
    for (int c = 0; c < 3; ++c) std::memcpy(work.plane[c].data(), source.plane[c].data(), source.plane[c].size());
    state.ResumeTiming();
    for (int r = 0; r < kRows; ++r) deblock_ctu_row(&context, work.rows[0].data(), chroma, &slice, r);
    benchmark::DoNotOptimize(work.plane[0].data());
  }
  free_deblocking_context(&context);
}

void BM_DeblockPictureI(benchmark::State& state) { deblock_picture(state, SliceType::kI); }
void BM_DeblockPictureP(benchmark::State& state) { deblock_picture(state, SliceType::kP); }
BENCHMARK(BM_DeblockPictureI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeblockPictureP)->Unit(benchmark::kMillisecond);

// Owns everything the SAO context is bound to. The binding and the estimators hold pointers into
// the other members, so the object has to stay where it was constructed.
struct SaoSetup {
  Records records{SliceType::kP};
  // Source and deblocked share the block levels and differ only in noise, by at most 2 per sample,
  // which gives the decision a small error to work on. The output starts equal to the deblocked
  // picture.
  Picture source{2}, deblocked{1}, output{1};
  CtuWriteParams params{};
  std::vector<CabacWriter> estimators = std::vector<CabacWriter>(size_t(kRows));
  SaoContext context;
  SaoSetup() {
    params.slice_type = SliceType::kP;
    params.slice_sao_luma_flag = params.slice_sao_chroma_flag = 1;
    for (auto& e : estimators) {
      // The reset comes first because it would clear the params pointer set on the next line.
      // There is one estimator per CTU row.
      e = CabacWriter{};
      e.params = &params;
      init_cabac_context_states(&e.contexts, SliceType::kP, 32, 0);
    }
    SaoBinding b;
    b.width = kWidth;
    b.height = kHeight;
    b.ctu_columns = kColumns;
    b.ctu_syntax = records.r.data();
    b.row_estimators = estimators.data();
    for (int c = 0; c < 3; ++c) b.source[c] = source.plane[c].data();
    b.source_stride = kWidth;
    b.output_luma = output.rows[0].data();
    b.deblocked_luma = deblocked.rows[0].data();
    for (int c = 0; c < 2; ++c) {
      b.output_chroma[c] = output.rows[c + 1].data();
      b.deblocked_chroma[c] = deblocked.rows[c + 1].data();
    }
    b.luma_on = b.chroma_on = 1;
    init_sao_context(&context);
    bind_sao_context(&context, &b);
  }
};

void BM_SaoDecisionPicture(benchmark::State& state) {
  SaoSetup s;
  // The second argument is the address of the row's first CTU, so row 2 passes 60.
  for (auto _ : state)
    for (int r = 0; r < kRows; ++r) decide_sao_ctu_row(&s.context, r * kColumns);
}
BENCHMARK(BM_SaoDecisionPicture)->Unit(benchmark::kMillisecond);

// Fills in the SAO parameters by hand instead of running the decision, so the mix of filter types
// is fixed and does not depend on the picture statistics.
void BM_SaoFilterPicture(benchmark::State& state) {
  SaoSetup s;
  for (int a = 0; a < kColumns * kRows; ++a) {
    SaoCtuParams& p = s.records.r[size_t(a)].sao;
    p = SaoCtuParams{};
    // In HEVC numbering type 1 is band offset and 2 is edge offset, so even addresses take bands
    // and odd ones edges. The second entry serves both chroma planes.
    p.type_idx[0] = p.type_idx[1] = uint8_t(1 + a % 2);
    for (int c = 0; c < 3; ++c) {
      p.eo_class[c] = uint8_t(a % 4);
      // A band is 8 levels wide for 8-bit samples, so the four bands from 12 cover 96 to 127,
      // which includes the whole 100 to 121 range of the deblocked picture.
      p.band_position[c] = 12;
      for (int k = 0; k < 4; ++k) p.offset_abs[c][k] = 2;
    }
  }
  for (auto _ : state)
    for (int r = 0; r < kRows; ++r) apply_sao_ctu_row(&s.context, r * kColumns);
  benchmark::DoNotOptimize(s.output.plane[0].data());
}
BENCHMARK(BM_SaoFilterPicture)->Unit(benchmark::kMillisecond);

std::vector<CpuLevel> levels() {
  std::vector<CpuLevel> l;
  for (CpuLevel level : kCpuLevels)
    if (level <= cpu_supported_level() && level <= kHighestKernelLevel) l.push_back(level);
  return l;
}

// Registers `name/shape/level` for every level; make(level) returns the body
// of one iteration.
void add(const std::string& name, const std::string& shape, int64_t items,
         const std::function<std::function<void()>(CpuLevel)>& make) {
  for (CpuLevel level : levels()) {
    // The kernel is looked up once, at registration, so the timed loop holds only the call. The
    // body is captured by value because the benchmark runs after this function has returned.
    std::function<void()> body = make(level);
    benchmark::RegisterBenchmark((name + "/" + shape + "/" + cpu_level_name(level)).c_str(),
                                 [body, items](benchmark::State& st) {
                                   for (auto _ : st) {
                                     body();
                                     benchmark::ClobberMemory();
                                   }
                                   st.SetItemsProcessed(int64_t(st.iterations()) * items);
                                 });
  }
}

// A luma CTU away from the picture borders, with its neighbours.
struct KernelData {
  // The CTU covers columns 320 to 383 and rows 192 to 255, so the edge classes can read one sample
  // beyond it on every side.
  Picture source{2}, deblocked{1}, output{1};
  static constexpr int kX = 5 * kCtu, kY = 3 * kCtu;
};
// Built on first use and kept until the program ends, as the registered bodies go on referring to
// it.
KernelData& kernel_data() {
  static KernelData d;
  return d;
}

void add_sao() {
  KernelData& d = kernel_data();
  const std::string ctu = std::to_string(kCtu) + "x" + std::to_string(kCtu);
  constexpr int kX = KernelData::kX, kY = KernelData::kY;
  for (int k = 0; k < 4; ++k) {
    add("sao.edge_stats", "class" + std::to_string(k) + "/" + ctu, kCtu * kCtu,
        [&d, k](CpuLevel level) -> std::function<void()> {
          const SaoEdgeStatsFn fn = make_sao_kernels(level).edge_stats[k];
          return [&d, fn] {
            int32_t counts[5] = {}, sums[5] = {};
            fn(d.deblocked.rows[0].data(), d.source.plane[0].data(), kWidth, kX, kX + kCtu, kY, kY + kCtu, counts,
               sums);
            benchmark::DoNotOptimize(counts);
            benchmark::DoNotOptimize(sums);
          };
        });
    add("sao.edge_filter", "class" + std::to_string(k) + "/" + ctu, kCtu * kCtu,
        [&d, k](CpuLevel level) -> std::function<void()> {
          // The filter reads the deblocked picture and writes the output one, so repeated
          // iterations see unchanged input.
          const SaoEdgeFilterFn fn = make_sao_kernels(level).edge_filter[k];
          return [&d, fn] {
            static const int32_t table[5] = {0, 3, 1, -1, -3};
            fn(d.output.rows[0].data(), d.deblocked.rows[0].data(), kX, kX + kCtu, kY, kY + kCtu, table);
          };
        });
  }
  // Band statistics depend on how many bands the CTU spans: its samples
  // spread at random over 4, 12 or all 32 bands, or a ramp over 24 bands
  // (runs of two or three samples of one band, as in smooth pictures).
  for (int bands : {4, 12, 32, 0}) {
    // Kept for the life of the process: the registered bodies hold the row pointers, which point
    // into this buffer, long after the loop has moved on.
    auto* spread = new std::vector<uint8_t>(size_t(kCtu * kCtu));
    std::mt19937 rng{uint32_t(bands)};
    // With 4 bands the values run from 112 to 143, which is bands 14 to 17; with 32 they cover 0
    // to 255. The ramp climbs from 32 to 221 along each row, bands 4 to 27.
    for (size_t i = 0; i < spread->size(); ++i)
      (*spread)[i] = uint8_t(bands ? 128 - 4 * bands + int(rng() % uint32_t(8 * bands)) : 32 + 3 * int(i % kCtu));
    auto* rows = new std::vector<const uint8_t*>;
    for (int y = 0; y < kCtu; ++y) rows->push_back(spread->data() + y * kCtu);
    add("sao.band_stats", ctu + "/" + (bands ? std::to_string(bands) + "bands" : std::string("ramp")), kCtu * kCtu,
        [&d, rows](CpuLevel level) -> std::function<void()> {
          const SaoBandStatsFn fn = make_sao_kernels(level).band_stats;
          return [&d, fn, rows] {
            int32_t counts[32] = {}, sums[32] = {};
            // Coordinates start at 0 because the spread buffer holds just one CTU; the source is
            // read from the picture's top left CTU to match.
            fn(rows->data(), d.source.plane[0].data(), kWidth, 0, kCtu, 0, kCtu, counts, sums);
            benchmark::DoNotOptimize(counts);
            benchmark::DoNotOptimize(sums);
          };
        });
  }
  add("sao.band_filter", ctu, kCtu * kCtu, [&d](CpuLevel level) -> std::function<void()> {
    const SaoBandFilterFn fn = make_sao_kernels(level).band_filter;
    return [&d, fn] {
      // Entries 12 to 15 hold the offsets, matching the bands the deblocked samples fall in; the
      // entries not listed are zero.
      static const int32_t table[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, -1, 3, -2};
      fn(d.output.rows[0].data(), d.deblocked.rows[0].data(), kX, kX + kCtu, kY, kY + kCtu, table);
    };
  });
}

// One 64x64 block serves both directions, with the vertical edge at column 32 and the horizontal
// edge at row 32. The kernels modify work, and pristine is the copy it is restored from.
struct DeblockEdge {
  static constexpr int kStride = 64;
  uint8_t pristine[64 * kStride], work[64 * kStride];
  DeblockEdge() {
    std::mt19937 rng(3);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < kStride; ++x) {
        // The step depends on the 4x4 cell. Along the vertical edge, rows 0 to 3 give segment (0 +
        // 8) % 3 = 2 and a step of 40, rows 4 to 7 a step of 2 and rows 8 to 11 a step of 12. The
        // formula is symmetric in x and y, so the horizontal edge sees the same sequence.
        const int segment = (y / 4 + x / 4) % 3, step = segment == 0 ? 2 : segment == 1 ? 12 : 40;
        pristine[y * kStride + x] = uint8_t(100 + (x >= 32 || y >= 32 ? step : 0) + int(rng() % 2));
      }
  }
};

// A 64-line edge of 16 segments: smooth sides with steps across the edge
// that take the strong filter, the normal one and none. Each iteration
// starts from the same samples (the copy is part of every level's figure).
void add_deblocking() {
  static DeblockEdge edge;
  // Pointers to members let one loop cover both directions. Capturing this local array by
  // reference works because add calls make before it returns; the body that outlives it keeps only
  // v and fn.
  const DeblockLumaFn DeblockingKernels::*const entries[2] = {&DeblockingKernels::luma_vertical,
                                                              &DeblockingKernels::luma_horizontal};
  const char* names[2] = {"deblocking.luma_vertical", "deblocking.luma_horizontal"};
  for (int v = 0; v < 2; ++v)
    add(names[v], "16x4", 16 * 4 * 8, [v, &entries](CpuLevel level) -> std::function<void()> {
      const DeblockLumaFn fn = make_deblocking_kernels(level).*entries[v];
      return [v, fn] {
        // Only the samples the edge reads.
        if (v == 0)
          for (int y = 0; y < 64; ++y)
            std::memcpy(edge.work + y * DeblockEdge::kStride + 28, edge.pristine + y * DeblockEdge::kStride + 28, 8);
        else
          std::memcpy(edge.work + 28 * DeblockEdge::kStride, edge.pristine + 28 * DeblockEdge::kStride,
                      8 * DeblockEdge::kStride);
        // Each call filters one four-line segment. q0 is the first sample past the edge: column 32
        // of row k for the vertical edge, row 32 of column k for the horizontal one.
        for (int k = 0; k < 64; k += 4) {
          uint8_t* q0 = v == 0 ? edge.work + k * DeblockEdge::kStride + 32 : edge.work + 32 * DeblockEdge::kStride + k;
          fn(q0, DeblockEdge::kStride, 38, 4);
        }
      };
    });
  // The chroma edge of the same CTU: 16 segments of two lines in each of
  // Cb and Cr.
  static DeblockEdge cr;
  const DeblockChromaFn DeblockingKernels::*const chroma_entries[2] = {&DeblockingKernels::chroma_vertical,
                                                                       &DeblockingKernels::chroma_horizontal};
  const char* chroma_names[2] = {"deblocking.chroma_vertical", "deblocking.chroma_horizontal"};
  for (int v = 0; v < 2; ++v)
    add(chroma_names[v], "16x2x2", 16 * 2 * 2 * 4, [v, &chroma_entries](CpuLevel level) -> std::function<void()> {
      const DeblockChromaFn fn = make_deblocking_kernels(level).*chroma_entries[v];
      return [v, fn] {
        constexpr int s = DeblockEdge::kStride;
        // The luma block doubles as Cb. Sharing it with the luma cases works because each body
        // first restores the samples around its edge, here two on either side.
        for (DeblockEdge* plane : {&edge, &cr})
          if (v == 0)
            for (int y = 0; y < 32; ++y) std::memcpy(plane->work + y * s + 30, plane->pristine + y * s + 30, 4);
          else
            std::memcpy(plane->work + 30 * s, plane->pristine + 30 * s, 4 * s);
        for (int k = 0; k < 32; k += 2) {
          // One offset serves both planes. For k = 6 it is 6 * 64 + 32 = 416 on the vertical edge
          // and 32 * 64 + 6 = 2054 on the horizontal one.
          const ptrdiff_t at = v == 0 ? k * s + 32 : 32 * s + k;
          fn(edge.work + at, cr.work + at, s, 3, 4);
        }
      };
    });
}

// Registration happens during static initialisation, before main, because the set of levels is
// known only at run time and the static BENCHMARK macro cannot list it.
const bool registered = [] {
  add_sao();
  add_deblocking();
  return true;
}();

}  // namespace
