// What a host waits for before its first picture: Open alone, and Open to the
// first access unit on the callback (one flat grey picture coded as IDR and
// flushed), at SD and 1080p with all processors. Each iteration creates a new
// encoder; the context line cold_open_1920x1080_ms is the process's first
// Open, before the allocator holds any memory to reuse.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zbhevc.h"

namespace {

int on_output(void* user_data, const uint8_t*, uint32_t, int64_t, int) {
  auto* first = static_cast<std::chrono::steady_clock::time_point*>(user_data);
  if (*first == std::chrono::steady_clock::time_point{}) *first = std::chrono::steady_clock::now();
  return 0;
}

// Seconds from Open to the first access unit (or to the end of Open when
// `encode` is false).
double open_once(int width, int height, bool encode) {
  std::unique_ptr<IMPEGVideoEncoder> enc(CreateZBHEVCEncoder());
  std::chrono::steady_clock::time_point first{};
  enc->SetFrameSize(width, height);
  enc->SetFrameRate(25);
  enc->SetGopPattern("IBBP");
  enc->SetFixedQps(28, 29, 30);
  enc->SetOutputCallback(&first, on_output);
  const auto start = std::chrono::steady_clock::now();
  if (enc->Open(0) != 0) return -1;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (encode) {
    int aw = 0, ah = 0;
    enc->GetAlignedFrameSize(&aw, &ah);
    std::vector<uint8_t> frame(size_t(aw) * ah * 3 / 2, 128);
    const InputFrame input{frame.data()};
    enc->EncodeFrame(&input, 0, 0, 0);
    enc->Flush();
    secs = first == std::chrono::steady_clock::time_point{} ? -1 : std::chrono::duration<double>(first - start).count();
  }
  enc->Close();
  return secs;
}

void register_size(const char* name, int width, int height) {
  for (bool encode : {false, true}) {
    const std::string what = std::string(encode ? "OpenToFirstAccessUnit/" : "Open/") + name;
    benchmark::RegisterBenchmark(what.c_str(),
                                 [=](benchmark::State& st) {
                                   for (auto _ : st) {
                                     const double secs = open_once(width, height, encode);
                                     if (secs < 0) {
                                       st.SkipWithError("Open failed or no access unit arrived");
                                       break;
                                     }
                                     st.SetIterationTime(secs);
                                   }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first Open of the process, before any table exists.
  const double cold = open_once(1920, 1080, false);
  register_size("768x576", 768, 576);
  register_size("1920x1080", 1920, 1080);
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("cold_open_1920x1080_ms", std::to_string(cold * 1000));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
