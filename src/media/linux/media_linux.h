#pragma once

// The Linux media platform: MPRIS players on the D-Bus session bus for the sessions, gdk-pixbuf
// for the image work.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "media/platform.h"

namespace kuv::media {

struct LinuxMediaOptions {
  // Every D-Bus call and the connection to the bus wait at most this long.
  std::chrono::milliseconds call_timeout{2000};
  // All the calls of one read end within this: the players' statuses, asked at once, take one
  // call's wait at most, and the chosen player's reads the rest. A player that lets a call run
  // out is not asked again in that read.
  std::chrono::milliseconds read_timeout{4000};
  // Whole-transfer limit for http(s) album art.
  std::chrono::milliseconds fetch_timeout{2000};
  // Art files, data URLs and downloads beyond this are refused before they are read whole.
  std::size_t max_art_bytes = 16 * 1024 * 1024;
};

std::unique_ptr<MediaPlatform> make_linux_media_platform(LinuxMediaOptions options = {});

// Images of more pixels than `max_pixels` are refused once their header is read.
std::unique_ptr<ImageCodec> make_pixbuf_codec(std::uint64_t max_pixels = 25'000'000);

// A file or http(s) address of art longer than this gives no art.
inline constexpr std::size_t kMaxArtAddressBytes = 8192;

// The bytes behind a player's `mpris:artUrl`: file://, data: or http(s)://. Nothing for an
// empty URL, another scheme or an address over `kMaxArtAddressBytes`.
Result<std::optional<Bytes>> read_art_url(std::string_view url, const LinuxMediaOptions& options);

}  // namespace kuv::media
