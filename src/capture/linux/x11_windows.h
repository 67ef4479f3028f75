#pragma once

// WindowPlatform over X11 with EWMH, through XCB: the queries of many windows are sent in one
// batch and their replies collected afterwards, so a listing costs a few round trips however
// many windows there are. XCB reports an error (a window that vanished mid-query) with the
// reply it belongs to; such a window reads as gone. Safe to use from several threads.
//
// How the Windows notions map:
// - stacking order: _NET_CLIENT_LIST_STACKING reversed (top first); without an EWMH window
//   manager, the root's children, top first.
// - visible: mapped (viewable), or managed and minimised (WM_STATE Normal or Iconic), as a
//   minimised window still counts as visible there.
// - owner: WM_TRANSIENT_FOR; tool window: _NET_WM_WINDOW_TYPE utility, toolbar, menu, dock or
//   desktop; pid: _NET_WM_PID; minimised: _NET_WM_STATE_HIDDEN or WM_STATE Iconic.
// - title: _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 for STRING); invalid bytes -> U+FFFD.
// - client rect: (0, 0, width, height) of the client window, empty while minimised (as a
//   minimised window has no client area there); client origin: its (0, 0) on the root.
// - frame: the client's ancestor that is a child of the root (the window manager's frame, or
//   the client itself); extended frame bounds: that window's outer rectangle on the root.
// - process image path: the program the process runs (linux/process_image.h: /proc/<pid>/exe,
//   or the program behind a dynamic loader or Wine); Game Bar set: none.

#include <memory>

#include "base/result.h"
#include "capture/platform.h"

namespace kuv::capture {

class X11Windows final : public WindowPlatform {
 public:
  // Connects to `display` (nullptr: $DISPLAY).
  static Result<std::unique_ptr<X11Windows>> open(const char* display = nullptr);
  ~X11Windows() override;
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  std::vector<WindowHandle> top_level_windows() override;
  std::vector<WindowFacts> window_facts(std::span<const WindowHandle> windows) override;
  bool exists(WindowHandle window) override;
  bool is_minimized(WindowHandle window) override;
  std::optional<Rect> client_rect(WindowHandle window) override;
  std::optional<Rect> extended_frame_bounds(WindowHandle window) override;
  std::optional<Point> client_origin(WindowHandle window) override;
  std::optional<WindowHandle> frame_window(WindowHandle window) override;
  std::optional<std::string> process_image_path(std::uint32_t pid) override;
  std::optional<std::vector<std::string>> game_bar_paths() override;
  std::uint32_t current_process_id() override;

  struct Impl;

 private:
  explicit X11Windows(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kuv::capture
