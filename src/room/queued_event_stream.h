#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "base/async_queue.h"
#include "room/room.h"

namespace kuv::room {

// A room's event stream read from the queue its producer pushes into.
class QueuedEventStream final : public RoomEventStream {
 public:
  explicit QueuedEventStream(std::shared_ptr<AsyncQueue<RoomEvent>> queue)
      : queue_(std::move(queue)) {}
  asio::awaitable<std::optional<RoomEvent>> next() override {
    auto queue = queue_;
    co_return co_await queue->pop(asio::use_awaitable);
  }

 private:
  std::shared_ptr<AsyncQueue<RoomEvent>> queue_;
};

}  // namespace kuv::room
