#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace kuv {

// A value behind a mutex of its own. The lock covers only the copy, store or take; a replaced
// value is freed after the lock is released, so no free runs under it.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(std::optional<T> value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  std::optional<T> copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::optional<T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
    }
  }
  // Stores `value` and hands back what it replaced, for a caller that reuses its buffers.
  std::optional<T> exchange(std::optional<T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
    }
    return value;
  }
  std::optional<T> take() {
    std::optional<T> out;
    {
      std::lock_guard lock(mutex_);
      out.swap(value_);
    }
    return out;
  }
  // Runs `fn(const std::optional<T>&)` under the lock, for a copy into a caller's buffer.
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace kuv
