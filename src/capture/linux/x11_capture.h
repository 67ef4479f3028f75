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

#include <memory>

#include "capture/capture_source.h"

namespace kuv::capture {

// The platform's CaptureSourceFactory.
std::unique_ptr<CaptureSource> make_x11_capture_source(WindowHandle window,
                                                       const CaptureSettings& settings);

}  // namespace kuv::capture
