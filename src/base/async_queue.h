#pragma once

// An unbounded queue that any thread can push into without blocking and one task can await.
// Pushers (the room client's FFI callback threads, for one) never block; the awaiting task
// resumes on its own executor.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kuv {

template <class T>
class AsyncQueue {
 public:
  AsyncQueue() = default;
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Ignored once the queue is closed.
  void push(T value) {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (!waiter_) {
        items_.push_back(std::move(value));
        return;
      }
      waiter = std::move(waiter_);
    }
    waiter->complete(std::optional<T>(std::move(value)));
  }

  // Items already queued are still handed out; after them `pop` answers nothing.
  void close() {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->complete(std::nullopt);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The next item, or nothing once the queue is closed and empty. One waiter at a time; the
  // completion runs on the waiter's executor, never inside `push`.
  template <class Token = asio::use_awaitable_t<>>
  auto pop(Token&& token = {}) {
    return asio::async_initiate<Token, void(std::optional<T>)>(
        [this](auto handler) {
          std::optional<T> item;
          {
            std::lock_guard lock(mutex_);
            if (items_.empty() && !closed_) {
              waiter_ = std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler));
              return;
            }
            if (!items_.empty()) {
              item.emplace(std::move(items_.front()));
              items_.pop_front();
            }
          }
          WaiterFor<decltype(handler)>(std::move(handler)).complete(std::move(item));
        },
        token);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(std::optional<T> item) = 0;
  };

  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h)
        : handler(std::move(h)),
          executor(asio::prefer(asio::get_associated_executor(handler),
                                asio::execution::outstanding_work.tracked)) {}
    // Runs on the pushing thread (a library callback thread). Once the completion is posted it
    // can run, and the runtime end, at once, while this thread is still inside the post (asio
    // wakes a worker after publishing the operation): so the completion first waits for the
    // poster to be done with the context, and the tracked reference travels with it, released
    // on the context's own thread.
    void complete(std::optional<T> item) override {
      auto handoff = std::make_shared<std::mutex>();
      std::lock_guard posting(*handoff);
      auto untracked = asio::prefer(executor, asio::execution::outstanding_work.untracked);
      asio::post(untracked, [handoff, h = std::move(handler), work = std::move(executor),
                             item = std::move(item)]() mutable {
        { std::lock_guard poster_done(*handoff); }
        std::move(h)(std::move(item));
      });
    }
    Handler handler;
    // Keeps the waiter's executor from running out of work while the item is outstanding.
    decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                          asio::execution::outstanding_work.tracked)) executor;
  };

  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::unique_ptr<Waiter> waiter_;
  bool closed_ = false;
};

}  // namespace kuv
