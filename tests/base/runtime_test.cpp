#include "base/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

TEST(Runtime, RunsTasksAndBlockingWork) {
  kuv::Runtime rt(2, 1);
  std::promise<std::string> done;
  // Coroutine parameters, not lambda captures: the lambda object is gone once it has been called.
  auto task = [](kuv::Runtime& rt, std::promise<std::string>& done) -> asio::awaitable<void> {
    auto v = co_await rt.run_blocking([] { return std::string("read"); });
    done.set_value(v + " done");
  };
  rt.spawn(task(rt, done));
  EXPECT_EQ(done.get_future().get(), "read done");
}

}  // namespace
