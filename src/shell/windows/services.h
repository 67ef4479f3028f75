#pragma once

// The program's platform on Windows, for run_app: the Win32 shell platform, the WebView2 shell,
// the Win32 game windows, Windows.Graphics.Capture, the system media sessions and the page's
// backdrop global by build number.

#include "shell/app.h"

namespace kuv::win {

PlatformServices windows_platform_services();

}  // namespace kuv::win
