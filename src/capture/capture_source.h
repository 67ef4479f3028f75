#pragma once

// The window capture's platform seam: a source captures one window and is driven on a capture
// thread of its own by the session glue (window_capture.h), which owns the thread, the start
// hand-shake, the halt flag and the handler. Each platform gives the program a
// `CaptureSourceFactory` (linux/x11_capture.h, windows/graphics_capture.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "capture/platform.h"

namespace kuv::capture {

// What a capture is asked for; the program always asks the same (kCaptureSettings).
struct CaptureSettings {
  bool capture_cursor = false;
  bool draw_border = false;
  bool include_secondary_windows = false;
  std::chrono::milliseconds min_update_interval{16};
  // Frames are BGRA, 8 bits a channel (libyuv's "ARGB" byte order).
};

// One read of pixels: BGRA rows `row_pitch` bytes apart. Valid until the frame callback returns.
struct PixelRead {
  const std::uint8_t* data = nullptr;
  std::uint32_t row_pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A frame as the source hands it to the frame callback.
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

// The part of a window capture that differs per platform.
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
  // From any thread, also after close(): makes a waiting next() return; an error when the
  // thread cannot be reached.
  virtual Result<void> wake() = 0;
};

// Makes the source for `window`, on the thread that starts the capture. Opens nothing: every
// failure is open()'s. Never null.
using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>(
    WindowHandle window, const CaptureSettings& settings)>;

// The fixed error texts of a failed start, as the page shows them.
inline constexpr const char* kErrItem = "Failed to convert item to `GraphicsCaptureItem`";
inline constexpr const char* kErrJoin = "Failed to join thread";
inline constexpr const char* kErrGraphicsPrefix = "Graphics capture error: ";
inline constexpr const char* kErrNotSupported =
    "The Graphics Capture API is not supported on this platform.";
inline constexpr const char* kErrPlatformPrefix = "Windows API error: ";

}  // namespace kuv::capture
