#pragma once

// The window capture's session glue: start_capture_thread drives a platform's CaptureSource
// (capture_source.h) on a capture thread of its own and calls a handler for every frame and
// once when the window goes away; start_window_capture wires that handler to the session's
// record.

#include <memory>

#include "base/result.h"
#include "capture/capture_source.h"
#include "capture/platform.h"
#include "capture/session.h"

namespace kuv::capture {

// The program's fixed settings, the same on every start.
inline constexpr CaptureSettings kCaptureSettings{};

// The program's side of a running capture. The capture thread calls both, one call at a time
// and never both at once.
class CaptureHandler {
 public:
  virtual ~CaptureHandler() = default;
  // An error, or a raised stop_request, ends the capture once the call returns.
  virtual Result<void> on_frame(CapturedFrame& frame, bool& stop_request) = 0;
  // The window was closed or cannot be captured any more; the capture ends after it.
  virtual void on_closed() = 0;
};

// A running capture: its thread, halt flag and handler.
class RunningCapture {
 public:
  virtual ~RunningCapture() = default;
  // Halts the capture, wakes its thread and joins it; gives the thread's outcome. Returns at
  // once when the thread has already ended, and at once with the failure when the thread cannot
  // be woken (it is then joined once it has ended, when the capture goes).
  virtual Result<void> stop() = 0;
};

// Starts `source` on a new capture thread and blocks until open() has answered; on failure
// nothing is left running and the handler has been released.
Result<std::unique_ptr<RunningCapture>> start_capture_thread(
    std::unique_ptr<CaptureSource> source, std::shared_ptr<CaptureHandler> handler);

// The running window capture of a session; one holder at a time, consumed by stop().
class WindowCaptureHandle {
 public:
  explicit WindowCaptureHandle(std::unique_ptr<RunningCapture> running)
      : running_(std::move(running)) {}
  WindowCaptureHandle(WindowCaptureHandle&&) noexcept = default;
  WindowCaptureHandle& operator=(WindowCaptureHandle&&) noexcept = default;
  ~WindowCaptureHandle();

  Result<void> stop() &&;

 private:
  std::unique_ptr<RunningCapture> running_;
};

// The closed callback: marks the session's capture as lost, nothing else.
void on_capture_closed(CaptureShared& shared);

// Starts capturing `window` for the session: frames go to handle_captured_frame, the close to
// on_capture_closed. Blocks until started or failed; the error is the text the page shows.
Result<WindowCaptureHandle> start_window_capture(const CaptureSourceFactory& make_source,
                                                 WindowHandle window,
                                                 std::shared_ptr<CaptureShared> shared);

}  // namespace kuv::capture
