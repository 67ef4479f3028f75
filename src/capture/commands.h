#pragma once

// The page's capture commands: start (join the room, publish "game", start the session's
// workers), stop, pause. One CaptureCommands holds what they need; the program makes one.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/events.h"
#include "base/result.h"
#include "base/runtime.h"
#include "capture/platform.h"
#include "capture/start_request.h"
#include "capture/stream.h"
#include "capture/supervisor.h"
#include "capture/window_capture.h"
#include "capture/workers.h"
#include "room/room.h"

namespace kuv::capture {

inline constexpr std::uint32_t kVideoSourceWidth = 1920;
inline constexpr std::uint32_t kVideoSourceHeight = 1080;
inline constexpr const char* kGameTrackName = "game";
// What a start answers when a stop (or a newer start) came while it was joining its room.
inline constexpr const char* kErrStartOvertaken = "capture stopped before it started";
// What a start answers when its room ended the session before the start was done, followed by
// the room's reason ("ParticipantRemoved", ...).
inline constexpr const char* kErrStartEnded = "the room ended the capture: ";

room::VideoPublishOptions game_publish_options();

// The clocks of the session's threads; tests put in their own. Each thread holds its clock.
struct CaptureClocks {
  std::shared_ptr<SupervisorClock> supervisor = system_supervisor_clock();
  std::shared_ptr<PumpClock> pump = system_pump_clock();
};

// How long shutdown() waits for the room's close and the tasks of the commands.
inline constexpr std::chrono::milliseconds kShutdownLimit{5000};

class CaptureCommands : public std::enable_shared_from_this<CaptureCommands> {
 public:
  CaptureCommands(Runtime& runtime, std::shared_ptr<WindowPlatform> windows,
                  CaptureSourceFactory make_source, std::shared_ptr<room::RoomClient> rooms,
                  CaptureClocks clocks = {});
  CaptureCommands(const CaptureCommands&) = delete;
  CaptureCommands& operator=(const CaptureCommands&) = delete;

  // The command bodies. Hold the object in a shared_ptr: the tasks keep it alive.
  asio::awaitable<Result<void>> capture_start(std::shared_ptr<EventEmitter> app,
                                              StartRequest request);
  asio::awaitable<void> stop_capture_session();
  asio::awaitable<void> capture_stop();
  void set_capture_paused(bool paused);

  // Before the runtime goes, on a thread that is not one of its workers: ends the running
  // session (stop raised, threads joined, room closed, listener ended), lets no new session or
  // task start, and waits up to `limit` until every task of these commands has ended (command
  // bodies, listeners, attribute updates), so that no answer of the room client reaches a
  // runtime that is gone. Answers whether they all ended in time.
  bool shutdown(std::chrono::milliseconds limit = kShutdownLimit);

 private:
  // Takes the running session out and counts a stop; answers the count.
  std::uint64_t take_for_stop(std::optional<ActiveCapture>& taken);
  // Ends `taken`: raises its stop, joins its threads, closes its room and waits for the close
  // and for the end of its listener.
  asio::awaitable<void> end_session(std::optional<ActiveCapture> taken);
  // Stores the session unless a stop came after the start's own one (`generation`).
  bool store_if_current(std::uint64_t generation, ActiveCapture capture);
  // Takes the start's own session out again, if it is still the running one.
  std::optional<ActiveCapture> take_if_current(std::uint64_t generation);
  bool overtaken(std::uint64_t generation);
  // A start that failed after storing its session takes it out again and ends it.
  asio::awaitable<void> undo_start(std::uint64_t generation);
  // Starts a task on the runtime, counted among the commands' tasks (and, with `extra`, among
  // a session's). False, with the task dropped unstarted, once shutdown() has begun.
  bool spawn(asio::awaitable<void> task, std::optional<TaskGroup::Ticket> extra = std::nullopt);

  std::shared_ptr<WindowPlatform> windows_;
  CaptureSourceFactory make_source_;
  std::shared_ptr<room::RoomClient> rooms_;
  CaptureClocks clocks_;

  // Orders stops against the stores of starts; taken before the slot's own lock, never held
  // across a wait.
  std::mutex store_mutex_;
  std::uint64_t stops_ = 0;

  std::mutex runtime_mutex_;
  Runtime* runtime_;  // null once shutdown() has begun
  // Every task and command body of these commands holds a ticket while it runs.
  const std::shared_ptr<TaskGroup> tasks_ = std::make_shared<TaskGroup>();
};

}  // namespace kuv::capture
