#pragma once

// The program's main window on Win32: no system frame or title bar (the page draws its own) but
// the frame's shadow, resizing edges and snapping kept; a minimum inner size; dark; optionally
// the Mica backdrop behind a transparent client area. The process is per-monitor DPI aware: the
// window's pixels are physical, and the sizes, given in logical pixels (96 per inch), follow the
// DPI of the monitor the window is on.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"

namespace kuv::win {

inline constexpr const wchar_t* kMainWindowClass = L"KuvBotMainWindow";

struct MainWindowOptions {
  std::wstring title;
  int width = 0;  // inner size when not maximized
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  bool dark = false;
  bool mica = false;
  std::span<const std::uint8_t> icon;  // RGBA rows, icon_size × icon_size; empty: the program's
  int icon_size = 0;
};

class MainWindow {
 public:
  struct Events {
    std::function<void(int width, int height)> resized;  // client area, also on maximize
    std::function<void()> moved;
    std::function<void()> activated;
    std::function<void()> destroyed;  // the window is gone; the loop should end
  };

  MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  // Creates the window hidden; show() shows it (maximized when asked).
  Result<void> create(const MainWindowOptions& options, Events events);
  void show();

  HWND handle() const { return window_; }
  // Dots per inch of the window's monitor (96 is 100 %).
  unsigned dpi() const;
  // Where the page goes in the client area: inside the resize border while restored, so that the
  // edges stay the window's own (the web view's windows belong to another process), all of it
  // when maximized.
  RECT content_bounds() const;
  bool is_maximized() const;
  void minimize();
  void toggle_maximize();
  void close();
  // Moves the window with the mouse, as a drag of a title bar would; call while a button is down.
  void start_dragging();
  // Leaves the minimized state and takes the focus.
  void present();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  int resize_border() const;
  // The work area of the monitor that `r` lies most on.
  static RECT work_area_of(const RECT& r);

  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  MainWindowOptions options_;
  Events events_;
};

// `wanted` moved and, where it is larger, shrunk so that it lies within `work` (a monitor's work
// area): every edge and corner stays within reach.
RECT fit_to_work_area(const RECT& wanted, const RECT& work);

// Makes the process per-monitor DPI aware (version 2 where Windows has it, else the older forms),
// unless its manifest already did. Before any window is created.
void make_process_dpi_aware();

// The Mica backdrop through the Desktop Window Manager: the system backdrop attribute, or on the
// first Windows 11 builds, which lack it, the older Mica attribute.
void apply_mica(HWND window);

}  // namespace kuv::win
