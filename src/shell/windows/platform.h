#pragma once

// The shell's platform on Windows: the named mutex and hidden instance window, the user's
// registry classes, CreateProcessW, the Windows Installer and the update target, %LOCALAPPDATA%.

#include <memory>

#include "shell/platform.h"

namespace kuv::win {

std::unique_ptr<ShellPlatform> make_windows_shell_platform();

}  // namespace kuv::win
