#include "shell/windows/webview_page.h"

#include <objbase.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <utility>

#include "shell/windows/wide.h"

namespace kuv::win {

namespace {

// Strings the web view hands over are the caller's to free.
std::string take_string(LPWSTR s) {
  if (!s) return {};
  std::string out = narrow(s);
  CoTaskMemFree(s);
  return out;
}

Error hr_error(std::string_view what, HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(hr));
  return Error{std::string(what) + " (" + hex + ")"};
}

bool same_origin_prefix(std::string_view url, std::string_view origin) {
  if (url.size() < origin.size()) return false;
  for (std::size_t i = 0; i < origin.size(); ++i) {
    const auto a = static_cast<unsigned char>(url[i]), b = static_cast<unsigned char>(origin[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> path_below_origin(std::string_view url, std::string_view origin) {
  if (!same_origin_prefix(url, origin)) return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  // "https://kuv.localhost.evil/" or "...:8443/" is another origin.
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest.empty() ? "/" : rest);
}

WebViewPage::~WebViewPage() {
  close();
}

void WebViewPage::create(ComPtr<ICoreWebView2Environment> environment, HWND parent,
                         WebViewPageOptions options, std::function<void(Result<void>)> done) {
  environment_ = std::move(environment);
  parent_ = parent;
  options_ = std::move(options);
  auto finish = std::make_shared<std::function<void(Result<void>)>>(std::move(done));
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, finish](HRESULT hr, ICoreWebView2Controller* controller) {
        if (auto fn = std::exchange(*finish, nullptr)) {
          if (FAILED(hr) || !controller) {
            fn(hr_error("cannot create the web view", hr));
          } else {
            controller->AddRef();
            fn(attach(ComPtr<ICoreWebView2Controller>::adopt(controller)));
          }
        }
        return S_OK;
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(parent, handler.get());
  if (FAILED(hr)) {
    if (auto fn = std::exchange(*finish, nullptr)) fn(hr_error("cannot create the web view", hr));
  }
}

Result<void> WebViewPage::attach(ComPtr<ICoreWebView2Controller> controller) {
  controller_ = std::move(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_)
    return Error{"the web view has no page"};
  RECT bounds{};
  GetClientRect(parent_, &bounds);
  controller_->put_Bounds(bounds);
  if (auto c2 = controller_.as<ICoreWebView2Controller2>()) {
    // Opaque pages get the dark ground before their first paint; a transparent one lets the
    // backdrop through.
    c2->put_DefaultBackgroundColor(options_.transparent ? COREWEBVIEW2_COLOR{0, 0, 0, 0}
                                                        : COREWEBVIEW2_COLOR{255, 0, 0, 0});
  }

  EventRegistrationToken token{};
  if (!options_.served_origin.empty()) {
    const std::wstring filter = widen(options_.served_origin + "/*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              serve_request(args);
              return S_OK;
            })
            .get(),
        &token);
  }
  view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr;
            args->get_Source(&source);
            if (!options_.is_own_origin || !options_.is_own_origin(take_string(source)))
              return S_OK;
            LPWSTR text = nullptr;
            // Only strings are messages of the transport; anything else is not ours.
            if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
            const std::string message = take_string(text);
            if (options_.on_message) options_.on_message(message);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                  if (options_.on_document) options_.on_document();
                                  return S_OK;
                                })
                                .get(),
                            &token);
  view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            const std::string target = take_string(uri);
            BOOL user = FALSE;
            args->get_IsUserInitiated(&user);
            if (user && options_.on_new_window && options_.on_new_window(target))
              args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // The page loads only once every start script is in place.
  auto remaining = std::make_shared<std::size_t>(options_.start_scripts.size());
  auto navigate = [this] {
    if (view_) view_->Navigate(widen(options_.start_url).c_str());
  };
  if (options_.start_scripts.empty()) navigate();
  for (const auto& script : options_.start_scripts) {
    view_->AddScriptToExecuteOnDocumentCreated(
        widen(script).c_str(),
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [remaining, navigate](HRESULT, LPCWSTR) {
              if (--*remaining == 0) navigate();
              return S_OK;
            })
            .get());
  }
  return {};
}

void WebViewPage::serve_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  const auto path = path_below_origin(take_string(uri), options_.served_origin);
  if (!path) return;  // not ours: the web view goes on as usual
  auto found = options_.serve ? options_.serve(*path)
                              : Result<std::optional<EmbeddedResponse>>(std::nullopt);
  ComPtr<IStream> body;
  int status = 404;
  std::wstring reason = L"Not Found";
  std::wstring headers;
  if (found && *found) {
    const auto& r = **found;
    body = ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body->data()),
                                                    static_cast<UINT>(r.body->size())));
    status = 200;
    reason = L"OK";
    headers = L"Content-Type: " + widen(r.content_type);
  } else if (!found) {
    status = 500;
    reason = L"Internal Server Error";
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), status, reason.c_str(),
                                                        headers.c_str(), response.put())))
    args->put_Response(response.get());
}

void WebViewPage::resize(const RECT& bounds) {
  if (controller_) controller_->put_Bounds(bounds);
}

void WebViewPage::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebViewPage::run_script(const std::string& script) {
  if (view_) view_->ExecuteScript(widen(script).c_str(), nullptr);
}

std::string WebViewPage::document_url() const {
  if (!view_) return {};
  LPWSTR uri = nullptr;
  if (FAILED(view_->get_Source(&uri))) return {};
  return take_string(uri);
}

void WebViewPage::close() {
  view_.reset();
  if (auto c = std::exchange(controller_, {})) c->Close();
  environment_.reset();
}

}  // namespace kuv::win
