#pragma once

// LiveKit's FFI library, loaded at run time: requests in, responses out, and callback events
// routed to whoever registered for their async id or room handle. The library is initialised
// once per process and stays loaded until the process ends.

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "room/ffi.pb.h"

namespace kuv::room {

// Where the library is looked for, in order: beside the executable, then the build's path.
std::vector<std::string> default_library_paths();

class Ffi {
 public:
  // Receives one room's events on the library's callback threads; must not block.
  class RoomSink {
   public:
    virtual ~RoomSink() = default;
    virtual void on_room_event(lkffi::RoomEvent& event) = 0;
  };
  // Receives one video stream's frames on the library's callback threads; must not block.
  class StreamSink {
   public:
    virtual ~StreamSink() = default;
    virtual void on_stream_event(lkffi::VideoStreamEvent& event) = 0;
  };

  // The process's one library: the first path that exists is loaded and initialised; later
  // calls answer the loaded one. Errors: "LiveKit library not found: ..." or "... cannot be
  // loaded: ...".
  static Result<std::shared_ptr<Ffi>> load(const std::vector<std::string>& paths);

  // One request; the response is copied out and its handle dropped. The library answers
  // nothing useful on failure, so the error text names only the request.
  Result<lkffi::FfiResponse> request(const lkffi::FfiRequest& request);
  bool drop_handle(std::uint64_t handle);

  // Our own async ids, far above the library's own counter so the two never meet.
  std::uint64_t next_async_id();
  // Register before sending the request: the callback can beat the response.
  void expect(std::uint64_t async_id, std::function<void(lkffi::FfiEvent&&)> on_event);
  void forget(std::uint64_t async_id);

  void watch_room(std::uint64_t room_handle, std::shared_ptr<RoomSink> sink);
  void unwatch_room(std::uint64_t room_handle);
  // Frames of a stream nobody watches are released.
  void watch_stream(std::uint64_t stream_handle, std::shared_ptr<StreamSink> sink);
  void unwatch_stream(std::uint64_t stream_handle);

  // Runs work off the callback threads (calls into the library are not made from them).
  void post(std::function<void()> work);

  // Used by the library's callback; public for the C trampoline only.
  void on_event(const std::uint8_t* data, std::size_t size);

  struct Api;
  explicit Ffi(std::unique_ptr<Api> api);
  ~Ffi();

 private:
  std::unique_ptr<Api> api_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void(lkffi::FfiEvent&&)>> pending_;
  std::map<std::uint64_t, std::shared_ptr<RoomSink>> rooms_;
  std::map<std::uint64_t, std::shared_ptr<StreamSink>> streams_;
  std::uint64_t next_id_;
  asio::thread_pool housekeeping_{1};
};

// The owned handles that arrive inside a room event.
std::vector<std::uint64_t> owned_handles(const lkffi::RoomEvent& event);

// An owned library handle, dropped when this goes.
class FfiHandle {
 public:
  FfiHandle() = default;
  FfiHandle(std::shared_ptr<Ffi> ffi, std::uint64_t id) : ffi_(std::move(ffi)), id_(id) {}
  FfiHandle(FfiHandle&& other) noexcept
      : ffi_(std::move(other.ffi_)), id_(std::exchange(other.id_, 0)) {}
  FfiHandle& operator=(FfiHandle&& other) noexcept {
    if (this != &other) {
      reset();
      ffi_ = std::move(other.ffi_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~FfiHandle() { reset(); }

  std::uint64_t id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0 && ffi_) ffi_->drop_handle(id_);
    id_ = 0;
  }

 private:
  std::shared_ptr<Ffi> ffi_;
  std::uint64_t id_ = 0;
};

}  // namespace kuv::room
