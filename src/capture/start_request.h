#pragma once

// What the page's `capture_start` asks for, decoded once at the command boundary and passed
// whole from there on.

#include <string>

#include "capture/platform.h"

namespace kuv::capture {

struct StartRequest {
  WindowHandle window = 0;  // the page calls it `hwnd`
  std::string path;         // the game's executable, as the window list gave it
  std::string url;          // the LiveKit room to publish into, and its token
  std::string token;
};

}  // namespace kuv::capture
