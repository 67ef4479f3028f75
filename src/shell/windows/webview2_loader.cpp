/*
 * Loads the WebView2 loader DLL by full path from the program's own folder and keeps the module
 * and its environment-creating export for the object's life. Moving hands both over, and
 * destruction frees the module. create_environment wraps the caller's callback so that it runs at
 * most once, from the asynchronous completion or from the call's own failure.
 */
#include "shell/windows/webview2_loader.h"

#include <memory>
#include <string>
#include <utility>

#include "shell/windows/url_scheme.h"
#include "shell/windows/wide.h"

namespace kuv::win {

bool webview2_runtime_missing(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

Result<WebView2Loader> WebView2Loader::open() {
  auto self = program_path();
  if (!self) return Error{self.error()};
  // find_last_of plus one keeps the folder with its trailing backslash. With no backslash at all,
  // npos + 1 wraps to 0 and the DLL name stands alone.
  const std::wstring dll = self->substr(0, self->find_last_of(L'\\') + 1) + kWebView2LoaderDll;
  // With a full path, this flag makes the DLL's own dependencies be searched from its folder
  // first.
  const HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return Error{"cannot load " + narrow(dll) + " (Windows error " +
                 std::to_string(GetLastError()) + ")"};
  const auto create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    FreeLibrary(module);
    return Error{narrow(dll) + " has no CreateCoreWebView2EnvironmentWithOptions"};
  }
  return WebView2Loader(module, create);
}

WebView2Loader::WebView2Loader(WebView2Loader&& o) noexcept
    : module_(std::exchange(o.module_, nullptr)), create_(std::exchange(o.create_, nullptr)) {}

WebView2Loader& WebView2Loader::operator=(WebView2Loader&& o) noexcept {
  // Swapping hands this object's previous module to o, whose destructor then frees it.
  std::swap(module_, o.module_);
  std::swap(create_, o.create_);
  return *this;
}

WebView2Loader::~WebView2Loader() {
  if (module_) FreeLibrary(module_);
}

void WebView2Loader::create_environment(const std::wstring& user_data_folder,
                                        Created created) const {
  // Shared, so that the call's own failure and a late completion never both answer.
  auto once = std::make_shared<Created>(std::move(created));
  auto answer = [once](HRESULT hr, ComPtr<ICoreWebView2Environment> env) {
    // std::exchange empties the shared callback before calling it, so a second answer finds
    // nothing to run.
    if (Created fn = std::exchange(*once, nullptr)) fn(hr, std::move(env));
  };
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [answer](HRESULT hr, ICoreWebView2Environment* env) {
        // The handler's env pointer is only borrowed; AddRef before adopt gives the ComPtr a
        // reference of its own that outlives the handler.
        if (env) env->AddRef();
        answer(hr, ComPtr<ICoreWebView2Environment>::adopt(env));
        return S_OK;
      });
  const HRESULT hr = create_(nullptr, user_data_folder.c_str(), nullptr, handler.get());
  if (FAILED(hr)) answer(hr, {});
}

}  // namespace kuv::win
