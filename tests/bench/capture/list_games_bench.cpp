// capture_list_games over 100 test game windows on the X server in DISPLAY, against one run of
// `wmctrl -lpG` listing the same windows with pids and geometry.
//   tests/bench/capture/list_games [build dir] [benchmark flags...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "capture/detect.h"
#include "capture/linux/x11_windows.h"
#include "capture/test_game_process.h"

namespace {

using namespace kuv::capture;
namespace fs = std::filesystem;

// The wait loop in main compares the listing's size against this count, so it is also the number
// of windows the benchmarks expect to see.
constexpr int kWindows = 100;

// Opened once in main, before any benchmark runs. BM_list_game_windows and the wait loop share it,
// so that benchmark times the listing without connection setup.
std::unique_ptr<X11Windows> g_x11;

void BM_list_game_windows(benchmark::State& state) {
  std::size_t listed = 0;
  for (auto _ : state) {
    // Listing and serialization both sit inside the timed loop, so the cost includes building the
    // JSON text.
    auto json = serialize_game_windows(list_game_windows(*g_x11, {{"known.bin", "Known"}}));
    // Only the last iteration's value survives, and it is the serialized text's length in
    // characters.
    listed = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["windows"] = static_cast<double>(listed);
}

// A fresh connection each time, as a one-shot tool pays it.
void BM_list_game_windows_new_connection(benchmark::State& state) {
  for (auto _ : state) {
    // Opening inside the loop puts connection setup into every iteration. This variant passes an
    // empty map as the second argument.
    auto x11 = X11Windows::open();
    auto json = serialize_game_windows(list_game_windows(*x11.value(), {}));
    benchmark::DoNotOptimize(json);
  }
}

void BM_wmctrl_lpG(benchmark::State& state) {
  std::size_t lines = 0;
  for (auto _ : state) {
    // Each iteration starts a shell and wmctrl, so the time includes process start-up as well as
    // the listing.
    FILE* p = popen("wmctrl -lpG", "r");
    if (!p) {
      state.SkipWithError("wmctrl did not start");
      return;
    }
    char buf[4096];
    // Reset on every run, so the counter reports only the last run's count of output lines, which
    // is one per window.
    lines = 0;
    while (fgets(buf, sizeof buf, p)) ++lines;
    pclose(p);
  }
  state.counters["windows"] = static_cast<double>(lines);
}

BENCHMARK(BM_list_game_windows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_game_windows_new_connection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wmctrl_lpG)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::cerr << "DISPLAY is not set\n";
    return 1;
  }
  auto opened = X11Windows::open();
  if (!opened) {
    std::cerr << opened.error() << "\n";
    return 1;
  }
  g_x11 = std::move(opened.value());

  // mkdtemp rewrites the trailing XXXXXX in place, so on success tmpl holds the created
  // directory's path.
  char tmpl[] = "/tmp/kuv-list-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path root = fs::canonical(tmpl);
  int status = 0;
  {
    // The games live in this inner block, so their destructors run before remove_all deletes the
    // directory they were placed under.
    std::vector<std::unique_ptr<testing::TestGame>> games;
    for (int i = 0; i < kWindows; ++i) {
      games.push_back(std::make_unique<testing::TestGame>(
          root, fs::path("steamapps/common") / ("Game " + std::to_string(i)) / "game.bin",
          std::vector<std::string>{"--size", "640x360", "--fps", "1", "--title",
                                   "Game " + std::to_string(i)}));
    }
    // Wait until the window manager lists them all.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 50 ms for up to 60 s. On a timeout the benchmarks still run with fewer windows,
    // and the count printed next shows how many there were.
    while (list_game_windows(*g_x11, {}).size() < kWindows &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::cerr << "game windows listed: " << list_game_windows(*g_x11, {}).size() << "\n";

    // Called only after the games are up, so their start-up cost stays out of every measurement.
    // Initialize also takes the benchmark flags out of argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  fs::remove_all(root);
  return status;
}
