/*
 * Runs the session's two threads: each start happens under the mutex unless a stop was recorded,
 * and stop_and_join takes the threads out of the lock, closes the task group, raises the shared
 * stop, then joins the supervisor before the pump.
 */
#include "capture/workers.h"

#include <utility>

namespace kuv::capture {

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
  // Moving the threads out lets the joins run without the mutex, and a repeated call finds empty
  // threads that are not joinable.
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
