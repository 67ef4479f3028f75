// The program on Linux: GTK/WebKitGTK shell, X11 windows and capture, MPRIS, the freedesktop
// shell platform.

#include <cstdlib>

#include "capture/linux/x11_capture.h"
#include "capture/linux/x11_windows.h"
#include "media/linux/media_linux.h"
#include "shell/app.h"
#include "shell/linux/platform.h"
#include "shell/linux/shell.h"
#ifdef KUV_AUTOMATION
#include "shell/recording_installer.h"
#endif

namespace {

#ifdef KUV_AUTOMATION
// Test builds only: the end-to-end tests record the install instead of running one.
class TestDoorPlatform final : public kuv::ShellPlatform {
 public:
  explicit TestDoorPlatform(std::unique_ptr<kuv::ShellPlatform> real) : real_(std::move(real)) {}
  kuv::Result<std::unique_ptr<kuv::InstanceGuard>> claim_instance(
      std::string_view identifier) override {
    return real_->claim_instance(identifier);
  }
  std::string hand_over_text(const std::vector<std::string>& command_line) override {
    return real_->hand_over_text(command_line);
  }
  kuv::Result<void> register_url_schemes(const kuv::UrlSchemeApp& app) override {
    return real_->register_url_schemes(app);
  }
  kuv::Result<void> start_process(const std::string& program,
                                  const std::vector<std::string>& arguments) override {
    return real_->start_process(program, arguments);
  }
  std::shared_ptr<kuv::Installer> installer() override {
    if (const char* log = std::getenv("KUV_TEST_INSTALL_LOG"))
      return kuv::make_recording_installer(log);
    return real_->installer();
  }
  kuv::UpdateTarget update_target() const override { return real_->update_target(); }
  std::string update_download_dir(std::string_view identifier) override {
    return real_->update_download_dir(identifier);
  }
  kuv::Result<std::string> executable_path() override { return real_->executable_path(); }

 private:
  std::unique_ptr<kuv::ShellPlatform> real_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  kuv::PlatformServices platform;
  platform.shell = kuv::make_linux_shell_platform();
#ifdef KUV_AUTOMATION
  platform.shell = std::make_unique<TestDoorPlatform>(std::move(platform.shell));
#endif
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
  return kuv::run_app(std::vector<std::string>(argv, argv + argc), std::move(platform));
}
