/*
 * Implements the room client interface on top of the LiveKit FFI library. Connecting sends an
 * asynchronous connect request and waits for its callback through call(). It then builds a
 * RoomCore, which the room and its local participant share: the FFI client, the room and
 * participant handles, the published tracks, and the RoomChannel that turns the library's room
 * events into the room's event queue. Video sources and tracks are created with synchronous
 * requests and own their handles through FfiHandle. Closing, by close() or by dropping the room,
 * sends a disconnect. Once the disconnect is answered, the event stream ends and every handle is
 * dropped.
 */
#include "room/livekit_client.h"

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "room/ffi.h"
#include "room/queued_event_stream.h"

namespace kuv::room {

namespace {

constexpr int kClientInitiated = static_cast<int>(DisconnectReason::ClientInitiated);

// Sends one asynchronous request and waits for its callback event, without blocking the thread.
asio::awaitable<Result<lkffi::FfiEvent>> call(const std::shared_ptr<Ffi>& ffi,
                                              lkffi::FfiRequest request, std::uint64_t async_id) {
  auto answer = std::make_shared<AsyncQueue<lkffi::FfiEvent>>();
  // The lambda holds its own reference to the queue, so an answer that comes after this coroutine
  // is gone still has somewhere to go.
  ffi->expect(async_id, [answer](lkffi::FfiEvent&& event) { answer->push(std::move(event)); });
  auto response = ffi->request(request);
  if (!response) {
    // The request never reached the library, so no callback will come, and the registration is
    // removed.
    ffi->forget(async_id);
    co_return error(response.error());
  }
  // Waits without blocking the thread; an empty result from pop gives the error below.
  auto event = co_await answer->pop(asio::use_awaitable);
  if (!event) co_return error("the LiveKit library gave no answer");
  co_return std::move(*event);
}

// The server quotes a rejected token in its answer; the text goes to the page, the token not.
// (A few characters are no credential and may well be ordinary words of the message.)
std::string without_secret(std::string text, const std::string& secret) {
  static constexpr std::string_view kMark = "[token]";
  // Secrets shorter than 8 characters are left in, since replacing them could mangle ordinary
  // words.
  if (secret.size() < 8) return text;
  // The search resumes just after the inserted mark: with the secret "abcdefgh", "bad abcdefgh
  // abcdefgh" becomes "bad [token] [token]".
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMark.size())) {
    text.replace(at, secret.size(), kMark);
  }
  return text;
}

// One room's event stream, fed on the library's callback threads. It keeps the promise of the
// interface: at most one Disconnected, and a close of a connected room reports ClientInitiated
// even when the library's own disconnect event does not come.
class RoomChannel final : public Ffi::RoomSink {
 public:
  explicit RoomChannel(std::shared_ptr<Ffi> ffi) : ffi_(std::move(ffi)) {}

  std::shared_ptr<AsyncQueue<RoomEvent>> queue() const { return queue_; }

  void on_room_event(lkffi::RoomEvent& event) override {
    // This client keeps none of the handles that come with events.
    auto handles = owned_handles(event);
    if (!handles.empty()) {
      ffi_->post([ffi = ffi_, handles] {
        for (auto h : handles) ffi->drop_handle(h);
      });
    }
    std::lock_guard lock(mutex_);
    // Once the stream has ended nothing more is queued, so events after Eos or after a finished
    // close are discarded.
    if (ended_) return;
    switch (event.message_case()) {
      case lkffi::RoomEvent::kDisconnected:
        // Only the first Disconnected reaches the queue, whether it came from the library or from
        // finish_close.
        if (!disconnected_) {
          disconnected_ = true;
          queue_->push(RoomEvent::disconnected(event.disconnected().reason()));
        }
        break;
      case lkffi::RoomEvent::kEos:
        // During our own close the stream stays open until the close has answered, so that the
        // ClientInitiated report can still go in.
        if (!closing_) end_locked();
        break;
      default:
        // Other events reach the queue only as a generic event, without their contents.
        queue_->push(RoomEvent::other());
        break;
    }
  }

  // False when a close was already under way.
  bool begin_close() {
    std::lock_guard lock(mutex_);
    // The first caller gets true and owns the close; every later call gets false.
    return !std::exchange(closing_, true);
  }

  // The library has answered our close.
  void finish_close() {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // If the library sent no Disconnected of its own, ClientInitiated is reported before the queue
    // closes.
    if (!disconnected_) {
      disconnected_ = true;
      queue_->push(RoomEvent::disconnected(kClientInitiated));
    }
    end_locked();
  }

 private:
  void end_locked() {
    ended_ = true;
    // Closing the queue ends the stream that the client reads; the caller holds mutex_.
    queue_->close();
  }

  std::shared_ptr<Ffi> ffi_;
  std::shared_ptr<AsyncQueue<RoomEvent>> queue_ = std::make_shared<AsyncQueue<RoomEvent>>();
  std::mutex mutex_;
  bool closing_ = false;
  bool disconnected_ = false;
  bool ended_ = false;
};

// What a room's facades share: the library handles and the event channel.
struct RoomCore {
  std::shared_ptr<Ffi> ffi;
  std::uint64_t room_id = 0;
  std::shared_ptr<RoomChannel> channel;

  std::mutex mutex;
  FfiHandle room;
  FfiHandle participant;
  std::vector<FfiHandle> publications;

  // Zero once finish_close has taken the participant handle, which callers read as a closed room.
  std::uint64_t participant_id() {
    std::lock_guard lock(mutex);
    return participant.id();
  }

  void keep_publication(FfiHandle publication) {
    std::lock_guard lock(mutex);
    // After the close the room handle is empty, so a publication that arrives late is not stored,
    // and its handle is dropped when the argument goes out of scope.
    if (room) publications.push_back(std::move(publication));
  }

  // After the close has answered: no more events, every handle dropped.
  void finish_close() {
    // The channel ends first, and the room is unwatched before the handles go, so on_event finds
    // no sink for this room while its handles are being dropped.
    channel->finish_close();
    ffi->unwatch_room(room_id);
    // The handles are moved into these locals under the lock and dropped when the function
    // returns, after the lock is released, so drop_handle runs outside the mutex.
    std::vector<FfiHandle> released;
    FfiHandle r, p;
    {
      std::lock_guard lock(mutex);
      released = std::move(publications);
      publications.clear();
      p = std::move(participant);
      r = std::move(room);
    }
  }
};

lkffi::FfiRequest disconnect_request(std::uint64_t room_handle, std::uint64_t async_id) {
  lkffi::FfiRequest request;
  auto* d = request.mutable_disconnect();
  d->set_room_handle(room_handle);
  d->set_request_async_id(async_id);
  // The reason sent is ClientInitiated, the same one finish_close reports when the library sends
  // none.
  d->set_reason(kClientInitiated);
  return request;
}

class LiveKitVideoSource final : public VideoSource {
 public:
  // ffi_ is declared before handle_, so it copies `ffi` before handle_ moves from it.
  LiveKitVideoSource(std::shared_ptr<Ffi> ffi, std::uint64_t handle)
      : ffi_(ffi), handle_(std::move(ffi), handle) {}

  std::uint64_t handle() const { return handle_.id(); }

  // The library reads the frame through raw addresses during the request, so the planes need only
  // stay valid until this returns; check_frame has already bounded each plane size to 32 bits,
  // which the size cast below relies on.
  Result<void> capture_frame(const VideoFrame& frame) override {
    if (auto checked = check_frame(frame); !checked) return checked;
    lkffi::FfiRequest request;
    auto* capture = request.mutable_capture_video_frame();
    capture->set_source_handle(handle_.id());
    capture->set_timestamp_us(frame.timestamp_us);
    capture->set_rotation(0);
    auto* buffer = capture->mutable_buffer();
    const bool nv12 = frame.format == PixelFormat::NV12;
    buffer->set_type(nv12 ? lkffi::NV12 : lkffi::I420);
    buffer->set_width(frame.width);
    buffer->set_height(frame.height);
    // The buffer's data_ptr is the first plane's address; each component then carries its own
    // address, stride and size, two components for NV12 and three for I420.
    buffer->set_data_ptr(reinterpret_cast<std::uintptr_t>(frame.planes[0].data));
    for (int i = 0; i < (nv12 ? 2 : 3); ++i) {
      const auto& plane = frame.planes[static_cast<std::size_t>(i)];
      auto* c = buffer->add_components();
      c->set_data_ptr(reinterpret_cast<std::uintptr_t>(plane.data));
      c->set_stride(plane.stride);
      c->set_size(static_cast<std::uint32_t>(plane.size));
    }
    auto response = ffi_->request(request);
    if (!response) return error("frame: " + response.error());
    return {};
  }

 private:
  std::shared_ptr<Ffi> ffi_;
  FfiHandle handle_;
};

class LiveKitVideoTrack final : public LocalVideoTrack {
 public:
  LiveKitVideoTrack(std::shared_ptr<Ffi> ffi, std::uint64_t handle, std::string name,
                    std::shared_ptr<VideoSource> source)
      : handle_(std::move(ffi), handle), name_(std::move(name)), source_(std::move(source)) {}

  const std::string& name() const override { return name_; }
  std::uint64_t handle() const { return handle_.id(); }

 private:
  FfiHandle handle_;
  std::string name_;
  // Holds the source so that it lives as long as the track that reads from it.
  std::shared_ptr<VideoSource> source_;
};

class LiveKitParticipant final : public LocalParticipant {
 public:
  explicit LiveKitParticipant(std::shared_ptr<RoomCore> core) : core_(std::move(core)) {}

  asio::awaitable<Result<void>> publish_track(std::shared_ptr<LocalVideoTrack> track,
                                              VideoPublishOptions options) override {
    // A local copy keeps the shared core alive across the co_await, even if the participant is
    // released in the meantime.
    auto core = core_;
    auto* ours = dynamic_cast<LiveKitVideoTrack*>(track.get());
    if (!ours) co_return error("the track was not made by this client");
    const auto participant = core->participant_id();
    if (participant == 0) co_return error("the room is closed");

    const auto id = core->ffi->next_async_id();
    lkffi::FfiRequest request;
    auto* publish = request.mutable_publish_track();
    publish->set_local_participant_handle(participant);
    publish->set_track_handle(ours->handle());
    publish->set_request_async_id(id);
    auto* o = publish->mutable_options();
    // Encoding limits are sent only for a positive bitrate; otherwise no video encoding is set and
    // max_framerate is not used.
    if (options.max_bitrate > 0) {
      o->mutable_video_encoding()->set_max_bitrate(options.max_bitrate);
      o->mutable_video_encoding()->set_max_framerate(options.max_framerate);
    }
    // The enum values pass through by cast, so the option enums must keep the library's numbering.
    o->set_video_codec(static_cast<lkffi::VideoCodec>(options.video_codec));
    o->set_simulcast(options.simulcast);
    o->set_source(static_cast<lkffi::TrackSource>(options.source));

    auto event = co_await call(core->ffi, std::move(request), id);
    if (!event) co_return error(event.error());
    const auto& answer = event->publish_track();
    if (answer.message_case() == lkffi::PublishTrackCallback::kError) {
      co_return error(answer.error());
    }
    if (!answer.has_publication()) co_return error("the LiveKit library published nothing");
    // The publication handle is kept in the core until the close, or dropped at once if the room
    // is already closed.
    core->keep_publication(FfiHandle(core->ffi, answer.publication().handle().id()));
    co_return Result<void>{};
  }

  asio::awaitable<Result<void>> set_attributes(Attributes attributes) override {
    auto core = core_;
    const auto participant = core->participant_id();
    if (participant == 0) co_return error("the room is closed");

    // The library gives up on the server's answer after a few seconds, which a busy machine or
    // server can miss; the update is idempotent, so it is sent again a bounded number of times.
    constexpr int kTries = 3;
    std::string failure;
    // Each try uses a fresh async id, and only an error whose text contains "timeout" leads to
    // another, at most three in all: "timeout" then success returns success on the second try,
    // while any other error stops at once.
    for (int attempt = 0; attempt < kTries; ++attempt) {
      const auto id = core->ffi->next_async_id();
      lkffi::FfiRequest request;
      auto* set = request.mutable_set_local_attributes();
      set->set_local_participant_handle(participant);
      set->set_request_async_id(id);
      for (const auto& [key, value] : attributes) {
        auto* entry = set->add_attributes();
        entry->set_key(key);
        entry->set_value(value);
      }
      auto event = co_await call(core->ffi, std::move(request), id);
      // A failure of the call itself, as opposed to an error in the answer, is returned without
      // retrying.
      if (!event) co_return error(event.error());
      const auto& answer = event->set_local_attributes();
      if (!answer.has_error()) co_return Result<void>{};
      failure = answer.error();
      if (failure.find("timeout") == std::string::npos) break;
    }
    co_return error(failure);
  }

 private:
  std::shared_ptr<RoomCore> core_;
};

class LiveKitRoom final : public Room {
 public:
  explicit LiveKitRoom(std::shared_ptr<RoomCore> core)
      : core_(std::move(core)), participant_(std::make_shared<LiveKitParticipant>(core_)) {}

  // A room released without a close still leaves the server: the close goes out here and its
  // answer releases the handles.
  ~LiveKitRoom() override {
    // Nothing to do when close() has already begun the close.
    if (!core_->channel->begin_close()) return;
    auto core = core_;
    auto ffi = core->ffi;
    const auto id = ffi->next_async_id();
    // finish holds the core, so the handles live until the disconnect is answered, after the room
    // object is gone.
    auto finish = [core] { core->finish_close(); };
    // The answer arrives on a callback thread, where finish_close, which drops handles, may not
    // run, so it is posted to the housekeeping thread.
    ffi->expect(id, [ffi, finish](lkffi::FfiEvent&&) { ffi->post(finish); });
    // If the request fails, no answer will come, so the registration is removed and the cleanup is
    // posted directly.
    if (!ffi->request(disconnect_request(core->room_id, id))) {
      ffi->forget(id);
      ffi->post(finish);
    }
  }

  std::shared_ptr<LocalParticipant> local_participant() override { return participant_; }

  asio::awaitable<Result<void>> close() override {
    auto core = core_;
    // A second close, or a close after destruction has begun, fails without sending a request.
    if (!core->channel->begin_close()) co_return error("the room is already closed");
    const auto id = core->ffi->next_async_id();
    auto answer = co_await call(core->ffi, disconnect_request(core->room_id, id), id);
    // Runs even when the disconnect failed, so the stream ends and the handles are released either
    // way; the error is reported afterwards.
    core->finish_close();
    if (!answer) co_return error(answer.error());
    co_return Result<void>{};
  }

 private:
  std::shared_ptr<RoomCore> core_;
  std::shared_ptr<LiveKitParticipant> participant_;
};

class LiveKitRoomClient final : public RoomClient {
 public:
  explicit LiveKitRoomClient(std::vector<std::string> paths) : paths_(std::move(paths)) {
    // An empty list means the default search paths.
    if (paths_.empty()) paths_ = default_library_paths();
  }

  asio::awaitable<Result<Connection>> connect(std::string url, std::string token) override {
    auto loaded = Ffi::load(paths_);
    if (!loaded) co_return error(loaded.error());
    auto ffi = std::move(loaded).value();

    const auto id = ffi->next_async_id();
    // Copied before the token is moved into the request, so that it can be scrubbed from a
    // rejection message.
    const std::string secret = token;
    lkffi::FfiRequest request;
    auto* connect = request.mutable_connect();
    connect->set_url(std::move(url));
    connect->set_token(std::move(token));
    // Creates the options message and leaves it empty, so the request carries default options.
    connect->mutable_options();
    connect->set_request_async_id(id);
    auto event = co_await call(ffi, std::move(request), id);
    if (!event) co_return error(event.error());

    const auto& answer = event->connect();
    if (answer.message_case() == lkffi::ConnectCallback::kError) {
      co_return error(without_secret(answer.error(), secret));
    }
    if (!answer.has_result()) co_return error("the LiveKit library joined no room");
    const auto& joined = answer.result();
    // The participants already in the room come with handles this client has no use for.
    for (const auto& remote : joined.participants()) {
      ffi->drop_handle(remote.participant().handle().id());
      for (const auto& publication : remote.publications()) {
        ffi->drop_handle(publication.handle().id());
      }
    }

    auto core = std::make_shared<RoomCore>();
    core->ffi = ffi;
    core->room_id = joined.room().handle().id();
    core->room = FfiHandle(ffi, core->room_id);
    core->participant = FfiHandle(ffi, joined.local_participant().handle().id());
    core->channel = std::make_shared<RoomChannel>(ffi);
    // The room is watched before ready is sent, so no event the library then releases can miss the
    // channel.
    ffi->watch_room(core->room_id, core->channel);
    auto room = std::make_shared<LiveKitRoom>(core);

    // The library holds back every room event until it hears this, and gives up on the room
    // after 15 s without it.
    lkffi::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(core->room_id);
    // On failure, the local room object goes out of scope and its destructor sends the disconnect.
    if (auto r = ffi->request(ready); !r) {
      co_return error("the room's events could not be started: " + r.error());
    }
    // The event stream reads the channel's queue, which the shared pointer keeps alive beyond the
    // room object.
    co_return Connection{room, std::make_shared<QueuedEventStream>(core->channel->queue())};
  }

  Result<std::shared_ptr<VideoSource>> create_video_source(std::uint32_t width,
                                                           std::uint32_t height,
                                                           bool is_screencast) override {
    auto loaded = Ffi::load(paths_);
    if (!loaded) return error(loaded.error());
    auto ffi = std::move(loaded).value();
    lkffi::FfiRequest request;
    auto* source = request.mutable_new_video_source();
    source->set_type(lkffi::VIDEO_SOURCE_NATIVE);
    source->mutable_resolution()->set_width(width);
    source->mutable_resolution()->set_height(height);
    source->set_is_screencast(is_screencast);
    auto response = ffi->request(request);
    if (!response) return error(response.error());
    const auto handle = response->new_video_source().source().handle().id();
    // A zero handle in an otherwise successful response counts as failure.
    if (handle == 0) return error("the LiveKit library made no video source");
    return std::shared_ptr<VideoSource>(std::make_shared<LiveKitVideoSource>(ffi, handle));
  }

  Result<std::shared_ptr<LocalVideoTrack>> create_video_track(
      std::string name, std::shared_ptr<VideoSource> source) override {
    // Only sources made by this client have a library handle; the check runs before the library is
    // loaded.
    auto* ours = dynamic_cast<LiveKitVideoSource*>(source.get());
    if (!ours) return error("the video source was not made by this client");
    auto loaded = Ffi::load(paths_);
    if (!loaded) return error(loaded.error());
    auto ffi = std::move(loaded).value();
    lkffi::FfiRequest request;
    auto* track = request.mutable_create_video_track();
    track->set_name(name);
    track->set_source_handle(ours->handle());
    auto response = ffi->request(request);
    if (!response) return error(response.error());
    const auto handle = response->create_video_track().track().handle().id();
    if (handle == 0) return error("the LiveKit library made no track");
    return std::shared_ptr<LocalVideoTrack>(
        std::make_shared<LiveKitVideoTrack>(ffi, handle, std::move(name), std::move(source)));
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace

std::shared_ptr<RoomClient> make_livekit_room_client(std::vector<std::string> library_paths) {
  return std::make_shared<LiveKitRoomClient>(std::move(library_paths));
}

}  // namespace kuv::room
