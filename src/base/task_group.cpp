/*
 * Counts held tickets under a mutex: enter() refuses once the group is closed, and each Ticket's
 * destructor calls leave(). Whenever the group is closed with no ticket left, both kinds of waiter
 * are woken: the condition variable for wait_ended(), and the closing of the ended_ queue, which
 * lets the pop in ended() complete.
 */
#include "base/task_group.h"

namespace kuv {

std::optional<TaskGroup::Ticket> TaskGroup::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++running_;
  return Ticket(shared_from_this());
}

void TaskGroup::leave() {
  std::lock_guard lock(mutex_);
  --running_;
  signal_if_ended_locked();
}

void TaskGroup::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  signal_if_ended_locked();
}

// This may run more than once, for example on a close() and again on a later leave(); the queue
// ignores any repeated close().
void TaskGroup::signal_if_ended_locked() {
  if (!closed_ || running_ > 0) return;
  cv_.notify_all();
  ended_->close();  // completes a waiting ended() on its own executor, never inline
}

asio::awaitable<void> TaskGroup::ended() {
  // Copies of the owning pointer and of the queue keep both alive while the task is suspended.
  auto self = shared_from_this();
  auto signal = ended_;
  (void)co_await signal->pop(asio::use_awaitable);
}

bool TaskGroup::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [this] { return closed_ && running_ == 0; });
}

}  // namespace kuv
