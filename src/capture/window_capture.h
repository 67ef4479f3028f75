#pragma once

// The window capture: a platform backend captures one window on a capture thread of its own
// and calls the session's handler for every frame and once when the window goes away.
// start_window_capture wires the handler to the session's record.

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "capture/platform.h"
#include "capture/session.h"

namespace kuv::capture {

// The program's fixed settings, the same on every start.
struct CaptureSettings {
  bool capture_cursor = false;
  bool draw_border = false;
  bool include_secondary_windows = false;
  std::chrono::milliseconds min_update_interval{16};
  // Frames are BGRA, 8 bits a channel (libyuv's "ARGB" byte order).
};

inline constexpr CaptureSettings CAPTURE_SETTINGS{};

// One read of pixels: BGRA rows `row_pitch` bytes apart. Valid until the frame callback returns.
struct PixelRead {
  const std::uint8_t* data = nullptr;
  std::uint32_t row_pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A frame as the backend hands it to the frame callback.
class CapturedFrame {
 public:
  virtual ~CapturedFrame() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual Result<PixelRead> read_whole() = 0;
  // right and bottom exclusive; the result is (right - left) x (bottom - top).
  virtual Result<PixelRead> read_region(std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                        std::uint32_t bottom) = 0;
};

// The program's side of a running capture. The backend calls both on its capture thread,
// one call at a time and never both at once.
class CaptureHandler {
 public:
  virtual ~CaptureHandler() = default;
  // An error, or a raised stop_request, ends the capture once the call returns.
  virtual Result<void> on_frame(CapturedFrame& frame, bool& stop_request) = 0;
  // The window was closed or cannot be captured any more; the capture ends after it.
  virtual void on_closed() = 0;
};

// The backend's running capture: its thread, halt flag and handler.
class RunningCapture {
 public:
  virtual ~RunningCapture() = default;
  // Halts the capture, wakes its thread and joins it; gives the thread's outcome. Returns at
  // once when the thread has already ended.
  virtual Result<void> stop() = 0;
};

class WindowCaptureBackend {
 public:
  virtual ~WindowCaptureBackend() = default;
  // Blocks until the capture thread has started the capture or failed; on failure nothing is
  // left running and the handler has been released.
  virtual Result<std::unique_ptr<RunningCapture>> start(
      WindowHandle window, const CaptureSettings& settings,
      std::shared_ptr<CaptureHandler> handler) = 0;
};

// The part of a backend that differs per platform; start_capture_thread runs it on a capture
// thread of its own and does the rest (start hand-shake, halt flag, handler lock, join).
class CaptureSource {
 public:
  struct Event {
    enum Kind { frame_ready, closed, woken } kind = woken;
    CapturedFrame* frame = nullptr;  // for frame_ready: valid until the next call
  };
  virtual ~CaptureSource() = default;
  // On the capture thread, first: set up the capture; an error is the start's error text.
  virtual Result<void> open() = 0;
  // On the capture thread: waits for the next frame or the close; returns `woken` when wake()
  // was called (or spuriously).
  virtual Event next() = 0;
  // On the capture thread, last: releases what open() set up.
  virtual void close() = 0;
  // From any thread, also after close(): makes a waiting next() return.
  virtual void wake() = 0;
};

// Starts `source` on a new capture thread and blocks until open() has answered.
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
Result<WindowCaptureHandle> start_window_capture(WindowCaptureBackend& backend, WindowHandle window,
                                                 std::shared_ptr<CaptureShared> shared);

// The fixed error texts of a failed start.
inline constexpr const char* kErrItem = "Failed to convert item to `GraphicsCaptureItem`";
inline constexpr const char* kErrJoin = "Failed to join thread";
inline constexpr const char* kErrGraphicsPrefix = "Graphics capture error: ";
inline constexpr const char* kErrNotSupported =
    "The Graphics Capture API is not supported on this platform.";
inline constexpr const char* kErrPlatformPrefix = "Windows API error: ";

}  // namespace kuv::capture
