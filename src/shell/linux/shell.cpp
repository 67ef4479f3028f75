// The application shell on Linux: GTK 3 window and main loop, WebKitGTK web view, the page
// host's backend (script message handler in, evaluated script out, the window operations) and the
// program's own `kuv` scheme served from the embedded table.

#include "shell/linux/shell.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glob.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "shell/embedded.h"
#include "shell/link_click.h"
#include "shell/origin.h"
#include "shell/page_host.h"

namespace kuv {

namespace {

constexpr const char* kMessageHandler = "kuv_ipc";
constexpr const char* kResizeEvent = "kuv://resize";

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFreeDeleter>;

// The page's transport: `post` adds the run's key, which no other frame or script can read.
std::string transport_script(const std::string& key) {
  return "(function(){if(window.top!==window||window.__KUV_IPC__)return;"
         "var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers." +
         std::string(kMessageHandler) + ";if(!h)return;var k='" + key +
         "';var t={post:function(m){h.postMessage(JSON.stringify("
         "{key:k,id:m.id,cmd:m.cmd,args:m.args}));}};"
         "Object.defineProperty(window,'__KUV_IPC__',{value:t,writable:false,"
         "configurable:false,enumerable:false});})();";
}

// Mesa draws in software when told to, or when no GPU render node can be opened (llvmpipe).
bool gl_draws_in_software() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
      forced && *forced && std::string_view(forced) != "0" && std::string_view(forced) != "false")
    return true;
  glob_t nodes{};
  bool gpu = false;
  if (glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0) {
    for (std::size_t i = 0; i < nodes.gl_pathc && !gpu; ++i) {
      const int fd = open(nodes.gl_pathv[i], O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        gpu = true;
        close(fd);
      }
    }
  }
  globfree(&nodes);
  return !gpu;
}

// Points `link` at `target` (made if missing), replacing what was there.
bool link_to(const std::string& target, const std::string& link) {
  if (g_mkdir_with_parents(target.c_str(), 0700) != 0) return false;
  const std::string tmp = link + "." + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0) return false;
  if (rename(tmp.c_str(), link.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// WebKit keeps the page's storage under the data and cache homes by paths it holds as UTF-8:
// under a home that is not, it would write into the working folder. Such a home is reached
// through links in the runtime folder, which is the session's own.
Result<WebKitWebContext*> web_context() {
  const std::string data = std::string(g_get_user_data_dir()) + "/kuv-desktop";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/kuv-desktop";
  if (g_utf8_validate(data.c_str(), -1, nullptr) && g_utf8_validate(cache.c_str(), -1, nullptr))
    return webkit_web_context_get_default();
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/' || !g_utf8_validate(runtime, -1, nullptr))
    return error("the data folder " + std::string(g_get_user_data_dir()) +
                 " is not valid UTF-8 and there is no runtime folder to reach it through");
  const std::string data_link = std::string(runtime) + "/kuv-desktop-data";
  const std::string cache_link = std::string(runtime) + "/kuv-desktop-cache";
  if (!link_to(data, data_link) || !link_to(cache, cache_link))
    return error("cannot link the data folder in " + std::string(runtime) + ": " +
                 std::strerror(errno));
  GPtr<WebKitWebsiteDataManager> manager(
      webkit_website_data_manager_new("base-data-directory", data_link.c_str(),
                                      "base-cache-directory", cache_link.c_str(), nullptr));
  return webkit_web_context_new_with_website_data_manager(manager.get());
}

}  // namespace

class GtkShell;

// Lets closures posted from other threads find the shell while it lives.
struct ShellAnchor {
  GtkShell* shell = nullptr;  // main thread only
};

class GtkShell final : public Shell, private PageBackend {
 public:
  explicit GtkShell(std::vector<std::string> args)
      : args_(std::move(args)), anchor_(std::make_shared<ShellAnchor>()) {
    anchor_->shell = this;
    page_ = std::make_unique<PageHost>(static_cast<PageBackend&>(*this));
    // A logout, `kill`, a service manager or Ctrl+C ends the program as closing its window does:
    // the loop ends and every plug-in sees the exit (the room left, the guard released). One
    // that comes before the loop runs is taken up by its first turn.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      end_signals_.push_back(g_unix_signal_add(sig, &GtkShell::on_end_signal, this));
  }
  ~GtkShell() override {
    for (guint id : end_signals_) g_source_remove(id);
    anchor_->shell = nullptr;
    if (window_) gtk_widget_destroy(window_);
  }

  // Host
  PluginRegistry& commands() override { return page_->commands(); }
  std::shared_ptr<EventEmitter> events() override { return page_->events(); }
  const std::vector<std::string>& command_line() const override { return args_; }
  void present_main_window() override {
    if (!window_) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  void post(std::function<void()> fn) override {
    post_to_main(anchor_, [fn = std::move(fn)](GtkShell&) { fn(); });
  }
  void quit() override {
    if (loop_running_) gtk_main_quit();
    quit_requested_ = true;
  }
  void after_loop(std::function<void()> fn) override { after_loop_.push_back(std::move(fn)); }

  // Shell
  void add_plugin(Plugin plugin) override { plugins_.push_back(std::move(plugin)); }
  void set_command_handler(std::function<bool(CommandCall&)> handler) override {
    page_->set_command_handler(std::move(handler));
  }
  void set_setup(std::function<Result<void>(Shell&)> setup) override { setup_ = std::move(setup); }
  Result<void> build(const ShellConfig& config) override;
  Result<int> run() override;
  Result<void> create_main_window(const MainWindowSettings& wanted) override;
  Result<void> open_uri(const std::string& uri) override;
  void set_link_handler(std::function<void(const std::string&)> handler) override {
    link_handler_ = std::move(handler);
  }

  // Runs `fn` with the shell on the main thread, unless the shell is gone or its loop has ended.
  static void post_to_main(std::shared_ptr<ShellAnchor> anchor, std::function<void(GtkShell&)> fn);

 private:
  struct PendingPost {
    std::shared_ptr<ShellAnchor> anchor;
    std::function<void(GtkShell&)> fn;
  };

  // PageBackend
  void post_script(const std::string& script) override;
  std::string document_url() const override;
  MainThreadPost main_thread_post() override {
    return [anchor = anchor_](std::function<void()> fn) {
      post_to_main(anchor, [fn = std::move(fn)](GtkShell&) { fn(); });
    };
  }
  bool has_window() const override { return window_ != nullptr; }
  bool window_is_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  void minimize_window() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void toggle_maximize_window() override;
  void close_window() override { gtk_window_close(GTK_WINDOW(window_)); }
  void start_window_drag() override;

  void note_window_geometry();

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_end_signal(gpointer self);

  std::vector<std::string> args_;
  ShellConfig config_;
  OwnOrigin origin_;
  std::function<void(const std::string&)> link_handler_;
  std::shared_ptr<ShellAnchor> anchor_;
  std::unique_ptr<PageHost> page_;
  std::vector<Plugin> plugins_;
  std::function<Result<void>(Shell&)> setup_;
  std::vector<std::function<void()>> after_loop_;
  std::vector<guint> end_signals_;

  WebKitWebContext* context_ = nullptr;  // the default context, or one kept to the process end
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by window_
  int last_width_ = -1, last_height_ = -1;
  bool last_maximized_ = false;

  bool built_ = false;
  bool loop_running_ = false;
  bool loop_ended_ = false;
  bool quit_requested_ = false;
  std::optional<Error> setup_error_;
  EmbeddedCache embedded_cache_;  // the scheme handler's, on the main thread
};

void GtkShell::post_to_main(std::shared_ptr<ShellAnchor> anchor,
                            std::function<void(GtkShell&)> fn) {
  auto pending = std::make_unique<PendingPost>(PendingPost{std::move(anchor), std::move(fn)});
  // Always a source of the main context, never a call on the posting thread: only the loop on
  // the main thread runs it, so the shell is read there alone.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingPost*>(data);
        GtkShell* shell = p->anchor->shell;
        if (shell && !shell->loop_ended_) p->fn(*shell);
        return G_SOURCE_REMOVE;
      },
      pending.release(), [](gpointer data) { delete static_cast<PendingPost*>(data); });
}

Result<void> GtkShell::build(const ShellConfig& config) {
  if (built_) return error("the application is already built");
  config_ = config;
  origin_ = own_origin_for(config_.dev_server_url);
  // GTK reads its own options (--display, ...) from the real command line.
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    return error("cannot open the display (is DISPLAY set?)");
  }
  g_set_prgname("kuv-desktop");
  g_set_application_name("KUV Bot");

  auto context = web_context();
  if (!context) return error(context.error());
  context_ = *context;
  webkit_web_context_register_uri_scheme(context_, "kuv", &GtkShell::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kuv");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kuv");
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started),
                     this);
  }
  page_->configure({config_.product_name, config_.version, config_.identifier, origin_});

  for (auto& plugin : plugins_) {
    if (!plugin.setup) continue;
    auto r = plugin.setup(*this);
    if (!r) return error("plug-in " + plugin.name + ": " + r.error());
  }
  built_ = true;
  return {};
}

Result<int> GtkShell::run() {
  if (!built_) return error("the application was not built");
  // The set-up step runs once the loop is up.
  post_to_main(anchor_, [](GtkShell& shell) {
    if (shell.quit_requested_) return;
    if (shell.setup_) {
      auto r = shell.setup_(shell);
      if (!r) {
        shell.setup_error_ = error(r.error());
        shell.quit_requested_ = true;
        if (shell.loop_running_) gtk_main_quit();
      }
    }
  });
  if (!quit_requested_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  loop_ended_ = true;
  for (auto& plugin : plugins_) {
    if (plugin.on_exit) plugin.on_exit();
  }
  if (setup_error_) return *setup_error_;
  for (auto& fn : after_loop_) fn();
  return 0;
}

// ---- the main window ----

Result<void> GtkShell::create_main_window(const MainWindowSettings& wanted) {
  if (window_) return error("the window " + wanted.label + " already exists");
  page_->set_window_label(wanted.label);

  GtkSettings* settings = gtk_settings_get_default();
  if (settings && wanted.dark_theme) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(),
                   (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&GtkShell::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content.get(),
                                                                   kMessageHandler)) {
    return error("cannot register the page's message handler");
  }
  // The page global goes to every top-level document; the transport only to the program's own.
  if (!wanted.start_script.empty()) {
    WebKitUserScript* start =
        webkit_user_script_new(wanted.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), start);
    webkit_user_script_unref(start);
  }
  const std::string allow_pattern = origin_.user_script_pattern;
  const char* allow_list[] = {allow_pattern.c_str(), nullptr};
  WebKitUserScript* transport = webkit_user_script_new(
      transport_script(page_->transport_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), transport);
  webkit_user_script_unref(transport);
  WebKitUserScript* frames =
      webkit_user_script_new(frame_guard_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), frames);
  webkit_user_script_unref(frames);

  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content.get(),
      "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
  if (!view) return error("cannot create the web view");
  view_ = WEBKIT_WEB_VIEW(view);
  // Compositing through llvmpipe costs a changing picture (the studio viewer's tiles) several
  // times what painting without it does: each one is painted, uploaded and composited in software
  // GL. Chosen before the first load and never switched: switching it under a running document
  // stopped the page's animation frames. With a GPU, WebKit's default stays.
  if (gl_draws_in_software()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated),
                   this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return error("cannot create the window " + wanted.label);
  window_ = window;
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, wanted.title.c_str());
  gtk_window_set_role(win, wanted.label.c_str());
  gtk_window_set_default_size(win, wanted.width, wanted.height);
  GdkGeometry geometry{};
  geometry.min_width = wanted.min_width;
  geometry.min_height = wanted.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(win, wanted.decorations ? TRUE : FALSE);
  if (!wanted.icon.empty() && wanted.icon_size > 0 &&
      wanted.icon.size() == static_cast<std::size_t>(wanted.icon_size) * wanted.icon_size * 4) {
    GBytes* bytes = g_bytes_new(wanted.icon.data(), wanted.icon.size());
    GPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                   wanted.icon_size, wanted.icon_size,
                                                   wanted.icon_size * 4));
    g_bytes_unref(bytes);
    if (icon) gtk_window_set_icon(win, icon.get());
  }
  if (wanted.maximized) gtk_window_maximize(win);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  // After GTK's own handlers, so size and maximized state are already the new ones.
  g_signal_connect_after(window, "size-allocate", G_CALLBACK(&GtkShell::on_size_allocate), this);
  g_signal_connect_after(window, "window-state-event", G_CALLBACK(&GtkShell::on_window_state),
                         this);

  webkit_web_view_load_uri(view_, origin_.start_url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  return {};
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  shell->page_->on_window_gone();
  // The only window: closing it ends the program.
  if (shell->loop_running_) gtk_main_quit();
}

gboolean GtkShell::on_end_signal(gpointer self) {
  static_cast<GtkShell*>(self)->quit();
  return G_SOURCE_CONTINUE;
}

void GtkShell::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  static_cast<GtkShell*>(self)->note_window_geometry();
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
  static_cast<GtkShell*>(self)->note_window_geometry();
  return FALSE;
}

void GtkShell::note_window_geometry() {
  if (!window_) return;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  const int scale = gtk_widget_get_scale_factor(window_);
  w *= scale;
  h *= scale;
  const bool maximized = gtk_window_is_maximized(GTK_WINDOW(window_));
  if (w == last_width_ && h == last_height_ && maximized == last_maximized_) return;
  last_width_ = w;
  last_height_ = h;
  last_maximized_ = maximized;
  page_->emit(kResizeEvent, {{"width", w}, {"height", h}});
}

// ---- the program's own scheme ----

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  const EmbeddedTable* assets = static_cast<GtkShell*>(self)->config_.assets;
  EmbeddedCache& cache = static_cast<GtkShell*>(self)->embedded_cache_;
  using Body = std::shared_ptr<const std::string>;
  auto finish = [request](guint status, const std::string& type, Body body) {
    // The stream holds its own reference: a cached body is shared, not copied.
    auto owned = std::make_unique<Body>(body ? std::move(body) : std::make_shared<std::string>());
    const gsize size = (*owned)->size();
    const char* data = (*owned)->data();
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer p) { delete static_cast<Body*>(p); }, owned.release());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // Also as a header, so the page's fetch sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  };

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GError* err = nullptr;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, &err);
  if (!parsed) {
    g_clear_error(&err);
    finish(400, "text/plain", nullptr);
    return;
  }
  const char* host = g_uri_get_host(parsed);
  const bool ours = host && g_ascii_strcasecmp(host, "localhost") == 0;
  std::string path = g_uri_get_path(parsed);  // still percent-encoded
  g_uri_unref(parsed);
  if (!ours || !assets) {
    finish(404, "text/plain", nullptr);
    return;
  }
  auto resolved = resolve_embedded_file(*assets, path, &cache);
  if (!resolved) {
    finish(500, "text/plain", nullptr);
    return;
  }
  if (!resolved->has_value()) {
    finish(404, "text/plain", nullptr);
    return;
  }
  auto& file = **resolved;
  finish(200, file.content_type, std::move(file.body));
}

// ---- the bridge ----

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;  // the transport posts JSON text only
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string_view text(data ? data : "", size);
  // The JSC string's bytes end with a NUL that is not part of the text.
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  static_cast<GtkShell*>(self)->page_->on_page_message(text);
  g_bytes_unref(bytes);
}

std::string GtkShell::document_url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void GtkShell::post_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static_cast<GtkShell*>(self)->page_->on_document_committed();
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // never asked for by the program
  auto* shell = static_cast<GtkShell*>(self);
  const char* why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  if (!shell->page_->on_page_process_ended(std::chrono::steady_clock::now())) {
    std::fprintf(stderr, "kuv-desktop: the page's web process %s again; not reloading it\n", why);
    return;
  }
  std::fprintf(stderr, "kuv-desktop: the page's web process %s; loading the page again\n", why);
  // From the loop, not from inside WebKit's own notification.
  post_to_main(shell->anchor_, [](GtkShell& s) {
    if (s.view_) webkit_web_view_load_uri(s.view_, s.origin_.start_url.c_str());
  });
}

// ---- links that leave the web view ----

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  if (!shell->link_handler_) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return FALSE;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  LinkClick click;
  // WebKit numbers the buttons from 1, the DOM from 0.
  click.button = static_cast<int>(webkit_navigation_action_get_mouse_button(action)) - 1;
  click.ctrl = modifiers & GDK_CONTROL_MASK;
  click.shift = modifiers & GDK_SHIFT_MASK;
  click.alt = modifiers & GDK_MOD1_MASK;
  click.meta = modifiers & (GDK_META_MASK | GDK_SUPER_MASK);
  click.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  click.url = uri ? uri : "";
  if (!uri || !link_click_opens_externally(click)) return FALSE;
  webkit_policy_decision_ignore(decision);
  shell->link_handler_(uri);
  return TRUE;
}

// ---- automation (WebDriver) ----

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  const PackageVersion& v = static_cast<GtkShell*>(self)->config_.package_version;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kuv-desktop");
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view),
                   self);
}

WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  // The driver works in the main window's web view; the program opens no other.
  return static_cast<GtkShell*>(self)->view_;
}

// ---- window operations ----

void GtkShell::toggle_maximize_window() {
  GtkWindow* w = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

void GtkShell::start_window_drag() {
  GtkWidget* w = window_;
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkScreen* screen = gtk_widget_get_screen(w);
  GdkWindow* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
  if (!pointer || !root) return;
  int x = 0, y = 0;
  GdkModifierType buttons{};
  gdk_window_get_device_position(root, pointer, &x, &y, &buttons);
  // A press already released (a quick click) would leave the window manager in a move that
  // waits for the next press, swallowing it: only a held button starts the move.
  if (!(buttons & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(GTK_WINDOW(w), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

Result<void> GtkShell::open_uri(const std::string& uri) {
  // GIO takes a C string: past a NUL it would open another address than the one asked for.
  if (uri.find('\0') != std::string::npos) return error("cannot open an address holding a NUL");
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string message = err ? err->message : "no handler";
    g_clear_error(&err);
    return error("cannot open " + uri + ": " + message);
  }
  return {};
}

Result<std::unique_ptr<Shell>> make_gtk_shell(std::vector<std::string> args) {
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(args)));
}

void show_fatal_dialog(const std::string& message) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", utf8_lossy(message).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "KUV Bot");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace kuv
