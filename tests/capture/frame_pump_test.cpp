/*
 * Drives run_frame_pump against a fake clock whose time moves only when the pump sleeps, and a
 * recording sink, to pin down its schedule and what it pushes. Pump::run raises shared->stop once
 * enough frames arrive or enough sleeps pass; tests that need their own stop plan call
 * run_frame_pump directly. The cases cover late wakes that catch up or restart the schedule, black
 * I420 frames while not live or paused, live NV12 copies of the stored picture with wall-clock
 * timestamps and a frames_pushed count, and stopping. One last test runs on the real clock in its
 * own thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>

#include "capture/fake_capture.h"
#include "capture/stream.h"

namespace kuv::capture {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;

// Time moves only when the pump sleeps; a sleep may be made to wake late.
class FakeClock final : public PumpClock {
 public:
  // Virtual monotonic time; the tests measure each push as an offset from this starting value.
  std::chrono::nanoseconds now{1'000'000'000};
  // Extra time added after sleep number n; it is zero by default, so a sleep ends exactly at its
  // deadline.
  std::function<std::chrono::nanoseconds(int)> lateness = [](int) { return 0ns; };
  // Called with the sleep's index before time moves, so a hook at n changes the state the pump
  // sees on the tick that follows sleep n.
  std::function<void(int)> during_sleep;
  int sleeps = 0;

  std::chrono::nanoseconds monotonic_now() override { return now; }
  // A deadline already passed leaves now as it is before lateness is added; sleeps counts every
  // call, which tests compare with the number of ticks.
  void sleep_until(std::chrono::nanoseconds deadline, const StopBell&) override {
    if (during_sleep) during_sleep(sleeps);
    if (deadline > now) now = deadline;
    now += lateness(sleeps);
    ++sleeps;
  }
  // Wall-clock microseconds tied to now, so a push's timestamp_us can be predicted from its
  // recorded virtual push time.
  std::int64_t wall_us() override { return 1'700'000'000'000'000 + now.count() / 1000; }
};

struct Pump {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<CaptureShared> shared = std::make_shared<CaptureShared>(sink);
  FakeClock clock;
  std::vector<std::chrono::nanoseconds> push_times;

  // Runs the pump until it has pushed `pushes` frames (or slept `max_sleeps` times).
  void run(std::size_t pushes, int max_sleeps = 100) {
    // Each push records the virtual time it happened at; reaching the wanted count raises stop,
    // and the tests expect no further push after it.
    sink->on_push = [this, pushes](const RecordingSink::Pushed&) {
      push_times.push_back(clock.now);
      if (push_times.size() >= pushes) shared->stop = true;
    };
    // Chains any hook the test set, so its state changes still happen; stopping once n + 1 reaches
    // max_sleeps ends runs whose pushes never reach the count.
    auto user_sleep = clock.during_sleep;
    clock.during_sleep = [this, max_sleeps, user_sleep](int n) {
      if (user_sleep) user_sleep(n);
      if (n + 1 >= max_sleeps) shared->stop = true;
    };
    run_frame_pump(shared, clock);
  }
};

// Builds an NV12 picture with tight strides (Y is w*h bytes, interleaved UV w*h/2) filled with
// ramps from the seed, so two calls with the same arguments compare equal.
LatestFrame picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  LatestFrame f;
  f.width = w;
  f.height = h;
  f.stride_y = w;
  f.stride_uv = w;
  f.y.resize(std::size_t{w} * h);
  f.uv.resize(std::size_t{w} * h / 2);
  for (std::size_t i = 0; i < f.y.size(); ++i) f.y[i] = static_cast<std::uint8_t>(seed + i);
  for (std::size_t i = 0; i < f.uv.size(); ++i) f.uv[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return f;
}

TEST(FramePump, LateTicksCatchUpOrRestartTheSchedule) {
  // T is one tick in ns and only sleep 0 wakes late. For 50 ms, now is T + 50 ms = 83.3 ms,
  // already past the 2T = 66.7 ms deadline, so that tick is pushed at once and 3T = 100 ms is
  // slept to; for 80 ms, now is 113.3 ms, past both 2T and 3T, giving two catch-up pushes before
  // 4T.
  constexpr std::int64_t T = 33'333'000;
  struct Case {
    std::chrono::nanoseconds late;
    std::vector<std::int64_t> push_offsets;  // from the start, in ns
  };
  const Case cases[] = {
      // One catch-up tick without sleep, then the old schedule.
      {50ms, {T + 50'000'000, T + 50'000'000, 3 * T, 4 * T}},
      // Two catch-up ticks.
      {80ms, {T + 80'000'000, T + 80'000'000, T + 80'000'000, 4 * T, 5 * T}},
      // 116.7 ms past the next deadline: the schedule restarts at that tick's now.
      {150ms, {T + 150'000'000, T + 150'000'000, 2 * T + 150'000'000, 3 * T + 150'000'000}},
  };
  for (const Case& c : cases) {
    Pump p;
    p.shared->state = kStateWaiting;  // black frames: one push per tick
    const auto start = p.clock.now;
    // Later sleeps are on time, so every later push time comes from how the pump rebuilds its
    // schedule.
    p.clock.lateness = [&c](int n) { return n == 0 ? c.late : 0ns; };
    p.run(c.push_offsets.size());
    ASSERT_EQ(p.push_times.size(), c.push_offsets.size());
    for (std::size_t i = 0; i < c.push_offsets.size(); ++i) {
      EXPECT_EQ((p.push_times[i] - start).count(), c.push_offsets[i])
          << "late " << c.late.count() << " push " << i;
    }
  }
}

TEST(FramePump, BlackPicturesWhileNotLiveOrPaused) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t state;
    bool paused;
    std::uint32_t out_w, out_h;
  };
  // 0x0 and 600x340 both give 640x360; 1280x720 and 1918x802 are kept; odd 641x363 is rounded down
  // to 640x362. A live but paused session and the paused state both give black at the session
  // size.
  const Case cases[] = {
      {0, 0, kStateWaiting, false, 640, 360},     {600, 340, kStateAway, false, 640, 360},
      {1280, 720, kStateAway, false, 1280, 720},  {1918, 802, kStateWaiting, false, 1918, 802},
      {1920, 1080, kStateLive, true, 1920, 1080}, {1920, 1080, kStatePaused, false, 1920, 1080},
      {641, 363, kStateWaiting, false, 640, 362},
  };
  for (const Case& c : cases) {
    Pump p;
    p.shared->width = c.w;
    p.shared->height = c.h;
    p.shared->state = c.state;
    p.shared->paused = c.paused;
    p.shared->latest_frame.store(picture(1920, 1080, 1));  // present, but not to be sent
    p.run(3);
    auto pushed = p.sink->pushed();
    ASSERT_EQ(pushed.size(), 3u);
    // Black frames are I420: Y all 0, both half-size chroma planes 128, strides {w, w/2, w/2}.
    for (const auto& f : pushed) {
      EXPECT_FALSE(f.nv12);
      EXPECT_EQ(f.width, c.out_w) << c.w << "x" << c.h;
      EXPECT_EQ(f.height, c.out_h) << c.w << "x" << c.h;
      const std::uint32_t cw = c.out_w / 2, ch = c.out_h / 2;
      EXPECT_EQ(f.strides, (std::vector<std::uint32_t>{c.out_w, cw, cw}));
      ASSERT_EQ(f.planes[0].size(), std::size_t{c.out_w} * c.out_h);
      ASSERT_EQ(f.planes[1].size(), std::size_t{cw} * ch);
      ASSERT_EQ(f.planes[2].size(), std::size_t{cw} * ch);
      EXPECT_TRUE(
          std::all_of(f.planes[0].begin(), f.planes[0].end(), [](auto v) { return v == 0; }));
      for (int k : {1, 2})
        EXPECT_TRUE(
            std::all_of(f.planes[k].begin(), f.planes[k].end(), [](auto v) { return v == 128; }));
    }
    // Black frames are never counted in frames_pushed.
    EXPECT_EQ(p.shared->frames_pushed.load(), 0u);
  }
}

TEST(FramePump, LivePushesTheStoredPictureAndCountsIt) {
  Pump p;
  // Live with no picture: nothing at all for several ticks.
  p.run(1, 5);
  // With no push, no push hook raises stop; this run ends only through the five-sleep limit.
  EXPECT_EQ(p.sink->count(), 0u);
  EXPECT_EQ(p.shared->frames_pushed.load(), 0u);

  Pump q;
  q.shared->latest_frame.store(picture(64, 36, 7));
  q.run(3);
  auto pushed = q.sink->pushed();
  ASSERT_EQ(pushed.size(), 3u);
  const LatestFrame expected = picture(64, 36, 7);
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    // Live frames are NV12 with the picture's own two planes and strides, stamped with wall_us at
    // the push's virtual time.
    EXPECT_TRUE(pushed[i].nv12);
    EXPECT_EQ(pushed[i].width, 64u);
    EXPECT_EQ(pushed[i].strides, (std::vector<std::uint32_t>{64, 64}));
    EXPECT_EQ(pushed[i].planes[0], expected.y);
    EXPECT_EQ(pushed[i].planes[1], expected.uv);
    EXPECT_EQ(pushed[i].timestamp_us, 1'700'000'000'000'000 + q.push_times[i].count() / 1000);
  }
  // Only these live pushes are counted.
  EXPECT_EQ(q.shared->frames_pushed.load(), 3u);
  // The pump copies; the stored picture stays.
  EXPECT_TRUE(q.shared->latest_frame.copy());
}

TEST(FramePump, BackFromPausedWaitsForANewPicture) {
  Pump p;
  p.shared->width = 64;
  p.shared->height = 36;
  p.shared->paused = true;
  p.shared->latest_frame.store(picture(64, 36, 1));
  std::vector<std::string> seen;
  // Clearing on_push means no push raises stop, and calling run_frame_pump directly sets no sleep
  // limit; the only stop is the hook's at sleep 8.
  p.sink->on_push = nullptr;
  p.clock.during_sleep = [&](int n) {
    switch (n) {
      case 2:  // unpaused; the supervisor had emptied the picture while paused
        p.shared->latest_frame.store(std::nullopt);
        p.shared->paused = false;
        break;
      case 5:
        p.shared->latest_frame.store(picture(64, 36, 9));
        break;
      case 8:
        p.shared->stop = true;
        break;
    }
  };
  run_frame_pump(p.shared, p.clock);
  auto pushed = p.sink->pushed();
  // Ticks 0-1 black; 2-4 nothing; 5-8 the new picture (the tick of the stop still pushes).
  ASSERT_EQ(pushed.size(), 6u);
  EXPECT_FALSE(pushed[0].nv12);
  EXPECT_FALSE(pushed[1].nv12);
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_TRUE(pushed[i].nv12);
    EXPECT_EQ(pushed[i].planes[0], picture(64, 36, 9).y);
  }
  // Only the four live pushes count; the two black ones do not.
  EXPECT_EQ(p.shared->frames_pushed.load(), 4u);
}

TEST(FramePump, StopDuringASleepAllowsOneMoreFrame) {
  Pump p;
  p.shared->latest_frame.store(picture(16, 16, 3));
  p.clock.during_sleep = [&](int n) {
    if (n == 3) p.shared->stop = true;
  };
  run_frame_pump(p.shared, p.clock);
  // Stop raised inside sleep 3 still lets tick 3 push, so there are four sleeps and four pushes.
  EXPECT_EQ(p.sink->count(), 4u);
  EXPECT_EQ(p.clock.sleeps, 4);

  // Stopped before the first tick: nothing.
  Pump q;
  q.shared->stop = true;
  run_frame_pump(q.shared, q.clock);
  EXPECT_EQ(q.sink->count(), 0u);
}

// The pace itself is measured by the benchmark (tests/bench/capture/rates pump), not asserted here.
TEST(FramePump, RealClockPushesThePictureUntilTheStop) {
  auto sink = std::make_shared<RecordingSink>();
  auto shared = std::make_shared<CaptureShared>(sink);
  shared->latest_frame.store(picture(32, 32, 1));
  // The overload without a clock runs on real time; the loop below waits up to 30 s for three
  // pushes before stopping it.
  std::thread pump([shared] { run_frame_pump(shared); });
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (sink->count() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  shared->raise_stop();
  pump.join();
  const auto pushed = sink->pushed();
  ASSERT_GE(pushed.size(), 3u);
  for (const auto& f : pushed) {
    EXPECT_TRUE(f.nv12);
    EXPECT_EQ(std::tuple(f.width, f.height), std::tuple(32u, 32u));
    EXPECT_EQ(f.planes[0], picture(32, 32, 1).y);
    EXPECT_EQ(f.planes[1], picture(32, 32, 1).uv);
  }
  for (std::size_t i = 1; i < pushed.size(); ++i) {
    // Real wall-clock stamps can repeat, so only non-decreasing order is checked.
    EXPECT_LE(pushed[i - 1].timestamp_us, pushed[i].timestamp_us) << "wall-clock timestamps";
  }
  // Every frame seen here was a live push, so the taken count equals them all.
  EXPECT_EQ(shared->take_frames_pushed(), pushed.size());
}

}  // namespace
}  // namespace kuv::capture
