// The shell's Win32 pieces under Wine, against real processes and the prefix's real registry.
#include <windows.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "child.h"
#include "shell/windows/backdrop.h"
#include "shell/windows/main_window.h"
#include "shell/windows/msi_installer.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/url_scheme.h"
#include "shell/windows/webview_page.h"
#include "shell/windows/wide.h"

namespace kuv::win {
namespace {

using testing::Child;
using testing::Ran;
using testing::run;
using testing::sibling;
using testing::TempDir;

// Returns an empty list when the file cannot be opened. The file is read whole in binary mode and
// split at '\n', so a '\r' stays on its line, and a last line without '\n' is still returned.
std::vector<std::string> read_lines(const std::wstring& path) {
  std::vector<std::string> lines;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return lines;
  std::string all;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) all.append(buf, n);
  std::fclose(f);
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// command_line must quote each argument so that CommandLineToArgvW gives it back exactly. This
// includes an empty argument, an inner quote, trailing backslashes, a tab and text outside ASCII.
TEST(CommandLine, QuotedArgumentsReadBackUnchanged) {
  const std::vector<std::wstring> args = {
      L"prog",       L"plain",           L"with space", L"",          L"quote\"in",
      L"trailing\\", L"space and end\\", L"a\\\\\"b",   L"tab\there", L"C:\\Program Files\\x",
      L"ünï ✓ 日本"};
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line(args).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  // argv is copied into strings before LocalFree releases the block CommandLineToArgvW allocated.
  std::vector<std::wstring> back(argv, argv + count);
  LocalFree(argv);
  EXPECT_EQ(back, args);
}

// --- single instance

class SingleInstanceTest : public ::testing::Test {
 protected:
  const std::wstring probe = sibling(L"win_probe.exe");
  // The process id in the identifier keeps this test's names apart from those of any other test
  // process in the prefix.
  const std::string id = "kuv.test.instance-" + std::to_string(GetCurrentProcessId());
  const InstanceNames names = instance_names(id);
  // A non-ASCII folder name makes the working directory that is handed over pass through UTF-16
  // and back.
  TempDir dir{L"instance wörk ✓"};
  const std::wstring record = dir.path() + L"\\record.jsonl";

  // Runs the probe with the identifier, "launch" and the extra arguments, then waits for it to
  // end. Its output comes back with '\r' removed.
  Ran launch(std::vector<std::wstring> extra, const std::wstring& cwd = {}) {
    std::vector<std::wstring> a{probe, widen(id), L"launch"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a, cwd);
  }
  // Each line of the record is parsed as one JSON object. A line that is not JSON throws.
  std::vector<nlohmann::json> hand_overs() {
    std::vector<nlohmann::json> out;
    for (const auto& l : read_lines(record)) out.push_back(nlohmann::json::parse(l));
    return out;
  }
};

// Each name is the identifier followed by its own suffix: "-sim" for the mutex, "-sic" for the
// window class, "-siw" for the title.
TEST_F(SingleInstanceTest, NamesComeFromTheIdentifier) {
  const auto n = instance_names("vaz.uvuvov.ozeriza");
  EXPECT_EQ(n.mutex, L"vaz.uvuvov.ozeriza-sim");
  EXPECT_EQ(n.window_class, L"vaz.uvuvov.ozeriza-sic");
  EXPECT_EQ(n.window_title, L"vaz.uvuvov.ozeriza-siw");
}

TEST_F(SingleInstanceTest, SecondLaunchHandsItsCommandLineToTheRunningInstance) {
  // Reading "first" blocks until the holder has printed it, that is, until it holds the instance.
  Child holder({probe, widen(id), L"hold", record});
  ASSERT_EQ(holder.read_line(), "first");

  // The launch runs in dir, so dir is the working directory that the holder records as "wd".
  const auto second = launch({L"vedozi://capture?code=a|b", L"héllo wörld ✓", L""}, dir.path());
  EXPECT_EQ(second.exit_code, 0u);
  EXPECT_EQ(second.out, "second\n");
  // A launch with --probe-quit is handed over too and makes the holder end, which is why the
  // record holds two entries.
  EXPECT_EQ(launch({L"--probe-quit"}).exit_code, 0u);
  EXPECT_EQ(holder.wait(), 0u);

  const auto got = hand_overs();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["wd"], narrow(dir.path()));
  // The "|" inside the link is not escaped: the link arrives cut, its rest as another argument.
  EXPECT_EQ(got[0]["args"], (nlohmann::json{narrow(probe), id, "launch", "vedozi://capture?code=a",
                                            "b", "héllo wörld ✓", ""}));
}

TEST_F(SingleInstanceTest, ForeignTagsAreAnsweredAndIgnoredAndTextStopsAtTheCopy) {
  Child holder({probe, widen(id), L"hold", record});
  ASSERT_EQ(holder.read_line(), "first");
  const HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
  ASSERT_NE(window, nullptr);

  // Sends tag as dwData and the bytes as the copied data, and returns the window's answer to
  // WM_COPYDATA.
  auto send = [&](ULONG_PTR tag, std::string bytes) {
    COPYDATASTRUCT data{tag, static_cast<DWORD>(bytes.size()), bytes.data()};
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  };
  // A tag other than 1542 is still answered with 1 but leaves no record. The 22 bytes include the
  // final NUL.
  EXPECT_EQ(send(7, std::string("C:\\foreign|vedozi://x\0", 22)), 1);
  EXPECT_EQ(send(1542, "C:\\w|no final NUL"), 1);  // read no further than cbData
  // The literal and its implicit terminator give 17 bytes. The invalid byte 0xFF must arrive as
  // the replacement character U+FFFD.
  EXPECT_EQ(send(1542, std::string("C:\\w|bad \xFF byte\0", 17)), 1);
  EXPECT_EQ(launch({L"--probe-quit"}).exit_code, 0u);
  EXPECT_EQ(holder.wait(), 0u);

  const auto got = hand_overs();
  // Three records: the two messages tagged 1542, then the quitting launch. The message tagged 7 is
  // not among them.
  ASSERT_EQ(got.size(), 3u);
  // The text before the "|" becomes the working directory, and the text after it the arguments.
  EXPECT_EQ(got[0], (nlohmann::json{{"wd", "C:\\w"}, {"args", {"no final NUL"}}}));
  EXPECT_EQ(got[1]["args"], (nlohmann::json{"bad \xEF\xBF\xBD byte"}));
}

// The running instance may take the foreground only if the launch, which has it, grants it
// first; a recorder stands in for the grant, which Wine does not enforce.
DWORD g_granted = 0;
// The grant lambda captures nothing, so what it observes goes through these globals: how many
// hand-overs were recorded at the moment of the grant, and which record file to count.
std::size_t g_hand_overs_at_grant = 0;
std::wstring g_record;

TEST_F(SingleInstanceTest, HandOverLetsTheRunningInstanceTakeTheForeground) {
  Child holder({probe, widen(id), L"hold", record});
  ASSERT_EQ(holder.read_line(), "first");
  g_granted = 0;
  g_record = record;
  {
    // The holder already owns the instance, so acquiring the same identifier in this process
    // yields the Second role.
    auto second = SingleInstance::acquire(id);
    ASSERT_EQ(second.role(), SingleInstance::Role::Second);
    const auto granted = [](DWORD pid) -> BOOL {
      g_granted = pid;
      g_hand_overs_at_grant = read_lines(g_record).size();
      return TRUE;
    };
    // The text passed on is the working directory, "|", the link and a NUL, 16 bytes in all. The
    // forward may take up to 30 seconds, and granted stands in for the real grant.
    ASSERT_TRUE(
        second.forward(std::string("C:\\w|vedozi://x\0", 16), std::chrono::seconds(30), granted));
  }
  // The grant went to the holder's process, the instance that then takes the foreground.
  EXPECT_EQ(g_granted, holder.id());
  EXPECT_EQ(g_hand_overs_at_grant, 0u);  // granted before the hand-over was sent
  EXPECT_EQ(launch({L"--probe-quit"}).exit_code, 0u);
  EXPECT_EQ(holder.wait(), 0u);
  // Two records: this forward and the quitting launch.
  EXPECT_EQ(hand_overs().size(), 2u);
}

TEST_F(SingleInstanceTest, RoleFollowsTheGuardAndTheWindow) {
  // With nothing running, a launch takes the first role.
  EXPECT_EQ(launch({}).out, "first\n");

  // Guard held, but no instance window: an ordinary instance that forwards nothing.
  HANDLE guard = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
  ASSERT_NE(guard, nullptr);
  // With the guard taken but no instance window to find, the launch runs as an ordinary instance,
  // and its link is handed to nobody.
  EXPECT_EQ(launch({L"vedozi://auth?token=1"}).out, "ordinary\n");
  ReleaseMutex(guard);
  CloseHandle(guard);

  {
    Child holder({probe, widen(id), L"hold", record});
    ASSERT_EQ(holder.read_line(), "first");
    // While the holder runs, the launch is second and hands over --probe-quit, which ends the
    // holder.
    EXPECT_EQ(launch({L"--probe-quit"}).out, "second\n");
    EXPECT_EQ(holder.wait(), 0u);
  }
  // Once the running instance has ended, the next launch is the first again.
  EXPECT_EQ(launch({}).out, "first\n");
}

// --- URL scheme

std::string reg_query(const std::wstring& key) {
  // Queries the key and all its subkeys (/s). run removes '\r', so each line of the output ends in
  // "\n", as the searches below expect.
  return run({L"reg.exe", L"query", L"HKEY_CURRENT_USER\\" + key, L"/s"}).out;
}

TEST(UrlScheme, SimplifiedPathTable) {
  // 3 + 300 + 9 characters, longer than MAX_PATH, so this path can be reached only through its
  // "\\?\" prefix.
  const std::wstring long_dir = L"C:\\" + std::wstring(300, L'd') + L"\\kuv.exe";
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"C:\\Program Files\\KUV Bot\\kuv.exe", L"C:\\Program Files\\KUV Bot\\kuv.exe"},
      {L"\\\\?\\C:\\Program Files\\KUV Bot\\kuv.exe", L"C:\\Program Files\\KUV Bot\\kuv.exe"},
      {L"\\\\?\\UNC\\server\\share\\kuv.exe", L"\\\\server\\share\\kuv.exe"},
      {L"\\\\?\\" + long_dir, L"\\\\?\\" + long_dir},
      {L"\\\\?\\C:\\a\\..\\kuv.exe", L"\\\\?\\C:\\a\\..\\kuv.exe"},
      {L"\\\\?\\Volume{1b3b0d4e-0000-0000-0000-100000000000}\\kuv.exe",
       L"\\\\?\\Volume{1b3b0d4e-0000-0000-0000-100000000000}\\kuv.exe"},
  };
  // The prefix is dropped only when the plain path means the same thing. "\\?\UNC\" becomes "\\".
  // The prefix stays on the long path, on the path with "..", and on the volume path.
  for (const auto& c : cases) EXPECT_EQ(simplified_path(c.in), c.out) << narrow(c.in);
}

TEST(UrlScheme, RegisteredForTheUserAndRewrittenAtEveryStart) {
  // An older installation elsewhere left other data, and a value of its own.
  const std::wstring key = L"HKEY_CURRENT_USER\\Software\\Classes\\vedozi";
  // /f overwrites without asking, so the setup works whatever an earlier run left behind.
  ASSERT_EQ(run({L"reg.exe", L"add", key, L"/ve", L"/d", L"URL:old", L"/f"}).exit_code, 0u);
  ASSERT_EQ(run({L"reg.exe", L"add", key + L"\\shell\\open\\command", L"/ve", L"/d",
                 L"\"D:\\old\\kuv.exe\" \"%1\"", L"/f"})
                .exit_code,
            0u);
  // A value of its own under the scheme key, which registration must keep.
  ASSERT_EQ(run({L"reg.exe", L"add", key, L"/v", L"Other", L"/d", L"kept", L"/f"}).exit_code, 0u);

  auto self = program_path();
  ASSERT_TRUE(self) << self.error();
  // program_path gives the plain form, without the "\\?\" prefix.
  EXPECT_EQ(self->rfind(L"\\\\?\\", 0), std::wstring::npos);
  // reg.exe prints in the console's code page, so the paths it reads back are ASCII.
  const std::wstring moved = L"C:\\Users\\Public\\KUV Bot\\kuv-desktop.exe";
  // Registering the second path over the first must replace the first path's entries in full.
  for (const std::wstring& path : {*self, moved}) {
    ASSERT_TRUE(register_url_schemes({"vedozi"}, "vaz.uvuvov.ozeriza", path));
    const std::string p = narrow(path);
    const std::string out = reg_query(L"Software\\Classes\\vedozi");
    // The key's default value is "URL:" followed by the identifier and " protocol".
    EXPECT_NE(out.find("REG_SZ    URL:vaz.uvuvov.ozeriza protocol"), std::string::npos) << out;
    EXPECT_NE(out.find("URL Protocol    REG_SZ"), std::string::npos) << out;
    EXPECT_NE(out.find("Other    REG_SZ    kept"), std::string::npos) << out;
    // The icon value is the program path followed by ",0".
    EXPECT_NE(out.find("DefaultIcon\n    (Default)    REG_SZ    " + p + ",0\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("command\n    (Default)    REG_SZ    \"" + p + "\" \"%1\"\n"),
              std::string::npos)
        << out;
    // None of the older installation's text may remain after registration.
    EXPECT_EQ(out.find("URL:old"), std::string::npos) << out;
    EXPECT_EQ(out.find("D:\\old"), std::string::npos) << out;
  }

  // Written as UTF-16: a path outside ASCII comes back whole.
  const std::wstring wide_path = L"C:\\Users\\Public\\KUV Bot ✓ 日本\\kuv-desktop.exe";
  ASSERT_TRUE(register_url_schemes({"vedozi"}, "vaz.uvuvov.ozeriza", wide_path));
  // RegGetValueW takes the buffer size in bytes, here 1024 bytes for 512 wide characters.
  wchar_t buf[512] = {};
  DWORD size = sizeof(buf);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\vedozi\\shell\\open\\command",
                         nullptr, RRF_RT_REG_SZ, nullptr, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf), L"\"" + wide_path + L"\" \"%1\"");
}

// --- backdrop

class BuildNumber {
 public:
  // Saves the prefix's CurrentBuildNumber when built and writes it back when destroyed.
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
  BuildNumber() { saved_ = get(); }
  ~BuildNumber() { set(saved_); }
  // Returns an empty string when the value cannot be read, since the buffer starts zeroed.
  static std::wstring get() {
    wchar_t buf[64] = {};
    DWORD size = sizeof(buf);
    RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, buf,
                 &size);
    return buf;
  }
  static bool set(const std::wstring& value) {
    // The byte count includes the terminating null.
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"CurrentBuildNumber", REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }

 private:
  std::wstring saved_;
};

TEST(Backdrop, FollowsTheBuildNumberThatRtlGetVersionReports) {
  // The saved build number is written back even when an ASSERT below ends the test early.
  BuildNumber restore;
  const struct {
    const wchar_t* build;
    const char* out;
  } cases[] = {
      {L"19045", "19045 window.__KUV_MICA__ = false;\n"},
      {L"21999", "21999 window.__KUV_MICA__ = false;\n"},
      {L"22000", "22000 window.__KUV_MICA__ = true;\n"},
      {L"22631", "22631 window.__KUV_MICA__ = true;\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(BuildNumber::set(c.build));
    // A new process reads the version anew.
    EXPECT_EQ(run({sibling(L"win_probe.exe"), L"-", L"backdrop"}).out, c.out);
  }
}

// --- updates

TEST(MsiInstaller, TargetIsWindowsX64AndMsi) {
  // The update target names the operating system and architecture this build installs to.
  EXPECT_EQ(target_os_arch(), "windows-x86_64");
  EXPECT_EQ(packaging_kind(), "msi");
  auto msiexec = system_msiexec();
  ASSERT_TRUE(msiexec) << msiexec.error();
  EXPECT_NE(GetFileAttributesW(msiexec->c_str()), INVALID_FILE_ATTRIBUTES) << narrow(*msiexec);
  // The last 12 characters are "\msiexec.exe". A name that merely ended in "msiexec.exe", without
  // the backslash, would not match.
  EXPECT_EQ(narrow(msiexec->substr(msiexec->size() - 12)), "\\msiexec.exe");
}

TEST(MsiInstaller, HandsThePackageToTheInstallerWithItsSwitches) {
  TempDir dir(L"update ✓");
  // The package file is never created. The recorder then skips its copy and only writes the
  // arguments.
  const std::wstring package = dir.path() + L"\\KUV Bot 1.27.0.msi";
  const std::wstring record = dir.path() + L"\\installer.txt";
  // Set in this process before install, so the installer's process inherits it.
  ASSERT_TRUE(SetEnvironmentVariableW(L"KUV_RECORD_FILE", record.c_str()));
  const std::wstring recorder = sibling(L"recording_installer.exe");

  // install returns before the installer has ended, hence the wait below.
  ASSERT_TRUE(make_msi_installer(recorder)->install(narrow(package)));
  // The installer runs on its own; wait until its record reads (under load Wine can show the
  // renamed file a moment before it opens).
  for (int i = 0; i < 1200 && read_lines(record).empty(); ++i) Sleep(50);
  // The installer gets its own path as argument 0, then "/i", the package path as one argument
  // despite its spaces, "/passive" and "/promptrestart".
  EXPECT_EQ(read_lines(record), (std::vector<std::string>{narrow(recorder), "/i", narrow(package),
                                                          "/passive", "/promptrestart"}));
}

TEST(MsiInstaller, MissingInstallerIsAnError) {
  // A missing installer makes install fail with text that names Windows Installer.
  auto r = make_msi_installer(L"C:\\no such dir\\msiexec.exe")->install("C:\\x.msi");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Windows Installer"), std::string::npos) << r.error();
}

// --- the page's origin

TEST(WebViewPage, ServesOnlyPathsOfItsOwnOrigin) {
  // Only https URLs of the exact host return a path: the host in any letter case, with no port and
  // no user part. The path keeps its percent escapes and loses any query and fragment. Every other
  // URL gives nullopt.
  const struct {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"https://kuv.localhost/", "/"},
      {"https://kuv.localhost", "/"},
      {"https://KUV.localhost/assets/index-MH5hnHXJ.js?v=1#top", "/assets/index-MH5hnHXJ.js"},
      {"https://kuv.localhost/logo%2Epng", "/logo%2Epng"},  // decoded by the lookup
      {"https://kuv.localhost?x", "/"},
      {"https://kuv.localhost.example.com/", std::nullopt},
      {"https://kuv.localhost:8443/", std::nullopt},
      {"https://kuv.localhost@evil.example/", std::nullopt},
      {"http://kuv.localhost/", std::nullopt},
      {"https://evil.example/https://kuv.localhost/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_below_origin(c.url, kEmbeddedOrigin), c.path) << c.url;
}

// The restored window keeps resize edges of its own around the page: the web view's windows
// belong to another process, so the mouse over them never reaches the window's hit test.
TEST(MainWindow, RestoredEdgesResizeAroundThePage) {
  MainWindow window;
  MainWindowOptions o;
  o.title = L"edges";
  o.width = 1000;
  o.height = 700;
  // The minimum is 960 by 640 logical pixels, which the shrink below must hit.
  o.min_width = 960;
  o.min_height = 640;
  o.dark = true;
  ASSERT_TRUE(window.create(o, {}));
  window.show();
  // Sizes are logical pixels, the window's are physical (KUV_TEST_DPI: the screen's, when set).
  const unsigned dpi = window.dpi();
  // KUV_TEST_DPI is optional. When it is unset, any DPI the window reports is accepted.
  if (const char* screen = std::getenv("KUV_TEST_DPI")) {
    EXPECT_EQ(dpi, std::stoul(screen));
  }
  // Logical to physical with rounding: at 144 DPI, 1000 logical pixels become MulDiv(1000, 144,
  // 96) = 1500.
  const auto physical = [dpi](int logical) { return MulDiv(logical, static_cast<int>(dpi), 96); };
  RECT r{};
  GetWindowRect(window.handle(), &r);
  EXPECT_EQ(r.right - r.left, physical(1000));
  EXPECT_EQ(r.bottom - r.top, physical(700));
  // Asking for 100 by 100 is clamped to the minimum size in physical pixels.
  SetWindowPos(window.handle(), nullptr, 0, 0, 100, 100, SWP_NOZORDER);
  GetWindowRect(window.handle(), &r);
  EXPECT_EQ(r.right - r.left, physical(960));
  EXPECT_EQ(r.bottom - r.top, physical(640));
  // Back to full size. r is refreshed so that the edge points below lie on the window's current
  // frame.
  SetWindowPos(window.handle(), nullptr, 0, 0, physical(1000), physical(700), SWP_NOZORDER);
  GetWindowRect(window.handle(), &r);

  // A stand-in for the web view, where the shell puts it.
  const RECT page = window.content_bounds();
  // In the restored window the page is inset, leaving a band of the window itself around it.
  EXPECT_GT(page.left, 0);
  EXPECT_GT(page.top, 0);
  const HWND view = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, page.left, page.top,
                                    page.right - page.left, page.bottom - page.top, window.handle(),
                                    nullptr, nullptr, nullptr);
  ASSERT_TRUE(view);
  // The middle of the window in screen coordinates, used for the edge midpoints and for the page
  // check.
  const int mid_x = (r.left + r.right) / 2, mid_y = (r.top + r.bottom) / 2;
  struct Case {
    const char* name;
    POINT at;
    LRESULT code;
  };
  // Points lie 1 pixel inside the left and top edges and 2 inside the right and bottom ones. right
  // and bottom are exclusive, so r.right - 1 is the last column and r.right - 2 lies one column
  // further in.
  const Case cases[] = {
      {"left", {r.left + 1, mid_y}, HTLEFT},
      {"right", {r.right - 2, mid_y}, HTRIGHT},
      {"top", {mid_x, r.top + 1}, HTTOP},
      {"bottom", {mid_x, r.bottom - 2}, HTBOTTOM},
      {"top left", {r.left + 1, r.top + 1}, HTTOPLEFT},
      {"top right", {r.right - 2, r.top + 1}, HTTOPRIGHT},
      {"bottom left", {r.left + 1, r.bottom - 2}, HTBOTTOMLEFT},
      {"bottom right", {r.right - 2, r.bottom - 2}, HTBOTTOMRIGHT},
  };
  for (const auto& c : cases) {
    const HWND under = WindowFromPoint(c.at);
    // At each edge point the window itself, not the page's child, is under the mouse, so its hit
    // test decides the resize.
    EXPECT_EQ(under, window.handle()) << c.name;
    // WM_NCHITTEST takes screen coordinates packed into lParam.
    EXPECT_EQ(SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(c.at.x, c.at.y)), c.code) << c.name;
  }
  // Asked of the window itself: another test's window may lie over the middle of the screen.
  POINT middle{mid_x, mid_y};
  ScreenToClient(window.handle(), &middle);
  EXPECT_EQ(ChildWindowFromPointEx(window.handle(), middle, CWP_SKIPINVISIBLE), view);

  // Maximized, the page takes the whole client area: there are no edges to drag.
  window.toggle_maximize();
  RECT client{};
  GetClientRect(window.handle(), &client);
  const RECT whole = window.content_bounds();
  EXPECT_TRUE(EqualRect(&whole, &client));
}

// The size is clamped to the work area first, then the rectangle is moved inside it. For "hangs
// off the bottom right", 1280 by 820 at (1000, 600) ends 360 past the right and 380 past the
// bottom, so it moves to (640, 220).
TEST(MainWindow, FitToTheWorkAreaTable) {
  const RECT work{0, 0, 1920, 1040};  // a 1080-line screen above its taskbar
  const struct {
    const char* name;
    RECT wanted, fitted;
  } cases[] = {
      {"fits: unchanged", {100, 50, 1380, 870}, {100, 50, 1380, 870}},
      {"150 %: too tall", {0, 0, 1920, 1230}, {0, 0, 1920, 1040}},
      {"hangs off the bottom right", {1000, 600, 2280, 1420}, {640, 220, 1920, 1040}},
      {"above and left of the area", {-300, -40, 980, 780}, {0, 0, 1280, 820}},
      {"larger both ways, far off", {3000, 2000, 6000, 4000}, {0, 0, 1920, 1040}},
  };
  for (const auto& c : cases) {
    const RECT got = fit_to_work_area(c.wanted, work);
    EXPECT_TRUE(EqualRect(&got, &c.fitted))
        << c.name << ": " << got.left << "," << got.top << " " << got.right << "," << got.bottom;
  }
  // A work area of a second monitor, left of the first.
  const RECT left_monitor{-1280, 0, 0, 984};
  // 1400 by 900 is narrowed to the monitor's 1280 at its left edge -1280. Its bottom, 1000, lies
  // 16 below 984, so it moves up to the top 84.
  const RECT got = fit_to_work_area({-1500, 100, -100, 1000}, left_monitor);
  const RECT fitted{-1280, 84, 0, 984};
  EXPECT_TRUE(EqualRect(&got, &fitted));
}

// A restored size larger than the monitor, at start and after a change of scale, is fitted to
// the work area, so that every edge can be reached.
TEST(MainWindow, RestoredWindowStaysWithinTheWorkArea) {
  RECT work{};
  // The primary monitor's work area, where the new window is expected to appear.
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  MainWindow window;
  MainWindowOptions o;
  o.title = L"fit";
  // Larger than the screen at any scale (the sizes are logical pixels).
  o.width = 4000;
  o.height = 3000;
  o.min_width = 960;
  o.min_height = 640;
  ASSERT_TRUE(window.create(o, {}));
  window.show();
  // The wanted size is larger both ways, so the window must fill the work area exactly, besides
  // staying within it.
  const auto inside = [&](const char* when) {
    RECT r{};
    GetWindowRect(window.handle(), &r);
    EXPECT_GE(r.left, work.left) << when;
    EXPECT_GE(r.top, work.top) << when;
    EXPECT_LE(r.right, work.right) << when;
    EXPECT_LE(r.bottom, work.bottom) << when;
    EXPECT_EQ(r.right - r.left, work.right - work.left) << when;
    EXPECT_EQ(r.bottom - r.top, work.bottom - work.top) << when;
  };
  inside("at start");
  // Moved to a monitor of twice the scale: the suggestion reaches beyond the screen.
  RECT suggested{work.left + 200, work.top + 100, work.left + 200 + 2 * (work.right - work.left),
                 work.top + 100 + 2 * (work.bottom - work.top)};
  // Both words of wParam carry the new DPI, 192, and lParam points to the suggested rectangle.
  SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(192, 192),
               reinterpret_cast<LPARAM>(&suggested));
  inside("after WM_DPICHANGED");
}

// --- the program

std::wstring desktop_program() {
  // The program is built three folders above the test's folder. GetFullPathNameW below resolves
  // the "..".
  const std::wstring relative = sibling(L"..\\..\\..\\kuv-desktop.exe");
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
  return std::wstring(full, n);
}

struct TopWindow {
  HWND handle;
  std::wstring cls, title;
};

// Lists every top-level window of the process. Class and title are cut at 255 characters.
std::vector<TopWindow> windows_of(DWORD pid) {
  struct Walk {
    DWORD pid;
    std::vector<TopWindow> found;
  } walk{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* walk = reinterpret_cast<Walk*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != walk->pid) return TRUE;
        wchar_t cls[256] = {}, title[256] = {};
        GetClassNameW(w, cls, 256);
        GetWindowTextW(w, title, 256);
        walk->found.push_back({w, cls, title});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

// Every text of a dialog's controls, joined by new lines.
std::string dialog_text(HWND dialog) {
  std::wstring all;
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        wchar_t text[2048] = {};
        GetWindowTextW(w, text, 2048);
        *reinterpret_cast<std::wstring*>(p) += std::wstring(text) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return narrow(all);
}

// The dialog window ("#32770") of process `pid`, waited for; null if none came.
HWND wait_for_dialog(Child& child) {
  for (int i = 0; i < 2400 && child.wait(0) == STILL_ACTIVE; ++i) {
    for (const auto& w : windows_of(child.id()))
      if (w.cls == L"#32770" && IsWindowVisible(w.handle)) return w.handle;
    Sleep(50);
  }
  return nullptr;
}

// Returns an empty string when the command is not registered, since the buffer starts zeroed.
std::wstring registered_command() {
  wchar_t buf[1024] = {};
  DWORD size = sizeof(buf);
  RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\vedozi\\shell\\open\\command", nullptr,
               RRF_RT_REG_SZ, nullptr, buf, &size);
  return buf;
}

TEST(Program, WithoutAWebView2RuntimeItSaysSoAndEndsWithoutAWindow) {
  const std::wstring program = desktop_program();
  // Removes any earlier registration, so the check below sees only what this run wrote.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\vedozi");
  Child child({program});
  ASSERT_TRUE(child.started());
  const HWND dialog = wait_for_dialog(child);
  ASSERT_NE(dialog, nullptr) << "no dialog; exit code " << child.wait(0);

  wchar_t title[64] = {};
  GetWindowTextW(dialog, title, 64);
  EXPECT_EQ(std::wstring(title), L"KUV Bot");
  const std::string text = dialog_text(dialog);
  EXPECT_NE(text.find("The WebView2 runtime was not found"), std::string::npos) << text;
  EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("another user account is not available to this one"), std::string::npos)
      << text;
  // The main window class must never appear among the process's windows.
  for (const auto& w : windows_of(child.id())) EXPECT_NE(w.cls, kMainWindowClass);
  // The scheme is registered before the web view is tried.
  EXPECT_EQ(registered_command(), L"\"" + program + L"\" \"%1\"");
  // Meanwhile it is the running instance: a second launch hands over and ends at once.
  EXPECT_EQ(run({program, L"vedozi://auth?token=1"}).exit_code, 0u);

  PostMessageW(dialog, WM_CLOSE, 0, 0);
  // Closing the dialog ends the program with status 1.
  EXPECT_EQ(child.wait(), 1u);
}

// The system ends the process soon after WM_ENDSESSION is answered, so the exit steps run before
// it is: the guard is free by then. The runtime-missing dialog keeps the program's loop turning.
TEST(Program, TheSessionsEndRunsTheExitStepsBeforeItIsAnswered) {
  Child child({desktop_program()});
  ASSERT_TRUE(child.started());
  const HWND dialog = wait_for_dialog(child);
  ASSERT_NE(dialog, nullptr) << "no dialog; exit code " << child.wait(0);
  // The instance window's class is the program's identifier with the "-sic" suffix that
  // instance_names gives it.
  const wchar_t* instance_class = L"vaz.uvuvov.ozeriza-sic";
  ASSERT_NE(FindWindowW(instance_class, nullptr), nullptr);
  HWND watch = nullptr;
  for (const auto& w : windows_of(child.id()))
    if (w.cls == L"KuvBotSessionEnd") watch = w.handle;
  // The session's end messages go to this top-level window, found by its class.
  ASSERT_NE(watch, nullptr) << "no top-level window hears the session's end";

  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(watch, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                  30000, &answer));
  // The program agrees to the session's end.
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
  ASSERT_TRUE(SendMessageTimeoutW(watch, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000,
                                  &answer));
  // By the time WM_ENDSESSION returns, the instance window is already gone.
  EXPECT_EQ(FindWindowW(instance_class, nullptr), nullptr) << "the guard outlived the answer";
  // The dialog may already have closed with the exit steps, so it is closed only if it still
  // exists.
  if (IsWindow(dialog)) PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_NE(child.wait(), static_cast<DWORD>(STILL_ACTIVE));
}

// A failure that ends the program is shown in a box of its own, since nobody reads a windowed
// program's standard error; the exit status stays 1.
TEST(Program, FatalStartErrorsAreShownInAMessageBox) {
  // A copy alone in a folder has no WebView2Loader.dll beside it. Windows error 126 is
  // ERROR_MOD_NOT_FOUND.
  TempDir dir(L"no loader");
  const std::wstring copy = dir.path() + L"\\kuv-desktop.exe";
  ASSERT_TRUE(CopyFileW(desktop_program().c_str(), copy.c_str(), FALSE));
  struct Case {
    const char* name;
    std::wstring program;
    bool volatile_scheme_key;  // a non-volatile DefaultIcon cannot be made under it
    const char* reason;
  };
  const Case cases[] = {
      {"without WebView2Loader.dll", copy, false, "WebView2Loader.dll (Windows error 126)"},
      {"registry refusing the scheme's keys", desktop_program(), true,
       "vedozi\\DefaultIcon (Windows error 1021)"},
  };
  for (const auto& c : cases) {
    // Each case starts from no scheme key, so the volatile key of one case cannot reach another.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\vedozi");
    if (c.volatile_scheme_key) {
      HKEY key = nullptr;
      // A volatile scheme key makes the creation of its non-volatile DefaultIcon subkey fail, the
      // error the second case expects.
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\vedozi", 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    Child child({c.program});
    ASSERT_TRUE(child.started()) << c.name;
    const HWND box = wait_for_dialog(child);
    ASSERT_NE(box, nullptr) << c.name << ": no message box; exit code " << child.wait(0);
    wchar_t title[64] = {};
    GetWindowTextW(box, title, 64);
    EXPECT_EQ(std::wstring(title), L"KUV Bot") << c.name;
    const std::string text = dialog_text(box);
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
    for (const auto& w : windows_of(child.id())) EXPECT_NE(w.cls, kMainWindowClass) << c.name;
    PostMessageW(box, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(), 1u) << c.name;
  }
  // Removes the volatile key the last case left in the user's registry.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\vedozi");
}

// The web view's profile goes to the program's data folder, not beside the installed program:
// a stand-in loader records the folder it is given.
TEST(Program, KeepsTheWebViewProfileInItsDataFolder) {
  TempDir dir(L"profile run");
  const std::wstring copy = dir.path() + L"\\kuv-desktop.exe";
  ASSERT_TRUE(CopyFileW(desktop_program().c_str(), copy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(sibling(L"stand-in-loader\\WebView2Loader.dll").c_str(),
                        (dir.path() + L"\\WebView2Loader.dll").c_str(), FALSE));
  const std::wstring record = dir.path() + L"\\folder.txt";
  // Set before the child starts so the child inherits them, and cleared right after so later
  // children do not.
  SetEnvironmentVariableW(L"KUV_TEST_LOADER_RECORD", record.c_str());
  SetEnvironmentVariableW(L"KUV_TEST_LOADER_FAIL", L"1");
  Child child({copy});
  SetEnvironmentVariableW(L"KUV_TEST_LOADER_RECORD", nullptr);
  SetEnvironmentVariableW(L"KUV_TEST_LOADER_FAIL", nullptr);
  ASSERT_TRUE(child.started());
  // A runtime that fails to start is a fatal start error, with the runtime's code.
  const HWND box = wait_for_dialog(child);
  ASSERT_NE(box, nullptr) << "no message box; exit code " << child.wait(0);
  // The message box carries the code the runtime failed with, written in hexadecimal.
  EXPECT_NE(dialog_text(box).find("0x80004004"), std::string::npos) << dialog_text(box);
  PostMessageW(box, WM_CLOSE, 0, 0);
  EXPECT_EQ(child.wait(), 1u);

  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH));
  // The expected folder is LOCALAPPDATA followed by the program's identifier.
  const std::wstring expected = std::wstring(local) + L"\\vaz.uvuvov.ozeriza";
  std::wstring folder;
  // The record is read as UTF-16 units. A missing record leaves folder empty, and the comparison
  // below fails.
  if (FILE* f = _wfopen(record.c_str(), L"rb")) {
    wchar_t buf[MAX_PATH];
    for (std::size_t n; (n = std::fread(buf, sizeof(wchar_t), MAX_PATH, f)) > 0;)
      folder.append(buf, n);
    std::fclose(f);
  }
  EXPECT_EQ(narrow(folder), narrow(expected));
  const DWORD attributes = GetFileAttributesW(expected.c_str());
  // The folder must also exist as a directory.
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

TEST(Program, ASchemeLaunchHandsItsLinkToTheRunningInstance) {
  const std::wstring program = desktop_program();
  ASSERT_TRUE(register_url_schemes({"vedozi"}, "vaz.uvuvov.ozeriza", program));
  // Wine looks links up in HKEY_CLASSES_ROOT, which it does not merge with the user's classes:
  // the test puts a machine-wide copy there for as long as it runs.
  const wchar_t* classes = L"Software\\Classes\\vedozi";
  HKEY user = nullptr, machine = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, classes, 0, KEY_READ, &user), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, classes, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &machine, nullptr),
            ERROR_SUCCESS);
  // Copies the user's whole scheme tree into the machine-wide key.
  ASSERT_EQ(RegCopyTreeW(user, nullptr, machine), ERROR_SUCCESS);
  RegCloseKey(user);
  RegCloseKey(machine);
  // From here on, the machine-wide copy is deleted whenever the test ends, even when an ASSERT
  // ends it early.
  struct Cleanup {
    ~Cleanup() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\vedozi"); }
  } cleanup;

  TempDir dir(L"scheme launch");
  const std::wstring record = dir.path() + L"\\record.jsonl";
  const std::wstring probe = sibling(L"win_probe.exe");
  // The holder takes the program's own identifier, so the program started by the link finds it
  // running and hands over.
  Child holder({probe, L"vaz.uvuvov.ozeriza", L"hold", record});
  ASSERT_EQ(holder.read_line(), "first");

  // The link holds a space, a non-ASCII letter and "&", which must all arrive within one argument.
  const std::wstring link = L"vedozi://capture?code=K7 ü&team=blue";
  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof(open);
  // SEE_MASK_NOCLOSEPROCESS returns the started process's handle, so the test can wait for it and
  // read its exit code.
  open.fMask = SEE_MASK_NOCLOSEPROCESS;
  open.lpVerb = L"open";
  open.lpFile = link.c_str();
  open.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(ShellExecuteExW(&open)) << GetLastError();
  ASSERT_NE(open.hProcess, nullptr);
  DWORD code = STILL_ACTIVE;
  EXPECT_EQ(WaitForSingleObject(open.hProcess, 120000), WAIT_OBJECT_0);
  GetExitCodeProcess(open.hProcess, &code);
  CloseHandle(open.hProcess);
  EXPECT_EQ(code, 0u);

  EXPECT_EQ(run({probe, L"vaz.uvuvov.ozeriza", L"launch", L"--probe-quit"}).exit_code, 0u);
  EXPECT_EQ(holder.wait(), 0u);
  const auto lines = read_lines(record);
  ASSERT_GE(lines.size(), 1u);
  const auto first = nlohmann::json::parse(lines[0]);
  // Two arguments: the started program's path, then the link, whole, thanks to the quoted "%1".
  ASSERT_EQ(first["args"].size(), 2u) << first.dump();
  EXPECT_EQ(first["args"][1], narrow(link));
  const std::string started = first["args"][0];
  // The path must end in "\kuv-desktop.exe", 16 characters. substr throws if the path is shorter.
  EXPECT_EQ(started.substr(started.size() - 16), "\\kuv-desktop.exe") << started;
}

// Copies the resource's bytes out of the mapped module. Returns empty when the resource is
// missing.
std::string resource_bytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
}

TEST(Program, CarriesItsVersionIconManifestAndPackagingMarker) {
  const std::wstring program = desktop_program();
  // Loaded as a data file and resource image only, so none of the program's code runs.
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);

  // The icon group under the default application icon's number: six 32-bit PNG images.
  const std::string group = resource_bytes(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  // Reads a little-endian 16-bit value at byte offset at.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(group[at]) |
                                 static_cast<unsigned char>(group[at + 1]) << 8);
  };
  // The count of images at offset 4 of the group's header.
  ASSERT_EQ(u16(4), 6u);
  // A 6-byte header and 14 bytes per entry: 6 + 6 * 14 = 90.
  ASSERT_EQ(group.size(), 6u + 6 * 14);
  std::vector<unsigned> sizes;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t e = 6 + i * 14;
    // The first byte of an entry is the width, and 0 stands for 256.
    sizes.push_back(static_cast<unsigned char>(group[e]));
    EXPECT_EQ(u16(e + 6), 32u);  // bits per pixel
    const std::string image =
        resource_bytes(module, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(u16(e + 12)));
    // Each image must begin with the PNG file signature.
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << "image " << i;
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{32, 16, 24, 48, 64, 0}));  // 0 is 256

  // RT_MANIFEST (24), resource id 1.
  const std::string manifest = resource_bytes(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  for (const char* part :
       {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  // Per-monitor DPI aware, version 2 where Windows has it.
  for (const char* part : {">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  // The manifest asks for no execution level.
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
  FreeLibrary(module);

  DWORD ignored = 0;
  // A size of zero leaves the buffer empty, and the ASSERT below stops there.
  std::string info(GetFileVersionInfoSizeW(program.c_str(), &ignored), '\0');
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(
      GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The high word of dwFileVersionMS holds the major number and the low word the minor one. In
  // dwFileVersionLS the patch is the high word and the fourth field is 0. For 1.27.0, that gives
  // 0x0001001B and 0x00000000.
  EXPECT_EQ(fixed->dwFileVersionMS, (KUV_TEST_VERSION_MAJOR << 16u) | KUV_TEST_VERSION_MINOR);
  EXPECT_EQ(fixed->dwFileVersionLS, KUV_TEST_VERSION_PATCH << 16u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  const struct {
    const wchar_t* key;
    std::string value;
  } strings[] = {{L"CompanyName", "vedozi"},
                 {L"FileDescription", "KUV Bot"},
                 {L"FileVersion", KUV_TEST_VERSION},
                 {L"ProductName", "KUV Bot"},
                 {L"ProductVersion", KUV_TEST_VERSION},
                 {L"LegalCopyright", ""},
                 {L"Comments", ""}};
  for (const auto& s : strings) {
    wchar_t* value = nullptr;
    // The language 0000 with code page 04b0, that is, 1200 (UTF-16).
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + s.key;
    const bool found =
        VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &len) &&
        len > 0;
    // A string that is absent or has no length counts as empty, as the two empty entries expect.
    EXPECT_EQ(found ? narrow(value) : std::string(), s.value) << narrow(s.key);
  }

  // The packaging step finds the marker by its prefix and reads the kind after it.
  FILE* f = _wfopen(program.c_str(), L"rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  const auto at = bytes.find("KUV-PACKAGE-KIND:");
  ASSERT_NE(at, std::string::npos);
  // Read through c_str, the marker text ends at the next NUL, so exactly "msi" must follow the
  // prefix.
  EXPECT_EQ(std::string(bytes.c_str() + at), "KUV-PACKAGE-KIND:msi");
  // The prefix occurs only once in the file, so the packaging step finds no other marker.
  EXPECT_EQ(bytes.find("KUV-PACKAGE-KIND:", at + 1), std::string::npos);
}

}  // namespace
}  // namespace kuv::win
