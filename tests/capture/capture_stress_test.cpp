/*
 * Runs six capture sessions at once to check that concurrent use of one CaptureShared record keeps
 * it consistent. In each session a frame pump thread and a window capture feed the record. A
 * supervisor thread meanwhile makes 150 random moves, one every 2 ms: it toggles pause, sets
 * state, swaps or clears the crop, clears the latest frame, takes the pushed count, or restarts
 * the capture. After both threads are joined, the test checks that the counts agree, that no
 * thread still holds the record, that no capture is running, and that any stored frame has plane
 * sizes matching its strides.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "capture/fake_capture.h"
#include "capture/stream.h"
#include "capture/window_capture.h"

namespace kuv::capture {
namespace {

using namespace std::chrono_literals;
using testing::FakeCapture;
using testing::RecordingSink;

// Many sessions at once, each with its pump, its window capture and a "supervisor" that
// flips pause and state, swaps crops, clears the picture and takes the count, then stops.
TEST(CaptureStress, ManySessionsStayConsistent) {
  constexpr int kSessions = 6;
  struct Session {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<CaptureShared> shared;
    FakeCapture sources;
    std::thread pump, supervisor;
    std::uint32_t counted = 0;
  };
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < kSessions; ++i) {
    auto s = std::make_unique<Session>();
    s->sink->keep_frames = false;
    // Every session starts with the same crop, while its window size differs below.
    s->shared = std::make_shared<CaptureShared>(s->sink, CropRect{2, 2, 40, 30});
    s->sources.interval = 500us;
    // Window sizes step by 2 per session: 48x34, 50x36, and so on up to 58x44.
    s->sources.resize(48 + 2 * i, 34 + 2 * i);
    sessions.push_back(std::move(s));
  }
  for (int i = 0; i < kSessions; ++i) {
    Session& s = *sessions[i];
    s.pump = std::thread([shared = s.shared] { run_frame_pump(shared); });
    s.supervisor = std::thread([&s, i] {
      // Seeded with the session index, so each session replays the same sequence of moves on every
      // run.
      std::mt19937 rng(static_cast<unsigned>(i));
      auto handle = start_window_capture(s.sources.factory(), i, s.shared);
      ASSERT_TRUE(handle.ok());
      for (int tick = 0; tick < 150; ++tick) {
        switch (rng() % 6) {
          case 0:
            s.shared->paused = !s.shared->paused.load();
            break;
          case 1:
            s.shared->state = static_cast<std::uint8_t>(rng() % 4);
            break;
          case 2:
            s.shared->crop.store(rng() % 2 ? std::optional<CropRect>{}
                                           : CropRect{int(rng() % 8), int(rng() % 8), 30, 20});
            break;
          case 3:
            s.shared->latest_frame.store(std::nullopt);
            break;
          case 4:
            s.counted += s.shared->take_frames_pushed();
            break;
          case 5:
            // Restart the capture, as after a re-found window.
            ASSERT_TRUE(std::move(*handle).stop().ok());
            handle = start_window_capture(s.sources.factory(), i, s.shared);
            ASSERT_TRUE(handle.ok());
            break;
        }
        std::this_thread::sleep_for(2ms);
      }
      // stop is set before the last capture stop so the pump can leave its loop; the join below
      // would otherwise wait on it.
      s.shared->stop = true;
      (void)std::move(*handle).stop();
    });
  }
  for (auto& s : sessions) {
    s->supervisor.join();
    s->pump.join();
    s->counted += s->shared->take_frames_pushed();
    // Frames counted as pushed may not exceed the frames the sink received.
    EXPECT_LE(s->counted, s->sink->count());
    // After both joins and the capture stops, the vector's copy should be the record's only owner.
    EXPECT_EQ(s->shared.use_count(), 1);
    EXPECT_EQ(s->sources.window->running.load(), 0);
    // Whatever is stored is whole and consistent.
    if (auto f = s->shared->latest_frame.copy()) {
      // NV12 layout: the Y plane is stride_y by height, and the UV plane is stride_uv by half the
      // height.
      EXPECT_EQ(f->y.size(), std::size_t{f->stride_y} * f->height);
      EXPECT_EQ(f->uv.size(), std::size_t{f->stride_uv} * f->height / 2);
    }
  }
}

}  // namespace
}  // namespace kuv::capture
