#pragma once

// The window capture over X11: the window's frame (the window manager's decoration window that
// holds the client) is redirected with XComposite and read from its named pixmap with XShm;
// XDamage tells when its content changed. Each capture runs on a thread of its own with its
// own display connection.
//
// Start errors, as the page sees them:
// - the window is gone or cannot be queried: "Failed to convert item to `GraphicsCaptureItem`"
// - the server lacks Composite 0.2, Damage or MIT-SHM, or the frame's visual is not 24/32-bit
//   true colour in BGRA byte order: "Graphics capture error: The Graphics Capture API is not
//   supported on this platform."
// - the display cannot be opened, or shared memory cannot be set up: "Windows API error: ..."

#include "capture/window_capture.h"

namespace kuv::capture {

class X11CaptureBackend final : public WindowCaptureBackend {
 public:
  Result<std::unique_ptr<RunningCapture>> start(WindowHandle window,
                                                const CaptureSettings& settings,
                                                std::shared_ptr<CaptureHandler> handler) override;
};

}  // namespace kuv::capture
