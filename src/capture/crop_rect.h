#pragma once

#include <compare>
#include <cstdint>

namespace kuv::capture {

// The window's client area inside a captured frame, in pixels of that frame. As produced by
// client_area_crop: x, y >= 0 and width, height >= 2; consumers still check it per frame.
struct CropRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const CropRect&, const CropRect&) = default;
};

}  // namespace kuv::capture
