#include "shell/windows/services.h"

#include "capture/windows/graphics_capture.h"
#include "capture/windows/win32_windows.h"
#include "media/windows/media_windows.h"
#include "shell/windows/backdrop.h"
#include "shell/windows/platform.h"
#include "shell/windows/webview_page.h"
#include "shell/windows/win_shell.h"

namespace kuv::win {

PlatformServices windows_platform_services() {
  PlatformServices platform;
  platform.shell = make_windows_shell_platform();
  platform.make_shell = make_win_shell;
  // The windows of the desktop are always there to be read: no display to open first.
  platform.windows = []() -> std::shared_ptr<capture::WindowPlatform> {
    return std::make_shared<capture::Win32Windows>();
  };
  platform.capture = capture::make_graphics_capture_source;
  platform.media = [] { return media::make_windows_media_platform(); };
  // The window takes the backdrop by the same rule when it opens.
  const auto build = windows_build_number();
  platform.page_start_script = mica_start_script(build && mica_backdrop_on(*build));
  platform.page_origin = std::string(kEmbeddedOrigin);
  return platform;
}

}  // namespace kuv::win
