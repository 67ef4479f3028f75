// kuv-desktop.exe: a windowed program (no console).
#include <windows.h>

#include "shell/app.h"
#include "shell/windows/services.h"
#include "shell/windows/wide.h"

int main() {
  auto services = kuv::win::windows_platform_services();
  // Nobody reads a windowed program's standard error: a failure that ends it is shown.
  services.report_fatal = [](const std::string& message) {
    MessageBoxW(nullptr, kuv::win::widen(message).c_str(), L"KUV Bot",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  };
  return kuv::run_app(kuv::win::own_arguments(), std::move(services));
}
