#pragma once

// The window capture on Windows: Windows.Graphics.Capture with Direct3D 11, on a capture thread
// of its own with the Windows Runtime, a dispatcher queue and a message loop. Frames arrive on
// that thread from a pool of one buffer in BGRA; the pool follows the content's size.

#include "capture/window_capture.h"

namespace kuv::capture {

inline constexpr const char* ERR_WINRT = "Failed to initialize WinRT";
inline constexpr const char* ERR_DISPATCHER = "Failed to create dispatcher queue controller";
inline constexpr const char* ERR_NO_CURSOR_TOGGLE =
    "Toggling cursor capture is not supported by the Graphics Capture API on this platform.";
inline constexpr const char* ERR_NO_BORDER_TOGGLE =
    "Toggling the capture border is not supported by the Graphics Capture API on this platform.";
inline constexpr const char* ERR_NO_SECONDARY_WINDOWS =
    "Capturing secondary windows is not supported by the Graphics Capture API on this platform.";
inline constexpr const char* ERR_NO_MIN_UPDATE_INTERVAL =
    "Setting a minimum update interval is not supported by the Graphics Capture API on this "
    "platform.";

class GraphicsCaptureBackend final : public WindowCaptureBackend {
 public:
  Result<std::unique_ptr<RunningCapture>> start(WindowHandle window,
                                                const CaptureSettings& settings,
                                                std::shared_ptr<CaptureHandler> handler) override;
};

}  // namespace kuv::capture
