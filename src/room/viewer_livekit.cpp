/*
 * Joins a LiveKit room as a viewer through the FFI library and turns its events and decoded
 * screen-share pictures into ViewerSink calls. Each joined room runs on its own thread. That
 * thread sends the connect request, waits for the answer and reports who is present. It then loops
 * over batches that an Inbox collects, under a mutex, from the library's callback threads. Only
 * the room's thread touches Handles, which holds every library handle the room keeps: by
 * participant, by publication and by stream. Releasing the room stops the inbox; the thread then
 * leaves the room if it is in one (waiting at most kLeaveLimit), lets go of everything still held
 * or queued and exits, and the destructor joins it.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "room/ffi.h"
#include "room/viewer.h"

namespace kuv::room {

namespace {

using namespace std::chrono_literals;

// One retry of 5 s per signal attempt keeps a join that gets no answer, and so a leave or exit
// during it, within about 10 s; past the limit the join counts as failed.
constexpr std::uint32_t kJoinRetries = 1;
constexpr std::uint64_t kConnectTimeoutMs = 5000;
// Leaves headroom over the roughly 10 s that the two 5 s attempts can take, so a slow but
// answering library is heard before wait_connect gives up.
constexpr auto kJoinLimit = 20s;
// How long leaving waits for the library's answer before the handles go regardless.
constexpr auto kLeaveLimit = 5s;
// Used both to check the type of every received buffer and as the format asked of every new video
// stream, so the two agree.
constexpr int kBufferI420 = 5;

// A key that repeats in the list keeps its last value, since each entry overwrites through
// operator[].
Attributes attributes_of(const google::protobuf::RepeatedPtrField<lkffi::AttributesEntry>& list) {
  Attributes out;
  for (const auto& e : list) out[e.key()] = e.value();
  return out;
}

RemotePublication publication_of(const lkffi::TrackPublicationInfo& info) {
  return {info.sid(), info.kind(), info.source(), info.width(), info.height(), info.muted()};
}

// Publications stay empty here; join fills them from the room's own list, while a later Joined
// event carries none.
RemoteParticipantInfo participant_of(const lkffi::ParticipantInfo& info) {
  RemoteParticipantInfo p;
  p.identity = info.identity();
  p.name = info.name();
  p.metadata = info.metadata();
  p.attributes = attributes_of(info.attributes());
  return p;
}

// The planes of an I420 buffer, checked against its size so that a bad description cannot make
// us read outside it.
std::optional<DecodedPicture> picture_of(const lkffi::VideoFrameReceived& frame) {
  const auto& info = frame.buffer().info();
  if (static_cast<int>(info.type()) != kBufferI420 || info.components_size() != 3) return {};
  DecodedPicture p;
  p.width = info.width();
  p.height = info.height();
  p.timestamp_us = frame.timestamp_us();
  if (p.width == 0 || p.height == 0) return {};
  // Chroma planes are half size, rounded up: a 5×3 picture has U and V planes 3 bytes wide and 2
  // rows tall.
  const std::uint64_t widths[3] = {p.width, (p.width + 1) / 2, (p.width + 1) / 2};
  const std::uint64_t rows[3] = {p.height, (p.height + 1) / 2, (p.height + 1) / 2};
  for (int i = 0; i < 3; ++i) {
    const auto& c = info.components(i);
    // A zero pointer or a stride narrower than the row rejects the whole picture, not just that
    // plane.
    if (c.data_ptr() == 0 || c.stride() < widths[i]) return {};
    // The last row needs only `width` bytes, not a full stride: 640×480 with stride 640 needs 640
    // × 479 + 640 = 307200 bytes of Y. rows[i] is at least 1 because height was checked, and the
    // sum stays below 2^64 even for the largest 32-bit stride and height, so it cannot wrap.
    if (std::uint64_t{c.size()} < std::uint64_t{c.stride()} * (rows[i] - 1) + widths[i]) return {};
    // The picture only borrows this memory; deliver passes it to the sink while still holding the
    // buffer's handle.
    p.planes[static_cast<std::size_t>(i)] = {
        reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(c.data_ptr())),
        c.stride(), c.size()};
  }
  return p;
}

// What the library's callback threads hand to the room's thread: they only copy and queue.
class Inbox final : public Ffi::RoomSink, public Ffi::StreamSink {
 public:
  explicit Inbox(std::shared_ptr<Ffi> ffi) : ffi_(std::move(ffi)) {}

  // Runs on a library callback thread. Once close has run, the event is not queued, and any
  // handles it owns are released through the library's post instead.
  void on_room_event(lkffi::RoomEvent& event) override {
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        events_.push_back(std::move(event));
        ready_.notify_one();
        return;
      }
    }
    release_later(owned_handles(event));
  }

  // One slot per stream: a newer frame replaces one the room's thread has not taken yet.
  void on_stream_event(lkffi::VideoStreamEvent& event) override {
    // Only received frames matter; other stream events are ignored.
    if (!event.has_frame_received()) return;
    // Zero means there is nothing to release. The id is read inside the lock, and the release is
    // posted outside it.
    std::uint64_t replaced = 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        replaced = event.frame_received().buffer().handle().id();
      } else {
        auto& slot = frames_[event.stream_handle()];
        if (slot) replaced = slot->buffer().handle().id();
        // The newer frame always wins; nobody will ever take the replaced one, so its buffer
        // handle is released.
        slot = std::move(*event.mutable_frame_received());
        ready_.notify_one();
      }
    }
    if (replaced) release_later({replaced});
  }

  // The connect answer, routed here by the expectation that join registers; wait_connect picks it
  // up.
  void on_connect(lkffi::ConnectCallback answer) {
    std::lock_guard lock(mutex_);
    connected_ = std::move(answer);
    ready_.notify_one();
  }

  // Set by the disconnect answer that leave waits for.
  void on_disconnect() {
    std::lock_guard lock(mutex_);
    left_ = true;
    ready_.notify_one();
  }

  // Wakes wait_batch only. wait_connect and wait_left ignore this flag, so a join or leave in
  // progress still waits for its answer or its limit.
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    ready_.notify_one();
  }

  // Gives nothing when the deadline passes first. Either way the slot is emptied, so an answer is
  // taken once.
  std::optional<lkffi::ConnectCallback> wait_connect(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, until, [this] { return connected_.has_value(); });
    return std::exchange(connected_, std::nullopt);
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  struct Batch {
    std::deque<lkffi::RoomEvent> events;
    std::map<std::uint64_t, lkffi::VideoFrameReceived> frames;
    bool stop = false;
  };

  // Blocks until there is work, then swaps out every queued event and the newest frame of each
  // stream at once, so callbacks are held up only for the swap. stop is reported together with
  // whatever was taken.
  Batch wait_batch() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return stop_ || !events_.empty() || !frames_.empty(); });
    Batch b;
    b.events = std::exchange(events_, {});
    for (auto& [stream, frame] : frames_) {
      if (frame) b.frames.emplace(stream, std::move(*frame));
    }
    frames_.clear();
    b.stop = stop_;
    return b;
  }

  // True only if the disconnect answer came before the deadline.
  bool wait_left(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return ready_.wait_until(lock, until, [this] { return left_; });
  }

  // From now on whatever arrives is released at once; what is queued is handed back.
  Batch close() {
    std::lock_guard lock(mutex_);
    // From here on the callbacks release what they receive; the caller must drop the handles of
    // what is handed back.
    closed_ = true;
    Batch b;
    b.events = std::exchange(events_, {});
    for (auto& [stream, frame] : frames_) {
      if (frame) b.frames.emplace(stream, std::move(*frame));
    }
    frames_.clear();
    return b;
  }

 private:
  // Not on the callback thread: the library is not called from its own threads.
  void release_later(std::vector<std::uint64_t> handles) {
    // The lambda holds its own reference to the Ffi, which keeps it alive until the posted work
    // has run.
    ffi_->post([ffi = ffi_, handles = std::move(handles)] {
      for (auto h : handles) ffi->drop_handle(h);
    });
  }

  std::shared_ptr<Ffi> ffi_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<lkffi::RoomEvent> events_;
  // Keyed by stream handle; an empty optional is a slot that operator[] made but nothing filled
  // yet.
  std::map<std::uint64_t, std::optional<lkffi::VideoFrameReceived>> frames_;
  // Set by on_connect and emptied by wait_connect.
  std::optional<lkffi::ConnectCallback> connected_;
  bool left_ = false;
  // Set by stop; closed_ is set by close and never cleared.
  bool stop_ = false;
  bool closed_ = false;
};

// A subscribed screen-share track and the stream of its decoded pictures.
struct Subscription {
  std::string identity;
  std::string sid;
  // The track's handle is held next to its stream's for as long as the subscription lasts.
  FfiHandle track;
  FfiHandle stream;
};

// Every handle the room holds; all of them are dropped when it goes.
struct Handles {
  FfiHandle room;
  FfiHandle local;
  std::map<std::string, FfiHandle> participants;                         // by identity
  std::map<std::string, std::map<std::string, FfiHandle>> publications;  // identity → sid
  // Keyed by sid alone, across all participants; subscribe looks up a track's kind and source
  // here.
  std::map<std::string, RemotePublication> published;                    // sid → what it is
  std::map<std::uint64_t, Subscription> streams;                         // by stream handle
};

class LiveKitViewerRoom final : public ViewerRoom {
 public:
  LiveKitViewerRoom(std::shared_ptr<Ffi> ffi, std::string url, std::string token,
                    std::shared_ptr<ViewerSink> sink)
      : ffi_(std::move(ffi)), inbox_(std::make_shared<Inbox>(ffi_)), sink_(std::move(sink)) {
    // Started in the constructor body, after every member is initialised, and runs for the whole
    // life of the room.
    thread_ = std::thread([this, url = std::move(url), token = std::move(token)]() mutable {
      run(std::move(url), std::move(token));
    });
  }

  // stop wakes only the watch loop. A join or leave in progress runs to its answer or limit, so a
  // release can take about kJoinLimit plus kLeaveLimit.
  ~LiveKitViewerRoom() override {
    inbox_->stop();
    thread_.join();
  }

 private:
  // No: not in a room, nothing to leave. Yes: joined and reported to the sink. LeaveOnly: the
  // library gave a room, but watching did not start or a release was already asked, so the room is
  // only left.
  enum class Joined { No, Yes, LeaveOnly };

  void run(std::string url, std::string token) {
    const auto joined = join(std::move(url), std::move(token));
    if (joined == Joined::Yes) watch();
    if (joined != Joined::No) leave();
    // Runs on every path, a failed join included, so that every handle taken and everything the
    // inbox queued are let go.
    release_all();
  }

  Joined join(std::string url, std::string token) {
    // The expectation is registered before the request goes out, so the answer always has
    // somewhere to go.
    const auto id = ffi_->next_async_id();
    ffi_->expect(id, [inbox = inbox_](lkffi::FfiEvent&& event) {
      inbox->on_connect(std::move(*event.mutable_connect()));
    });
    // Kept so the token can be blanked out of the library's error text below.
    const std::string secret = token;
    lkffi::FfiRequest request;
    auto* connect = request.mutable_connect();
    connect->set_url(std::move(url));
    connect->set_token(std::move(token));
    auto* options = connect->mutable_options();
    // The library subscribes to every track by itself; subscribe then keeps only screen-share
    // video.
    options->set_auto_subscribe(true);
    options->set_dynacast(false);
    options->set_join_retries(kJoinRetries);
    options->set_connect_timeout_ms(kConnectTimeoutMs);
    connect->set_request_async_id(id);
    if (auto sent = ffi_->request(request); !sent) {
      ffi_->forget(id);
      sink_->on_join_failed(sent.error());
      return Joined::No;
    }
    // A leave during the join still waits for the answer: the room it may bring must be left.
    auto answer = inbox_->wait_connect(std::chrono::steady_clock::now() + kJoinLimit);
    // On timeout the expectation is withdrawn and no handles were taken, so there is nothing to
    // leave.
    if (!answer) {
      ffi_->forget(id);
      sink_->on_join_failed("the room did not answer in time");
      return Joined::No;
    }
    if (answer->message_case() == lkffi::ConnectCallback::kError) {
      std::string text = answer->error();
      // Only tokens of 8 or more characters are blanked. An empty token would match everywhere and
      // never stop. "[token]" is 7 characters and so can never contain the token, which means
      // searching again from the replaced spot always moves on.
      for (auto at = text.find(secret); secret.size() >= 8 && at != std::string::npos;
           at = text.find(secret, at)) {
        text.replace(at, secret.size(), "[token]");
      }
      sink_->on_join_failed(text);
      return Joined::No;
    }
    const auto& joined = answer->result();
    handles_.room = FfiHandle(ffi_, joined.room().handle().id());
    handles_.local = FfiHandle(ffi_, joined.local_participant().handle().id());
    std::vector<RemoteParticipantInfo> present;
    for (const auto& remote : joined.participants()) {
      auto info = participant_of(remote.participant().info());
      // Keyed by identity; a second participant with the same identity replaces the stored handle.
      handles_.participants[info.identity] = FfiHandle(ffi_, remote.participant().handle().id());
      for (const auto& pub : remote.publications()) {
        info.publications.push_back(publication_of(pub.info()));
        keep_publication(info.identity, pub);
      }
      present.push_back(std::move(info));
    }
    // The inbox is attached before the events are asked for, so no event arrives without a
    // receiver.
    ffi_->watch_room(handles_.room.id(), inbox_);
    lkffi::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(handles_.room.id());
    if (auto r = ffi_->request(ready); !r) {
      sink_->on_join_failed("the room's events could not be started: " + r.error());
      // The room exists, so it must still be left even though the sink was told that the join
      // failed.
      return Joined::LeaveOnly;
    }
    // A release was asked during the join: the room is left without telling the sink it joined.
    if (inbox_->stopping()) return Joined::LeaveOnly;
    sink_->on_joined(std::move(present));
    return Joined::Yes;
  }

  void keep_publication(const std::string& identity, const lkffi::OwnedTrackPublication& pub) {
    // Overwrites any earlier record of the same sid.
    handles_.published[pub.info().sid()] = publication_of(pub.info());
    handles_.publications[identity][pub.info().sid()] = FfiHandle(ffi_, pub.handle().id());
  }

  void watch() {
    while (true) {
      auto batch = inbox_->wait_batch();
      // A stop ends watching at once, whatever the batch holds.
      if (batch.stop) return;
      for (auto& event : batch.events) {
        // Events go before frames, so a stream that an event in this batch removed gets none of
        // its queued pictures.
        if (!handle(event)) return;
      }
      for (auto& [stream, frame] : batch.frames) deliver(stream, frame);
    }
  }

  // False once the room has ended.
  bool handle(lkffi::RoomEvent& e) {
    using K = ViewerEvent::Kind;
    // Each case fills this in; a case that breaks sends it to the sink at the end.
    ViewerEvent out;
    switch (e.message_case()) {
      case lkffi::RoomEvent::kParticipantConnected: {
        const auto& owned = e.participant_connected().info();
        out.kind = K::Joined;
        out.participant = participant_of(owned.info());
        out.identity = out.participant.identity;
        handles_.participants[out.identity] = FfiHandle(ffi_, owned.handle().id());
        break;
      }
      case lkffi::RoomEvent::kParticipantDisconnected:
        out.kind = K::Left;
        out.identity = e.participant_disconnected().participant_identity();
        // The participant's streams, publications and handle all go before the sink hears of it.
        forget_participant(out.identity);
        break;
      case lkffi::RoomEvent::kTrackPublished: {
        const auto& p = e.track_published();
        out.kind = K::Published;
        out.identity = p.participant_identity();
        out.publication = publication_of(p.publication().info());
        keep_publication(out.identity, p.publication());
        break;
      }
      case lkffi::RoomEvent::kTrackUnpublished: {
        const auto& p = e.track_unpublished();
        out.kind = K::Unpublished;
        out.identity = p.participant_identity();
        out.sid = p.publication_sid();
        forget_stream(out.sid);
        handles_.published.erase(out.sid);
        if (auto it = handles_.publications.find(out.identity); it != handles_.publications.end()) {
          it->second.erase(out.sid);
        }
        break;
      }
      case lkffi::RoomEvent::kTrackSubscribed: {
        const auto& s = e.track_subscribed();
        FfiHandle track(ffi_, s.track().handle().id());
        // A declined track is not reported; its handle goes when subscribe returns.
        if (!subscribe(s.participant_identity(), s.track().info().sid(), std::move(track))) {
          return true;
        }
        out.kind = K::Subscribed;
        out.identity = s.participant_identity();
        out.sid = s.track().info().sid();
        break;
      }
      case lkffi::RoomEvent::kTrackUnsubscribed:
        out.kind = K::Unsubscribed;
        out.identity = e.track_unsubscribed().participant_identity();
        out.sid = e.track_unsubscribed().track_sid();
        forget_stream(out.sid);
        break;
      case lkffi::RoomEvent::kTrackMuted:
      case lkffi::RoomEvent::kTrackUnmuted: {
        const bool muted = e.message_case() == lkffi::RoomEvent::kTrackMuted;
        const auto& t = muted ? e.track_muted() : e.track_unmuted();
        out.kind = muted ? K::Muted : K::Unmuted;
        out.identity = t.participant_identity();
        out.sid = t.track_sid();
        break;
      }
      case lkffi::RoomEvent::kParticipantNameChanged:
        out.kind = K::Name;
        out.identity = e.participant_name_changed().participant_identity();
        out.text = e.participant_name_changed().metadata();
        break;
      case lkffi::RoomEvent::kParticipantMetadataChanged:
        out.kind = K::Metadata;
        out.identity = e.participant_metadata_changed().participant_identity();
        out.text = e.participant_metadata_changed().metadata();
        break;
      case lkffi::RoomEvent::kParticipantAttributesChanged:
        out.kind = K::Attributes;
        out.identity = e.participant_attributes_changed().participant_identity();
        out.attributes = attributes_of(e.participant_attributes_changed().attributes());
        break;
      case lkffi::RoomEvent::kConnectionQualityChanged:
        out.kind = K::Quality;
        out.identity = e.connection_quality_changed().participant_identity();
        out.value = e.connection_quality_changed().quality();
        break;
      case lkffi::RoomEvent::kDisconnected:
        // ended_ keeps leave from disconnecting a room that is already gone.
        ended_ = true;
        out.kind = K::Disconnected;
        out.value = e.disconnected().reason();
        sink_->on_event(std::move(out));
        return false;
      // The end of the event stream without a disconnect reads as a disconnect with UnknownReason.
      case lkffi::RoomEvent::kEos:
        ended_ = true;
        out.kind = K::Disconnected;
        out.value = static_cast<int>(DisconnectReason::UnknownReason);
        sink_->on_event(std::move(out));
        return false;
      default:
        // Events this switch does not translate still own handles, which are dropped here instead
        // of kept.
        for (auto h : owned_handles(e)) ffi_->drop_handle(h);
        return true;
    }
    sink_->on_event(std::move(out));
    return true;
  }

  // Only screen-share video is watched; any other track is let go at once.
  bool subscribe(const std::string& identity, const std::string& sid, FfiHandle track) {
    auto pub = handles_.published.find(sid);
    // A track whose publication was never recorded, or that is not screen-share video, is
    // declined.
    if (pub == handles_.published.end() || pub->second.kind != kTrackKindVideo ||
        pub->second.source != kTrackSourceScreenShare) {
      return false;
    }
    lkffi::FfiRequest request;
    auto* n = request.mutable_new_video_stream();
    n->set_track_handle(track.id());
    n->set_type(0);
    // I420 with normalised stride and a queue of one frame, matching picture_of's check and the
    // Inbox's one slot per stream.
    n->set_format(kBufferI420);
    n->set_normalize_stride(true);
    n->set_queue_size_frames(1);
    auto response = ffi_->request(request);
    if (!response) return false;
    FfiHandle stream(ffi_, response->new_video_stream().stream().handle().id());
    // A zero stream handle declines the track, just like a failed request.
    if (!stream) return false;
    // From here on this stream's frames reach the inbox, keyed by this handle.
    ffi_->watch_stream(stream.id(), inbox_);
    const auto key = stream.id();
    handles_.streams[key] = Subscription{identity, sid, std::move(track), std::move(stream)};
    return true;
  }

  void deliver(std::uint64_t stream, const lkffi::VideoFrameReceived& frame) {
    // Taken before any check, so the buffer's handle is let go on every return, including for a
    // stream already forgotten.
    FfiHandle buffer(ffi_, frame.buffer().handle().id());
    auto it = handles_.streams.find(stream);
    if (it == handles_.streams.end() || ended_) return;
    if (auto picture = picture_of(frame)) {
      sink_->on_picture(it->second.identity, it->second.sid, *picture);
    }
  }

  template <class Which>
  void forget_streams(Which which) {
    // Each matching stream stops its callbacks before its track and stream handles go with the
    // erased entry.
    std::erase_if(handles_.streams, [&](const auto& entry) {
      if (!which(entry.second)) return false;
      ffi_->unwatch_stream(entry.first);
      return true;
    });
  }

  void forget_stream(const std::string& sid) {
    forget_streams([&](const Subscription& s) { return s.sid == sid; });
  }

  void forget_participant(const std::string& identity) {
    forget_streams([&](const Subscription& s) { return s.identity == identity; });
    if (auto it = handles_.publications.find(identity); it != handles_.publications.end()) {
      // The sids also leave the shared published map, so a late subscription to them is declined.
      for (const auto& [sid, handle] : it->second) handles_.published.erase(sid);
      handles_.publications.erase(it);
    }
    handles_.participants.erase(identity);
  }

  void leave() {
    // A room that has already ended is not disconnected again.
    if (ended_) return;
    const auto id = ffi_->next_async_id();
    ffi_->expect(id, [inbox = inbox_](lkffi::FfiEvent&&) { inbox->on_disconnect(); });
    lkffi::FfiRequest request;
    auto* d = request.mutable_disconnect();
    d->set_room_handle(handles_.room.id());
    d->set_request_async_id(id);
    d->set_reason(static_cast<int>(DisconnectReason::ClientInitiated));
    // If the request cannot be sent, the expectation is withdrawn and the release goes on at once.
    if (!ffi_->request(request)) {
      ffi_->forget(id);
      return;
    }
    // Past kLeaveLimit the expectation is withdrawn, and the handles are released without the
    // answer.
    if (!inbox_->wait_left(std::chrono::steady_clock::now() + kLeaveLimit)) ffi_->forget(id);
  }

  void release_all() {
    // Callbacks are detached first; close then turns any late arrival into a release.
    if (handles_.room) ffi_->unwatch_room(handles_.room.id());
    for (const auto& [stream, sub] : handles_.streams) ffi_->unwatch_stream(stream);
    auto rest = inbox_->close();
    // Events that were queued but never handled still own handles, which are dropped here.
    for (auto& e : rest.events) {
      for (auto h : owned_handles(e)) ffi_->drop_handle(h);
    }
    for (auto& [stream, frame] : rest.frames) ffi_->drop_handle(frame.buffer().handle().id());
    // Resetting handles_ lets go of every handle the room held.
    handles_ = Handles{};
  }

  std::shared_ptr<Ffi> ffi_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<ViewerSink> sink_;
  Handles handles_;  // the room's thread only
  // Set by Disconnected or by the end of the stream; leave and deliver read it.
  bool ended_ = false;
  std::thread thread_;
};

// A room that never got going: its one sink call is made on its own thread like any other.
class FailedViewerRoom final : public ViewerRoom {
 public:
  // The failure is reported from a thread of its own, as with a real room, so no sink call runs
  // inside join; the destructor joins it.
  FailedViewerRoom(std::shared_ptr<ViewerSink> sink, std::string error)
      : thread_(
            [sink = std::move(sink), error = std::move(error)] { sink->on_join_failed(error); }) {}
  ~FailedViewerRoom() override { thread_.join(); }

 private:
  std::thread thread_;
};

class LiveKitViewerClient final : public ViewerClient {
 public:
  explicit LiveKitViewerClient(std::vector<std::string> paths) : paths_(std::move(paths)) {
    // An empty list takes the default search paths.
    if (paths_.empty()) paths_ = default_library_paths();
  }

  std::unique_ptr<ViewerRoom> join(std::string url, std::string token,
                                   std::shared_ptr<ViewerSink> sink) override {
    // Ffi::load runs on every join. A load failure still returns a room, one that reports the
    // error through the sink.
    auto loaded = Ffi::load(paths_);
    if (!loaded) return std::make_unique<FailedViewerRoom>(std::move(sink), loaded.error());
    return std::make_unique<LiveKitViewerRoom>(std::move(loaded).value(), std::move(url),
                                               std::move(token), std::move(sink));
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace

std::shared_ptr<ViewerClient> make_livekit_viewer_client(std::vector<std::string> library_paths) {
  return std::make_shared<LiveKitViewerClient>(std::move(library_paths));
}

}  // namespace kuv::room
