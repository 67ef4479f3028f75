// Frame handler cost per kept frame against a plain memcpy of the same BGRA frame.
// Not run by scripts/test: build the target capture_bench and run it.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/fake_capture.h"
#include "capture/stream.h"

namespace kuv::capture {
namespace {

void BM_FrameHandler(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  testing::SyntheticFrame frame(w, h);
  for (std::uint32_t y = 0; y < h; y += 7)
    for (std::uint32_t x = 0; x < w; x += 5)
      frame.set_bgra(x, y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90);
  CaptureShared shared(nullptr);
  std::int64_t now = 1'000'000;
  for (auto _ : state) {
    now += kFrameThrottleUs;  // every frame is kept
    bool stop = false;
    auto r = handle_captured_frame(shared, frame, stop, [now] { return now; });
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<std::uint8_t> src(bytes, 7), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

#define SIZES Args({1920, 1080})->Args({2560, 1440})->Args({3440, 1440})
BENCHMARK(BM_FrameHandler)->SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->SIZES->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kuv::capture

BENCHMARK_MAIN();
