// The program on Linux: GTK/WebKitGTK shell, X11 windows and capture, MPRIS, the freedesktop
// shell platform.

#include "capture/linux/x11_capture.h"
#include "capture/linux/x11_windows.h"
#include "media/linux/media_linux.h"
#include "shell/app.h"
#include "shell/linux/platform.h"
#include "shell/linux/shell.h"

int main(int argc, char** argv) {
  kuv::PlatformServices platform;
  platform.shell = kuv::make_linux_shell_platform();
  platform.make_shell = kuv::make_gtk_shell;
  // Game windows are read over X11; without a display there are none.
  platform.windows = []() -> std::shared_ptr<kuv::capture::WindowPlatform> {
    auto x11 = kuv::capture::X11Windows::open();
    if (!x11) return nullptr;
    return std::move(x11.value());
  };
  platform.capture = kuv::capture::make_x11_capture_source;
  platform.media = [] { return kuv::media::make_linux_media_platform(); };
  // No Mica backdrop on this platform.
  platform.page_start_script = "window.__KUV_MICA__ = false;";
  platform.page_origin = "kuv://localhost";
  platform.report_fatal = kuv::show_fatal_dialog;
  return kuv::run_app(std::vector<std::string>(argv, argv + argc), std::move(platform));
}
