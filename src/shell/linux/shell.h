#pragma once

// The application shell on GTK 3 and WebKitGTK.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace kuv {

// `args` is the command line, argv[0] first.
Result<std::unique_ptr<Shell>> make_gtk_shell(std::vector<std::string> args);

}  // namespace kuv
