#include "shell/windows/win_shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/embedded.h"
#include "shell/origin.h"
#include "shell/page_host.h"
#include "shell/windows/backdrop.h"
#include "shell/windows/data_folder.h"
#include "shell/windows/main_window.h"
#include "shell/windows/runtime_missing.h"
#include "shell/windows/webview2_loader.h"
#include "shell/windows/webview_page.h"
#include "shell/windows/wide.h"

namespace kuv::win {

namespace {

constexpr const char* kResizeEvent = "kuv://resize";
constexpr UINT kRunPosted = WM_APP + 1;

// The main thread's queue of closures, drained by a message-only window, so that posts also run
// inside modal loops (dialogs, window moves). Outlives the shell: posts after it are dropped.
struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> fns;
  HWND window = nullptr;  // null once the loop has ended

  void post(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (!window) return;
    fns.push_back(std::move(fn));
    PostMessageW(window, kRunPosted, 0, 0);
  }
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (!window || fns.empty()) return;
        fn = std::move(fns.front());
        fns.pop_front();
      }
      fn();
    }
  }
};

// The page transport for WebView2: like the page's own bridge module expects, `post` sends one
// keyed JSON text; only the top frame of the program's own origin gets it.
std::string transport_script(const std::string& key, const std::string& origin) {
  return "(function(){if(window.top!==window||window.__KUV_IPC__)return;"
         "if(location.origin!=='" +
         origin +
         "')return;"
         "var w=window.chrome&&window.chrome.webview;if(!w)return;var k='" +
         key +
         "';var t={post:function(m){w.postMessage(JSON.stringify("
         "{key:k,id:m.id,cmd:m.cmd,args:m.args}));}};"
         "Object.defineProperty(window,'__KUV_IPC__',{value:t,writable:false,"
         "configurable:false,enumerable:false});})();";
}

std::string origin_text(const OwnOrigin& o) {
  const bool default_port =
      o.port < 0 || (o.scheme == "https" && o.port == 443) || (o.scheme == "http" && o.port == 80);
  std::string text = o.scheme + "://" + o.host;
  // Appended piecewise: GCC 12 takes `":" + std::string` for an overlapping copy (-Wrestrict).
  if (!default_port) text.append(":").append(std::to_string(o.port));
  return text;
}

// What the console's handler, on a thread of the system's, needs of the running shell.
struct EndLink {
  std::shared_ptr<MainQueue> queue;
  std::function<void()> quit;  // main thread only, run through the queue
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set once the exit steps ran
  ~EndLink() {
    if (done) CloseHandle(done);
  }
};
std::mutex end_link_mu;
std::shared_ptr<EndLink> end_link;

// Ctrl+C or the console closing ends the program as closing its window does. The process goes
// once a close, logoff or shutdown handler returns, so those wait for the exit steps (the system
// allows a few seconds).
BOOL WINAPI on_console_end(DWORD kind) {
  std::shared_ptr<EndLink> link;
  {
    std::lock_guard lock(end_link_mu);
    link = end_link;
  }
  if (!link) return FALSE;
  link->queue->post(link->quit);
  if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(link->done, 10000);
  return TRUE;
}

// The web view wants a single-threaded apartment on the thread of its window.
struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

class WinShell final : public Shell, private PageBackend {
 public:
  explicit WinShell(std::vector<std::string> args)
      : args_(std::move(args)), queue_(std::make_shared<MainQueue>()), page_(*this) {}
  ~WinShell() override {
    {
      std::lock_guard lock(end_link_mu);
      end_link.reset();
    }
    SetConsoleCtrlHandler(&on_console_end, FALSE);
    if (session_window_) DestroyWindow(session_window_);
    end_queue();
  }

  Result<void> init() {
    if (FAILED(com_.hr)) return Error{"cannot initialise COM"};
    make_process_dpi_aware();
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kRunPosted) {
        if (auto* q = reinterpret_cast<MainQueue*>(GetWindowLongPtrW(w, GWLP_USERDATA))) q->drain();
        return 0;
      }
      return DefWindowProcW(w, m, wp, lp);
    };
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"KuvBotMainQueue";
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return Error{"cannot register the main queue's window class"};
    HWND w = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             cls.hInstance, nullptr);
    if (!w) return Error{"cannot create the main queue's window"};
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue_.get()));
    {
      std::lock_guard lock(queue_->mu);
      queue_->window = w;
    }
    return watch_for_the_end();
  }

  // Host
  PluginRegistry& commands() override { return page_.commands(); }
  std::shared_ptr<EventEmitter> events() override { return page_.events(); }
  const std::vector<std::string>& command_line() const override { return args_; }
  void present_main_window() override { window_.present(); }
  void post(std::function<void()> fn) override { queue_->post(std::move(fn)); }
  void quit() override {
    quit_requested_ = true;
    if (loop_running_) PostQuitMessage(exit_code_);
  }
  void after_loop(std::function<void()> fn) override { after_loop_.push_back(std::move(fn)); }

  // Shell
  void add_plugin(Plugin plugin) override { plugins_.push_back(std::move(plugin)); }
  void set_command_handler(std::function<bool(CommandCall&)> handler) override {
    page_.set_command_handler(std::move(handler));
  }
  void set_setup(std::function<Result<void>(Shell&)> setup) override { setup_ = std::move(setup); }
  Result<void> build(const ShellConfig& config) override;
  Result<int> run() override;
  Result<void> create_main_window(const MainWindowSettings& wanted) override;
  Result<void> open_uri(const std::string& uri) override {
    const auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) return Error{"cannot open " + uri + " (error " + std::to_string(r) + ")"};
    return {};
  }
  void set_link_handler(std::function<void(const std::string&)> handler) override {
    link_handler_ = std::move(handler);
  }

 private:
  // PageBackend
  void post_script(const std::string& script) override { view_.run_script(script); }
  std::string document_url() const override { return view_.document_url(); }
  MainThreadPost main_thread_post() override {
    return [queue = queue_](std::function<void()> fn) { queue->post(std::move(fn)); };
  }
  bool has_window() const override { return window_.handle() != nullptr; }
  bool window_is_maximized() override { return window_.is_maximized(); }
  void minimize_window() override { window_.minimize(); }
  void toggle_maximize_window() override { window_.toggle_maximize(); }
  void close_window() override { window_.close(); }
  void start_window_drag() override {
    if (GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000)
      window_.start_dragging();
  }

  void end_queue() {
    std::lock_guard lock(queue_->mu);
    if (queue_->window) DestroyWindow(std::exchange(queue_->window, nullptr));
    queue_->fns.clear();
  }
  // The session ending (logoff, shutdown) reaches top-level windows only, and the system ends the
  // process soon after WM_ENDSESSION is answered: a hidden window of its own runs the exit steps
  // before it answers. A console's close goes through on_console_end.
  Result<void> watch_for_the_end() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(w, GWLP_USERDATA));
      if (m == WM_QUERYENDSESSION) return TRUE;
      if (m == WM_ENDSESSION) {
        if (wp && shell) shell->end_now();
        return 0;
      }
      return DefWindowProcW(w, m, wp, lp);
    };
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"KuvBotSessionEnd";
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return Error{"cannot register the session watch's window class"};
    session_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP, 0, 0, 0,
                                      0, nullptr, nullptr, cls.hInstance, nullptr);
    if (!session_window_) return Error{"cannot create the session watch's window"};
    SetWindowLongPtrW(session_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    auto link = std::make_shared<EndLink>();
    link->queue = queue_;
    link->quit = [this] { quit(); };
    end_done_ = link->done;
    {
      std::lock_guard lock(end_link_mu);
      end_link = std::move(link);
    }
    SetConsoleCtrlHandler(&on_console_end, TRUE);
    return {};
  }
  // The session ends now: the loop will not get another turn.
  void end_now() {
    quit();
    exit_steps();
  }
  // Once: every plug-in sees the exit (the guard released, the services ended).
  void exit_steps() {
    if (exited_) return;
    exited_ = true;
    end_queue();
    for (auto& plugin : plugins_)
      if (plugin.on_exit) plugin.on_exit();
    if (end_done_) SetEvent(end_done_);
  }
  void fail(const std::string& message) {
    setup_error_ = message;
    exit_code_ = 1;
    quit();
  }
  void open_window(ComPtr<ICoreWebView2Environment> environment);

  // First in, last out: the apartment outlives the web view and the window.
  ComApartment com_;
  std::vector<std::string> args_;
  std::shared_ptr<MainQueue> queue_;
  PageHost page_;
  ShellConfig config_;
  OwnOrigin origin_;
  std::vector<Plugin> plugins_;
  std::function<Result<void>(Shell&)> setup_;
  std::function<void(const std::string&)> link_handler_;
  std::vector<std::function<void()>> after_loop_;
  std::optional<WebView2Loader> loader_;
  MainWindowSettings wanted_;
  MainWindow window_;
  WebViewPage view_;
  bool mica_ = false;
  bool built_ = false;
  bool loop_running_ = false;
  bool quit_requested_ = false;
  bool exited_ = false;
  HWND session_window_ = nullptr;
  HANDLE end_done_ = nullptr;  // the console handler's, owned by its link
  int exit_code_ = 0;
  std::optional<std::string> setup_error_;
};

Result<void> WinShell::build(const ShellConfig& config) {
  if (built_) return Error{"the application is already built"};
  config_ = config;
  if (config_.dev_server_url.empty()) {
    origin_ = {std::string(kEmbeddedOrigin) + "/", "https", "kuv.localhost", 443, ""};
  } else {
    origin_ = own_origin_for(config_.dev_server_url);
  }
  page_.configure({config_.product_name, config_.version, config_.identifier, origin_});
  for (auto& plugin : plugins_) {
    if (!plugin.setup) continue;
    if (auto r = plugin.setup(*this); !r) return Error{"plug-in " + plugin.name + ": " + r.error()};
  }
  built_ = true;
  return {};
}

Result<int> WinShell::run() {
  if (!built_) return Error{"the application was not built"};
  post([this] {
    if (quit_requested_ || !setup_) return;
    if (auto r = setup_(*this); !r) fail(r.error());
  });
  if (!quit_requested_) {
    loop_running_ = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loop_running_ = false;
  }
  exit_steps();
  if (setup_error_) return Error{*setup_error_};
  for (auto& fn : after_loop_) fn();
  return exit_code_;
}

Result<void> WinShell::create_main_window(const MainWindowSettings& wanted) {
  if (loader_) return Error{"the window " + wanted.label + " already exists"};
  wanted_ = wanted;
  auto build = windows_build_number();
  mica_ = build && mica_backdrop_on(*build);
  auto loader = WebView2Loader::open();
  if (!loader) return Error{loader.error()};
  // The web view's profile (the page's storage) in the program's data folder: beside the program
  // it would be among the installed files, which an uninstall removes and a per-machine install
  // cannot write.
  auto data = program_data_folder(config_.identifier);
  if (!data) return Error{data.error()};
  loader_.emplace(std::move(*loader));
  // The machine's runtime, no environment variables, no options; the window follows once it
  // answers.
  loader_->create_environment(*data, [this](HRESULT hr, ComPtr<ICoreWebView2Environment> env) {
    if (SUCCEEDED(hr) && env) return open_window(std::move(env));
    if (webview2_runtime_missing(hr)) {
      show_runtime_missing_dialog(widen(config_.product_name));
      exit_code_ = 1;
      return quit();
    }
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(hr));
    fail(std::string("cannot start the WebView2 runtime (") + hex + ")");
  });
  return {};
}

void WinShell::open_window(ComPtr<ICoreWebView2Environment> environment) {
  MainWindowOptions o;
  o.title = widen(wanted_.title);
  o.width = wanted_.width;
  o.height = wanted_.height;
  o.min_width = wanted_.min_width;
  o.min_height = wanted_.min_height;
  o.maximized = wanted_.maximized;
  o.dark = wanted_.dark_theme;
  o.mica = mica_;
  o.icon = wanted_.icon;
  o.icon_size = wanted_.icon_size;
  MainWindow::Events events;
  events.resized = [this](int w, int h) {
    view_.resize(window_.content_bounds());
    page_.emit(kResizeEvent, {{"width", w}, {"height", h}});
  };
  events.moved = [this] { view_.parent_moved(); };
  events.activated = [this] { view_.focus(); };
  events.destroyed = [this] {
    view_.close();
    page_.on_window_gone();
    quit();
  };
  if (auto r = window_.create(o, std::move(events)); !r) return fail(r.error());
  page_.set_window_label(wanted_.label);

  WebViewPageOptions p;
  p.start_url = origin_.start_url;
  if (config_.dev_server_url.empty()) {
    p.served_origin = std::string(kEmbeddedOrigin);
    p.serve = [assets = config_.assets, cache = std::make_shared<EmbeddedCache>()](
                  std::string_view path) -> Result<std::optional<EmbeddedResponse>> {
      if (!assets) return std::optional<EmbeddedResponse>();
      return resolve_embedded_file(*assets, path, cache.get());
    };
  }
  // The backdrop global in the top frame of every document; the transport and the frame guard
  // in the program's own.
  p.start_scripts = {
      "if(window.top===window){" + wanted_.start_script + "}",
      transport_script(page_.transport_key(), origin_text(origin_)),
      "if(location.origin==='" + origin_text(origin_) + "'){" + frame_guard_script() + "}",
      "if(window.top===window&&location.origin==='" + origin_text(origin_) + "'){" +
          link_click_script() + "}"};
  p.transparent = mica_;
  p.is_own_origin = [this](std::string_view url) { return is_own_origin(origin_, url); };
  p.on_message = [this](std::string_view text) { page_.on_page_message(text); };
  p.on_document = [this] { page_.on_document_committed(); };
  p.on_external_link = [this](const std::string& uri) {
    if (link_handler_) link_handler_(uri);
  };
  view_.create(std::move(environment), window_.handle(), std::move(p), [this](Result<void> r) {
    if (!r) return fail(r.error());
    view_.resize(window_.content_bounds());
    window_.show();
  });
}

}  // namespace

Result<std::unique_ptr<Shell>> make_win_shell(std::vector<std::string> args) {
  auto shell = std::make_unique<WinShell>(std::move(args));
  if (auto r = shell->init(); !r) return Error{r.error()};
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace kuv::win
