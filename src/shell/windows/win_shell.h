#pragma once

// The application shell on Windows: the message loop on the main thread, the main window and its
// WebView2 page. Start-up order: single instance (a second launch hands over and ends), the URL
// scheme for the user, then the web view's environment; without a WebView2 runtime the user is
// told so and the program ends before any window exists.

#include <string>
#include <vector>

namespace kuv::win {

// The program's entry; returns the process's exit status.
int run_windows_app(std::vector<std::string> args);

}  // namespace kuv::win
