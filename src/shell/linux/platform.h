#pragma once

// The shell's platform on a freedesktop Linux system: flock()ed guard and Unix socket beside it,
// desktop entry and mimeapps.list, posix_spawn, `pkexec apt-get install`, the XDG directories.

#include <memory>

#include "shell/platform.h"

namespace kuv {

std::unique_ptr<ShellPlatform> make_linux_shell_platform();

}  // namespace kuv
