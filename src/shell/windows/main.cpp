// kuv-desktop.exe: a windowed program (no console).
#include "shell/app.h"
#include "shell/windows/services.h"
#include "shell/windows/wide.h"

int main() {
  return kuv::run_app(kuv::win::own_arguments(), kuv::win::windows_platform_services());
}
