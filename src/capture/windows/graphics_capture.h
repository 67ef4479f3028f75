#pragma once

// The window capture on Windows: Windows.Graphics.Capture with Direct3D 11, on a capture thread
// of its own with the Windows Runtime, a dispatcher queue and a message loop. Frames arrive on
// that thread from a pool of one buffer in BGRA; the pool follows the content's size.

#include <memory>

#include "capture/capture_source.h"

namespace kuv::capture {

inline constexpr const char* kErrWinrt = "Failed to initialize WinRT";
inline constexpr const char* kErrDispatcher = "Failed to create dispatcher queue controller";
inline constexpr const char* kErrNoCursorToggle =
    "Toggling cursor capture is not supported by the Graphics Capture API on this platform.";
inline constexpr const char* kErrNoBorderToggle =
    "Toggling the capture border is not supported by the Graphics Capture API on this platform.";
inline constexpr const char* kErrNoSecondaryWindows =
    "Capturing secondary windows is not supported by the Graphics Capture API on this platform.";
inline constexpr const char* kErrNoMinUpdateInterval =
    "Setting a minimum update interval is not supported by the Graphics Capture API on this "
    "platform.";

// The platform's CaptureSourceFactory.
std::unique_ptr<CaptureSource> make_graphics_capture_source(WindowHandle window,
                                                            const CaptureSettings& settings);

}  // namespace kuv::capture
