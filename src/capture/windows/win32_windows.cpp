/*
 * Answers window questions for the capture side through Win32: it lists top-level windows, gathers
 * facts per window, and gives geometry in physical pixels. Each geometry call switches the calling
 * thread to per-monitor DPI awareness for its own duration through PhysicalScope. It rescales any
 * coordinates that still come from another awareness to the window's DPI. It also looks up process
 * image paths and reads paths from a per-user registry store. System functions that older systems
 * lack are looked up in user32 at run time.
 */
#include "capture/windows/win32_windows.h"

#include <windows.h>
#include <dwmapi.h>

#include <string>

#include "base/text.h"

namespace kuv::capture {
namespace {

// WindowHandle holds the HWND's bits as an integer; going through intptr_t keeps the full pointer
// width.
HWND to_hwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(window));
}

std::string utf8(const wchar_t* units, std::size_t n) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(units), n));
}

// EnumWindows callback: list is the vector's address passed as the LPARAM, and returning TRUE
// keeps the walk going.
BOOL CALLBACK collect_window(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<WindowHandle>*>(list)->push_back(
      static_cast<WindowHandle>(reinterpret_cast<std::intptr_t>(window)));
  return TRUE;
}

// Returns the named user32 export cast to F, or null when it is absent; callers test each pointer
// before use.
template <class F>
F user32_call(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// For its lifetime the thread gets physical pixels (it is per-monitor aware), where Windows can
// switch it; `coordinate_dpi` says in which units the window's positions come otherwise.
class PhysicalScope {
 public:
  // Tries per-monitor v2, then v1. previous_ stays null if both fail or the function is missing,
  // and then the destructor restores nothing.
  explicit PhysicalScope(HWND window) : window_(window) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
    if (set_) previous_ = set_(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
    if (set_ && !previous_) previous_ = set_(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)));
  }
  ~PhysicalScope() {
    if (previous_) set_(previous_);
  }
  PhysicalScope(const PhysicalScope&) = delete;
  PhysicalScope& operator=(const PhysicalScope&) = delete;

  // Falls back to 96 when GetDpiForWindow is missing or returns 0.
  unsigned window_dpi() const {
    const UINT dpi = get_window_dpi_ ? get_window_dpi_(window_) : 0;
    return dpi ? dpi : 96;
  }
  // The awareness is read from the thread's current context, so this reports which units the calls
  // made inside the scope actually got.
  unsigned coordinate_dpi() const {
    if (!get_thread_ || !awareness_of_) return window_dpi();  // the process's own awareness
    switch (awareness_of_(get_thread_())) {
      case 0:  // unaware: virtualised to 96
        return 96;
      case 1: {  // system aware: in the system's DPI
        const UINT dpi = get_system_dpi_ ? get_system_dpi_() : 0;
        return dpi ? dpi : 96;
      }
      default:
        return window_dpi();
    }
  }

 private:
  using SetContextFn = HANDLE(WINAPI*)(HANDLE);
  using GetContextFn = HANDLE(WINAPI*)();
  using AwarenessFn = int(WINAPI*)(HANDLE);
  using WindowDpiFn = UINT(WINAPI*)(HWND);
  using SystemDpiFn = UINT(WINAPI*)();
  // Resolved once when the program starts and shared by every scope; each may be null on systems
  // without the export.
  static inline const auto set_ = user32_call<SetContextFn>("SetThreadDpiAwarenessContext");
  static inline const auto get_thread_ = user32_call<GetContextFn>("GetThreadDpiAwarenessContext");
  static inline const auto awareness_of_ =
      user32_call<AwarenessFn>("GetAwarenessFromDpiAwarenessContext");
  static inline const auto get_window_dpi_ = user32_call<WindowDpiFn>("GetDpiForWindow");
  static inline const auto get_system_dpi_ = user32_call<SystemDpiFn>("GetDpiForSystem");
  HWND window_;
  HANDLE previous_ = nullptr;
};

// MulDiv rounds the result. For example, 100 scaled from 96 to 144 gives 100 * 144 / 96 = 150. A
// from value of 0 leaves the value unscaled rather than dividing by zero.
std::int32_t scale(std::int32_t v, unsigned from, unsigned to) {
  return from == to || from == 0 ? v : MulDiv(v, static_cast<int>(to), static_cast<int>(from));
}

// A read-only key handle that is null when the open fails and is closed when the object is
// destroyed.
class RegKey {
 public:
  RegKey(HKEY parent, const wchar_t* name) {
    if (RegOpenKeyExW(parent, name, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The first call gets the size in bytes, and the buffer gets one wchar_t more than that. For
// example, 20 bytes gives 11 units. The second call reads the value, and the result is cut at the
// first NUL within the bytes returned. If either call fails, the result is nullopt.
std::optional<std::string> string_value(HKEY key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  text.resize(wcsnlen(text.data(), bytes / sizeof(wchar_t)));
  return utf8(text.data(), text.size());
}

}  // namespace

std::vector<WindowHandle> Win32Windows::top_level_windows() {
  std::vector<WindowHandle> windows;
  // A failure ends the walk early: what was gathered is still used.
  (void)EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// Gives one entry per input handle, in the same order; a handle that is no longer a window yields
// default facts with exists false.
std::vector<WindowFacts> Win32Windows::window_facts(std::span<const WindowHandle> windows) {
  std::vector<WindowFacts> out;
  out.reserve(windows.size());
  for (WindowHandle handle : windows) {
    WindowFacts f;
    HWND window = to_hwnd(handle);
    if (IsWindow(window)) {
      f.exists = true;
      f.visible = IsWindowVisible(window) != FALSE;
      f.has_owner = GetWindow(window, GW_OWNER) != nullptr;
      f.tool_window = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      f.pid = pid;
      // The title is capped at 511 units plus the NUL; longer titles are cut.
      wchar_t title[512] = {};
      int n = GetWindowTextW(window, title, 512);
      if (n > 0)
        f.title.assign(reinterpret_cast<const char16_t*>(title), static_cast<std::size_t>(n));
      f.minimized = IsIconic(window) != FALSE;
      f.client_rect = client_rect(handle);
    }
    out.push_back(std::move(f));
  }
  return out;
}

bool Win32Windows::exists(WindowHandle window) {
  return IsWindow(to_hwnd(window)) != FALSE;
}

bool Win32Windows::is_minimized(WindowHandle window) {
  return IsIconic(to_hwnd(window)) != FALSE;
}

// Applies scale to each coordinate, from the DPI the values came in to the window's DPI.
Rect physical_pixels(const Rect& r, unsigned coordinate_dpi, unsigned window_dpi) {
  return Rect{scale(r.left, coordinate_dpi, window_dpi), scale(r.top, coordinate_dpi, window_dpi),
              scale(r.right, coordinate_dpi, window_dpi),
              scale(r.bottom, coordinate_dpi, window_dpi)};
}

Point physical_pixels(const Point& p, unsigned coordinate_dpi, unsigned window_dpi) {
  return Point{scale(p.x, coordinate_dpi, window_dpi), scale(p.y, coordinate_dpi, window_dpi)};
}

std::optional<Rect> Win32Windows::client_rect(WindowHandle window) {
  PhysicalScope physical(to_hwnd(window));
  RECT r{};
  if (!GetClientRect(to_hwnd(window), &r)) return std::nullopt;
  return physical_pixels(Rect{r.left, r.top, r.right, r.bottom}, physical.coordinate_dpi(),
                         physical.window_dpi());
}

// The DWM rectangle is returned without rescaling; only the GetWindowRect fallback is scaled to
// physical pixels.
std::optional<Rect> Win32Windows::extended_frame_bounds(WindowHandle window) {
  RECT r{};
  if (SUCCEEDED(DwmGetWindowAttribute(to_hwnd(window), DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)))
    return Rect{r.left, r.top, r.right, r.bottom};
  // Without composition there are no invisible borders: the window rectangle is the frame.
  PhysicalScope physical(to_hwnd(window));
  if (!GetWindowRect(to_hwnd(window), &r)) return std::nullopt;
  return physical_pixels(Rect{r.left, r.top, r.right, r.bottom}, physical.coordinate_dpi(),
                         physical.window_dpi());
}

std::optional<Point> Win32Windows::client_origin(WindowHandle window) {
  PhysicalScope physical(to_hwnd(window));
  POINT p{0, 0};
  if (!ClientToScreen(to_hwnd(window), &p)) return std::nullopt;
  return physical_pixels(Point{p.x, p.y}, physical.coordinate_dpi(), physical.window_dpi());
}

// On Windows a window that exists is its own frame window.
std::optional<WindowHandle> Win32Windows::frame_window(WindowHandle window) {
  if (!IsWindow(to_hwnd(window))) return std::nullopt;
  return window;
}

std::optional<std::string> Win32Windows::process_image_path(std::uint32_t pid) {
  // Limited query access is enough for QueryFullProcessImageNameW.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process || process == INVALID_HANDLE_VALUE) return std::nullopt;
  wchar_t path[1024] = {};
  DWORD size = 1024;
  // On success, size is set to the number of characters written, not counting the NUL.
  BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok) return std::nullopt;
  return utf8(path, size);
}

// Returns nullopt only when the store key cannot be opened; otherwise the list may be empty.
// Subkeys that fail to enumerate or open, or that have no path value, are skipped.
std::optional<std::vector<std::string>> Win32Windows::game_bar_paths() {
  RegKey store(HKEY_CURRENT_USER, kGameBarStoreKey);
  if (!store.get()) return std::nullopt;
  std::vector<std::string> paths;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Declared inside the loop so that each call gets the full 256 again; RegEnumKeyExW writes the
    // name's length back into it.
    DWORD length = 256;
    LSTATUS status =
        RegEnumKeyExW(store.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // The store itself went away: every further index would fail the same way.
    if (status == ERROR_KEY_DELETED || status == ERROR_INVALID_HANDLE) break;
    if (status != ERROR_SUCCESS) continue;
    RegKey child(store.get(), name);
    if (!child.get()) continue;
    if (auto path = string_value(child.get(), kGameBarPathValue)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::uint32_t Win32Windows::current_process_id() {
  return GetCurrentProcessId();
}

}  // namespace kuv::capture
