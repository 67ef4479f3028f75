/*
 * Loads the LiveKit FFI shared library once per process, resolves its entry points, initialises it
 * with a C callback and then serves as its only client. request() serialises the protobuf, copies
 * the answer back and drops its handle. Events arrive on the library's callback threads through
 * on_event and are routed by kind. Room events go to the sink registered for the room handle,
 * video stream events to the stream sink, and completion events to the one-shot callback
 * registered under their async id. One mutex guards the three routing maps and the id counter, and
 * a single housekeeping thread runs work that must stay off the callback threads.
 */
#include "room/ffi.h"

#include <asio/post.hpp>
#include <atomic>
#include <climits>
#include <cstdio>
#include <new>

#include "base/executable.h"
#include "room/library.h"

namespace kuv::room {

// The raw entry points of the loaded library; `library` is the opened library, which is not closed
// after a successful load.
struct Ffi::Api {
  using Callback = void (*)(const std::uint8_t*, std::size_t);
  void (*initialize)(Callback, bool, const char*, const char*) = nullptr;
  std::uint64_t (*request)(const std::uint8_t*, std::size_t, const std::uint8_t**,
                           std::size_t*) = nullptr;
  bool (*drop_handle)(std::uint64_t) = nullptr;
  void* library = nullptr;
};

namespace {

// Our async ids start here; the library counts its handles and ids up from 1.
constexpr std::uint64_t kFirstAsyncId = std::uint64_t{1} << 48;

// The library calls back until the process ends and is never unloaded, so the one client lives
// in storage that no static destructor touches.
std::mutex load_mutex;
// The placement-new target for the loaded client; the object here is never destroyed, so the Ffi
// outlives static destruction and late callbacks still find it.
alignas(std::shared_ptr<Ffi>) unsigned char loaded_storage[sizeof(std::shared_ptr<Ffi>)];
std::shared_ptr<Ffi>* loaded = nullptr;
// The callback trampoline reads this with acquire ordering; the release store in load publishes a
// fully built Ffi before initialize lets any callback run.
std::atomic<Ffi*> callback_target{nullptr};

extern "C" void kuv_livekit_callback(const std::uint8_t* data, std::size_t size) {
  if (Ffi* ffi = callback_target.load(std::memory_order_acquire)) ffi->on_event(data, size);
}

// Skips empty paths so the "not found" error lists only real candidates: {"", "/opt/a.so"} gives
// "/opt/a.so".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

template <class Fn>
bool resolve(void* library, const char* name, Fn& out) {
  void* symbol = library::symbol(library, name);
  if (!symbol) return false;
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

// Each listed event carries exactly one owned handle; any other event gives an empty list.
std::vector<std::uint64_t> owned_handles(const lkffi::RoomEvent& event) {
  switch (event.message_case()) {
    case lkffi::RoomEvent::kParticipantConnected:
      return {event.participant_connected().info().handle().id()};
    case lkffi::RoomEvent::kTrackPublished:
      return {event.track_published().publication().handle().id()};
    case lkffi::RoomEvent::kTrackSubscribed:
      return {event.track_subscribed().track().handle().id()};
    case lkffi::RoomEvent::kDataPacketReceived:
      return {event.data_packet_received().user().data().handle().id()};
    case lkffi::RoomEvent::kByteStreamOpened:
      return {event.byte_stream_opened().reader().handle().id()};
    case lkffi::RoomEvent::kTextStreamOpened:
      return {event.text_stream_opened().reader().handle().id()};
    case lkffi::RoomEvent::kDataTrackPublished:
      return {event.data_track_published().track().handle().id()};
    default:
      return {};
  }
}

std::vector<std::string> default_library_paths() {
  std::vector<std::string> paths;
  std::string beside = beside_executable(library::kFileName);
  if (!beside.empty()) paths.push_back(std::move(beside));
#ifdef KUV_LIVEKIT_FFI_PATH
  paths.emplace_back(KUV_LIVEKIT_FFI_PATH);
#endif
  return paths;
}

Result<std::shared_ptr<Ffi>> Ffi::load(const std::vector<std::string>& paths) {
  std::lock_guard lock(load_mutex);
  // Later calls return the client already loaded and ignore `paths`, even when they differ.
  if (loaded) return *loaded;

  std::string found;
  for (const auto& p : paths) {
    if (!p.empty() && library::exists(p)) {
      found = p;
      break;
    }
  }
  if (found.empty()) return error("LiveKit library not found: " + join(paths));

  auto opened = library::open(found);
  if (!opened) return error("LiveKit library cannot be loaded: " + opened.error());
  void* library = *opened;
  auto api = std::make_unique<Api>();
  api->library = library;
  void (*dispose)() = nullptr;
  // The dispose symbol is resolved only as a check that the file is the expected library; if any
  // symbol is missing, the library is closed again.
  if (!resolve(library, "livekit_ffi_initialize", api->initialize) ||
      !resolve(library, "livekit_ffi_request", api->request) ||
      !resolve(library, "livekit_ffi_drop_handle", api->drop_handle) ||
      !resolve(library, "livekit_ffi_dispose", dispose)) {
    library::close(library);
    return error("LiveKit library cannot be loaded: " + found + " is not the LiveKit FFI library");
  }

  auto initialize = api->initialize;
  auto ffi = std::make_shared<Ffi>(std::move(api));
  loaded = ::new (static_cast<void*>(loaded_storage)) std::shared_ptr<Ffi>(ffi);
  callback_target.store(ffi.get(), std::memory_order_release);
  // The program keeps no log, and the library's error lines can carry the access token (the
  // server echoes a rejected one). Its logger reads RUST_LOG once, here; a value the user set
  // is kept. Capturing the logs instead would turn hundreds of records a second into callbacks.
  library::set_env_default("RUST_LOG", "off");
  // Initialised last, after the callback target is set, so the first event already finds this
  // client.
  initialize(&kuv_livekit_callback, false, "cpp", KUV_ROOM_CLIENT_VERSION);
  return ffi;
}

Ffi::Ffi(std::unique_ptr<Api> api) : api_(std::move(api)), next_id_(kFirstAsyncId) {}

Ffi::~Ffi() = default;

Result<lkffi::FfiResponse> Ffi::request(const lkffi::FfiRequest& request) {
  std::string bytes;
  if (!request.SerializeToString(&bytes)) return error("the request could not be encoded");
  const std::uint8_t* answer = nullptr;
  std::size_t answer_size = 0;
  std::uint64_t handle = api_->request(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size(), &answer, &answer_size);
  // A zero handle is the library's only sign of failure, and there is then no answer to read.
  if (handle == 0) return error("the LiveKit library refused the request");
  lkffi::FfiResponse response;
  // ParseFromArray takes an int length, hence the INT_MAX bound; the answer is parsed while its
  // handle is still held, and the handle is dropped whether or not parsing succeeded.
  bool ok =
      answer_size <= INT_MAX && response.ParseFromArray(answer, static_cast<int>(answer_size));
  api_->drop_handle(handle);
  if (!ok) return error("the LiveKit library's answer could not be read");
  return response;
}

bool Ffi::drop_handle(std::uint64_t handle) {
  // Zero is never a valid handle, so it is reported as false without calling the library.
  return handle != 0 && api_->drop_handle(handle);
}

std::uint64_t Ffi::next_async_id() {
  std::lock_guard lock(mutex_);
  // Ids rise by one from 2^48 under the mutex, so concurrent callers never get the same id.
  return next_id_++;
}

void Ffi::expect(std::uint64_t async_id, std::function<void(lkffi::FfiEvent&&)> on_event) {
  std::lock_guard lock(mutex_);
  // A second registration for the same id replaces the first.
  pending_[async_id] = std::move(on_event);
}

void Ffi::forget(std::uint64_t async_id) {
  std::lock_guard lock(mutex_);
  pending_.erase(async_id);
}

void Ffi::watch_room(std::uint64_t room_handle, std::shared_ptr<RoomSink> sink) {
  std::lock_guard lock(mutex_);
  rooms_[room_handle] = std::move(sink);
}

void Ffi::unwatch_room(std::uint64_t room_handle) {
  std::lock_guard lock(mutex_);
  rooms_.erase(room_handle);
}

void Ffi::watch_stream(std::uint64_t stream_handle, std::shared_ptr<StreamSink> sink) {
  std::lock_guard lock(mutex_);
  streams_[stream_handle] = std::move(sink);
}

void Ffi::unwatch_stream(std::uint64_t stream_handle) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream_handle);
}

void Ffi::post(std::function<void()> work) {
  // The pool has one thread, so posted work runs one item at a time in the order it was posted.
  asio::post(housekeeping_, std::move(work));
}

void Ffi::on_event(const std::uint8_t* data, std::size_t size) {
  lkffi::FfiEvent event;
  // Malformed or oversized events are dropped without a trace.
  if (size > INT_MAX || !event.ParseFromArray(data, static_cast<int>(size))) return;

  std::uint64_t async_id = 0;
  switch (event.message_case()) {
    case lkffi::FfiEvent::kRoomEvent: {
      // The sink is copied under the lock and called after the lock is released, so a sink may
      // call the watch and unwatch methods without deadlocking, and an unwatch racing with the
      // call cannot destroy the sink while it runs.
      std::shared_ptr<RoomSink> sink;
      {
        std::lock_guard lock(mutex_);
        auto it = rooms_.find(event.room_event().room_handle());
        if (it != rooms_.end()) sink = it->second;
      }
      if (sink) sink->on_room_event(*event.mutable_room_event());
      return;
    }
    case lkffi::FfiEvent::kVideoStreamEvent: {
      auto& stream = *event.mutable_video_stream_event();
      std::shared_ptr<StreamSink> sink;
      {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(stream.stream_handle());
        if (it != streams_.end()) sink = it->second;
      }
      if (sink) {
        sink->on_stream_event(stream);
      } else if (stream.has_frame_received()) {
        const auto buffer = stream.frame_received().buffer().handle().id();
        post([this, buffer] { drop_handle(buffer); });
      }
      return;
    }
    case lkffi::FfiEvent::kPanic:
      std::fprintf(stderr, "LiveKit library: fatal: %s\n", event.panic().message().c_str());
      return;
    case lkffi::FfiEvent::kConnect:
      async_id = event.connect().async_id();
      break;
    case lkffi::FfiEvent::kDisconnect:
      async_id = event.disconnect().async_id();
      break;
    case lkffi::FfiEvent::kPublishTrack:
      async_id = event.publish_track().async_id();
      break;
    case lkffi::FfiEvent::kSetLocalAttributes:
      async_id = event.set_local_attributes().async_id();
      break;
    default:
      return;
  }

  // The callback is removed from pending_ before it runs, so it fires at most once and runs
  // outside the lock; an event for an unknown or forgotten id is ignored.
  std::function<void(lkffi::FfiEvent &&)> on_event;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(async_id);
    if (it == pending_.end()) return;
    on_event = std::move(it->second);
    pending_.erase(it);
  }
  on_event(std::move(event));
}

}  // namespace kuv::room
