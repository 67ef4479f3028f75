#pragma once

// Ownership of what a capture session runs. SessionWorkers holds the session's two threads, the
// frame pump and the supervisor (which owns the window capture and so its capture thread), and
// counts the session's task on the runtime, the room-event listener. stop_and_join() raises the
// stop, wakes the threads and joins them; from then on nothing of the session can start. The
// owner that lets go of it last joins too: no thread of a session is ever left running.
//
// TaskGroup counts tasks on the runtime: a task holds a ticket while it runs. Once the group is
// closed it hands out no new tickets, and its end can be awaited (by a task) or waited for (by a
// thread that is not one of the runtime's).

#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/session.h"
#include "capture/stream.h"
#include "capture/supervisor.h"
#include "room/async_queue.h"

namespace kuv::capture {

class TaskGroup : public std::enable_shared_from_this<TaskGroup> {
 public:
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<TaskGroup> group) : group_(std::move(group)) {}
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
      if (group_) group_->leave();
    }

   private:
    std::shared_ptr<TaskGroup> group_;
  };

  // A ticket for one more task, or nothing once the group is closed.
  std::optional<Ticket> enter();
  // No tickets from now on.
  void close();
  // After close(): completes once no ticket is held.
  asio::awaitable<void> ended();
  // After close(): blocks until no ticket is held or `limit` passed; answers whether none is.
  // Never call it on a thread of the runtime that runs the tasks.
  bool wait_ended(std::chrono::milliseconds limit);

 private:
  void leave();
  void signal_if_ended_locked();

  std::mutex mutex_;
  std::condition_variable cv_;
  int running_ = 0;
  bool closed_ = false;
  std::shared_ptr<room::AsyncQueue<int>> ended_ = std::make_shared<room::AsyncQueue<int>>();
};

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
  std::shared_ptr<TaskGroup> task_group() { return tasks_; }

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
