#pragma once

// The supervisor of a capture session: every 250 ms it ends the session's window capture once
// `stop` is raised, re-finds a lost game window by its executable and restarts the capture on
// it, derives the state (waiting, paused, away, live), keeps the crop current while live, puts
// a change of state into the participant attribute and, about once a second, reports the
// status to the page as `capture-status`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "capture/detect.h"
#include "capture/platform.h"
#include "capture/session.h"
#include "capture/window_capture.h"

namespace kuv::room {
class LocalParticipant;
}

namespace kuv::capture {

inline constexpr std::chrono::milliseconds kSupervisorTick{250};
inline constexpr std::chrono::seconds kStatusInterval{1};
inline constexpr std::int32_t kMinCaptureClientWidth = 639;   // client width must exceed it
inline constexpr std::int32_t kMinCaptureClientHeight = 359;  // client height must exceed it

// The payload of `capture-status`.
struct CaptureStatus {
  std::string state;  // a state word, or "ended" from the room-event listener
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> message;  // null from the supervisor; the reason with "ended"
};

// The five keys in their order; dump() gives the compact form the page reads.
nlohmann::ordered_json serialize_capture_status(const CaptureStatus& status);

// Emits `capture-status` to every web view; a failing emit is dropped.
void emit_capture_status(EventEmitter& app, std::string_view state, std::uint32_t fps,
                         std::uint32_t width, std::uint32_t height,
                         std::optional<std::string> message);

// The first listed window of the executable `normalized_path` that is minimised or has a client
// area over 639x359.
std::optional<WindowHandle> find_capture_window(WindowPlatform& platform,
                                                const std::vector<TopLevelWindow>& windows,
                                                std::string_view normalized_path);

// The same over the windows listed now, for the executable path as the page gave it.
std::optional<WindowHandle> find_window_for_exe(WindowPlatform& platform, std::string_view path);

// The supervisor's sleep and monotonic clock; tests step it tick by tick.
class SupervisorClock {
 public:
  virtual ~SupervisorClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Sleeps for `duration`; may return early once `stop` rings.
  virtual void sleep_for(std::chrono::milliseconds duration, const StopBell& stop) = 0;
};

std::shared_ptr<SupervisorClock> system_supervisor_clock();

// Starts one attribute update ("state" -> word) as a detached task; never waits for it.
using PublishStateAttribute =
    std::function<void(std::string word, std::shared_ptr<room::LocalParticipant> participant)>;

// What one supervisor holds. Its thread belongs to the session (SessionWorkers), which joins it.
struct SupervisorSession {
  std::shared_ptr<EventEmitter> app;
  std::string path;  // the game's executable as the page passed it
  WindowHandle window = 0;
  std::optional<WindowCaptureHandle> capture;
  std::shared_ptr<CaptureShared> shared;
  std::shared_ptr<room::LocalParticipant> participant;
  std::shared_ptr<WindowPlatform> windows;
  CaptureSourceFactory make_source;
  PublishStateAttribute publish_state;
  std::shared_ptr<SupervisorClock> clock = system_supervisor_clock();
};

// The body of the supervisor thread; returns once it sees `stop`, having stopped the capture.
// The stop is checked again, under the session's report lock, before a tick updates the
// attribute or reports a status: nothing is reported after the listener's "ended".
void run_capture_supervisor(SupervisorSession session);

}  // namespace kuv::capture
