#pragma once

// Thread-safe test doubles for a whole capture session: windows the test edits while the
// supervisor reads them, a window capture whose "window" the test closes and whose starts it can
// make fail, a supervisor clock stepped tick by tick, and an emitter that records the page's
// events.

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/events.h"
#include "base/runtime.h"
#include "capture/fake_capture.h"
#include "capture/fake_windows.h"
#include "capture/supervisor.h"

namespace kuv::capture::testing {

// Waits for `done` with a generous limit; answers whether it came true.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs a task on the runtime and waits for its end (generously); false when it did not end.
inline bool finish(Runtime& runtime, asio::awaitable<void> task,
                   std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto done = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) return false;
  done.get();
  return true;
}

class LockedWindows final : public WindowPlatform {
  template <class M, class... A>
  auto call(M method, A... args) {
    std::lock_guard lock(mutex_);
    return (inner_.*method)(args...);
  }

 public:
  // Changes the windows under the lock the readers take.
  template <class F>
  auto edit(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(inner_);
  }

  std::vector<WindowHandle> top_level_windows() override {
    return call(&FakeWindows::top_level_windows);
  }
  std::vector<WindowFacts> window_facts(std::span<const WindowHandle> w) override {
    std::lock_guard lock(mutex_);
    return inner_.window_facts(w);
  }
  bool exists(WindowHandle w) override {
    if (on_exists) on_exists();
    return call(&FakeWindows::exists, w);
  }
  // Runs at each exists() on the caller's thread, outside the lock; set it while no reader runs.
  std::function<void()> on_exists;
  bool is_minimized(WindowHandle w) override { return call(&FakeWindows::is_minimized, w); }
  std::optional<Rect> client_rect(WindowHandle w) override {
    return call(&FakeWindows::client_rect, w);
  }
  std::optional<Rect> extended_frame_bounds(WindowHandle w) override {
    return call(&FakeWindows::extended_frame_bounds, w);
  }
  std::optional<Point> client_origin(WindowHandle w) override {
    return call(&FakeWindows::client_origin, w);
  }
  std::optional<WindowHandle> frame_window(WindowHandle w) override {
    return call(&FakeWindows::frame_window, w);
  }
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    return call(&FakeWindows::process_image_path, pid);
  }
  std::optional<std::vector<std::string>> game_bar_paths() override {
    return call(&FakeWindows::game_bar_paths);
  }
  std::uint32_t current_process_id() override { return call(&FakeWindows::current_process_id); }

 private:
  std::mutex mutex_;
  FakeWindows inner_;
};

// FakeCapture behind a lock. Each start captures the current "window"; closing it gives the
// running capture its closed event and makes the next start capture a fresh one.
class TestCapture final : public std::enable_shared_from_this<TestCapture> {
 public:
  explicit TestCapture(std::chrono::microseconds interval = std::chrono::minutes(10)) {
    inner_.interval = interval;
  }

  std::unique_ptr<CaptureSource> make_source(WindowHandle window, const CaptureSettings& settings) {
    if (on_start) on_start();
    std::lock_guard lock(mutex_);
    starts_.push_back(window);
    return inner_.make_source(window, settings);
  }
  // The factory the session gets; it holds this object. Make the object with make_shared.
  CaptureSourceFactory factory() {
    return [self = shared_from_this()](WindowHandle w, const CaptureSettings& s) {
      return self->make_source(w, s);
    };
  }
  // Runs at the start of each start, on the starting thread; set before use.
  std::function<void()> on_start;

  void close_window() {
    std::lock_guard lock(mutex_);
    inner_.close_window();
    closed_.push_back(inner_.window);
    inner_.window = std::make_shared<FakeCapture::Window>();
  }
  void fail_starts(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    inner_.fail_start = std::move(text);
  }
  std::vector<WindowHandle> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // Captures running now, over every window this fake made.
  int running() {
    std::lock_guard lock(mutex_);
    int n = inner_.window->running.load();
    for (const auto& w : closed_) n += w->running.load();
    return n;
  }

 private:
  std::mutex mutex_;
  FakeCapture inner_;
  std::vector<WindowHandle> starts_;
  std::vector<std::shared_ptr<FakeCapture::Window>> closed_;
};

// The supervisor's clock, stepped by the test: each tick() lets one sleep end (250 ms of
// virtual time pass) and returns once the supervisor sleeps again or has ended.
class StepClock final : public SupervisorClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds duration, const StopBell&) override {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return allowed_ > 0; });
    --allowed_;
    --sleeping_;
    ++woken_;
    now_ += duration;
  }
  // One whole tick; false when the supervisor did not come back within the limit.
  bool tick() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeping_ > 0 || ended_; }))
      return false;
    if (ended_) return true;
    const int target = woken_ + 1;
    ++allowed_;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return (woken_ >= target && sleeping_ > 0) || ended_; });
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tick());
  }
  void mark_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point now_{};
  int allowed_ = 0;
  int sleeping_ = 0;
  int woken_ = 0;
  bool ended_ = false;
};

// A supervisor clock that runs fast in real time: each 250 ms sleep takes 5 ms.
class FastClock final : public SupervisorClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds duration, const StopBell&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(mutex_);
    now_ += duration;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
};

class RecordingEmitter final : public EventEmitter {
 public:
  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
  };
  void emit(const std::string& event, nlohmann::ordered_json payload) override {
    if (on_emit) on_emit(event, payload);
    std::lock_guard lock(mutex_);
    emitted_.push_back({event, std::move(payload)});
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // The `capture-status` payloads whose state is `state` (all of them when empty).
  std::vector<nlohmann::ordered_json> statuses(const std::string& state = {}) {
    std::vector<nlohmann::ordered_json> out;
    for (auto& e : emitted()) {
      if (e.event == "capture-status" && (state.empty() || e.payload["state"] == state))
        out.push_back(e.payload);
    }
    return out;
  }
  std::function<void(const std::string&, const nlohmann::ordered_json&)> on_emit;  // set before use

 private:
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

}  // namespace kuv::capture::testing
