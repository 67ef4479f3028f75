#pragma once

// For test builds: an installer that appends the package's path to `log` and copies the package
// to `log`.package instead of installing it.

#include <memory>
#include <string>

#include "shell/platform.h"

namespace kuv {

std::shared_ptr<Installer> make_recording_installer(std::string log);

}  // namespace kuv
