// Compile-only: the header that widl makes of the WebView2 SDK's IDL builds with mingw and has
// what the web view host will call (no WebView2 runtime runs under Wine).
#include <windows.h>

#include "WebView2.h"

namespace {

[[maybe_unused]] constexpr std::size_t kCalls[] = {
    sizeof(&ICoreWebView2Environment::CreateCoreWebView2Controller),
    sizeof(&ICoreWebView2Controller::get_CoreWebView2),
    sizeof(&ICoreWebView2Controller::put_Bounds),
    sizeof(&ICoreWebView2Controller2::put_DefaultBackgroundColor),
    sizeof(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated),
    sizeof(&ICoreWebView2::AddWebResourceRequestedFilter),
    sizeof(&ICoreWebView2::add_WebResourceRequested),
    sizeof(&ICoreWebView2::add_WebMessageReceived),
    sizeof(&ICoreWebView2::PostWebMessageAsJson),
    sizeof(&ICoreWebView2::add_NewWindowRequested),
    sizeof(&ICoreWebView2Environment::CreateWebResourceResponse),
};

}  // namespace
