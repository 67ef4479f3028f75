#pragma once

// The asynchronous runtime: an Asio io_context driven by a few worker threads for the task
// commands and detached tasks, and a separate pool for work that blocks (media-session reads).

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace kuv {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 2, unsigned blocking_threads = 2);
  ~Runtime();  // stop()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Starts a task on the workers; nothing keeps or awaits it. An exception that escapes the task
  // is swallowed: tasks answer their own callers.
  void spawn(asio::awaitable<void> task);

  // Joins the workers and the blocking pool: work under way on the pool finishes, tasks waiting
  // for a worker never resume, and later tasks are dropped unstarted. Not from a worker.
  void stop();

  // Runs `fn` on the blocking pool and resumes the awaiting task on the workers with its result.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

template <class F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        blocking_.get_executor(),
        [&fn]() -> asio::awaitable<void> {
          fn();
          co_return;
        },
        asio::use_awaitable);
  } else {
    // co_spawn's completion needs a default-constructible value; carry it in an optional.
    std::optional<R> out = co_await asio::co_spawn(
        blocking_.get_executor(),
        [&fn]() -> asio::awaitable<std::optional<R>> { co_return std::optional<R>(fn()); },
        asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace kuv
