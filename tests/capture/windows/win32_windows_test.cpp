// Game window detection and the client-area crop on Win32, against real windows of other
// processes and the prefix's registry.
#include "capture/windows/win32_windows.h"

#include <gtest/gtest.h>

#include <map>

#include "capture/crop.h"
#include "capture/detect.h"
#include "capture/fake_windows.h"
#include "shell/windows/wide.h"
#include "test_window.h"

namespace kuv::capture {
namespace {

using testing::TestWindow;
using win::narrow;
using win::testing::TempDir;

// Sub-keys of the Game Bar store for one test, removed with the store key at its end.
class GameBarStore {
 public:
  // The store is deleted on construction as well as on destruction, so each test starts with no
  // store key.
  GameBarStore() { RegDeleteTreeW(HKEY_CURRENT_USER, kGameBarStoreKey); }
  ~GameBarStore() { RegDeleteTreeW(HKEY_CURRENT_USER, kGameBarStoreKey); }
  // REG_SZ writes the path with its terminator counted in bytes, REG_DWORD writes the number 1,
  // and any other type creates the child key without the value.
  void add(const std::wstring& child, const std::wstring& value, DWORD type = REG_SZ) {
    std::wstring key = std::wstring(kGameBarStoreKey) + L"\\" + child;
    HKEY h = nullptr;
    // Being a void function, add can use ASSERT, which returns from add if the key cannot be made.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    if (type == REG_SZ) {
      RegSetValueExW(h, kGameBarPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else if (type == REG_DWORD) {
      DWORD one = 1;
      RegSetValueExW(h, kGameBarPathValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                     sizeof one);
    }
    RegCloseKey(h);
  }
};

// The buffer is trimmed to the length GetModuleFileNameW returned; the name is what follows the
// last backslash.
std::wstring own_exe_name() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(self.find_last_of(L'\\') + 1);
}

TEST(Win32Windows, GameBarStoreGivesEachChildsStringPath) {
  Win32Windows platform;
  GameBarStore store;
  // The constructor has just deleted the key, so no path list is returned.
  EXPECT_FALSE(platform.game_bar_paths()) << "no store key";
  store.add(L"0001", L"C:\\Games\\Ünï\\Game.EXE");
  store.add(L"0002", L"", REG_NONE);  // a child without the value
  store.add(L"0003", L"", REG_DWORD);
  store.add(L"0004", L"D:\\Other\\b.exe");
  auto paths = platform.game_bar_paths();
  ASSERT_TRUE(paths);
  // The children without a string value (0002 and 0003) are left out; the others keep their order
  // and their non-ASCII letters.
  EXPECT_EQ(*paths, (std::vector<std::string>{"C:\\Games\\Ünï\\Game.EXE", "D:\\Other\\b.exe"}));
}

TEST(Win32Windows, ListsAndClassifiesTheWindowsOfOtherProcesses) {
  // The folder name has a non-ASCII character, so every path below it tests wide-to-narrow
  // conversion.
  TempDir dir(L"kuv list ✓");
  const std::wstring& root = dir.path();
  GameBarStore store;
  const std::wstring bar_path = root + L"\\Games\\Bar Game.EXE";
  store.add(L"{bar}", bar_path);
  const std::wstring long_title(600, L'T');

  // The title is 600 characters long, to check how a long title is shortened; the path has mixed
  // case under SteamApps\Common.
  TestWindow library(root + L"\\SteamApps\\Common\\Kuv Game\\KuvGame.exe",
                     {L"--title", long_title});
  TestWindow gamebar(bar_path);
  TestWindow known(root + L"\\Games\\known.exe", {L"--title", L""});
  // 640x360 is kept, while 639x360 and 640x359 are dropped, so both sides are held to that
  // minimum.
  TestWindow exact(root + L"\\steamapps\\common\\Exact\\exact.exe", {L"--size", L"640x360"});
  TestWindow narrow_one(root + L"\\steamapps\\common\\Narrow\\narrow.exe", {L"--size", L"639x360"});
  TestWindow low(root + L"\\steamapps\\common\\Low\\low.exe", {L"--size", L"640x359"});
  // The minimized window is listed even though its 300x200 size is below the minimum.
  TestWindow minimized(root + L"\\steamapps\\common\\Min\\min.exe",
                       {L"--size", L"300x200", L"--minimized"});
  // Notepad.EXE, a tool window, an owned window and a plain exe under Games are each expected to
  // be left out.
  TestWindow excluded(root + L"\\steamapps\\common\\Pad\\Notepad.EXE");
  TestWindow tool(root + L"\\steamapps\\common\\Tool\\tool.exe", {L"--tool"});
  TestWindow owned(root + L"\\steamapps\\common\\Owned\\owned.exe", {L"--owned"});
  TestWindow plain(root + L"\\Games\\plain.exe");
  for (const TestWindow* w : {&library, &gamebar, &known, &exact, &narrow_one, &low, &minimized,
                              &excluded, &tool, &owned, &plain})
    ASSERT_TRUE(w->hwnd()) << narrow(w->path());
  // Listing waits until the window reports itself iconic, so its minimized flag is settled.
  ASSERT_TRUE(minimized.wait_for([](HWND h) { return IsIconic(h) != FALSE; }));

  // The own process never counts, even when it matches.
  HWND own = CreateWindowW(L"STATIC", L"own", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700,
                           nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(own);

  Win32Windows platform;
  // Each pair links an exe name to a game name; "KuvGame.exe", with its capitals, is expected to
  // match nothing.
  auto games = list_game_windows(
      platform,
      {{"known.exe", "Known Game"}, {narrow(own_exe_name()), "Self"}, {"KuvGame.exe", "caps"}});
  // Each TestWindow runs in its own process, so the pid identifies the entry for each one.
  std::map<std::uint32_t, GameWindow> by_pid;
  for (auto& g : games) {
    EXPECT_NE(g.pid, GetCurrentProcessId());
    by_pid[g.pid] = g;
  }
  DestroyWindow(own);

  ASSERT_TRUE(by_pid.contains(library.pid()));
  const GameWindow& lib = by_pid[library.pid()];
  EXPECT_EQ(lib.reason, "library");
  EXPECT_EQ(lib.game, std::nullopt) << "a pattern with capitals never matches";
  // The exe name is lowercased, while the path keeps the case it was started with.
  EXPECT_EQ(lib.exe, "kuvgame.exe");
  EXPECT_EQ(lib.path, narrow(library.path())) << "the path keeps its case and backslashes";
  // The 600-character title comes back cut to 511 characters.
  EXPECT_EQ(lib.title, std::string(511, 'T'));
  EXPECT_EQ(lib.window_id, library.handle());
  // The sizes are the client area, by default 800x600.
  EXPECT_EQ(lib.width, 800u);
  EXPECT_EQ(lib.height, 600u);
  EXPECT_FALSE(lib.minimized);

  ASSERT_TRUE(by_pid.contains(gamebar.pid()));
  EXPECT_EQ(by_pid[gamebar.pid()].reason, "gamebar");
  // The Game Bar match gives the exe in lowercase, space included.
  EXPECT_EQ(by_pid[gamebar.pid()].exe, "bar game.exe");

  ASSERT_TRUE(by_pid.contains(known.pid()));
  EXPECT_EQ(by_pid[known.pid()].reason, "known");
  EXPECT_EQ(by_pid[known.pid()].game, "Known Game");
  // An empty title does not keep a known game off the list.
  EXPECT_EQ(by_pid[known.pid()].title, "");

  ASSERT_TRUE(by_pid.contains(exact.pid()));
  EXPECT_EQ(by_pid[exact.pid()].width, 640u);
  EXPECT_EQ(by_pid[exact.pid()].height, 360u);

  ASSERT_TRUE(by_pid.contains(minimized.pid())) << "a minimised window is listed at any size";
  EXPECT_TRUE(by_pid[minimized.pid()].minimized);
  RECT reported{};
  GetClientRect(minimized.hwnd(), &reported);
  // The width matches what GetClientRect reports for the window while it is minimized, not the 300
  // it was started with.
  EXPECT_EQ(by_pid[minimized.pid()].width, static_cast<std::uint32_t>(reported.right));

  for (const TestWindow* dropped : {&narrow_one, &low, &excluded, &tool, &owned, &plain})
    EXPECT_FALSE(by_pid.contains(dropped->pid())) << narrow(dropped->path());

  // The page's form, as the command answers it.
  auto json = serialize_game_window(lib);
  std::vector<std::string> keys;
  // The keys are collected in iteration order, so the check below also fixes the order of the
  // fields.
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"hwnd", "pid", "exe", "path", "title", "game", "reason",
                                            "width", "height", "minimized"}));
}

TEST(Win32Windows, ProcessImagePathOfAnotherProcessOrNothing) {
  TempDir dir(L"kuv path");
  TestWindow w(dir.path() + L"\\Sub Dir\\Spaced Name.exe");
  ASSERT_TRUE(w.hwnd());
  Win32Windows platform;
  EXPECT_EQ(platform.process_image_path(w.pid()), narrow(w.path()));
  EXPECT_EQ(platform.process_image_path(0xFFFFFFF0u), std::nullopt);
}

// The crop in physical pixels at any monitor scale, whichever units the thread got the client
// area in: the frame bounds are always physical.
TEST(Win32Windows, CropIsInPhysicalPixelsAtEveryScale) {
  // A framed window, in logical pixels: frame from (200, 100), client area at (208, 140), 800x600.
  const Rect logical_client{0, 0, 800, 600};
  // The client area lies 8 px right of the frame and 40 px below it, so the expected crop at 144
  // dpi is (12, 60, 1200, 900).
  const Point logical_origin{208, 140};
  struct Source {
    const char* name;
    unsigned coordinate_dpi;  // 0: the window's own (a per-monitor aware thread)
  };
  const Source sources[] = {
      {"per-monitor aware", 0}, {"unaware", 96}, {"system aware at 120", 120}};
  for (const unsigned dpi : {96u, 120u, 144u, 168u, 192u}) {
    for (const auto& source : sources) {
      // A per-monitor aware thread gets coordinates at the window's own dpi; the other two sources
      // get them at their fixed dpi.
      const unsigned units = source.coordinate_dpi ? source.coordinate_dpi : dpi;
      // What the thread was told, in its units, then made physical as the platform does.
      const auto told = [&](std::int32_t v) { return v * static_cast<std::int32_t>(units) / 96; };
      testing::FakeWindows fake;
      testing::FakeWindow w;
      w.client_rect = physical_pixels(
          Rect{0, 0, told(logical_client.right), told(logical_client.bottom)}, units, dpi);
      w.client_origin =
          physical_pixels(Point{told(logical_origin.x), told(logical_origin.y)}, units, dpi);
      const auto physical = [&](std::int32_t v) { return v * static_cast<std::int32_t>(dpi) / 96; };
      // The frame is 816x648 logical pixels, 16 wider and 48 taller than the client area, and is
      // always given in physical pixels at the monitor's dpi.
      w.frame_bounds = Rect{physical(200), physical(100), physical(200 + 816), physical(100 + 648)};
      fake.add("C:\\Games\\game.exe", w);
      // The window just added is the last one in the fake's list.
      EXPECT_EQ(client_area_crop(fake, fake.windows.back().window_id),
                (CropRect{physical(8), physical(40), physical(800), physical(600)}))
          << dpi << " dpi, " << source.name;
    }
  }
}

TEST(Win32Windows, ClientAreaCropOfRealWindows) {
  TempDir dir(L"kuv crop");
  Win32Windows platform;

  TestWindow framed(dir.path() + L"\\framed.exe");
  ASSERT_TRUE(framed.hwnd());
  auto crop = client_area_crop(platform, framed.handle());
  ASSERT_TRUE(crop);
  // Without --size the client area is 800x600.
  EXPECT_EQ(crop->width, 800);
  EXPECT_EQ(crop->height, 600);
  // The title bar and top border lie above the client area, the side border beside it.
  POINT origin{0, 0};
  ClientToScreen(framed.hwnd(), &origin);
  auto frame = platform.extended_frame_bounds(framed.handle());
  ASSERT_TRUE(frame);
  // The crop's offset is the client origin on screen minus the frame's top-left corner.
  EXPECT_EQ(crop->x, origin.x - frame->left);
  EXPECT_EQ(crop->y, origin.y - frame->top);
  // The title bar adds height above the client area, so the top offset is larger than the side
  // offset.
  EXPECT_GT(crop->y, crop->x);

  struct Case {
    const wchar_t* name;
    std::vector<std::wstring> args;
    std::optional<CropRect> crop;
  };
  // A borderless window's crop starts at (0, 0). A 2x2 client area still gives a crop, while a
  // client area one pixel wide or one pixel high gives none.
  const Case cases[] = {
      {L"borderless", {L"--borderless"}, CropRect{0, 0, 800, 600}},
      {L"two", {L"--borderless", L"--size", L"2x2"}, CropRect{0, 0, 2, 2}},
      {L"one-wide", {L"--borderless", L"--size", L"1x500"}, std::nullopt},
      {L"one-high", {L"--borderless", L"--size", L"500x1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TestWindow w(dir.path() + L"\\" + c.name + L".exe", c.args);
    ASSERT_TRUE(w.hwnd());
    EXPECT_EQ(client_area_crop(platform, w.handle()), c.crop) << narrow(c.name);
  }

  TestWindow minimized(dir.path() + L"\\minimized.exe", {L"--minimized"});
  // A minimized window is listed, but it has no crop.
  ASSERT_TRUE(minimized.wait_for([](HWND h) { return IsIconic(h) != FALSE; }));
  EXPECT_TRUE(platform.is_minimized(minimized.handle()));
  EXPECT_EQ(client_area_crop(platform, minimized.handle()), std::nullopt);

  // The handle is kept after the window closes, so both the existence check and the crop are tried
  // on a handle that is no longer valid.
  WindowHandle gone = framed.handle();
  framed.close();
  EXPECT_FALSE(platform.exists(gone));
  EXPECT_EQ(client_area_crop(platform, gone), std::nullopt);
}

}  // namespace
}  // namespace kuv::capture
