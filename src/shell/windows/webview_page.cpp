/*
 * Hosts one WebView2 page on a parent window. create asks the environment for a controller, and
 * attach then sizes it, registers the request filter and the message and document handlers, and
 * adds every start script. Only after every script is accepted does it navigate and report success
 * through a shared done callback that runs at most once. serve_request answers requests below the
 * served origin from options_.serve. on_web_message keeps only messages whose source passes
 * is_own_origin, sending strings to on_message and JSON objects to the link-click rule. close
 * drops the view, the controller and the environment.
 */
#include "shell/windows/webview_page.h"

#include <objbase.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <utility>

#include "shell/link_click.h"
#include "shell/windows/wide.h"

namespace kuv::win {

namespace {

// Strings the web view hands over are the caller's to free.
std::string take_string(LPWSTR s) {
  // A null pointer gives an empty string; otherwise the text is converted before the buffer is
  // freed.
  if (!s) return {};
  std::string out = narrow(s);
  CoTaskMemFree(s);
  return out;
}

Error hr_error(std::string_view what, HRESULT hr) {
  char hex[16];
  // The format gives "0x" and eight hex digits, 11 characters with the null, which fit the 16-byte
  // buffer.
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
  // The bare origin, or the origin followed directly by ? or #, maps to "/".
  return std::string(rest.empty() ? "/" : rest);
}

WebViewPage::~WebViewPage() {
  close();
}

// In the script, T is a string of '0' and '1' indexed by a six-bit state: bit 0 for the primary
// button, then ctrl, shift, alt, meta and a _blank target. A plain left click on a _blank link is
// 1|32 = 33. Only a '1' at that index together with an external scheme makes the script cancel the
// click and post it.
std::string link_click_script() {
  std::string schemes;
  // The schemes joined by | become a case-insensitive regular-expression alternation tested
  // against the link's href.
  for (std::string_view scheme : kExternalSchemes) {
    if (!schemes.empty()) schemes += '|';
    schemes += scheme;
  }
  // Listening on the window, after the page's own handlers have had the click; the answers are
  // the neutral rule's, so that the script decides nothing of its own.
  return "(function(){var w=window.chrome&&window.chrome.webview;if(!w)return;var T='" +
         link_click_answers() +
         "';addEventListener('click',function(e){if(e.defaultPrevented)return;"
         "var a=e.target&&e.target.closest?e.target.closest('a[href]'):null;"
         "if(!a||typeof a.href!=='string')return;"
         "var b=(a.target||'').toLowerCase()==='_blank';"
         "var i=(e.button===0?1:0)|(e.ctrlKey?2:0)|(e.shiftKey?4:0)|(e.altKey?8:0)|"
         "(e.metaKey?16:0)|(b?32:0);"
         "if(T.charAt(i)!=='1'||!/^(" +
         schemes +
         "):/i.test(a.href))return;e.preventDefault();"
         "w.postMessage({kuvLinkClick:{button:e.button,ctrl:e.ctrlKey,shift:e.shiftKey,"
         "alt:e.altKey,meta:e.metaKey,newWindow:b,url:a.href}});},false);})();";
}

// The done callback is shared between the completion handler and the synchronous failure path, so
// it runs at most once; the handler captures this.
void WebViewPage::create(ComPtr<ICoreWebView2Environment> environment, HWND parent,
                         WebViewPageOptions options, std::function<void(Result<void>)> done) {
  environment_ = std::move(environment);
  parent_ = parent;
  options_ = std::move(options);
  auto finish = std::make_shared<std::function<void(Result<void>)>>(std::move(done));
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, finish](HRESULT hr, ICoreWebView2Controller* controller) {
        // An empty finish means the result was already reported, as after a synchronous failure.
        if (!*finish) return S_OK;
        if (FAILED(hr) || !controller) {
          std::exchange(*finish, nullptr)(hr_error("cannot create the web view", hr));
        } else {
          // The controller is borrowed from the handler's arguments; AddRef then adopt takes a
          // reference of the page's own.
          controller->AddRef();
          attach(ComPtr<ICoreWebView2Controller>::adopt(controller), finish);
        }
        return S_OK;
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(parent, handler.get());
  if (FAILED(hr)) {
    if (auto fn = std::exchange(*finish, nullptr)) fn(hr_error("cannot create the web view", hr));
  }
}

void WebViewPage::attach(ComPtr<ICoreWebView2Controller> controller, Done done) {
  // Every failure here leaves a page without its files or its bridge: the start fails.
  const auto fail = [done](Error e) {
    if (auto fn = std::exchange(*done, nullptr)) fn(std::move(e));
  };
  controller_ = std::move(controller);
  // Without a core web view nothing below can be registered, so the start fails here.
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_)
    return fail(Error{"the web view has no page"});
  RECT bounds{};
  // The web view first covers the parent's whole client area.
  GetClientRect(parent_, &bounds);
  controller_->put_Bounds(bounds);
  if (auto c2 = controller_.as<ICoreWebView2Controller2>()) {
    // Opaque pages get the dark ground before their first paint; a transparent one lets the
    // backdrop through.
    c2->put_DefaultBackgroundColor(options_.transparent ? COREWEBVIEW2_COLOR{0, 0, 0, 0}
                                                        : COREWEBVIEW2_COLOR{255, 0, 0, 0});
  }

  // One token receives every registration's token; none is kept for unregistering.
  EventRegistrationToken token{};
  HRESULT hr = S_OK;
  if (!options_.served_origin.empty()) {
    const std::wstring filter = widen(options_.served_origin + "/*");
    hr =
        view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return fail(hr_error("cannot serve the program's files to the web view", hr));
    hr = view_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              serve_request(args);
              return S_OK;
            })
            .get(),
        &token);
    if (FAILED(hr)) return fail(hr_error("cannot serve the program's files to the web view", hr));
  }
  hr = view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            on_web_message(args);
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return fail(hr_error("cannot hear the page's messages", hr));
  view_->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                  if (options_.on_document) options_.on_document();
                                  return S_OK;
                                })
                                .get(),
                            &token);

  // The page loads only once every start script is in place; without one it has no bridge (or
  // no backdrop global), so a script the web view refuses fails the start.
  auto remaining = std::make_shared<std::size_t>(options_.start_scripts.size());
  // navigate returns at once if done was already emptied, for example by a failure. Otherwise it
  // navigates and then empties done by calling it.
  auto navigate = [this, done] {
    if (!*done) return;
    if (view_) view_->Navigate(widen(options_.start_url).c_str());
    std::exchange(*done, nullptr)({});
  };
  // With no start scripts the page navigates at once, and done runs within the controller's
  // completion.
  if (options_.start_scripts.empty()) return navigate();
  for (const auto& script : options_.start_scripts) {
    hr = view_->AddScriptToExecuteOnDocumentCreated(
        widen(script).c_str(),
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [remaining, navigate, fail](HRESULT added, LPCWSTR) {
              // Each success decrements the shared count, and the last one navigates: with three
              // scripts, 3 to 2 to 1 to 0. A failure empties done, so a later count of zero does
              // nothing.
              if (FAILED(added)) {
                fail(hr_error("cannot add the page's start script", added));
              } else if (--*remaining == 0) {
                navigate();
              }
              return S_OK;
            })
            .get());
    // A synchronous refusal stops adding scripts; completions of scripts already added still
    // arrive but find done empty.
    if (FAILED(hr)) return fail(hr_error("cannot add the page's start script", hr));
  }
}

void WebViewPage::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  // The source is checked before any content is read; with no is_own_origin set, every message is
  // dropped.
  if (!options_.is_own_origin || !options_.is_own_origin(take_string(source))) return;
  LPWSTR text = nullptr;
  // Strings are messages of the transport; objects are the link clicks of the start script.
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) {
    const std::string message = take_string(text);
    if (options_.on_message) options_.on_message(message);
    return;
  }
  // TryGetWebMessageAsString fails for non-string messages, and CoTaskMemFree accepts the null
  // that text may still hold.
  CoTaskMemFree(text);
  LPWSTR json = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json)) || !json) return;
  // The JSON must parse as a link click and pass the shared link-click rule before
  // on_external_link sees its URL.
  const auto click = link_click_from_json(take_string(json));
  if (click && link_click_opens_externally(*click) && options_.on_external_link)
    options_.on_external_link(click->url);
}

void WebViewPage::serve_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  // take_string frees the URI; only addresses below served_origin are answered here.
  const auto path = path_below_origin(take_string(uri), options_.served_origin);
  if (!path) return;  // not ours: the web view goes on as usual
  // A missing serve function counts as a file that does not exist.
  auto found = options_.serve ? options_.serve(*path)
                              : Result<std::optional<EmbeddedResponse>>(std::nullopt);
  ComPtr<IStream> body;
  // The status starts at 404 and stays there with no body when serve finds nothing. A found file
  // gives 200 with its content type, and an error from serve gives 500.
  int status = 404;
  std::wstring reason = L"Not Found";
  std::wstring headers;
  if (found && *found) {
    const auto& r = **found;
    // SHCreateMemStream copies the bytes into a new stream, whose single reference adopt takes
    // over.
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
  // If no response can be created, none is set and the web view goes on with the request as usual.
  if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), status, reason.c_str(),
                                                        headers.c_str(), response.put())))
    args->put_Response(response.get());
}

void WebViewPage::resize(const RECT& bounds) {
  // Controller calls are skipped once close has run.
  if (controller_) controller_->put_Bounds(bounds);
}

void WebViewPage::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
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

// The view is dropped first, then the controller is taken out and closed, so a second close, such
// as the destructor's, finds nothing left to close.
void WebViewPage::close() {
  view_.reset();
  if (auto c = std::exchange(controller_, {})) c->Close();
  environment_.reset();
}

}  // namespace kuv::win
