// The queue between foreign threads and a task on the runtime (the room client's event queue).

#include "base/async_queue.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/runtime.h"

namespace kuv {
namespace {

int round_value() {
  return 42;
}

TEST(AsyncQueue, DeliversEverythingPushedFromManyThreadsInOrderPerThreadThenEnds) {
  kuv::Runtime runtime;
  AsyncQueue<int> queue;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.push(t * kEach + i);
    });
  }
  auto reader = [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await queue.pop()) got.push_back(*v);
    co_return got;
  };
  std::thread closer([&] {
    for (auto& p : pushers) p.join();
    queue.close();
    queue.push(-1);  // after close: dropped
  });
  auto got = asio::co_spawn(runtime.executor(), reader(), asio::use_future).get();
  closer.join();
  ASSERT_EQ(got.size(), std::size_t{kThreads * kEach});
  std::vector<int> last(kThreads, -1);
  for (int v : got) {
    EXPECT_GT(v, last[v / kEach]);  // each pusher's values come in its order
    last[v / kEach] = v;
  }
}

TEST(AsyncQueue, AWaiterResumesOnItsOwnExecutorNotThePushingThread) {
  kuv::Runtime runtime(1, 1);
  AsyncQueue<int> queue;
  std::atomic<std::thread::id> resumed_on{};
  auto reader = [&]() -> asio::awaitable<int> {
    auto v = co_await queue.pop();
    resumed_on = std::this_thread::get_id();
    co_return v.value_or(-1);
  };
  auto future = asio::co_spawn(runtime.executor(), reader(), asio::use_future);
  // One worker runs handlers in the order they were posted: this one runs once the reader has
  // run up to its pop and parked there.
  std::promise<void> parked;
  asio::post(runtime.executor(), [&] { parked.set_value(); });
  std::thread pusher([&] {
    parked.get_future().wait();
    queue.push(7);
  });
  EXPECT_EQ(future.get(), 7);
  pusher.join();
  EXPECT_NE(resumed_on.load(), pusher.get_id());
}

// The library's callback thread pushes; the task resumes, and its runtime ends at once. The
// pushing thread must be done with the runtime once the completion is posted (a tracked
// reference it still held would be released on a destroyed io_context: ASan shows it).
TEST(AsyncQueue, ARuntimeMayEndAsSoonAsThePushedWaiterHasResumed) {
  for (int round = 0; round < 1000; ++round) {
    auto queue = std::make_shared<AsyncQueue<int>>();
    std::thread pusher;
    {
      kuv::Runtime runtime(1, 1);
      std::atomic<bool> parked{false};
      auto reader = [&]() -> asio::awaitable<int> {
        parked = true;
        auto v = co_await queue->pop();
        co_return v.value_or(-1);
      };
      auto future = asio::co_spawn(runtime.executor(), reader(), asio::use_future);
      while (!parked) std::this_thread::yield();
      pusher = std::thread([queue] { queue->push(round_value()); });
      EXPECT_EQ(future.get(), round_value());
    }  // the runtime goes while the pusher may still be inside push()
    pusher.join();
  }
}

}  // namespace
}  // namespace kuv
