#pragma once

// The window queries of the capture subsystem. The detection and crop logic reach the desktop
// only through this interface: the X11 implementation is in linux/x11_windows.h, tests use an
// in-memory one.
//
// Coordinates. A window is identified by its client window (the one the application created,
// as the window manager lists it). The window capture captures the window's frame: the
// ancestor of the client that is a child of the root window (the window manager's decoration
// window, or the client itself when nothing reparents it). extended_frame_bounds() is that
// frame's rectangle on screen and client_origin() the client's top-left on screen, so
// client_origin() - extended_frame_bounds() top-left is where the client area lies inside a
// captured frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kuv::capture {

// Window handle: the X window id on Linux (HWND value on Windows).
using WindowHandle = std::int64_t;

// Rectangle as left/top/right/bottom edges (right and bottom exclusive).
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// What the window filter and the game list read of one window, fetched in one go.
struct WindowFacts {
  bool exists = false;       // false: the window is gone; the other fields are defaults
  bool visible = false;      // shown or minimised (a minimised window still counts as visible)
  bool has_owner = false;    // transient for / owned by another window
  bool tool_window = false;  // tool, toolbar, menu, dock or desktop window
  std::uint32_t pid = 0;     // owning process, 0 when unknown
  std::u16string title;      // window text as the system gives it (not yet capped)
  bool minimized = false;
  std::optional<Rect> client_rect;  // client coordinates (left = top = 0); empty when minimised
};

class WindowPlatform {
 public:
  virtual ~WindowPlatform() = default;

  // Top-level windows in stacking order, top first.
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  // Facts of each window, index for index; a vanished window gives exists = false.
  virtual std::vector<WindowFacts> window_facts(std::span<const WindowHandle> windows) = 0;

  virtual bool exists(WindowHandle window) = 0;
  virtual bool is_minimized(WindowHandle window) = 0;
  virtual std::optional<Rect> client_rect(WindowHandle window) = 0;
  virtual std::optional<Rect> extended_frame_bounds(WindowHandle window) = 0;
  virtual std::optional<Point> client_origin(WindowHandle window) = 0;
  // The window that the window capture captures for this client (see above).
  virtual std::optional<WindowHandle> frame_window(WindowHandle window) = 0;

  // Full image path of a process, as the system reports it; nothing when it cannot be read.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
  // Executable paths the system's game recogniser lists (not normalised); nothing when the
  // store is missing. Empty on Linux.
  virtual std::optional<std::vector<std::string>> game_bar_paths() = 0;
  virtual std::uint32_t current_process_id() = 0;
};

}  // namespace kuv::capture
