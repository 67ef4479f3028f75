#pragma once

// The page in a WebView2 web view, on a parent window: the start scripts of every document, the
// program's own files served to its own origin through the web-resource request filter, the
// page's web messages (only from documents of that origin), link clicks that leave the program,
// and scripts run in the current document. Main thread only.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "base/result.h"
#include "shell/embedded.h"
#include "shell/windows/com_handler.h"

namespace kuv::win {

// The program's own origin for the embedded files: an https origin whose requests never leave
// the web view (".localhost" names no host on the network).
inline constexpr std::string_view kEmbeddedOrigin = "https://kuv.localhost";

struct WebViewPageOptions {
  std::string start_url;
  // Requests below this origin are answered from `serve`; empty: nothing is served (the
  // development server answers).
  std::string served_origin;
  std::function<Result<std::optional<EmbeddedResponse>>(std::string_view path)> serve;
  // Run in order, in every document, before the page's own scripts.
  std::vector<std::string> start_scripts;
  bool transparent = false;
  // True for a document address of the program's own origin.
  std::function<bool(std::string_view url)> is_own_origin;
  // A web message of an own-origin document, as the text it posted.
  std::function<void(std::string_view text)> on_message;
  // A new document starts in the top frame.
  std::function<void()> on_document;
  // A link click of an own-origin document that leaves the web view (shell/link_click.h), as the
  // start script `link_click_script` reports it.
  std::function<void(const std::string& uri)> on_external_link;
};

// The start script that takes link clicks that leave the web view from the page, within the
// click, and reports them as web messages (objects, where the transport posts strings).
std::string link_click_script();

// The URL path of `url` below `origin` ("/assets/x.js"), without query or fragment; nullopt for
// an address of another origin.
std::optional<std::string> path_below_origin(std::string_view url, std::string_view origin);

class WebViewPage {
 public:
  WebViewPage() = default;
  WebViewPage(const WebViewPage&) = delete;
  WebViewPage& operator=(const WebViewPage&) = delete;
  ~WebViewPage();

  // Creates the controller on `parent` and starts loading; `done` runs on the message loop once
  // the page is loading, or with the error.
  void create(ComPtr<ICoreWebView2Environment> environment, HWND parent, WebViewPageOptions options,
              std::function<void(Result<void>)> done);

  void resize(const RECT& bounds);
  // The parent window moved: the web view's own windows (select lists, the input method's) open
  // where it is now.
  void parent_moved();
  void focus();
  void run_script(const std::string& script);
  std::string document_url() const;
  // Before the parent window goes.
  void close();

 private:
  using Done = std::shared_ptr<std::function<void(Result<void>)>>;
  void attach(ComPtr<ICoreWebView2Controller> controller, Done done);
  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void serve_request(ICoreWebView2WebResourceRequestedEventArgs* args);

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  HWND parent_ = nullptr;
  WebViewPageOptions options_;
};

}  // namespace kuv::win
