#pragma once

// The dialog shown when no WebView2 runtime is installed for this user: the program cannot show
// its page, says so, links to Microsoft's WebView2 download page and then ends.

#include <string>

namespace kuv::win {

inline constexpr const wchar_t* kWebView2DownloadUrl =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

struct RuntimeMissingText {
  std::wstring title;
  std::wstring heading;
  std::wstring body;  // holds the link as <a href="...">...</a>
};
RuntimeMissingText runtime_missing_text(const std::wstring& product_name);

// Blocks until the user closes the dialog. A click on the link opens the download page in the
// system browser.
void show_runtime_missing_dialog(const std::wstring& product_name);

}  // namespace kuv::win
