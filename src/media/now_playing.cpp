/*
 * Builds the now-playing record for the media_now_playing command from the platform's media
 * sessions. read_now_playing chooses a session (the first Spotify one, a playing one, or the
 * system's current one), and now_playing_from_session reads its app id, trimmed track text, status
 * and timeline, moving a playing session's position forward to the platform clock. When art is
 * wanted, album_art_data_url turns the thumbnail into a data URL: a JPEG no larger than
 * kArtMaxSide per side made through the ImageCodec, or failing that a recognised image passed
 * through as is. The blocking read is serialized to JSON and run on the runtime's blocking pool by
 * the command factory at the end.
 */
#include "media/now_playing.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace kuv::media {
namespace {

// Only ASCII letters are folded; bytes above 0x7F pass through unchanged, so the fragment matching
// below works byte-wise.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The code points Unicode gives the White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when the UTF-8 text holds nothing but white space. Bytes that are not valid UTF-8 count
// as content.
bool is_blank(std::string_view text) {
  // Decodes one code point per step. Empty text returns true. A lead byte outside the four UTF-8
  // patterns, such as a lone 0x80, makes the text count as content.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c;
    std::size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    // A sequence running past the end, such as a final 0xE2, or a byte in it without the 10xxxxxx
    // form, counts as content.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!is_unicode_white_space(c)) return false;
    i += len;
  }
  return true;
}

// Keeps the first `max` characters of UTF-8 text; a cut never splits a character.
void cut_to_characters(std::string& text, std::size_t max) {
  // Counts lead bytes only. When the lead byte of character max+1 is reached, the string is cut
  // just before it. Example: "héllo" with max 2 counts h and é, skips é's continuation byte, then
  // reaches l at byte 3 and cuts to "hé". Text of max characters or fewer is untouched.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars++ == max) {
      text.resize(i);
      return;
    }
  }
}

// A tick is 100 ns, so there are 10,000 ticks per millisecond and the division rounds down.
// Negative tick counts become 0.
std::uint64_t ticks_to_ms(std::int64_t ticks) {
  return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks / 10'000);
}

// Each fragment is looked for as a substring of the lowercased id, in this order, and the first
// hit wins. For example "com.spotify.Client" contains "spotify" and becomes "Spotify".
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPlayerNames{{
    {"spotify", "Spotify"},
    {"msedge", "Edge"},
    {"chrome", "Chrome"},
    {"firefox", "Firefox"},
    {"opera", "Opera"},
    {"brave", "Brave"},
    {"applemusic", "Apple Music"},
    {"itunes", "iTunes"},
    {"tidal", "Tidal"},
    {"deezer", "Deezer"},
    {"amazon", "Amazon Music"},
    {"vlc", "VLC"},
    {"foobar", "foobar2000"},
    {"musicbee", "MusicBee"},
    {"zunemusic", "Media Player"},
}};

// Browser names in MPRIS that no fragment above holds, compared whole.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kMprisBrowserNames{{
    {"chromium", "Chromium"},
    {"edge", "Edge"},
    {"vivaldi", "Vivaldi"},
}};

// Browsers register one MPRIS name per process: "chromium.instance4242",
// "firefox.instance_1_23". The suffix names the process, not the player.
std::string_view without_instance_suffix(std::string_view id) {
  // Uses the last ".instance" in the id. The tail must hold at least one digit and only digits or
  // underscores, so "chromium.instance4242" gives "chromium", while "x.instance" and
  // "x.instanceA1" stay whole. A match at position 0 keeps the id, so it is never reduced to an
  // empty string.
  constexpr std::string_view kInstance = ".instance";
  const auto at = id.rfind(kInstance);
  if (at == std::string_view::npos || at == 0) return id;
  const std::string_view tail = id.substr(at + kInstance.size());
  const bool numbered = tail.find_first_of("0123456789") != std::string_view::npos &&
                        tail.find_first_not_of("0123456789_") == std::string_view::npos;
  return numbered ? id.substr(0, at) : id;
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view signature,
                       std::size_t at = 0) {
  // Input shorter than at plus the signature length never matches, which keeps every read below in
  // bounds.
  if (bytes.size() < at + signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    if (bytes[at + i] != static_cast<std::uint8_t>(signature[i])) return false;
  }
  return true;
}

// Needs at+3 to be inside bytes; image_mime_type checks for at least 18 bytes before reading at
// 14.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

NowPlayingOutcome read_now_playing(MediaPlatform& platform, bool only_spotify, bool with_art) {
  auto manager = platform.request_manager();
  if (!manager) return Error{manager.error()};
  auto sessions = (*manager)->sessions();
  if (!sessions) return Error{sessions.error()};

  // A failing app_id ends the Spotify read with that error rather than skipping the session. When
  // no session matches, the result is an empty record, not an error.
  if (only_spotify) {
    for (const SessionPtr& session : *sessions) {
      auto id = session->app_id();
      if (!id) return Error{id.error()};
      // Only the Spotify session the list names first counts, whatever it yields.
      if (ascii_lower(*id).find("spotify") != std::string::npos) {
        return now_playing_from_session(platform, *session, with_art);
      }
    }
    return std::optional<NowPlaying>{};
  }

  // Any player will do here, so one that fails or does not answer is passed over: a broken
  // player cannot keep the others from being read. All are asked at once, so hung players do
  // not add up.
  const auto statuses = (*manager)->playback_statuses(*sessions);
  // Both bounds are checked, so a status list shorter than the session list leaves the remaining
  // sessions untried. A playing session whose read fails or yields no record, for example because
  // its title is blank, is skipped in favour of the next one.
  for (std::size_t i = 0; i < sessions->size() && i < statuses.size(); ++i) {
    const auto& status = statuses[i];
    if (!status || *status != PlaybackStatus::playing) continue;
    auto outcome = now_playing_from_session(platform, *(*sessions)[i], with_art);
    if (outcome && outcome->has_value()) return outcome;
  }
  // Reached when no playing session gave a record. The current session may be paused. A missing
  // current session or a failed read becomes an empty record, not an error.
  auto current = (*manager)->current_session();
  if (!current) return std::optional<NowPlaying>{};
  auto outcome = now_playing_from_session(platform, **current, with_art);
  if (!outcome) return std::optional<NowPlaying>{};
  return outcome;
}

NowPlayingOutcome now_playing_from_session(MediaPlatform& platform, MediaSession& session,
                                           bool with_art) {
  auto app = session.app_id();
  if (!app) return Error{app.error()};
  auto props = session.media_properties();
  if (!props) return Error{props.error()};
  // No real track comes near the cap; a player that sends megabytes must not make every read
  // and the page carry them.
  cut_to_characters(props->title, kMaxTrackTextChars);
  cut_to_characters(props->artist, kMaxTrackTextChars);
  cut_to_characters(props->album, kMaxTrackTextChars);
  // Checked after the cut. An empty or all-white-space title means no record, whatever the other
  // fields hold.
  if (is_blank(props->title)) return std::optional<NowPlaying>{};

  auto status = session.playback_status();
  if (!status) return Error{status.error()};
  const bool playing = *status == PlaybackStatus::playing;

  auto timeline = session.timeline();
  if (!timeline) return Error{timeline.error()};
  const std::uint64_t duration_ms = ticks_to_ms(timeline->end);
  std::uint64_t progress = ticks_to_ms(timeline->position);

  // A playing session's stored position is advanced by the time since last_updated. The clock is
  // converted to 100-ns ticks since 1601: Unix time 1 s is 1e9 ns, which is 1e7 ticks, plus
  // kUnixEpochTicks. The elapsed ticks divided by 10,000 add milliseconds. A clock before 1970, a
  // last_updated of 0, or one at or after now adds nothing.
  if (playing) {
    const auto since_epoch = platform.now().time_since_epoch();
    if (since_epoch.count() >= 0) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
      const std::int64_t now = ns / 100 + kUnixEpochTicks;
      const std::int64_t last = timeline->last_updated;
      if (last > 0 && now > last) progress += static_cast<std::uint64_t>((now - last) / 10'000);
    }
  }
  // Progress is capped only when the duration is at least 1 ms (10,000 ticks). With end 0, a
  // projected progress of 5000 ms stays 5000.
  if (timeline->end >= 10'000 && progress > duration_ms) progress = duration_ms;

  NowPlaying record;
  record.app = std::move(*app);
  record.player = player_display_name(record.app);
  record.title = std::move(props->title);
  record.artist = std::move(props->artist);
  record.album = std::move(props->album);
  record.playing = playing;
  record.duration_ms = duration_ms;
  record.progress_ms = progress;
  if (with_art) {
    // A failed or empty art read leaves artwork_data unset; the record is still returned.
    auto art = album_art_data_url(session, platform.images());
    if (art) record.artwork_data = std::move(*art);
  }
  return std::optional<NowPlaying>{std::move(record)};
}

// Example: "chromium.instance4242" loses its suffix, matches no fragment, and matches "chromium"
// whole, giving "Chromium". Otherwise every trailing ".exe" (case-sensitive) is stripped and only
// what follows the last backslash or '!' is kept, in its original case: "C:\Apps\Player.exe" gives
// "Player".
std::string player_display_name(std::string_view app_id) {
  app_id = without_instance_suffix(app_id);
  const std::string lower = ascii_lower(app_id);
  for (const auto& [fragment, name] : kPlayerNames) {
    if (lower.find(fragment) != std::string::npos) return std::string(name);
  }
  for (const auto& [browser, name] : kMprisBrowserNames) {
    if (lower == browser) return std::string(name);
  }
  std::string_view rest = app_id;
  constexpr std::string_view exe = ".exe";
  while (rest.ends_with(exe)) rest.remove_suffix(exe.size());
  const auto cut = rest.find_last_of("\\!");
  if (cut != std::string_view::npos) rest.remove_prefix(cut + 1);
  return std::string(rest);
}

nlohmann::ordered_json serialize_now_playing(const NowPlaying& record) {
  nlohmann::ordered_json out;
  out["app"] = record.app;
  out["player"] = record.player;
  out["title"] = record.title;
  out["artist"] = record.artist;
  out["album"] = record.album;
  out["playing"] = record.playing;
  out["durationMs"] = record.duration_ms;
  out["progressMs"] = record.progress_ms;
  // With no art, the key is still present and holds JSON null.
  out["artworkData"] = record.artwork_data ? nlohmann::ordered_json(*record.artwork_data)
                                           : nlohmann::ordered_json(nullptr);
  return out;
}

Result<std::optional<std::string>> album_art_data_url(MediaSession& session, ImageCodec& codec) {
  auto thumb = session.thumbnail();
  if (!thumb) return Error{thumb.error()};
  // A thumbnail error is passed on. A missing or empty thumbnail gives no art.
  if (!thumb->has_value() || (*thumb)->empty()) return std::optional<std::string>{};
  const Bytes& bytes = **thumb;
  // Transcoding is tried first, so every decodable thumbnail goes out as JPEG, scaled down if
  // needed.
  if (auto jpeg = transcode_art_to_jpeg(bytes, codec)) {
    return std::optional<std::string>{"data:image/jpeg;base64," + encode_base64(*jpeg)};
  }
  // Undecodable bytes go out as they are only when they are an image the service takes, under
  // their own type: a player must not get any other file it points at sent as art.
  const auto type = image_mime_type(bytes);
  // The raw bytes are sent only for a recognised PNG, JPEG, WebP or BMP signature of at most
  // kRawArtLimit (200,000) bytes; anything else gives no art.
  if (!type || bytes.size() > kRawArtLimit) return std::optional<std::string>{};
  return std::optional<std::string>{"data:" + std::string(*type) + ";base64," +
                                    encode_base64(bytes)};
}

std::optional<std::string_view> image_mime_type(std::span<const std::uint8_t> bytes) {
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  // WebP is "RIFF", a 4-byte size, then "WEBP" at offset 8 followed by a chunk name starting
  // "VP8", which covers VP8, VP8L and VP8X.
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBPVP8", 8))
    return "image/webp";
  // "BM" alone is too weak a mark: the info header's size must be one that BMP defines.
  if (starts_with_bytes(bytes, "BM") && bytes.size() >= 18) {
    // The little-endian value at offset 14 is the DIB header size. The listed values are the sizes
    // BMP defines, for example 40 for BITMAPINFOHEADER and 124 for BITMAPV5HEADER.
    switch (le32(bytes, 14)) {
      case 12:
      case 16:
      case 40:
      case 52:
      case 56:
      case 64:
      case 108:
      case 124:
        return "image/bmp";
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<ScaledSize> art_target_size(std::uint32_t width, std::uint32_t height) {
  // Both sides at 300 or below means no scaling. For 1200x800 the scale is 300/1200 = 0.25, giving
  // 300x200. For 1000x1 the scale is 0.3; the short side rounds to 0 and is raised to 1, giving
  // 300x1.
  if (width <= kArtMaxSide && height <= kArtMaxSide) return std::nullopt;
  const double scale =
      static_cast<double>(kArtMaxSide) / static_cast<double>(std::max(width, height));
  auto side = [scale](std::uint32_t v) {
    double r = std::round(static_cast<double>(v) * scale);  // half away from zero
    // The clamp keeps the cast to uint32 in range.
    r = std::clamp(r, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(r), 1);
  };
  return ScaledSize{side(width), side(height)};
}

Result<Bytes> transcode_art_to_jpeg(std::span<const std::uint8_t> bytes, ImageCodec& codec) {
  auto image = codec.decode(bytes);
  if (!image) return Error{image.error()};
  // A decode error is returned as is; album_art_data_url then falls back to the raw bytes.
  return codec.encode_jpeg(**image, art_target_size((*image)->width(), (*image)->height()));
}

Result<nlohmann::ordered_json> now_playing_blocking_task(MediaPlatform& platform, bool only_spotify,
                                                         bool with_art) {
  auto outcome = read_now_playing(platform, only_spotify, with_art);
  if (!outcome) return Error{outcome.error()};
  // No record becomes JSON null; an error keeps its text.
  if (!outcome->has_value()) return nlohmann::ordered_json(nullptr);
  // The command's answer type keeps no key order; the record's own order lives in
  // serialize_now_playing for callers that write the text themselves.
  return serialize_now_playing(**outcome);
}

namespace {

asio::awaitable<Result<nlohmann::ordered_json>> media_now_playing_task(Runtime& runtime,
                                                                       MediaPlatform& platform,
                                                                       bool only_spotify,
                                                                       bool with_art) {
  // Any exception from the pool or the read becomes an error result carrying its message, instead
  // of leaving the coroutine.
  try {
    // platform is captured by reference and the two flags by value.
    co_return co_await runtime.run_blocking([&platform, only_spotify, with_art] {
      return now_playing_blocking_task(platform, only_spotify, with_art);
    });
  } catch (const std::exception& e) {
    co_return Error{std::string("reading the media session failed: ") + e.what()};
  } catch (...) {
    co_return Error{"reading the media session failed"};
  }
}

}  // namespace

NowPlayingCommand make_media_now_playing(Runtime& runtime, MediaPlatform& platform) {
  // Captures runtime and platform by reference, so both must outlive the returned command and
  // every task it starts.
  return [&runtime, &platform](bool only_spotify, bool with_art) {
    return media_now_playing_task(runtime, platform, only_spotify, with_art);
  };
}

}  // namespace kuv::media
