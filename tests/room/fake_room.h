#pragma once

// A recording, scriptable room client for tests of the capture logic. It keeps the promises of
// room.h (one Disconnected at most, ClientInitiated on the close of a connected room, the stream
// ending after it) without a server. Thread-safe: frames may come from any thread. The bodies of
// its coroutines are in fake_room.cpp (library kuv_room_fakes), compiled once.

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "room/queued_event_stream.h"
#include "room/room.h"

namespace kuv::room {

struct FakeFrame {
  PixelFormat format = PixelFormat::NV12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t timestamp_us = 0;
  std::uint8_t first_y = 0;  // the first luma byte, to tell black from a picture
};

class FakeVideoSource final : public VideoSource {
 public:
  FakeVideoSource(std::uint32_t w, std::uint32_t h, bool screencast)
      : width(w), height(h), is_screencast(screencast) {}

  Result<void> capture_frame(const VideoFrame& frame) override {
    if (auto checked = check_frame(frame); !checked) return checked;
    std::lock_guard lock(mutex_);
    frames_.push_back(
        {frame.format, frame.width, frame.height, frame.timestamp_us, frame.planes[0].data[0]});
    return {};
  }

  std::vector<FakeFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t frame_count() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

  const std::uint32_t width, height;
  const bool is_screencast;

 private:
  mutable std::mutex mutex_;
  std::vector<FakeFrame> frames_;
};

class FakeVideoTrack final : public LocalVideoTrack {
 public:
  FakeVideoTrack(std::string name, std::shared_ptr<VideoSource> source)
      : name_(std::move(name)), source(std::move(source)) {}
  const std::string& name() const override { return name_; }

 private:
  std::string name_;

 public:
  const std::shared_ptr<VideoSource> source;
};

class FakeRoom;

// What the fake client was asked to do, and what it answers.
struct FakeScript {
  std::optional<std::string> connect_error = std::nullopt;
  std::optional<std::string> publish_error = std::nullopt;
  std::optional<std::string> attributes_error = std::nullopt;
  std::optional<std::string> close_error = std::nullopt;  // the close still happens
};

class FakeRoom final : public Room, public std::enable_shared_from_this<FakeRoom> {
 public:
  struct Publish {
    std::string track;
    VideoPublishOptions options;
  };

  FakeRoom(std::string url, std::string token, std::shared_ptr<std::mutex> script_mutex,
           std::shared_ptr<FakeScript> script);

  std::shared_ptr<LocalParticipant> local_participant() override;

  asio::awaitable<Result<void>> close() override;

  // The server side: an event for the stream, or the end of the session with `reason`.
  void send_event(RoomEvent event);
  void server_disconnect(int reason) { end_with(reason); }
  // The stream ends without a disconnect event.
  void end_stream();

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  int close_calls() const {
    std::lock_guard lock(mutex_);
    return close_calls_;
  }
  std::vector<Publish> publishes() const {
    std::lock_guard lock(mutex_);
    return publishes_;
  }
  // Every attribute update in the order they came, and the merged result.
  std::vector<Attributes> attribute_updates() const {
    std::lock_guard lock(mutex_);
    return attribute_updates_;
  }
  Attributes attributes() const {
    std::lock_guard lock(mutex_);
    return attributes_;
  }

  std::shared_ptr<RoomEventStream> events();

  const std::string url, token;

 private:
  friend class FakeParticipant;

  void end_with(int reason);
  Result<void> record_publish(const std::string& track, const VideoPublishOptions& options);
  Result<void> record_attributes(const Attributes& update);

  std::shared_ptr<std::mutex> script_mutex_;
  std::shared_ptr<FakeScript> script_;
  mutable std::mutex mutex_;
  std::shared_ptr<AsyncQueue<RoomEvent>> queue_;
  bool closed_ = false;
  bool ended_ = false;
  int close_calls_ = 0;
  std::vector<Publish> publishes_;
  std::vector<Attributes> attribute_updates_;
  Attributes attributes_;
};

class FakeRoomClient final : public RoomClient {
 public:
  // Answers given from now on.
  void script(FakeScript s) {
    std::lock_guard lock(*script_mutex_);
    *script_ = std::move(s);
  }

  // Connects wait until `release_connects` (to catch what happens while a start is joining).
  void hold_connects() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release_connects();
  // How many connects are waiting for `release_connects`.
  std::size_t held_connects() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

  asio::awaitable<Result<Connection>> connect(std::string url, std::string token) override;

  Result<std::shared_ptr<VideoSource>> create_video_source(std::uint32_t width,
                                                           std::uint32_t height,
                                                           bool is_screencast) override {
    auto source = std::make_shared<FakeVideoSource>(width, height, is_screencast);
    std::lock_guard lock(mutex_);
    sources_.push_back(source);
    return std::shared_ptr<VideoSource>(source);
  }

  Result<std::shared_ptr<LocalVideoTrack>> create_video_track(
      std::string name, std::shared_ptr<VideoSource> source) override {
    auto track = std::make_shared<FakeVideoTrack>(std::move(name), std::move(source));
    std::lock_guard lock(mutex_);
    tracks_.push_back(track);
    return std::shared_ptr<LocalVideoTrack>(track);
  }

  std::vector<std::string> connects() const {
    std::lock_guard lock(mutex_);
    return connects_;
  }
  std::vector<std::shared_ptr<FakeRoom>> rooms() const {
    std::lock_guard lock(mutex_);
    return rooms_;
  }
  std::shared_ptr<FakeRoom> last_room() const {
    std::lock_guard lock(mutex_);
    return rooms_.empty() ? nullptr : rooms_.back();
  }
  std::vector<std::shared_ptr<FakeVideoSource>> sources() const {
    std::lock_guard lock(mutex_);
    return sources_;
  }
  std::vector<std::shared_ptr<FakeVideoTrack>> tracks() const {
    std::lock_guard lock(mutex_);
    return tracks_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<std::mutex> script_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<FakeScript> script_ = std::make_shared<FakeScript>();
  bool holding_ = false;
  std::vector<std::shared_ptr<AsyncQueue<int>>> held_;
  std::vector<std::string> connects_;
  std::vector<std::shared_ptr<FakeRoom>> rooms_;
  std::vector<std::shared_ptr<FakeVideoSource>> sources_;
  std::vector<std::shared_ptr<FakeVideoTrack>> tracks_;
};

}  // namespace kuv::room
