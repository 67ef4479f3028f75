/*
 * Starts the worker threads that drive the io_context and tears everything down in stop(). The
 * work guard keeps io_.run() from returning while no task is queued; stop() drops the guard, stops
 * the context, joins the workers and then joins the blocking pool.
 */
#include "base/runtime.h"

#include <pthread.h>

namespace kuv {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "kuv-worker");
      io_.run();
    });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  // The joinable check lets the destructor call stop() again after an explicit stop() without a
  // second join.
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
}

}  // namespace kuv
