#include "capture/workers.h"

#include <utility>

namespace kuv::capture {

// --- TaskGroup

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

void TaskGroup::signal_if_ended_locked() {
  if (!closed_ || running_ > 0) return;
  cv_.notify_all();
  ended_->close();  // completes a waiting ended() on its own executor, never inline
}

asio::awaitable<void> TaskGroup::ended() {
  auto self = shared_from_this();
  auto signal = ended_;
  (void)co_await signal->pop(asio::use_awaitable);
}

bool TaskGroup::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [this] { return closed_ && running_ == 0; });
}

// --- SessionWorkers

bool SessionWorkers::start_pump(std::shared_ptr<PumpClock> clock) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  pump_ =
      std::thread([shared = shared_, clock = std::move(clock)] { run_frame_pump(shared, *clock); });
  return true;
}

bool SessionWorkers::start_supervisor(SupervisorSession session) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  supervisor_ = std::thread(
      [session = std::move(session)]() mutable { run_capture_supervisor(std::move(session)); });
  return true;
}

void SessionWorkers::stop_and_join() {
  std::thread pump, supervisor;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pump = std::move(pump_);
    supervisor = std::move(supervisor_);
  }
  tasks_->close();
  shared_->raise_stop();
  // The supervisor stops the window capture (and joins its thread) before it returns.
  if (supervisor.joinable()) supervisor.join();
  if (pump.joinable()) pump.join();
}

}  // namespace kuv::capture
