/*
 * Works out where a window's client area sits inside a captured frame of that window, from three
 * platform queries; any query that fails gives nothing. Size comes from the client rect; offset is
 * the client origin minus the frame's top-left corner.
 */
#include "capture/crop.h"

#include <algorithm>
#include <cstdint>

namespace kuv::capture {

std::optional<CropRect> client_area_crop(WindowPlatform& platform, WindowHandle window) {
  auto frame = platform.extended_frame_bounds(window);
  if (!frame) return std::nullopt;
  auto client = platform.client_rect(window);
  if (!client) return std::nullopt;
  auto origin = platform.client_origin(window);
  if (!origin) return std::nullopt;

  // Wider arithmetic: edges near the int32 limits must not overflow into a "valid" size.
  std::int64_t width = std::int64_t{client->right} - client->left;
  std::int64_t height = std::int64_t{client->bottom} - client->top;
  if (width <= 1 || height <= 1 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  // Example: frame left 100, client origin x 108 gives x = 8; a negative offset is clamped to 0
  // below.
  std::int64_t x = std::int64_t{origin->x} - frame->left;
  std::int64_t y = std::int64_t{origin->y} - frame->top;
  if (x > INT32_MAX || y > INT32_MAX) return std::nullopt;
  return CropRect{static_cast<std::int32_t>(std::max<std::int64_t>(0, x)),
                  static_cast<std::int32_t>(std::max<std::int64_t>(0, y)),
                  static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

}  // namespace kuv::capture
