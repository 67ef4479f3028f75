#include "shell/windows/win_shell.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/config.h"
#include "shell/embedded.h"
#include "shell/windows/backdrop.h"
#include "shell/windows/main_window.h"
#include "shell/windows/runtime_missing.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/url_scheme.h"
#include "shell/windows/webview2_loader.h"
#include "shell/windows/webview_page.h"
#include "shell/windows/wide.h"

namespace kuv::win {

namespace {

int fatal(const std::string& message) {
  std::fprintf(stderr, "kuv-desktop: %s\n", message.c_str());
  return 1;
}

std::vector<std::string> desktop_schemes(const AppContext& ctx) {
  std::vector<std::string> out;
  const auto desktop = ctx.deep_link_config.value("desktop", nlohmann::json::object());
  for (const auto& s : desktop.value("schemes", nlohmann::json::array()))
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

class App {
 public:
  explicit App(const AppContext& ctx) : ctx_(ctx) {}

  // The set-up step: URL scheme, then the environment; the window follows once it exists.
  Result<void> setup() {
    auto self = program_path();
    if (!self) return Error{self.error()};
    if (auto r = register_url_schemes(desktop_schemes(ctx_), ctx_.identifier, *self); !r) return r;
    auto build = windows_build_number();
    mica_ = build && mica_backdrop_on(*build);
    auto loader = WebView2Loader::open();
    if (!loader) return Error{loader.error()};
    loader_.emplace(std::move(*loader));
    loader_->create_environment([this](HRESULT hr, ComPtr<ICoreWebView2Environment> env) {
      if (FAILED(hr) || !env) return environment_failed(hr);
      if (auto r = open_main_window(std::move(env)); !r) end_with(r.error());
    });
    return {};
  }

  int exit_code() const { return exit_code_; }

 private:
  void environment_failed(HRESULT hr) {
    if (webview2_runtime_missing(hr)) {
      show_runtime_missing_dialog(widen(ctx_.product_name));
      exit_code_ = 1;
      PostQuitMessage(1);
      return;
    }
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(hr));
    end_with(std::string("cannot start the WebView2 runtime (") + hex + ")");
  }

  void end_with(const std::string& message) {
    exit_code_ = fatal(message);
    PostQuitMessage(exit_code_);
  }

  Result<void> open_main_window(ComPtr<ICoreWebView2Environment> env) {
    MainWindowOptions o;
    o.title = widen(ctx_.product_name);
    o.width = 1280;
    o.height = 820;
    o.min_width = 960;
    o.min_height = 640;
    o.maximized = true;
    o.dark = true;
    o.mica = mica_;
    o.icon = ctx_.window_icon.rgba;
    o.icon_size = ctx_.window_icon.width == ctx_.window_icon.height ? ctx_.window_icon.width : 0;
    MainWindow::Events events;
    events.resized = [this](int w, int h) { page_.resize(RECT{0, 0, w, h}); };
    events.activated = [this] { page_.focus(); };
    events.destroyed = [this] {
      page_.close();
      PostQuitMessage(exit_code_);
    };
    if (auto r = window_.create(o, std::move(events)); !r) return r;

    WebViewPageOptions p;
    p.start_url = std::string(kEmbeddedOrigin) + "/";
    p.served_origin = std::string(kEmbeddedOrigin);
    p.serve = [this](std::string_view path) { return resolve_embedded_file(*ctx_.assets, path); };
    p.start_scripts = {mica_start_script(mica_)};
    p.transparent = mica_;
    p.is_own_origin = [](std::string_view url) {
      return path_below_origin(url, kEmbeddedOrigin).has_value();
    };
    page_.create(std::move(env), window_.handle(), std::move(p), [this](Result<void> r) {
      if (!r) return end_with(r.error());
      window_.show();
    });
    return {};
  }

  const AppContext& ctx_;
  std::optional<WebView2Loader> loader_;
  MainWindow window_;
  WebViewPage page_;
  bool mica_ = false;
  int exit_code_ = 0;
};

}  // namespace

int run_windows_app(std::vector<std::string> args) {
  try {
    const AppContext context = generated_context(EMBEDDED_FILES);
    auto instance = SingleInstance::acquire(context.identifier);
    if (instance.role() == SingleInstance::Role::Second) {
      if (auto sent = instance.forward(own_hand_over_text()); !sent) return fatal(sent.error());
      return 0;
    }
    if (instance.role() == SingleInstance::Role::First) {
      auto listening = instance.listen([](std::vector<std::string>, std::string) {});
      if (!listening) return fatal(listening.error());
    }
    (void)args;
    ComApartment com;
    if (FAILED(com.hr)) return fatal("cannot initialise COM");
    App app(context);
    if (auto r = app.setup(); !r) return fatal(r.error());
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    instance.release();
    return app.exit_code();
  } catch (const std::exception& e) {
    return fatal(e.what());
  }
}

}  // namespace kuv::win
