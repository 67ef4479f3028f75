#pragma once

// The shell's platform on a freedesktop Linux system: flock()ed guard and Unix socket beside it,
// desktop entry and mimeapps.list, posix_spawn, `pkexec apt-get install`, the XDG directories.

#include <memory>

#include "shell/platform.h"

namespace kuv {

std::unique_ptr<ShellPlatform> make_linux_shell_platform();

// `pkexec apt-get install -y <package>`.
std::shared_ptr<Installer> make_apt_installer();
// The installer the platform hands the updater, a link-time seam: apt's in the program
// (update_installer.cpp); the automation build links its test doors' instead.
std::shared_ptr<Installer> make_update_installer();

}  // namespace kuv
