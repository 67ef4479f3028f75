#pragma once

// What the threads of one capture session share, and the one global slot through which the
// page's commands find the running session. Every field of CaptureShared other than the two
// locked values is an independent signal: relaxed atomics, no reader relies on an order between
// two of them. Each lock of a Locked value is held for one copy, store or take only, never two
// at once. Two more: the stop bell wakes the sleeping threads when the stop is raised, and the
// report lock orders the supervisor's reports against the room-event listener's "ended".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/locked.h"
#include "base/stop_bell.h"
#include "capture/crop_rect.h"
#include "capture/video_sink.h"

namespace kuv::room {
class Room;
}

namespace kuv::capture {

// One converted picture in NV12 layout; plain copies of the media buffers' planes.
struct LatestFrame {
  std::vector<std::uint8_t> y;   // stride_y * height bytes
  std::vector<std::uint8_t> uv;  // stride_uv * ((height + 1) / 2) bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride_y = 0;
  std::uint32_t stride_uv = 0;
};

// State codes as the supervisor derives them; their words go to the page and the room.
inline constexpr std::uint8_t kStateLive = 0;
inline constexpr std::uint8_t kStatePaused = 1;
inline constexpr std::uint8_t kStateAway = 2;
inline constexpr std::uint8_t kStateWaiting = 3;

// "live", "paused", "away", "waiting"; an unknown code reads as "waiting", the state in which
// nothing is being captured.
std::string_view state_word(std::uint8_t code);

// The record of one session. Created once by capture_start, filled before anyone else holds it,
// never reset or reused.
struct CaptureShared {
  explicit CaptureShared(std::shared_ptr<VideoFrameSink> source,
                         std::optional<CropRect> initial_crop = std::nullopt)
      : video_source(std::move(source)), crop(std::move(initial_crop)) {}
  CaptureShared(const CaptureShared&) = delete;
  CaptureShared& operator=(const CaptureShared&) = delete;

  const std::shared_ptr<VideoFrameSink> video_source;
  Locked<LatestFrame> latest_frame;
  Locked<CropRect> crop;
  std::atomic<std::int64_t> last_frame_us{0};
  std::atomic<std::uint32_t> frames_pushed{0};
  std::atomic<std::uint32_t> width{0};
  std::atomic<std::uint32_t> height{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> lost{false};
  std::atomic<std::uint8_t> state{kStateLive};
  StopBell stop_bell;
  // Held by the supervisor from its stop check to its last report of a tick, and by the
  // room-event listener from raising `stop` to its "ended": no status follows "ended".
  std::mutex report_mutex;
  // Under report_mutex: the room's reason, once the listener has ended the session for it.
  std::optional<std::string> ended_reason;

  // Raises `stop` and wakes the sleeping threads. (A plain store of `stop` is seen at the next
  // tick.)
  void raise_stop() {
    stop.store(true, std::memory_order_relaxed);
    stop_bell.ring();
  }

  // Reads and resets the pushed-frame count in one step.
  std::uint32_t take_frames_pushed() {
    return frames_pushed.exchange(0, std::memory_order_relaxed);
  }
};

class SessionWorkers;  // capture/workers.h: the session's threads and tasks

struct ActiveCapture {
  std::shared_ptr<CaptureShared> shared;
  std::shared_ptr<room::Room> room;  // the session's connected room (room/room.h)
  // The session's threads, joined when the last holder lets go (or by the stop routine).
  std::shared_ptr<SessionWorkers> workers;
};

// The slot's three uses. The references a store or take lets go of are released after the lock.
class ActiveCaptureSlot {
 public:
  // Puts a session in. One that is still there is only released (its room is not closed; its
  // threads, if it has any, are stopped and joined as their owner goes).
  void store(ActiveCapture capture) { slot_.store(std::move(capture)); }
  // Moves the session out, leaving the slot empty.
  std::optional<ActiveCapture> take() { return slot_.take(); }
  // Writes `paused` of the session in the slot, if any; answers whether one was there.
  bool pause(bool paused) {
    return slot_.with([paused](const std::optional<ActiveCapture>& active) {
      if (!active) return false;
      active->shared->paused.store(paused, std::memory_order_relaxed);
      return true;
    });
  }

 private:
  Locked<ActiveCapture> slot_;
};

// The subsystem's only global state, set up on first use.
ActiveCaptureSlot& ACTIVE_CAPTURE();

}  // namespace kuv::capture
