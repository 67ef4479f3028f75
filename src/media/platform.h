#pragma once

// What the now-playing logic needs from the system: the media sessions, and the image work for
// album art. Linux implements it over MPRIS (D-Bus) and gdk-pixbuf; tests use an in-memory one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kuv::media {

using Bytes = std::vector<std::uint8_t>;

// Same values as the system media controls use; only `playing` counts as playing.
enum class PlaybackStatus {
  closed = 0,
  opened = 1,
  changing = 2,
  stopped = 3,
  playing = 4,
  paused = 5
};

struct MediaProperties {
  std::string title;  // UTF-8, as the player reports it
  std::string artist;
  std::string album;
};

// Durations and positions in 100-ns ticks; `last_updated` in 100-ns ticks since 1601-01-01 UTC
// (0 when unknown).
struct Timeline {
  std::int64_t end = 0;
  std::int64_t position = 0;
  std::int64_t last_updated = 0;
};

class MediaSession {
 public:
  virtual ~MediaSession() = default;
  virtual Result<std::string> app_id() = 0;
  virtual Result<PlaybackStatus> playback_status() = 0;
  virtual Result<MediaProperties> media_properties() = 0;
  virtual Result<Timeline> timeline() = 0;
  // The thumbnail's bytes; nothing when the session has none.
  virtual Result<std::optional<Bytes>> thumbnail() = 0;
};

using SessionPtr = std::shared_ptr<MediaSession>;

// One view of the sessions, requested afresh for every read.
class SessionManager {
 public:
  virtual ~SessionManager() = default;
  virtual Result<std::vector<SessionPtr>> sessions() = 0;
  // Fails when there is no current session.
  virtual Result<SessionPtr> current_session() = 0;
  // The playback status of each of `sessions` (of this manager), in their order. Where each
  // player answers for itself, they are asked at once, so players that hang cost one wait
  // together, not one each; a session's own playback_status() then gives the same answer.
  virtual std::vector<Result<PlaybackStatus>> playback_statuses(
      const std::vector<SessionPtr>& sessions) {
    std::vector<Result<PlaybackStatus>> out;
    out.reserve(sessions.size());
    for (const SessionPtr& session : sessions) out.push_back(session->playback_status());
    return out;
  }
};

class DecodedImage {
 public:
  virtual ~DecodedImage() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
};

struct ScaledSize {
  std::uint32_t width;
  std::uint32_t height;
};

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // Decodes the first frame; alpha is ignored when encoding.
  virtual Result<std::unique_ptr<DecodedImage>> decode(std::span<const std::uint8_t> bytes) = 0;
  // JPEG at the encoder's default quality, scaled with a high-quality filter when asked.
  virtual Result<Bytes> encode_jpeg(const DecodedImage& image, std::optional<ScaledSize> size) = 0;
};

class MediaPlatform {
 public:
  virtual ~MediaPlatform() = default;
  virtual Result<std::unique_ptr<SessionManager>> request_manager() = 0;
  virtual ImageCodec& images() = 0;
  virtual std::chrono::system_clock::time_point now() = 0;
};

}  // namespace kuv::media
