#pragma once

// The room operations the capture code relies on: connect, a video source and a local track
// from it, publish, participant attributes, pushing frames, the room's event stream and close.
// `LiveKitRoomClient` (livekit_client.h) speaks them over LiveKit's FFI library; `FakeRoomClient`
// (tests/room/fake_room.h) records them for tests of the capture logic.

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kuv::room {

// --- frames

enum class PixelFormat { NV12, I420 };

struct ImagePlane {
  const std::uint8_t* data = nullptr;
  std::uint32_t stride = 0;  // bytes per row
  std::size_t size = 0;      // bytes of the whole plane: stride × rows, exactly
};

// One picture for a video source. NV12: planes Y and interleaved UV; I420: planes Y, U, V. The
// memory only has to stay valid during `capture_frame`; the source copies it.
struct VideoFrame {
  PixelFormat format = PixelFormat::NV12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<ImagePlane, 3> planes{};
  std::int64_t timestamp_us = 0;  // capture time, microseconds
};

// Checks what the media library would otherwise abort the process over: each plane present,
// its stride wide enough and its size exactly stride × rows. Error texts start with "frame: ".
Result<void> check_frame(const VideoFrame& frame);

// --- publishing

enum class VideoCodec { VP8 = 0, H264 = 1, AV1 = 2, VP9 = 3, H265 = 4 };
enum class TrackSource { Unknown = 0, Camera = 1, Microphone = 2, ScreenShare = 3 };

// The options the program sets; every other publish option keeps the client's default.
struct VideoPublishOptions {
  std::uint64_t max_bitrate = 0;  // bit/s
  double max_framerate = 0;       // frames per second
  VideoCodec video_codec = VideoCodec::H264;
  bool simulcast = true;
  TrackSource source = TrackSource::ScreenShare;
};

// --- room events

// The LiveKit protocol's disconnect reasons, values 0 to 16.
enum class DisconnectReason {
  UnknownReason = 0,
  ClientInitiated = 1,
  DuplicateIdentity = 2,
  ServerShutdown = 3,
  ParticipantRemoved = 4,
  RoomDeleted = 5,
  StateMismatch = 6,
  JoinFailure = 7,
  Migration = 8,
  SignalClose = 9,
  RoomClosed = 10,
  UserUnavailable = 11,
  UserRejected = 12,
  SipTrunkFailure = 13,
  ConnectionTimeout = 14,
  MediaFailure = 15,
  AgentError = 16,
};

// The name the page sees ("ParticipantRemoved"). A value the table does not know (a newer
// library's reason) reads as "UnknownReason".
std::string_view disconnect_reason_name(int reason);

struct RoomEvent {
  enum class Kind { Disconnected, Other };
  Kind kind = Kind::Other;
  int reason = 0;  // Disconnected: the protocol's DisconnectReason value

  static RoomEvent disconnected(int reason) { return {Kind::Disconnected, reason}; }
  static RoomEvent other() { return {}; }
  bool is_disconnect() const { return kind == Kind::Disconnected; }
};

// The room's events in order; at most one Disconnected, and the stream ends after it. One reader.
class RoomEventStream {
 public:
  virtual ~RoomEventStream() = default;
  // The next event, or nothing once the stream has ended.
  virtual asio::awaitable<std::optional<RoomEvent>> next() = 0;
};

// --- objects

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // Pushes one frame, rotation 0. Thread-safe; returns at once (the library copies the planes).
  virtual Result<void> capture_frame(const VideoFrame& frame) = 0;
};

class LocalVideoTrack {
 public:
  virtual ~LocalVideoTrack() = default;
  virtual const std::string& name() const = 0;
};

using Attributes = std::map<std::string, std::string>;

class LocalParticipant {
 public:
  virtual ~LocalParticipant() = default;
  // Completes once the server has the track, or with the client's description of the failure.
  virtual asio::awaitable<Result<void>> publish_track(std::shared_ptr<LocalVideoTrack> track,
                                                      VideoPublishOptions options) = 0;
  // Merges these keys into the participant's attributes; completes when the server confirmed
  // or the client gave up.
  virtual asio::awaitable<Result<void>> set_attributes(Attributes attributes) = 0;
};

class Room {
 public:
  // Releasing a room that was never closed makes it leave the server all the same.
  virtual ~Room() = default;
  virtual std::shared_ptr<LocalParticipant> local_participant() = 0;
  // Leaves the room. Unless the room was disconnected already, the event stream reports
  // Disconnected(ClientInitiated) and then ends, before this completes. A second close fails.
  virtual asio::awaitable<Result<void>> close() = 0;
};

struct Connection {
  std::shared_ptr<Room> room;
  std::shared_ptr<RoomEventStream> events;
};

class RoomClient {
 public:
  virtual ~RoomClient() = default;
  // Joins with the client's default options. Errors carry the client's description only; the
  // caller adds its "connect: " prefix.
  virtual asio::awaitable<Result<Connection>> connect(std::string url, std::string token) = 0;
  virtual Result<std::shared_ptr<VideoSource>> create_video_source(std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   bool is_screencast) = 0;
  // The track shares the source: frames pushed into the source go out on the track.
  virtual Result<std::shared_ptr<LocalVideoTrack>> create_video_track(
      std::string name, std::shared_ptr<VideoSource> source) = 0;
};

}  // namespace kuv::room
