// Rates on the real clock, not run by scripts/test:
//   capture_rates pump [seconds]   frame-pump pushes per second and the lateness of each push
//   capture_rates x11 [seconds]    frames the X11 capture delivers for the test game at 60 Hz
//                                  (needs DISPLAY, e.g. scripts/lib/peers.sh start_x)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/fake_capture.h"
#include "capture/linux/x11_capture.h"
#include "capture/stream.h"
#include "capture/window_capture.h"

// Passed to posix_spawn so that the test game inherits DISPLAY and the rest of the environment.
extern char** environ;

using namespace kuv::capture;
using Clock = std::chrono::steady_clock;

namespace {

class TimingSink final : public VideoFrameSink {
 public:
  // Only the time of each push is kept; the frame is ignored.
  void push(const Nv12View&, std::int64_t) override { times.push_back(Clock::now()); }
  void push(const I420View&, std::int64_t) override { times.push_back(Clock::now()); }
  std::vector<Clock::time_point> times;  // pump thread only, read after the join
};

int pump(double seconds) {
  auto sink = std::make_shared<TimingSink>();
  // Reserves room for 40 pushes per second; if there are more, the vector simply grows.
  sink->times.reserve(static_cast<std::size_t>(seconds * 40));
  auto shared = std::make_shared<CaptureShared>(sink);
  LatestFrame f;
  f.width = 1920;
  f.height = 1080;
  // Strides equal the width, so this is a packed 1920×1080 NV12 frame with 540 chroma rows.
  f.stride_y = f.stride_uv = 1920;
  f.y.assign(1920 * 1080, 100);
  f.uv.assign(1920 * 540, 128);
  // Stored before the pump starts, so the pump has a frame from its first tick.
  shared->latest_frame.store(std::move(f));
  const auto start = Clock::now();
  std::thread thread([shared] { run_frame_pump(shared); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // The join waits for the pump thread to see the flag and return, so times is complete before it
  // is read.
  shared->stop = true;
  thread.join();
  // Measured from start to the last push, not to the moment stop was set.
  const double elapsed = std::chrono::duration<double>(sink->times.back() - start).count();
  // Lateness against the ideal schedule start + k * tick.
  std::vector<double> late_ms;
  for (std::size_t k = 0; k < sink->times.size(); ++k) {
    // Push k (counting from 0) is due at start + (k+1) ticks, so the first push is expected after
    // one whole tick.
    const auto ideal = start + kPumpTick * static_cast<long>(k + 1);
    late_ms.push_back(std::chrono::duration<double, std::milli>(sink->times[k] - ideal).count());
  }
  std::sort(late_ms.begin(), late_ms.end());
  // Nearest-rank percentile, clamped to the last element: with 1000 samples, p99 reads index 990.
  auto pct = [&](double p) {
    return late_ms[std::min(late_ms.size() - 1, static_cast<std::size_t>(p * late_ms.size()))];
  };
  std::printf(
      "pump: %zu pushes in %.2f s = %.3f pushes/s; lateness p50 %.3f ms, p99 %.3f ms, "
      "max %.3f ms\n",
      sink->times.size(), elapsed, static_cast<double>(sink->times.size()) / elapsed, pct(0.5),
      pct(0.99), late_ms.back());
  return 0;
}

class CountingHandler final : public CaptureHandler {
 public:
  // Counts only frames whose whole read succeeds. A failed read is not passed back, so capture
  // goes on.
  kuv::Result<void> on_frame(CapturedFrame& frame, bool&) override {
    auto r = frame.read_whole();
    if (r.ok()) ++frames;
    return {};
  }
  void on_closed() override {}
  // Atomic because the capture thread increments it while main reads it.
  std::atomic<int> frames{0};
};

int x11(double seconds) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The game's stdout goes into the pipe, where the game announces its window.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string path = KUV_TEST_GAME, size_flag = "--size", size = "1280x720", fps_flag = "--fps",
              fps = "60";
  char* argv[] = {path.data(), size_flag.data(), size.data(), fps_flag.data(), fps.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) return 1;
  // Closing the parent's copy of the write end lets the read below see end of file if the game
  // exits without writing a line.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  // The first line must begin with "ready "; the rest is parsed as the window's id.
  if (line.rfind("ready ", 0) != 0) return 1;
  const WindowHandle window = std::stoll(line.substr(6));

  auto handler = std::make_shared<CountingHandler>();
  auto running = start_capture_thread(make_x11_capture_source(window, kCaptureSettings), handler);
  if (!running.ok()) {
    std::fprintf(stderr, "%s\n", running.error().c_str());
    return 1;
  }
  // The first second is not counted, so start-up does not lower the rate.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int before = handler->frames.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const int after = handler->frames.load();
  (void)running.value()->stop();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::printf("x11: %.1f frames/s (1280x720 window redrawing at 60 Hz, whole-frame reads)\n",
              (after - before) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // atof gives 0 for a missing or unparsable value, which selects the default below.
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
  if (mode == "pump") return pump(seconds > 0 ? seconds : 60);
  if (mode == "x11") return x11(seconds > 0 ? seconds : 10);
  std::fprintf(stderr, "usage: capture_rates pump|x11 [seconds]\n");
  // Returns 2 for wrong usage, kept apart from the 1 that a mode returns on failure.
  return 2;
}
