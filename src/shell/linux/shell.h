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

// A failure that ends the program, in a dialog titled "KUV Bot" until the user closes it: a
// launch from the desktop's menu has no terminal. Without a display, nothing is shown.
void show_fatal_dialog(const std::string& message);

}  // namespace kuv
