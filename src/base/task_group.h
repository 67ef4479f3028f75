#pragma once

// Counts tasks on the runtime: a task holds a ticket while it runs. Once the group is closed it
// hands out no new tickets, and its end can be awaited (by a task) or waited for (by a thread
// that is not one of the runtime's).

#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/async_queue.h"

namespace kuv {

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
  std::shared_ptr<AsyncQueue<int>> ended_ = std::make_shared<AsyncQueue<int>>();
};

}  // namespace kuv
