/*
 * Tests the capture thread that start_window_capture and start_capture_thread run over a test
 * capture source. Each test checks one thing: the fixed settings, frames reaching the shared
 * record, and ownership of that record, seen through use_count (the handler holds a reference only
 * while the thread lives). Further tests cover a close marking `lost`, and the stop flag or a
 * failing frame ending the thread by itself. The last test covers a stop whose wake fails: it
 * answers at once instead of blocking. wait_for polls for cross-thread conditions so that a hang
 * fails the test instead of stalling it.
 */
#include "capture/window_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "capture/fake_capture.h"

namespace kuv::capture {
namespace {

using namespace std::chrono_literals;
using testing::FakeCapture;

// Polls cond every 2ms until it holds or the limit (20s by default) passes. It returns false on
// timeout so the caller's ASSERT reports the failure.
template <class F>
bool wait_for(F cond, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(WindowCapture, StartsWithTheFixedSettingsAndFramesReachTheRecord) {
  FakeCapture sources;
  auto shared = std::make_shared<CaptureShared>(nullptr);
  auto handle = start_window_capture(sources.factory(), 42, shared);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(sources.last_settings);
  EXPECT_FALSE(sources.last_settings->capture_cursor);
  EXPECT_FALSE(sources.last_settings->draw_border);
  EXPECT_FALSE(sources.last_settings->include_secondary_windows);
  EXPECT_EQ(sources.last_settings->min_update_interval, 16ms);

  ASSERT_TRUE(wait_for([&] { return shared->latest_frame.copy().has_value(); }));
  // 64 is the width of the test source's frames, copied into the record by the handler.
  EXPECT_EQ(shared->width.load(), 64u);
  EXPECT_EQ(shared.use_count(), 2);  // the handler holds the record while the capture runs
  EXPECT_TRUE(std::move(*handle).stop().ok());
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(sources.window->running.load(), 0);
}

TEST(WindowCapture, FailedStartGivesTheTextAndLeavesNothingRunning) {
  FakeCapture sources;
  // The start fails with the error text of kErrItem; neither the record nor a running thread may
  // be left behind.
  sources.fail_start = kErrItem;
  auto shared = std::make_shared<CaptureShared>(nullptr);
  auto handle = start_window_capture(sources.factory(), 42, shared);
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error(), "Failed to convert item to `GraphicsCaptureItem`");
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(sources.window->running.load(), 0);
}

TEST(WindowCapture, CloseMarksLostOnceAndEndsTheThread) {
  FakeCapture sources;
  auto shared = std::make_shared<CaptureShared>(nullptr);
  auto handle = start_window_capture(sources.factory(), 42, shared);
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(wait_for([&] { return sources.window->frames.load() > 0; }));
  sources.close_window();
  ASSERT_TRUE(wait_for([&] { return sources.window->running.load() == 0; }));
  // The close sets `lost`, and the thread ends on its own before stop is called.
  EXPECT_TRUE(shared->lost.load());
  const int frames = sources.window->frames.load();

  EXPECT_TRUE(std::move(*handle).stop().ok());  // the thread has ended: only the join is left
  EXPECT_EQ(sources.window->frames.load(), frames) << "no frame after the close";
  EXPECT_EQ(shared.use_count(), 1);  // the ended thread released the handler
}

TEST(WindowCapture, StopFlagOrFailedFrameEndsTheCaptureByItself) {
  {
    FakeCapture sources;
    auto shared = std::make_shared<CaptureShared>(nullptr);
    auto handle = start_window_capture(sources.factory(), 42, shared);
    ASSERT_TRUE(handle.ok());
    // Raising the flag alone ends the thread, and `lost` stays false because no close was
    // reported.
    shared->stop = true;
    ASSERT_TRUE(wait_for([&] { return sources.window->running.load() == 0; }));
    EXPECT_FALSE(shared->lost.load());
    EXPECT_TRUE(std::move(*handle).stop().ok());
  }
  {
    // A frame whose read fails: the error is the capture's outcome; `lost` stays false.
    class FailingHandler final : public CaptureHandler {
     public:
      Result<void> on_frame(CapturedFrame&, bool&) override { return error("map failed"); }
      void on_closed() override {}
    };
    FakeCapture sources;
    auto running = start_capture_thread(sources.make_source(42, kCaptureSettings),
                                        std::make_shared<FailingHandler>());
    ASSERT_TRUE(running.ok());
    ASSERT_TRUE(wait_for([&] { return sources.window->running.load() == 0; }));
    auto outcome = running.value()->stop();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "map failed");
  }
}

// A stop whose wake cannot reach the capture thread answers at once with that failure instead of
// waiting for a thread that nothing wakes; the thread is joined once it ends, when the capture
// goes.
TEST(WindowCapture, AStopWhoseWakeFailsReturnsAtOnce) {
  // next blocks on the gate until a test opens it, and close records that the thread got past its
  // final event.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool ended = false;
  };
  class Unreachable final : public CaptureSource {
   public:
    explicit Unreachable(Gate& gate) : gate_(gate) {}
    Result<void> open() override { return {}; }
    Event next() override {
      std::unique_lock lock(gate_.m);
      gate_.cv.wait(lock, [this] { return gate_.open; });
      return {};
    }
    void close() override {
      std::lock_guard lock(gate_.m);
      gate_.ended = true;
    }
    Result<void> wake() override { return error("cannot wake the capture thread (1816)"); }

   private:
    Gate& gate_;
  };
  class Quiet final : public CaptureHandler {
   public:
    Result<void> on_frame(CapturedFrame&, bool&) override { return {}; }
    void on_closed() override {}
  };
  Gate gate;
  auto running =
      start_capture_thread(std::make_unique<Unreachable>(gate), std::make_shared<Quiet>());
  ASSERT_TRUE(running.ok()) << running.error();
  // Stop runs on another thread so that, if it blocked, the 20s wait would time out instead of
  // hanging the test.
  auto stopped = std::async(std::launch::async, [&] { return running.value()->stop(); });
  const bool answered = stopped.wait_for(20s) == std::future_status::ready;
  {
    std::lock_guard lock(gate.m);
    // The gate is still shut at this point, so ended being false proves stop answered while the
    // thread was blocked in next.
    EXPECT_FALSE(gate.ended) << "the thread was still waiting when the stop answered";
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_TRUE(answered);
  const auto outcome = stopped.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "cannot wake the capture thread (1816)");
  // Opening the gate let next return. Destroying the running capture now joins the thread, and the
  // thread's close sets ended.
  running.value().reset();  // joins the thread, which ended at its next event
  EXPECT_TRUE(gate.ended);
}

}  // namespace
}  // namespace kuv::capture
