// kuv-desktop.exe: a windowed program (no console).
#include "shell/windows/wide.h"
#include "shell/windows/win_shell.h"

int main() {
  return kuv::win::run_windows_app(kuv::win::own_arguments());
}
