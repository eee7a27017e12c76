// Where the resident memory of an encode goes. Each case codes a clip with
// fixed QPs and samples, at every access unit, the resident set and what the
// encoder holds per part: the reference plane sets lent to references, the
// picture slots, the frame contexts' stores, the per-worker records, what
// the heap holds (in use and free) and the rest (code, thread stacks). The
// sample with the largest resident set is printed as a table and reported
// as counters in MiB.
//
// The clip is a synthetic moving pattern of the case's size, or the y4m file
// named by ZBHEVC_BENCH_CLIP (coded at its own size, at most
// ZBHEVC_BENCH_FRAMES frames, 30 by default). Each case runs in a new
// encoder of the same process, so a later case may reuse heap memory that an
// earlier one freed: compare cases with a filter (--benchmark_filter) and
// whole encodes with /usr/bin/time -v on the host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/cu_decision_records.h"
#include "analysis/inter_search_context.h"
#include "analysis/intra_search_context.h"
#include "common/memory.h"
#include "encoder/encoder_context.h"
#include "encoder/video_encoder.h"
#include "tools/frame_source.h"
#include "zbhevc.h"

namespace {

using zbhevc::EncoderContext;

struct Sample {
  zbhevc::ProcessMemory process;
  std::vector<zbhevc::ZeroedBlockPart> blocks;
  int64_t worker_records = 0;
};

struct Run {
  EncoderContext* context = nullptr;
  Sample peak;
  int pictures = 0;
};

Sample take_sample(const EncoderContext* c) {
  Sample s;
  s.process = zbhevc::process_memory();
  s.blocks = zbhevc::zeroed_block_parts();
  s.worker_records =
      int64_t(c->worker_records) * int64_t(sizeof(zbhevc::CuDecisionWorkspace) + sizeof(zbhevc::IntraSearchContext) +
                                           sizeof(zbhevc::InterSearchContext));
  return s;
}

int on_output(void* user, const uint8_t*, uint32_t, int64_t, int) {
  auto* run = static_cast<Run*>(user);
  ++run->pictures;
  Sample s = take_sample(run->context);
  if (s.process.resident > run->peak.process.resident) run->peak = std::move(s);
  return 0;
}

// The part a zeroed block belongs to: the text of its name before " : ".
std::string part_of(const char* name) {
  const char* colon = std::strstr(name, " : ");
  std::string part = colon ? std::string(name, size_t(colon - name)) : std::string(name);
  if (part == "lend_quarter_planes") return "reference plane sets";
  if (part == "alloc_storable_picture") return "picture slots";
  if (part == "alloc_ctu_syntax_records") return "frame context : CTU syntax records";
  if (part == "interpolation strip") return "frame context : interpolation strip";
  return colon && part == "frame context" ? name : part;
}

double mib(int64_t bytes) { return double(bytes) / 1048576.0; }

void report(benchmark::State& state, const Sample& s, const char* title) {
  std::map<std::string, std::pair<int64_t, int64_t>> parts;  // bytes, resident
  int64_t zeroed_resident = 0;
  for (const auto& b : s.blocks) {
    auto& p = parts[part_of(b.name)];
    p.first += b.bytes;
    p.second += b.resident;
    zeroed_resident += b.resident;
  }
  std::printf("\n%s: peak resident %.1f MiB\n", title, mib(s.process.resident));
  std::printf("  %-40s %10s %10s\n", "part", "held MiB", "resident");
  for (const auto& [name, p] : parts) {
    std::printf("  %-40s %10.1f %10.1f\n", name.c_str(), mib(p.first), mib(p.second));
    std::string counter = name;
    std::replace(counter.begin(), counter.end(), ' ', '_');
    state.counters[counter] = mib(p.second);
  }
  const int64_t heap = s.process.heap_arenas + s.process.heap_mapped;
  // The heap reports bytes, not resident pages: a large block it never
  // wrote counts in full, so the rest can come out below zero.
  std::printf("  %-40s %10.1f\n", "heap arenas, in use", mib(s.process.heap_in_use));
  std::printf("  %-40s %10.1f\n", "heap arenas, free", mib(s.process.heap_free));
  std::printf("  %-40s %10.1f\n", "heap mapped chunks", mib(s.process.heap_mapped));
  std::printf("  %-40s %10.1f\n", "  of the heap: per-worker records", mib(s.worker_records));
  const int64_t rest = s.process.resident - zeroed_resident - heap;
  std::printf("  %-40s %10.1f\n", "rest: code, stacks (heap bytes unwritten)", mib(rest));
  state.counters["peak_resident"] = mib(s.process.resident);
  state.counters["heap_in_use"] = mib(s.process.heap_in_use);
  state.counters["heap_free"] = mib(s.process.heap_free);
  state.counters["worker_records"] = mib(s.worker_records);
  state.counters["rest"] = mib(rest);
}

// A textured picture that moves a few samples per frame, so that the
// pictures are coded with motion and residuals.
void synthetic_frame(int w, int h, int d, std::vector<uint8_t>* frame) {
  frame->assign(size_t(w) * h * 3 / 2, 128);
  uint8_t* y = frame->data();
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const int u = x + 3 * d, v = r + 2 * d;
      const uint32_t hash = uint32_t(u / 8 * 73856093) ^ uint32_t(v / 8 * 19349663);
      y[size_t(r) * w + x] = uint8_t((u * 2 + v) / 3 + (hash >> 27));
    }
  uint8_t* chroma = y + size_t(w) * h;
  for (int i = 0; i < w * h / 2; ++i) chroma[i] = uint8_t(96 + (i / (w / 2) + i % (w / 2) + d) % 64);
}

void encode_case(benchmark::State& state, int width, int height, int threads) {
  const char* clip = std::getenv("ZBHEVC_BENCH_CLIP");
  const char* frames_text = std::getenv("ZBHEVC_BENCH_FRAMES");
  const int frames = frames_text ? std::max(1, std::atoi(frames_text)) : 30;
  zbhevc_tools::FrameSource source;
  if (clip) {
    if (!zbhevc_tools::open_frame_source(&source, clip, 0, 0, 0)) {
      state.SkipWithError(source.error.c_str());
      return;
    }
    width = source.width;
    height = source.height;
  }
  for (auto _ : state) {
    Run run;
    auto encoder = std::make_unique<zbhevc::RUZOZVideoEncoder>();
    run.context = encoder->context();
    encoder->SetFrameSize(width, height);
    encoder->SetFrameRate(25);
    encoder->SetGopPattern("IBBP");
    encoder->SetFixedQps(27, 28, 29);
    encoder->SetThreadCount(threads);
    encoder->SetOutputCallback(&run, on_output);
    if (encoder->Open(0) != 0) {
      state.SkipWithError("Open failed");
      break;
    }
    int aw = 0, ah = 0;
    encoder->GetAlignedFrameSize(&aw, &ah);
    std::vector<uint8_t> frame, padded(size_t(aw) * ah * 3 / 2);
    for (int d = 0; d < frames; ++d) {
      if (clip) {
        if (zbhevc_tools::read_frame(&source, &frame) != zbhevc_tools::ReadResult::kFrame) break;
      } else {
        synthetic_frame(width, height, d, &frame);
      }
      zbhevc_tools::pad_to_aligned(frame.data(), width, height, aw, ah, padded.data());
      const InputFrame input{padded.data()};
      encoder->EncodeFrame(&input, 0, 0, d);
    }
    encoder->Flush();
    const std::string title = std::to_string(width) + "x" + std::to_string(height) + ", " +
                              std::to_string(zbhevc::context_get_thread_count(run.context)) + " frame threads, " +
                              std::to_string(run.pictures) + " pictures";
    report(state, run.peak, title.c_str());
    encoder->Close();
  }
  if (clip) zbhevc_tools::close_frame_source(&source);
}

void register_case(const char* name, int width, int height, int threads) {
  benchmark::RegisterBenchmark(name, [=](benchmark::State& st) { encode_case(st, width, height, threads); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_case("PeakMemory/768x576/one_thread", 768, 576, 1);
  register_case("PeakMemory/768x576/all_processors", 768, 576, 0);
  register_case("PeakMemory/1920x1080/one_thread", 1920, 1080, 1);
  register_case("PeakMemory/1920x1080/all_processors", 1920, 1080, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
