#pragma once

// Watching a room: join with a viewer token, follow the remote participants and their
// publications, and receive the decoded pictures of their screen-share tracks. This is the
// receiving side of the room client, for web views that cannot join a room themselves.
// `make_livekit_viewer_client` (viewer_livekit.cpp) speaks it over LiveKit's FFI library.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "room/room.h"

namespace kuv::room {

// The LiveKit protocol's values, as the library sends them.
inline constexpr int kTrackKindVideo = 2;
inline constexpr int kTrackSourceScreenShare = 3;
inline constexpr int kQualityUnknown = -1;  // not reported yet

struct RemotePublication {
  std::string sid;
  int kind = 0;
  int source = 0;
  std::uint32_t width = 0;  // as the publisher announced them; 0 when unknown
  std::uint32_t height = 0;
  bool muted = false;
};

// Every text here comes from the room: outside input, of any size and content.
struct RemoteParticipantInfo {
  std::string identity;
  std::string name;
  std::string metadata;
  Attributes attributes;
  int quality = kQualityUnknown;  // ConnectionQuality: poor 0, good 1, excellent 2, lost 3
  std::vector<RemotePublication> publications;
};

struct ViewerEvent {
  enum class Kind {
    Joined,        // participant
    Left,          // identity
    Published,     // identity, publication
    Unpublished,   // identity, sid
    Subscribed,    // identity, sid: pictures of that track will come
    Unsubscribed,  // identity, sid
    Muted,         // identity, sid
    Unmuted,       // identity, sid
    Name,          // identity, text
    Metadata,      // identity, text
    Attributes,    // identity, attributes (all of them)
    Quality,       // identity, value
    Disconnected,  // value: the DisconnectReason; nothing follows
  };
  Kind kind = Kind::Left;
  std::string identity;
  RemoteParticipantInfo participant;
  RemotePublication publication;
  std::string sid;
  std::string text;
  Attributes attributes;
  int value = 0;
};

// One decoded picture in I420, owned by the room until the call that hands it over returns.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<ImagePlane, 3> planes{};  // Y, U, V
  std::int64_t timestamp_us = 0;
};

// Receives what the room sees, on the room's own thread, one call at a time and in order.
// Calls must not block for long (pictures are dropped while one is handled) and must not
// release the room.
class ViewerSink {
 public:
  virtual ~ViewerSink() = default;
  // Exactly one of these two first.
  virtual void on_joined(std::vector<RemoteParticipantInfo> participants) = 0;
  virtual void on_join_failed(std::string error) = 0;
  virtual void on_event(ViewerEvent event) = 0;
  // The newest picture of a subscribed track; older ones that were not handed over yet are
  // dropped. The planes are valid only during the call.
  virtual void on_picture(const std::string& identity, const std::string& track_sid,
                          const DecodedPicture& picture) = 0;
};

// A joined (or joining) room. Releasing it leaves the room, waits (bounded) for the library's
// answer, releases every handle and joins its thread; no sink call runs after that.
class ViewerRoom {
 public:
  virtual ~ViewerRoom() = default;
};

class ViewerClient {
 public:
  virtual ~ViewerClient() = default;
  // Starts joining at once; the outcome and everything after it go to `sink`. Subscribes to
  // every video track of the room's screen shares.
  virtual std::unique_ptr<ViewerRoom> join(std::string url, std::string token,
                                           std::shared_ptr<ViewerSink> sink) = 0;
};

// `library_paths` as for `make_livekit_room_client`.
std::shared_ptr<ViewerClient> make_livekit_viewer_client(
    std::vector<std::string> library_paths = {});

}  // namespace kuv::room
