#pragma once

// WindowPlatform over Win32: user32 for the windows, the Desktop Window Manager for the frame
// bounds, kernel32 for the image path, the current user's Game Bar store for the recognised
// games. A window is its HWND; the capture captures that window itself, so it is its own frame.
// Holds no state: safe to use from several threads.

#include "capture/platform.h"

namespace kuv::capture {

// The Game Bar store: one sub-key per recognised program, under HKEY_CURRENT_USER.
inline constexpr const wchar_t* kGameBarStoreKey = L"System\\GameConfigStore\\Children";
inline constexpr const wchar_t* kGameBarPathValue = L"MatchedExeFullPath";

// A rectangle or point that a thread got in the units of `coordinate_dpi` (96 for a DPI-unaware
// thread, the system's for a system-aware one), in the physical pixels of a window on a monitor
// of `window_dpi`: the unit of the Desktop Window Manager's frame bounds.
Rect physical_pixels(const Rect& r, unsigned coordinate_dpi, unsigned window_dpi);
Point physical_pixels(const Point& p, unsigned coordinate_dpi, unsigned window_dpi);

// client_rect and client_origin answer physical pixels, as extended_frame_bounds does, whatever
// the process's DPI awareness.
class Win32Windows final : public WindowPlatform {
 public:
  std::vector<WindowHandle> top_level_windows() override;
  std::vector<WindowFacts> window_facts(std::span<const WindowHandle> windows) override;
  bool exists(WindowHandle window) override;
  bool is_minimized(WindowHandle window) override;
  std::optional<Rect> client_rect(WindowHandle window) override;
  // The extended frame bounds; where the Desktop Window Manager answers an error (no
  // composition, or Wine), the window rectangle, which is then what a capture of it covers.
  std::optional<Rect> extended_frame_bounds(WindowHandle window) override;
  std::optional<Point> client_origin(WindowHandle window) override;
  std::optional<WindowHandle> frame_window(WindowHandle window) override;
  std::optional<std::string> process_image_path(std::uint32_t pid) override;
  std::optional<std::vector<std::string>> game_bar_paths() override;
  std::uint32_t current_process_id() override;
};

}  // namespace kuv::capture
