#pragma once

// The application shell on Windows: the message loop on the main thread, the main window and its
// WebView2 page behind the neutral page host. The web view's environment is made when the set-up
// step opens the window; without a WebView2 runtime the user is told so and the program ends
// before any window exists.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace kuv::win {

// `args` is the command line, argv[0] first. The shell holds a single-threaded COM apartment on
// the calling thread, which must be the one that runs it, for as long as it lives.
Result<std::unique_ptr<Shell>> make_win_shell(std::vector<std::string> args);

}  // namespace kuv::win
