#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kuv {

// Rung once, when a stop is raised: threads that sleep on it between their ticks (the capture
// session's frame pump and supervisor) wake at once instead of after their tick.
class StopBell {
 public:
  StopBell() = default;
  StopBell(const StopBell&) = delete;
  StopBell& operator=(const StopBell&) = delete;

  void ring() {
    {
      std::lock_guard lock(mutex_);
      rung_ = true;
    }
    cv_.notify_all();
  }
  // Sleeps until `deadline` or the ring; answers whether it was rung.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return rung_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool rung_ = false;
};

}  // namespace kuv
