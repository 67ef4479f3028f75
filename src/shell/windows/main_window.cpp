#include "shell/windows/main_window.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kuv::win {

namespace {

// Desktop Window Manager attributes newer than mingw's dwmapi.h.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmMicaEffect = 1029;
constexpr DWORD kDwmSystemBackdropType = 38;
constexpr int kBackdropMainWindow = 2;
constexpr unsigned kLogicalDpi = 96;

// Calls of Windows versions newer than the oldest one the program starts on, looked up by name.
template <class F>
F user32_call(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

unsigned dpi_of(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = user32_call<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi && window) {
    if (const UINT dpi = get_dpi(window)) return dpi;
  }
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<unsigned>(dpi) : kLogicalDpi;
}

int metric_for_dpi(int index, unsigned dpi) {
  using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
  static const auto for_dpi = user32_call<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
  return for_dpi ? for_dpi(index, dpi) : GetSystemMetrics(index);
}

int scaled(int logical, unsigned dpi) {
  return MulDiv(logical, static_cast<int>(dpi), static_cast<int>(kLogicalDpi));
}

// The invisible sizing frame of a window with a system frame: the resize border, and how far a
// maximized window reaches beyond the screen.
int frame_thickness(int frame_metric, unsigned dpi) {
  return metric_for_dpi(frame_metric, dpi) + metric_for_dpi(SM_CXPADDEDBORDER, dpi);
}

HICON icon_from_rgba(std::span<const std::uint8_t> rgba, int size) {
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
  // A top-down 32-bit DIB holds BGRA.
  std::vector<std::uint8_t> bgra(rgba.begin(), rgba.end());
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color) return nullptr;
  std::copy(bgra.begin(), bgra.end(), static_cast<std::uint8_t*>(bits));
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

}  // namespace

RECT fit_to_work_area(const RECT& wanted, const RECT& work) {
  const LONG width = std::min(wanted.right - wanted.left, work.right - work.left);
  const LONG height = std::min(wanted.bottom - wanted.top, work.bottom - work.top);
  const LONG left = std::clamp(wanted.left, work.left, work.right - width);
  const LONG top = std::clamp(wanted.top, work.top, work.bottom - height);
  return {left, top, left + width, top + height};
}

void make_process_dpi_aware() {
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
  const auto v2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  const auto v1 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  if (const auto set_context = user32_call<SetContextFn>("SetProcessDpiAwarenessContext")) {
    // Fails with access denied when the manifest has set it already.
    if (set_context(v2) || set_context(v1) || GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    const auto set_awareness = reinterpret_cast<SetAwarenessFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    const HRESULT hr =
        set_awareness ? set_awareness(2) : E_NOTIMPL;  // PROCESS_PER_MONITOR_DPI_AWARE
    FreeLibrary(shcore);
    if (SUCCEEDED(hr) || hr == E_ACCESSDENIED) return;
  }
  SetProcessDPIAware();
}

void apply_mica(HWND window) {
  const MARGINS whole{-1, -1, -1, -1};
  DwmExtendFrameIntoClientArea(window, &whole);
  const int backdrop = kBackdropMainWindow;
  if (FAILED(DwmSetWindowAttribute(window, kDwmSystemBackdropType, &backdrop, sizeof(backdrop)))) {
    const BOOL on = TRUE;
    DwmSetWindowAttribute(window, kDwmMicaEffect, &on, sizeof(on));
  }
}

MainWindow::~MainWindow() {
  // Its owner is going too: nothing is told any more.
  events_ = {};
  if (window_) DestroyWindow(window_);
  if (icon_) DestroyIcon(icon_);
}

Result<void> MainWindow::create(const MainWindowOptions& options, Events events) {
  if (window_) return Error{"the main window already exists"};
  options_ = options;
  events_ = std::move(events);
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.style = CS_HREDRAW | CS_VREDRAW;
  cls.lpfnWndProc = &MainWindow::window_proc;
  cls.hInstance = module;
  cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The program's icon group (resource 32512) for the taskbar and the switcher.
  cls.hIcon = LoadIconW(module, MAKEINTRESOURCEW(32512));
  // No background brush while the backdrop must show through; the stock black one is never
  // freed, so a class registered again (or already) leaks nothing.
  cls.hbrBackground = options.mica ? nullptr : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  cls.lpszClassName = kMainWindowClass;
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Error{"cannot register the main window class (Windows error " +
                 std::to_string(GetLastError()) + ")"};
  // No frame: the client area is the whole window, so the outer size is the inner size.
  window_ = CreateWindowExW(0, kMainWindowClass, options.title.c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            options.width, options.height, nullptr, nullptr, module, this);
  if (!window_)
    return Error{"cannot create the main window (Windows error " + std::to_string(GetLastError()) +
                 ")"};
  if (options.dark) {
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(window_, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
  }
  if (options.mica) {
    apply_mica(window_);
  } else {
    // A one-pixel frame sheet keeps the system's shadow around the frameless window.
    const MARGINS shadow{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(window_, &shadow);
  }
  if ((icon_ = icon_from_rgba(options.icon, options.icon_size))) {
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  }
  // The frame is gone only once the window recomputes it; the size is that of the monitor's DPI,
  // within the monitor's work area (1280 x 820 at 150 % is taller than a 1080-line screen).
  const unsigned dpi = dpi_of(window_);
  RECT at{};
  GetWindowRect(window_, &at);
  at.right = at.left + scaled(options.width, dpi);
  at.bottom = at.top + scaled(options.height, dpi);
  const RECT fitted = fit_to_work_area(at, work_area_of(at));
  SetWindowPos(window_, nullptr, fitted.left, fitted.top, fitted.right - fitted.left,
               fitted.bottom - fitted.top, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

RECT MainWindow::work_area_of(const RECT& r) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
  }
  return info.rcWork;
}

void MainWindow::show() {
  if (!window_) return;
  ShowWindow(window_, options_.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
}

unsigned MainWindow::dpi() const {
  return dpi_of(window_);
}

int MainWindow::resize_border() const {
  return frame_thickness(SM_CXFRAME, dpi_of(window_));
}

RECT MainWindow::content_bounds() const {
  RECT r{};
  if (!window_) return r;
  GetClientRect(window_, &r);
  if (IsZoomed(window_)) return r;
  const int border = resize_border();
  // A window too small for the border keeps a page of no size rather than a negative one.
  r.left = std::min<LONG>(border, r.right);
  r.top = std::min<LONG>(border, r.bottom);
  r.right = std::max<LONG>(r.left, r.right - border);
  r.bottom = std::max<LONG>(r.top, r.bottom - border);
  return r;
}

bool MainWindow::is_maximized() const {
  return window_ && IsZoomed(window_);
}
void MainWindow::minimize() {
  if (window_) ShowWindow(window_, SW_MINIMIZE);
}
void MainWindow::toggle_maximize() {
  if (window_) ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
}
void MainWindow::close() {
  if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
}
void MainWindow::start_dragging() {
  if (!window_) return;
  // The web view holds the mouse; hand it to the system's move loop as a title bar would.
  ReleaseCapture();
  POINT at{};
  GetCursorPos(&at);
  PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}
void MainWindow::present() {
  if (!window_) return;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
  SetFocus(window_);
}

LRESULT CALLBACK MainWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return self ? self->handle(message, wparam, lparam)
              : DefWindowProcW(window, message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam) {
        // The client area takes the whole window. Maximized, the system puts the invisible
        // frame beyond the screen's edge; keep the content inside it.
        if (IsZoomed(window_)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          const unsigned dpi = dpi_of(window_);
          const int frame_x = frame_thickness(SM_CXFRAME, dpi);
          const int frame_y = frame_thickness(SM_CYFRAME, dpi);
          params->rgrc[0].left += frame_x;
          params->rgrc[0].right -= frame_x;
          params->rgrc[0].top += frame_y;
          params->rgrc[0].bottom -= frame_y;
        }
        return 0;
      }
      break;
    case WM_NCHITTEST: {
      // The resizing edges that the frame had.
      if (IsZoomed(window_)) return HTCLIENT;
      RECT r;
      GetWindowRect(window_, &r);
      const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
      const int edge = resize_border();
      const bool left = x < r.left + edge, right = x >= r.right - edge;
      const bool top = y < r.top + edge, bottom = y >= r.bottom - edge;
      if (top && left) return HTTOPLEFT;
      if (top && right) return HTTOPRIGHT;
      if (bottom && left) return HTBOTTOMLEFT;
      if (bottom && right) return HTBOTTOMRIGHT;
      if (left) return HTLEFT;
      if (right) return HTRIGHT;
      if (top) return HTTOP;
      if (bottom) return HTBOTTOM;
      return HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const unsigned dpi = dpi_of(window_);
      // Never larger than the work area: a minimum beyond it would push an edge off screen.
      RECT r{};
      GetWindowRect(window_, &r);
      const RECT work = work_area_of(r);
      info->ptMinTrackSize.x =
          std::min<LONG>(scaled(options_.min_width, dpi), work.right - work.left);
      info->ptMinTrackSize.y =
          std::min<LONG>(scaled(options_.min_height, dpi), work.bottom - work.top);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system suggests the same logical size there,
      // which may not fit that monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      const RECT fitted = fit_to_work_area(*suggested, work_area_of(*suggested));
      SetWindowPos(window_, nullptr, fitted.left, fitted.top, fitted.right - fitted.left,
                   fitted.bottom - fitted.top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (events_.resized && wparam != SIZE_MINIMIZED)
        events_.resized(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_MOVE:
      if (events_.moved) events_.moved();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && events_.activated) events_.activated();
      break;
    case WM_DESTROY: {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      if (auto destroyed = std::move(events_.destroyed)) destroyed();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace kuv::win
