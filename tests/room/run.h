#pragma once

// Runs one awaitable on the runtime and blocks the test's thread until it is done.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <optional>

#include "base/runtime.h"

namespace kuv::room::test {

template <class T>
T run(kuv::Runtime& runtime, asio::awaitable<T> task) {
  auto holder = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(t));
  };
  auto future = asio::co_spawn(runtime.executor(), holder(std::move(task)), asio::use_future);
  return std::move(*future.get());
}

}  // namespace kuv::room::test
