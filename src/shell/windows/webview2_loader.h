#pragma once

// The WebView2 loader: WebView2Loader.dll, shipped beside the program (its static library is
// MSVC's only), finds the runtime installed on the machine. It is loaded from the program's own
// folder and nowhere else, so no other copy on the search path can stand in for it.

#include <windows.h>

#include <functional>
#include <string>

#include "WebView2.h"
#include "base/result.h"
#include "shell/windows/com_handler.h"

namespace kuv::win {

inline constexpr const wchar_t* kWebView2LoaderDll = L"WebView2Loader.dll";

// What the loader answers when no runtime is installed for this user.
bool webview2_runtime_missing(HRESULT hr);

class WebView2Loader {
 public:
  using Created = std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)>;

  // The loader beside this program.
  static Result<WebView2Loader> open();
  WebView2Loader(WebView2Loader&&) noexcept;
  WebView2Loader& operator=(WebView2Loader&&) noexcept;
  ~WebView2Loader();

  // The machine's runtime (no private copy) with its profile in `user_data_folder`, and no
  // options. `created` runs on this thread's message loop, or at once with the error when the
  // call itself fails (as it does with no runtime installed).
  void create_environment(const std::wstring& user_data_folder, Created created) const;

 private:
  using CreateFn =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  WebView2Loader(HMODULE module, CreateFn create) : module_(module), create_(create) {}
  HMODULE module_ = nullptr;
  CreateFn create_ = nullptr;
};

}  // namespace kuv::win
