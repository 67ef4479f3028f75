// The Windows shell over a stand-in for WebView2 (stand_in_webview2_loader.cpp, beside this test
// under the loader's name), since Wine has no WebView2: the real main window and message loop,
// and a web view that records what the shell asks of it and raises the page's events.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child.h"
#include "shell/link_click_cases.h"
#include "shell/windows/main_window.h"
#include "shell/windows/wide.h"
#include "shell/windows/win_shell.h"
#include "stand_in_webview.h"

namespace kuv::win {
namespace {

constexpr const wchar_t* kOrigin = L"https://kuv.localhost/";

class StandIn {
 public:
  StandIn() : dll_(LoadLibraryW(testing::sibling(L"WebView2Loader.dll").c_str())) {}
  ~StandIn() {
    if (dll_) FreeLibrary(dll_);
  }
  bool loaded() const { return dll_ != nullptr; }
  template <class F>
  F call(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll_, name)));
  }
  void configure(const StandInConfig& c) const {
    call<StandInConfigureFn>("kuv_stand_in_configure")(&c);
  }
  StandInCounts counts() const { return call<StandInCountsFn>("kuv_stand_in_counts")(); }
  bool post(const std::wstring& source, const std::string& message, bool as_string) const {
    return call<StandInPostFn>("kuv_stand_in_post")(source.c_str(), widen(message).c_str(),
                                                    as_string);
  }

 private:
  HMODULE dll_;
};

struct Outcome {
  Result<int> ran = 0;
  std::vector<std::string> opened;
  StandInCounts after{};  // once the shell has gone
};

// Runs the shell with the main window on the stand-in; `body` runs on the loop once the window
// is open, with its handle, then the loop ends.
Outcome run_shell(const StandIn& stand_in, const StandInConfig& config,
                  const std::function<void(HWND)>& body) {
  stand_in.configure(config);
  Outcome out;
  {
    auto made = make_win_shell({"shell_webview_test"});
    if (!made) {
      out.ran = Error{made.error()};
      return out;
    }
    Shell& shell = **made;
    shell.set_link_handler([&](const std::string& uri) { out.opened.push_back(uri); });
    shell.set_setup([&](Shell& s) -> Result<void> {
      MainWindowSettings w;
      w.label = "main";
      w.title = "stand-in page";
      w.width = 1000;
      w.height = 700;
      w.min_width = 960;
      w.min_height = 640;
      if (auto r = s.create_main_window(w); !r) return r;
      s.post([&] {
        body(FindWindowW(kMainWindowClass, L"stand-in page"));
        s.quit();
      });
      return {};
    });
    ShellConfig c;
    c.product_name = "KUV Bot";
    c.version = "1.26.0";
    c.identifier = "kuv.test.webview";
    if (auto built = shell.build(c); !built) {
      out.ran = Error{built.error()};
      return out;
    }
    out.ran = shell.run();
  }
  out.after = stand_in.counts();
  return out;
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stand_in.loaded()); }
  StandIn stand_in;
};

// The web view's own windows (select lists, the input method's) follow the window when it moves.
TEST_F(WebViewTest, AMovedWindowTellsTheWebView) {
  const auto out = run_shell(stand_in, {}, [&](HWND window) {
    ASSERT_NE(window, nullptr);
    RECT r{};
    GetWindowRect(window, &r);
    const int before = stand_in.counts().position_notices;
    SetWindowPos(window, nullptr, r.left + 40, r.top + 30, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_GT(stand_in.counts().position_notices, before);
  });
  ASSERT_TRUE(out.ran) << out.ran.error();
  EXPECT_EQ(out.after.navigations, 1);
  EXPECT_EQ(out.after.closed, 1);
  // Every reference the shell took on the web view's objects it gave back.
  EXPECT_EQ(out.after.references, 0);
}

// A page without its start scripts has no bridge, and one without its files' filter shows
// nothing of its own: either is a failed start, and the page is never loaded.
TEST_F(WebViewTest, APageSetUpThatTheWebViewRefusesFailsTheStart) {
  struct Case {
    const char* name;
    StandInConfig config;
    const char* error;
  };
  const Case cases[] = {
      {"the files' filter",
       {.add_filter = E_INVALIDARG},
       "cannot serve the program's files to the web view (0x80070057)"},
      {"the files' handler",
       {.add_resource_handler = E_OUTOFMEMORY},
       "cannot serve the program's files to the web view (0x8007000E)"},
      {"the first start script, refused at once",
       {.add_script = E_FAIL, .fail_script = 0},
       "cannot add the page's start script (0x80004005)"},
      {"the bridge's script, refused on completion",
       {.script_added = E_ACCESSDENIED, .fail_script = 1},
       "cannot add the page's start script (0x80070005)"},
  };
  for (const auto& c : cases) {
    bool shown = true;
    const auto out =
        run_shell(stand_in, c.config, [&](HWND window) { shown = IsWindowVisible(window); });
    ASSERT_FALSE(out.ran) << c.name;
    EXPECT_EQ(out.ran.error(), c.error) << c.name;
    EXPECT_FALSE(shown) << c.name;
    EXPECT_EQ(out.after.navigations, 0) << c.name;
    EXPECT_EQ(out.after.references, 0) << c.name;
  }
}

std::string click_message(const LinkClick& c) {
  return nlohmann::json{{"kuvLinkClick",
                         {{"button", c.button},
                          {"ctrl", c.ctrl},
                          {"shift", c.shift},
                          {"alt", c.alt},
                          {"meta", c.meta},
                          {"newWindow", c.new_window},
                          {"url", c.url}}}}
      .dump();
}

// The link clicks that the page's start script reports reach the opener by the same rule as on
// Linux; only the program's own documents are heard, and the transport's strings are no clicks.
TEST_F(WebViewTest, LinkClicksLeaveTheWebViewByTheSharedRule) {
  std::vector<std::string> expected;
  const auto out = run_shell(stand_in, {}, [&](HWND) {
    for (const auto& c : kuv::testing::kLinkClickCases) {
      ASSERT_TRUE(stand_in.post(kOrigin, click_message(c.click), false)) << c.name;
      if (c.opens) expected.push_back(c.click.url);
    }
    const LinkClick taken{.new_window = true, .url = "https://example.com/other"};
    EXPECT_TRUE(stand_in.post(L"https://evil.example/", click_message(taken), false));
    EXPECT_TRUE(stand_in.post(kOrigin, click_message(taken), true));
  });
  ASSERT_TRUE(out.ran) << out.ran.error();
  EXPECT_EQ(out.opened, expected);
}

}  // namespace
}  // namespace kuv::win
