/*
 * The supervisor thread's loop and its helpers. Each tick sleeps on the stop bell, then does the
 * following in order: if the window is gone or the capture was marked lost, it stops the old
 * capture and re-finds the game window; it derives a state code; it stores the crop or drops the
 * stored frame; and, under the report lock, it publishes a changed state word and emits
 * `capture-status` once an interval has passed. find_window_for_exe normalises the page's path
 * once and lets find_capture_window pick the first matching window.
 */
#include "capture/supervisor.h"

#include <exception>
#include <thread>
#include <utility>

#include "capture/crop.h"

namespace kuv::capture {

// ordered_json keeps insertion order, so the keys come out as written; an absent message is sent
// as JSON null, not left out.
nlohmann::ordered_json serialize_capture_status(const CaptureStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = status.state;
  out["fps"] = status.fps;
  out["width"] = status.width;
  out["height"] = status.height;
  out["message"] =
      status.message ? nlohmann::ordered_json(*status.message) : nlohmann::ordered_json(nullptr);
  return out;
}

void emit_capture_status(EventEmitter& app, std::string_view state, std::uint32_t fps,
                         std::uint32_t width, std::uint32_t height,
                         std::optional<std::string> message) {
  CaptureStatus status{std::string(state), fps, width, height, std::move(message)};
  try {
    app.emit("capture-status", serialize_capture_status(status));
  } catch (const std::exception&) {
    // The page misses one status; the next one follows.
  }
}

std::optional<WindowHandle> find_capture_window(WindowPlatform& platform,
                                                const std::vector<TopLevelWindow>& windows,
                                                std::string_view normalized_path) {
  for (const auto& window : windows) {
    auto image = process_image_path(platform, window.pid);
    // Windows whose image path cannot be read are skipped; the image path is normalised so it is
    // compared in the same form as the already normalised target.
    if (!image || normalize_path(*image) != normalized_path) continue;
    auto client = platform.client_rect(window.window_id);
    // Both sides must strictly exceed the limits: a 640x360 client passes, 639x360 does not. A
    // window with no client rect is never big enough, but a minimised window is taken whatever its
    // size.
    const bool big_enough = client && client->right - client->left > kMinCaptureClientWidth &&
                            client->bottom - client->top > kMinCaptureClientHeight;
    if (platform.is_minimized(window.window_id) || big_enough) return window.window_id;
  }
  return std::nullopt;
}

std::optional<WindowHandle> find_window_for_exe(WindowPlatform& platform, std::string_view path) {
  const std::string target = normalize_path(path);
  return find_capture_window(platform, enumerate_top_level_windows(platform), target);
}

namespace {

class SystemSupervisorClock final : public SupervisorClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration, const StopBell& stop) override {
    (void)stop.wait_until(std::chrono::steady_clock::now() + duration);
  }
};

// The optional is emptied before stop runs, so the session holds no capture even while the thread
// is being joined; stop's result is dropped.
void stop_capture(std::optional<WindowCaptureHandle>& capture) {
  if (!capture) return;
  WindowCaptureHandle held = std::move(*capture);
  capture.reset();
  (void)std::move(held).stop();
}

}  // namespace

std::shared_ptr<SupervisorClock> system_supervisor_clock() {
  // One function-local static, created once, shared by every caller.
  static auto clock = std::make_shared<SystemSupervisorClock>();
  return clock;
}

void run_capture_supervisor(SupervisorSession s) {
  CaptureShared& shared = *s.shared;
  WindowPlatform& windows = *s.windows;
  // Starting at "live" means the first tick publishes only when the state is something else.
  std::string last_word = "live";
  // Starting at now puts the first status one interval after start, not on the first tick.
  auto last_status = s.clock->now();
  constexpr auto relaxed = std::memory_order_relaxed;

  for (;;) {
    s.clock->sleep_for(kSupervisorTick, shared.stop_bell);
    if (shared.stop.load(relaxed)) break;

    // A close reported by the capture thread (on_capture_closed) sets `lost`. When no window is
    // found, capture stays empty, so the state below becomes waiting.
    if (!windows.exists(s.window) || shared.lost.load(relaxed)) {
      stop_capture(s.capture);
      if (auto found = find_window_for_exe(windows, s.path)) {
        // Cleared before the new capture starts, so a close that the new capture reports sets it
        // again instead of being overwritten.
        shared.lost.store(false, relaxed);
        auto started = start_window_capture(s.make_source, *found, s.shared);
        if (!started) continue;  // the whole tick is skipped; the next one searches again
        s.capture.emplace(std::move(*started));
        s.window = *found;
      }
    }

    // Precedence is waiting, then paused, then away, then live.
    std::uint8_t code = kStateLive;
    if (!s.capture) {
      code = kStateWaiting;
    } else if (shared.paused.load(relaxed)) {
      code = kStatePaused;
    } else if (windows.is_minimized(s.window)) {
      code = kStateAway;
    }
    if (code == kStateLive) {
      // The crop follows the client area only while live; in every other state the stored frame is
      // dropped.
      shared.crop.store(client_area_crop(windows, s.window));
    } else {
      shared.latest_frame.store(std::nullopt);
    }
    shared.state.store(code, relaxed);

    const std::string_view word = state_word(code);
    {
      // A stop raised during this tick (a stop, or the listener's "ended") ends it here: no
      // attribute update and no status after it.
      std::lock_guard lock(shared.report_mutex);
      if (shared.stop.load(relaxed)) break;
      if (word != last_word) {
        last_word = std::string(word);
        if (s.publish_state) s.publish_state(last_word, s.participant);
      }
      // With 250 ms ticks this fires on about every fourth tick. For example, ticks at 250, 500
      // and 750 ms fall short and the one at 1000 ms reports, so fps is the count of pictures
      // pushed over roughly a second.
      if (s.clock->now() - last_status >= kStatusInterval) {
        const std::uint32_t fps = shared.take_frames_pushed();
        if (s.app) {
          emit_capture_status(*s.app, word, fps, shared.width.load(relaxed),
                              shared.height.load(relaxed), std::nullopt);
        }
        // Reset to the current time rather than advanced by the interval, so a late tick never
        // triggers back-to-back reports.
        last_status = s.clock->now();
      }
    }
  }
  // Both breaks end here, so the capture is stopped on every exit.
  stop_capture(s.capture);
}

}  // namespace kuv::capture
