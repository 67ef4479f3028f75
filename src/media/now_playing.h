#pragma once

// The now-playing record of one media session, the choice of the session, the album art, and
// the body of the `media_now_playing` command.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "base/text.h"
#include "media/platform.h"

namespace kuv::media {

struct NowPlaying {
  std::string app;
  std::string player;
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  std::uint64_t duration_ms = 0;
  std::uint64_t progress_ms = 0;
  std::optional<std::string> artwork_data;
};

using NowPlayingOutcome = Result<std::optional<NowPlaying>>;

// 100-ns ticks between 1601-01-01 and the Unix epoch.
inline constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;
// The raw thumbnail is sent as is only up to this many bytes.
inline constexpr std::size_t kRawArtLimit = 200'000;
inline constexpr std::uint32_t kArtMaxSide = 300;
// Title, artist and album are cut to this many characters.
inline constexpr std::size_t kMaxTrackTextChars = 1000;

NowPlayingOutcome read_now_playing(MediaPlatform& platform, bool only_spotify, bool with_art);
NowPlayingOutcome now_playing_from_session(MediaPlatform& platform, MediaSession& session,
                                           bool with_art);

std::string player_display_name(std::string_view app_id);
// The nine keys in their fixed order.
nlohmann::ordered_json serialize_now_playing(const NowPlaying& record);

Result<std::optional<std::string>> album_art_data_url(MediaSession& session, ImageCodec& codec);
Result<Bytes> transcode_art_to_jpeg(std::span<const std::uint8_t> bytes, ImageCodec& codec);
// The size the art is scaled to, or nothing when both sides fit already.
std::optional<ScaledSize> art_target_size(std::uint32_t width, std::uint32_t height);
// "image/png", "image/jpeg", "image/webp" or "image/bmp" when the bytes start with that
// format's signature; nothing otherwise.
std::optional<std::string_view> image_mime_type(std::span<const std::uint8_t> bytes);

// The read as the blocking pool runs it: the record as JSON, null, or the error text.
Result<nlohmann::ordered_json> now_playing_blocking_task(MediaPlatform& platform, bool only_spotify,
                                                         bool with_art);

using NowPlayingCommand = std::function<asio::awaitable<Result<nlohmann::ordered_json>>(
    bool only_spotify, bool with_art)>;

// The command body: runs the read on the runtime's blocking pool. `platform` must outlive it.
NowPlayingCommand make_media_now_playing(Runtime& runtime, MediaPlatform& platform);

}  // namespace kuv::media
