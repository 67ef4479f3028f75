#pragma once

// The viewer's pictures for the page: a decoded I420 picture scaled to the size its tile shows
// and turned into RGBA rows, behind a small header. Message layout (little-endian):
//   u32 session, u32 picture, u32 width, u32 height, f64 received_at_ms (wall clock), then
//   width × height × 4 bytes R, G, B, A in memory order (what a canvas's ImageData takes).

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "room/viewer.h"

namespace kuv::viewer {

inline constexpr std::size_t kPictureHeaderBytes = 24;
// A tile is never drawn larger than this, whatever the page asks.
inline constexpr std::uint32_t kMaxTileSide = 4096;

struct TileSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool empty() const { return width == 0 || height == 0; }
};

// The largest size with the picture's aspect ratio that fits in `box`, never larger than the
// picture itself; empty when either is empty.
TileSize fit_to_tile(TileSize picture, TileSize box);

// Writes the header and the picture scaled to `size` into `out` (resized to fit).
Result<void> render_picture(const room::DecodedPicture& picture, TileSize size,
                            std::uint32_t session, std::uint32_t picture_id, double received_at_ms,
                            std::vector<std::uint8_t>& scratch, std::vector<std::uint8_t>& out);

}  // namespace kuv::viewer
