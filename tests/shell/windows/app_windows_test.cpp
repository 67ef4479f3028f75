// The Windows program's assembly under Wine: run_app over the Windows platform bundle, with only
// the web view replaced (Wine has no WebView2 runtime). The page's calls go through the page host
// and the dispatcher to the real Win32 windows, a real test window of another process and the
// media reader, which activates the test's session manager registered in the prefix.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "capture/windows/test_window.h"
#include "shell/app.h"
#include "shell/page_host.h"
#include "shell/windows/services.h"
#include "shell/windows/wide.h"

namespace kuv::win {
namespace {

using nlohmann::json;
using testing::sibling;
using testing::TempDir;

// The URL that create_main_window records as the page's document; has_window reports true once
// url_ holds it.
constexpr char kOwnPage[] = "kuv://localhost/index.html";
// The registry key under HKEY_LOCAL_MACHINE that FakeMediaSessions fills while it lives and
// deletes when it ends.
constexpr wchar_t kMediaClassKey[] =
    L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
    L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

// The real platform, except that the instance is the test's own and the user's registry is left
// alone: other tests of the prefix use both.
class TestPlatform final : public ShellPlatform {
 public:
  // Every call goes to the wrapped real platform except claim_instance, register_url_schemes and
  // start_process, which change or replace its behaviour.
  explicit TestPlatform(std::unique_ptr<ShellPlatform> real) : real_(std::move(real)) {}
  // Appends ".assembly-test-" and this process's id to the identifier, so this test's instance
  // names differ from those of other tests' instances. For example, "x" in process 1234 claims
  // "x.assembly-test-1234".
  Result<std::unique_ptr<InstanceGuard>> claim_instance(std::string_view identifier) override {
    return real_->claim_instance(std::string(identifier) + ".assembly-test-" +
                                 std::to_string(GetCurrentProcessId()));
  }
  std::string hand_over_text(const std::vector<std::string>& command_line) override {
    return real_->hand_over_text(command_line);
  }
  // Reports success without writing anything, so the user's classes in the prefix stay as other
  // tests expect them.
  Result<void> register_url_schemes(const UrlSchemeApp&) override { return {}; }
  // Starting a process always fails with this error.
  Result<void> start_process(const std::string&, const std::vector<std::string>&) override {
    return error("no processes here");
  }
  std::shared_ptr<Installer> installer() override { return real_->installer(); }
  UpdateTarget update_target() const override { return real_->update_target(); }
  std::string update_download_dir(std::string_view identifier) override {
    return real_->update_download_dir(identifier);
  }
  Result<std::string> executable_path() override { return real_->executable_path(); }

 private:
  std::unique_ptr<ShellPlatform> real_;
};

// What the page calls, in order, and what it got: {"ok", "value"} per call.
struct PageScript {
  // Each entry pairs a command with its arguments. run sends them in this order and stops at the
  // first one that gets no answer.
  std::vector<std::pair<std::string, json>> calls;
  // Filled by run_until_answered, one entry per answered call, so answers[i] belongs to calls[i].
  std::vector<json> answers;
  // The settings the shell received in create_main_window, kept for the test to check.
  MainWindowSettings window;
};

// A shell without a web view: its loop runs the set-up step, then makes the script's calls one
// after the other as the page's transport would, running posted closures until each is answered.
class ScriptedShell final : public Shell, private PageBackend {
 public:
  // The script is held by reference and must outlive the shell. page_ gets this object as its
  // backend, and queue_ is declared before page_, so it already exists when page_ is built.
  ScriptedShell(std::vector<std::string> args, PageScript& script)
      : args_(std::move(args)), script_(script), page_(*this) {}

  PluginRegistry& commands() override { return page_.commands(); }
  std::shared_ptr<EventEmitter> events() override { return page_.events(); }
  const std::vector<std::string>& command_line() const override { return args_; }
  void present_main_window() override {}
  // Closures posted here wait in the queue until run_until_answered takes them out and runs them.
  void post(std::function<void()> fn) override { queue_->push(std::move(fn)); }
  void quit() override {}
  void after_loop(std::function<void()> fn) override { after_loop_.push_back(std::move(fn)); }

  void add_plugin(Plugin plugin) override { plugins_.push_back(std::move(plugin)); }
  void set_command_handler(std::function<bool(CommandCall&)> handler) override {
    page_.set_command_handler(std::move(handler));
  }
  void set_setup(std::function<Result<void>(Shell&)> setup) override { setup_ = std::move(setup); }
  // Configures the page host, then runs each plug-in's setup in the order added. The first failure
  // is returned and the remaining plug-ins are not set up.
  Result<void> build(const ShellConfig& config) override {
    page_.configure({config.product_name, config.version, config.identifier, own_origin_for("")});
    for (auto& p : plugins_)
      if (p.setup)
        if (auto r = p.setup(*this); !r) return r;
    return {};
  }
  // set_setup must have been called before this. Calling an empty std::function throws
  // std::bad_function_call.
  Result<int> run() override {
    if (auto r = setup_(*this); !r) return Error{r.error()};
    // Ids start at 1 and rise by one per call. They are the keys that post_script stores replies
    // under.
    std::uint64_t id = 0;
    for (const auto& [cmd, args] : script_.calls) {
      ++id;
      // The message has the shape the page's transport sends, with page_'s own transport key so
      // the host accepts it.
      page_.on_page_message(
          json{{"key", page_.transport_key()}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
      // A call left without a reply ends the run with an error, before any plug-in's on_exit or
      // after_loop closure has run.
      if (!run_until_answered(id)) return Error{"no answer to " + cmd};
    }
    // The exit steps run only after every call has been answered: each plug-in's on_exit first,
    // then the after_loop closures, in the order they were added.
    for (auto& p : plugins_)
      if (p.on_exit) p.on_exit();
    for (auto& fn : after_loop_) fn();
    return 0;
  }
  // Once url_ is set, has_window becomes true and document_url returns kOwnPage.
  Result<void> create_main_window(const MainWindowSettings& settings) override {
    script_.window = settings;
    page_.set_window_label(settings.label);
    url_ = kOwnPage;
    return {};
  }
  Result<void> open_uri(const std::string&) override { return {}; }
  void set_link_handler(std::function<void(const std::string&)>) override {}

 private:
  // Shared by pointer, so closures handed out by main_thread_post keep the queue alive through
  // their captured copy.
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> fns;
    // Notifies while still holding the lock, waking the wait in run_until_answered.
    void push(std::function<void()> fn) {
      std::lock_guard lock(mu);
      fns.push_back(std::move(fn));
      cv.notify_one();
    }
  };

  // PageBackend
  void post_script(const std::string& script) override {
    // The reply is expected as a call that ends "})(" followed by the JSON and two closing
    // characters. The parse takes the text after "})(" and drops the last two characters, for
    // example ");".
    const auto open = script.find("})(");
    const json message = json::parse(script.substr(open + 3, script.size() - open - 5));
    // Messages without an id are not kept. A second reply with the same id replaces the first.
    if (message.contains("id")) replies_[message["id"].get<std::uint64_t>()] = message;
  }
  std::string document_url() const override { return url_; }
  MainThreadPost main_thread_post() override {
    return [q = queue_](std::function<void()> fn) { q->push(std::move(fn)); };
  }
  bool has_window() const override { return !url_.empty(); }
  // Always reports a maximized window.
  bool window_is_maximized() override { return true; }
  void minimize_window() override {}
  void toggle_maximize_window() override {}
  void close_window() override {}
  void start_window_drag() override {}

  // Runs queued closures one at a time until a reply with this id has arrived. The 60-second
  // deadline covers the whole call, not each closure.
  bool run_until_answered(std::uint64_t id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!replies_.contains(id)) {
      std::unique_lock lock(queue_->mu);
      // With the predicate, wait_until returns false only when the deadline has passed and the
      // queue is still empty.
      if (!queue_->cv.wait_until(lock, end, [&] { return !queue_->fns.empty(); })) return false;
      auto fn = std::move(queue_->fns.front());
      queue_->fns.pop_front();
      // The lock is released before the closure runs, so the closure can post again without
      // blocking on the non-recursive mutex.
      lock.unlock();
      fn();
    }
    // Only "ok" and "value" of the reply are kept, the form the test compares against.
    script_.answers.push_back({{"ok", replies_[id]["ok"]}, {"value", replies_[id]["value"]}});
    return true;
  }

  std::vector<std::string> args_;
  PageScript& script_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  PageHost page_;
  std::string url_;
  std::vector<Plugin> plugins_;
  std::function<Result<void>(Shell&)> setup_;
  std::vector<std::function<void()>> after_loop_;
  // Replies keyed by call id, filled by post_script.
  std::map<std::uint64_t, json> replies_;
};

// The test's media session manager, registered in the prefix under the system's class name for
// as long as it lives.
class FakeMediaSessions {
 public:
  // Loads the DLL found beside the test and registers it under the system's class name. If loading
  // fails, configure_ stays null and configure returns false. If the key cannot be created, the
  // module is loaded but not registered.
  FakeMediaSessions() {
    const std::wstring dll = sibling(L"fake_media_control.dll");
    module_ = LoadLibraryW(dll.c_str());
    if (!module_) return;
    configure_ = reinterpret_cast<bool (*)(const char*)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "kuv_fake_media_configure")));
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMediaClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return;
    // The byte count includes the terminating null: (length + 1) * sizeof(wchar_t).
    RegSetValueExW(key, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    const DWORD zero = 0;
    // ActivationType, Threading and TrustLevel are each written as a DWORD of zero.
    for (const wchar_t* name : {L"ActivationType", L"Threading", L"TrustLevel"})
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    RegCloseKey(key);
  }
  // Deletes the key whether or not the constructor managed to create it.
  ~FakeMediaSessions() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMediaClassKey); }
  bool configure(const json& sessions) {
    // Passes the sessions as JSON text with "current" set to -1. Returns false when the configure
    // function was not found.
    return configure_ && configure_(json{{"sessions", sessions}, {"current", -1}}.dump().c_str());
  }

 private:
  HMODULE module_ = nullptr;
  bool (*configure_)(const char*) = nullptr;
};

TEST(Assembly, ThePagesCommandsReachTheWindowsPieces) {
  FakeMediaSessions media;
  // The media reader is configured with one session before the shell starts, so the
  // media_now_playing call has something to find.
  ASSERT_TRUE(media.configure(
      {{{"app", "C:\\Apps\\Spotify.exe"}, {"title", "Song ✓"}, {"artist", "Artist"}}}));
  TempDir dir(L"assembly ✓");
  // A window owned by another process whose executable sits in a folder named like the game. Its
  // file name matches the "known" entry of the first call.
  capture::testing::TestWindow game(dir.path() + L"\\Games\\Kuv Game\\KuvGame.exe");
  ASSERT_NE(game.hwnd(), nullptr);

  PageScript script;
  // The calls are sent in this order, so answers[0] through answers[4] below refer to these
  // entries one by one.
  script.calls = {
      {"capture_list_games", {{"known", json::array({json::array({"kuvgame.exe", "Kuv Game"})})}}},
      {"media_now_playing", {{"onlySpotify", true}, {"withArt", false}}},
      {"capture_pause", {{"paused", true}}},
      {"capture_stop", json::object()},
      // The viewer's plug-in is there: it answers with its own refusal.
      {"plugin:capture-viewer|leave", json::object()},
  };
  PlatformServices services = windows_platform_services();
  services.shell = std::make_unique<TestPlatform>(std::move(services.shell));
  // Only the shell is replaced, so the page host and dispatcher run over the real Windows
  // services. script is captured by reference and lives through run_app.
  services.make_shell = [&script](std::vector<std::string> args) -> Result<std::unique_ptr<Shell>> {
    return std::unique_ptr<Shell>(std::make_unique<ScriptedShell>(std::move(args), script));
  };
  ASSERT_EQ(run_app({"kuv-desktop.exe"}, std::move(services)), 0);
  // One answer for each call means that no call ran into the 60-second limit.
  ASSERT_EQ(script.answers.size(), script.calls.size());

  EXPECT_EQ(script.window.label, "main");
  EXPECT_EQ(script.window.start_script, "window.__KUV_MICA__ = false;");  // Wine's build < 22000

  const json& games = script.answers[0];
  ASSERT_TRUE(games["ok"]) << games.dump();
  // The list may hold other windows of the prefix, so the test window is looked up by its handle.
  const auto found = std::find_if(games["value"].begin(), games["value"].end(), [&](const json& g) {
    // The handle is compared as a 64-bit integer, the form in which it appears as a JSON number.
    return g["hwnd"] == static_cast<std::int64_t>(game.handle());
  });
  ASSERT_NE(found, games["value"].end()) << games.dump();
  EXPECT_EQ((*found)["pid"], game.pid());
  EXPECT_EQ((*found)["exe"], "kuvgame.exe");
  EXPECT_EQ((*found)["game"], "Kuv Game");

  const json& playing = script.answers[1];
  ASSERT_TRUE(playing["ok"]) << playing.dump();
  EXPECT_EQ(playing["value"]["title"], "Song ✓");
  EXPECT_EQ(playing["value"]["player"], "Spotify");

  // Pausing and stopping answer success with a null value.
  EXPECT_EQ(script.answers[2], (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(script.answers[3], (json{{"ok", true}, {"value", nullptr}}));
  const json& viewer = script.answers[4];
  EXPECT_FALSE(viewer["ok"]);
  // The refusal must not say "not found". That shows the command reached a registered plug-in
  // rather than missing the dispatcher.
  EXPECT_EQ(viewer["value"].get<std::string>().find("not found"), std::string::npos)
      << viewer.dump();
}

}  // namespace
}  // namespace kuv::win
