#pragma once

#include <optional>

#include "capture/crop_rect.h"
#include "capture/platform.h"

namespace kuv::capture {

// Where the window's client area lies inside a captured frame of that window (see
// platform.h): nothing when a query fails or the client area is under 2x2. No state; any
// thread.
std::optional<CropRect> client_area_crop(WindowPlatform& platform, WindowHandle window);

}  // namespace kuv::capture
