#pragma once

// The Windows media platform: the system media transport controls (Windows.Media.Control) for
// the sessions, the Windows Imaging Component for the album art.

#include <chrono>
#include <cstddef>
#include <memory>

#include "media/platform.h"

namespace kuv::media {

struct WindowsMediaOptions {
  // Every asynchronous Windows operation is waited for at most this long; a read that runs over
  // fails.
  std::chrono::milliseconds wait_timeout{5000};
  // Thumbnails beyond this are refused before they are read.
  std::size_t max_art_bytes = 16 * 1024 * 1024;
};

std::unique_ptr<MediaPlatform> make_windows_media_platform(WindowsMediaOptions options = {});

// Images of more pixels than `max_pixels` are refused once their header is read.
std::unique_ptr<ImageCodec> make_wic_codec(std::uint64_t max_pixels = 25'000'000);

}  // namespace kuv::media
