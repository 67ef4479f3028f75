/*
 * Implements the recording fake room and its client without a server. connect can wait on a
 * per-call gate, then checks the script and makes a FakeRoom that shares the client's script and
 * script mutex, so later script changes also reach rooms already open. Each room feeds a queue
 * that its event stream reads. close, server_disconnect and end_stream end that queue at most once
 * through ended_, so the stream carries at most one disconnect event and nothing after it. The
 * local participant hands publishes and attribute updates to the room, which fails them with a
 * scripted error or after the end, and otherwise records them. The script mutex is never held
 * together with a room's or the client's own mutex.
 */
#include "room/fake_room.h"

#include <asio/use_awaitable.hpp>

namespace kuv::room {

class FakeParticipant final : public LocalParticipant {
 public:
  explicit FakeParticipant(std::shared_ptr<FakeRoom> room) : room_(std::move(room)) {}

  asio::awaitable<Result<void>> publish_track(std::shared_ptr<LocalVideoTrack> track,
                                              VideoPublishOptions options) override {
    // A local copy of the shared pointer keeps the room alive for the length of the call.
    auto room = room_;
    co_return room->record_publish(track ? track->name() : std::string(), options);
  }
  asio::awaitable<Result<void>> set_attributes(Attributes attributes) override {
    auto room = room_;
    co_return room->record_attributes(attributes);
  }

 private:
  std::shared_ptr<FakeRoom> room_;
};

FakeRoom::FakeRoom(std::string url, std::string token, std::shared_ptr<std::mutex> script_mutex,
                   std::shared_ptr<FakeScript> script)
    : url(std::move(url)),
      token(std::move(token)),
      script_mutex_(std::move(script_mutex)),
      script_(std::move(script)),
      queue_(std::make_shared<AsyncQueue<RoomEvent>>()) {}

std::shared_ptr<LocalParticipant> FakeRoom::local_participant() {
  return std::make_shared<FakeParticipant>(shared_from_this());
}

std::shared_ptr<RoomEventStream> FakeRoom::events() {
  return std::make_shared<QueuedEventStream>(queue_);
}

asio::awaitable<Result<void>> FakeRoom::close() {
  auto self = shared_from_this();
  std::optional<std::string> fails;
  {
    std::lock_guard lock(*script_mutex_);
    // The scripted error is read first, but the close still goes ahead below even when one is set.
    fails = script_->close_error;
  }
  {
    std::lock_guard lock(mutex_);
    // Counted before the closed check, so a repeated close still shows in close_calls.
    ++close_calls_;
    if (closed_) co_return error("the room is already closed");
    closed_ = true;
  }
  // Does nothing if the server already ended the stream, so the stream gets only one disconnect,
  // carrying the server's reason.
  end_with(static_cast<int>(DisconnectReason::ClientInitiated));
  if (fails) co_return error(*fails);
  co_return Result<void>{};
}

void FakeRoom::send_event(RoomEvent event) {
  std::lock_guard lock(mutex_);
  // Events sent after the end are dropped, so nothing follows the disconnect.
  if (!ended_) queue_->push(event);
}

void FakeRoom::end_stream() {
  std::lock_guard lock(mutex_);
  // Setting ended_ here means a later close or server_disconnect adds no disconnect event.
  ended_ = true;
  queue_->close();
}

void FakeRoom::end_with(int reason) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  queue_->push(RoomEvent::disconnected(reason));
  queue_->close();
}

Result<void> FakeRoom::record_publish(const std::string& track,
                                      const VideoPublishOptions& options) {
  {
    std::lock_guard lock(*script_mutex_);
    if (script_->publish_error) return error(*script_->publish_error);
  }
  std::lock_guard lock(mutex_);
  // Both recorders fail once the stream has ended, whether by close, server disconnect or
  // end_stream.
  if (ended_) return error("the room is closed");
  publishes_.push_back({track, options});
  return {};
}

Result<void> FakeRoom::record_attributes(const Attributes& update) {
  {
    std::lock_guard lock(*script_mutex_);
    if (script_->attributes_error) return error(*script_->attributes_error);
  }
  std::lock_guard lock(mutex_);
  if (ended_) return error("the room is closed");
  attribute_updates_.push_back(update);
  for (const auto& [k, v] : update) {
    // An empty value removes the key. For example, {state: away, other: ""} applied to {state:
    // live, other: x} leaves {state: away}.
    if (v.empty()) {
      attributes_.erase(k);
    } else {
      attributes_[k] = v;
    }
  }
  return {};
}

void FakeRoomClient::release_connects() {
  std::vector<std::shared_ptr<AsyncQueue<int>>> held;
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    held = std::move(held_);
    held_.clear();
  }
  // The gates are closed after the lock is released, so a connect woken by its gate can take
  // mutex_ again to record its room.
  for (auto& gate : held) gate->close();
}

asio::awaitable<Result<Connection>> FakeRoomClient::connect(std::string url, std::string token) {
  std::shared_ptr<AsyncQueue<int>> gate;
  {
    std::lock_guard lock(mutex_);
    // The URL is recorded before any wait, so connects() also lists connects that are still held.
    connects_.push_back(url);
    if (holding_) {
      gate = std::make_shared<AsyncQueue<int>>();
      held_.push_back(gate);
    }
  }
  if (gate) co_await gate->pop(asio::use_awaitable);
  {
    std::lock_guard lock(*script_mutex_);
    // The script is read after the gate opens, so a script set while a connect is held still
    // applies to it.
    if (script_->connect_error) co_return error(*script_->connect_error);
  }
  auto room = std::make_shared<FakeRoom>(std::move(url), std::move(token), script_mutex_, script_);
  {
    std::lock_guard lock(mutex_);
    rooms_.push_back(room);
  }
  co_return Connection{room, room->events()};
}

}  // namespace kuv::room
