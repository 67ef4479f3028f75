#pragma once

// Ownership of what a capture session runs. SessionWorkers holds the session's two threads, the
// frame pump and the supervisor (which owns the window capture and so its capture thread), and
// counts the session's task on the runtime, the room-event listener. stop_and_join() raises the
// stop, wakes the threads and joins them; from then on nothing of the session can start. The
// owner that lets go of it last joins too: no thread of a session is ever left running.

#include <memory>
#include <mutex>
#include <thread>

#include "base/task_group.h"
#include "capture/session.h"
#include "capture/stream.h"
#include "capture/supervisor.h"

namespace kuv::capture {

class SessionWorkers {
 public:
  explicit SessionWorkers(std::shared_ptr<CaptureShared> shared) : shared_(std::move(shared)) {}
  SessionWorkers(const SessionWorkers&) = delete;
  SessionWorkers& operator=(const SessionWorkers&) = delete;
  ~SessionWorkers() { stop_and_join(); }

  // Start the session's threads. False when the session was stopped already (nothing started;
  // a supervisor session handed in is released, which stops its window capture). A thread that
  // cannot be created throws std::system_error.
  bool start_pump(std::shared_ptr<PumpClock> clock);
  bool start_supervisor(SupervisorSession session);

  // The session's tasks on the runtime (the room-event listener).
  TaskGroup& tasks() { return *tasks_; }

  // Raises the stop, wakes the threads and joins them; closes the task group. Safe to call more
  // than once and from any thread but the session's own.
  void stop_and_join();

 private:
  const std::shared_ptr<CaptureShared> shared_;
  const std::shared_ptr<TaskGroup> tasks_ = std::make_shared<TaskGroup>();
  std::mutex mutex_;  // held for a start or the hand-over of the threads, never for a join
  bool stopped_ = false;
  std::thread pump_;
  std::thread supervisor_;
};

}  // namespace kuv::capture
