// The X11 window queries and the detection logic on a real X server with a window manager
// (scripts/lib/peers.sh start_x), against copies of the test game window.

#include "capture/linux/x11_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "capture/crop.h"
#include "capture/detect.h"
#include "capture/supervisor.h"
#include "capture/test_game_process.h"

namespace kuv::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestGame;

// Polls every 20 ms until the condition holds or the timeout (60 s by default) runs out. After the
// deadline it checks once more, so a condition that turns true during the last sleep still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class X11WindowsTest : public ::testing::Test {
 protected:
  // Each test gets its own X connection and a fresh temporary directory, which holds the copied
  // game programs.
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "DISPLAY is not set: start the X peer";
    auto opened = X11Windows::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    x11_ = std::move(opened.value());
    char tmpl[] = "/tmp/kuv-detect-XXXXXX";
    // mkdtemp fills in the six X's in place and creates the directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The directory is canonical so that paths built under it compare equal to the resolved
    // program paths the window queries report.
    root_ = fs::canonical(tmpl);
  }
  void TearDown() override {
    // The games are destroyed before the directory that holds their programs is removed.
    games_.clear();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Starts the test game from a program at `relative` under the temporary directory, optionally
  // through `launcher`. The fixture owns each game through a unique_ptr, so the returned reference
  // stays valid as more games are added.
  TestGame& start(const fs::path& relative, std::vector<std::string> args,
                  std::vector<std::string> launcher = {}) {
    games_.push_back(
        std::make_unique<TestGame>(root_, relative, std::move(args), std::move(launcher)));
    return *games_.back();
  }

  // The entry for `w` in the game listing, filtered with the `known` games, or nullopt when the
  // detection rules leave it out.
  std::optional<GameWindow> listed(WindowHandle w, const std::vector<KnownGame>& known = {}) {
    for (auto& g : list_game_windows(*x11_, known))
      if (g.window_id == w) return g;
    return std::nullopt;
  }

  // Whether `w` is among the top-level windows at all, whatever the game rules decide. This tells
  // a window that is not mapped yet from one the rules exclude.
  bool enumerated(WindowHandle w) {
    for (auto& t : enumerate_top_level_windows(*x11_))
      if (t.window_id == w) return true;
    return false;
  }

  std::unique_ptr<X11Windows> x11_;
  fs::path root_;
  std::vector<std::unique_ptr<TestGame>> games_;
};

TEST_F(X11WindowsTest, LibraryGameIsListedAndFollowsMinimise) {
  // The path under steamapps/common makes the window a library game. The title holds a byte that
  // is not valid UTF-8, which the listing must replace with U+FFFD.
  auto& game = start("steamapps/common/Kuv Test/Game.x86_64",
                     {"--size", "800x600", "--title", "Kuv \xff Game", "--fps", "10"});
  ASSERT_TRUE(wait_until([&] { return listed(game.window()).has_value(); }));
  auto g = *listed(game.window());
  EXPECT_EQ(g.reason, "library");
  EXPECT_EQ(g.game, std::nullopt);
  EXPECT_EQ(g.pid, game.pid());
  EXPECT_EQ(g.path, game.path().string());
  // The listed exe is the program's file name in lower case.
  EXPECT_EQ(g.exe, "game.x86_64");
  EXPECT_EQ(g.title, "Kuv \uFFFD Game");
  EXPECT_EQ(g.width, 800u);
  EXPECT_EQ(g.height, 600u);
  EXPECT_FALSE(g.minimized);

  // xdotool is started without --sync, so the minimised state is polled for below.
  ASSERT_EQ(std::system(("xdotool windowminimize " + std::to_string(game.window())).c_str()), 0);
  ASSERT_TRUE(wait_until([&] {
    auto m = listed(game.window());
    return m && m->minimized;
  }));
  EXPECT_TRUE(x11_->is_minimized(game.window()));
  auto m = *listed(game.window());
  EXPECT_EQ(m.width, 0u);  // a minimised window has no client area, as on Windows
  EXPECT_EQ(m.height, 0u);
  // With no client area there is nothing to crop, so the crop is nullopt rather than an empty
  // rectangle.
  EXPECT_EQ(client_area_crop(*x11_, game.window()), std::nullopt);  // no client area now
}

TEST_F(X11WindowsTest, SizeRuleAndExclusionOnRealWindows) {
  // These cases pin the size rule at its edge: 640x360 is listed, and 639x360 in the same kind of
  // folder is not.
  auto& exact = start("steamapps/common/A/exact.bin", {"--size", "640x360", "--fps", "5"});
  auto& narrow = start("steamapps/common/B/narrow.bin", {"--size", "639x360", "--fps", "5"});
  // discord.exe sits in a library folder but must still be excluded.
  auto& discord = start("steamapps/common/Chat/discord.exe", {"--fps", "5"});
  // MyGame.bin is outside any library and is listed only through the known-games entry, which
  // matches the lower-cased name.
  auto& named = start("elsewhere/MyGame.bin", {"--fps", "5"});
  auto& plain = start("elsewhere/plain.bin", {"--fps", "5"});

  const std::vector<KnownGame> known = {{"mygame.bin", "My Game"}};
  ASSERT_TRUE(wait_until([&] { return listed(named.window(), known).has_value(); }));
  ASSERT_TRUE(wait_until([&] { return listed(exact.window()).has_value(); }));
  for (auto* g : {&narrow, &discord, &plain}) {
    // Each window is first seen among the top-level windows, so its absence from the listing comes
    // from the rules and not from a window that is not mapped yet.
    ASSERT_TRUE(wait_until([&] { return enumerated(g->window()); })) << g->path();
    if (auto l = listed(g->window(), known))
      ADD_FAILURE() << g->path() << " listed at " << l->width << "x" << l->height
                    << (l->minimized ? ", minimised" : "");
  }
  auto n = *listed(named.window(), known);
  EXPECT_EQ(n.reason, "known");
  EXPECT_EQ(n.game, "My Game");
  EXPECT_EQ(n.exe, "mygame.bin");
}

TEST_F(X11WindowsTest, DecoratedCropSkipsTheTitleBar) {
  auto& game = start("steamapps/common/Crop/crop.bin", {"--size", "700x400", "--decorated"});
  std::optional<CropRect> crop;
  // The window manager adds its frame right after mapping; wait for it to settle.
  ASSERT_TRUE(wait_until([&] {
    crop = client_area_crop(*x11_, game.window());
    return crop && crop->y > 0;
  }));
  EXPECT_EQ(crop->width, 700);
  EXPECT_EQ(crop->height, 400);
  EXPECT_GE(crop->x, 0);

  auto frame = x11_->frame_window(game.window());
  ASSERT_TRUE(frame);
  EXPECT_NE(*frame, game.window());  // reparented into the manager's frame
  auto bounds = x11_->extended_frame_bounds(game.window());
  auto origin = x11_->client_origin(game.window());
  ASSERT_TRUE(bounds && origin);
  // The crop's top offset is the distance from the frame's top edge to the client origin. At
  // 700x400 the client's bottom edge must lie inside the frame.
  EXPECT_EQ(origin->y - bounds->top, crop->y);
  EXPECT_GE(bounds->bottom, origin->y + 400);
}

TEST_F(X11WindowsTest, VanishedWindowsAndProcessesDropOut) {
  auto& game = start("steamapps/common/Gone/gone.bin", {"--fps", "5"});
  WindowHandle w = game.window();
  std::uint32_t pid = game.pid();
  ASSERT_TRUE(wait_until([&] { return listed(w).has_value(); }));
  EXPECT_EQ(x11_->process_image_path(pid), game.path().string());

  // The window goes first, its game still connected so that no other client's new window can
  // take its id meanwhile (a departed client's ids go to the next client that connects).
  game.close_window();
  ASSERT_FALSE(x11_->exists(w));
  // The handles also cover 0, -1 and a value past 32 bits, none of which can name an X window.
  // Each must come back as not existing.
  const WindowHandle handles[] = {w, 0, -1, 0x1'0000'0000};
  for (const auto& f : x11_->window_facts(handles)) EXPECT_FALSE(f.exists);
  EXPECT_FALSE(x11_->client_rect(w));
  EXPECT_FALSE(x11_->client_origin(w));
  EXPECT_FALSE(x11_->extended_frame_bounds(w));
  EXPECT_EQ(client_area_crop(*x11_, w), std::nullopt);
  EXPECT_FALSE(listed(w));

  // Once the game is stopped and reaped, its pid no longer resolves to a program path. Pid 0 never
  // does.
  game.stop();
  EXPECT_EQ(x11_->process_image_path(pid), std::nullopt);  // reaped
  EXPECT_EQ(x11_->process_image_path(0), std::nullopt);
  // On X11 there are no game bar paths to report.
  EXPECT_EQ(x11_->game_bar_paths(), std::nullopt);
}

// Games started through the dynamic loader share its /proc/<pid>/exe: each is known by its own
// program, and the loader itself is nobody's identity.
TEST_F(X11WindowsTest, LoaderStartedGamesAreTheirOwnPrograms) {
  std::string loader;
  // Both candidates are checked, and the last one that exists is used.
  for (const char* candidate : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"})
    if (fs::exists(candidate)) loader = candidate;
  if (loader.empty()) GTEST_SKIP() << "no known dynamic loader here";
  auto& first = start("steamapps/common/First/first.bin", {"--fps", "5"}, {loader});
  auto& second = start("steamapps/common/Second/second.bin", {"--fps", "5"}, {loader});
  for (auto* game : {&first, &second}) {
    ASSERT_TRUE(wait_until([&] { return listed(game->window()).has_value(); })) << game->path();
    auto g = *listed(game->window());
    EXPECT_EQ(g.path, game->path().string());
    EXPECT_EQ(g.exe, game->path().filename().string());
    EXPECT_EQ(g.reason, "library");
    EXPECT_EQ(find_window_for_exe(*x11_, game->path().string()), game->window());
  }
  // The loader's own path, given as is or resolved, matches no window.
  EXPECT_EQ(find_window_for_exe(*x11_, loader), std::nullopt);
  EXPECT_EQ(find_window_for_exe(*x11_, fs::canonical(loader).string()), std::nullopt);
}

#ifdef KUV_TEST_GAME_WIN32
// Runs `argv` with `env` added to this process's environment; returns its pid.
pid_t spawn_with_env(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The added entries go ahead of the inherited environment. `strings` and `argv_s` own the
  // storage that the char* arrays point into, so those pointers stay valid until posix_spawn
  // returns.
  std::vector<std::string> strings = env;
  for (char** e = environ; *e; ++e) strings.emplace_back(*e);
  std::vector<char*> envp, args;
  for (auto& e : strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = argv;
  for (auto& a : argv_s) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a full path. Returns -1 when the spawn
  // fails.
  if (posix_spawn(&pid, args.front(), nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

// The first candidate path that exists, in the given order, or an empty string.
std::string first_existing(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates)
    if (fs::exists(c)) return c;
  return {};
}

// A Windows game under Wine: /proc/<pid>/exe is Wine's loader, the game is the Windows program.
TEST_F(X11WindowsTest, WineGameIsKnownByItsWindowsProgram) {
  const std::string wine = first_existing({"/usr/lib/wine/wine64", "/usr/bin/wine64"});
  const std::string wineserver =
      first_existing({"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"});
  if (wine.empty() || wineserver.empty()) GTEST_SKIP() << "Wine is not installed";
  const fs::path exe = root_ / "steamapps/common/Wine Game/WineGame.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(KUV_TEST_GAME_WIN32, exe);
  // A prefix of its own; no Mono or Gecko installer prompts while it is created.
  const std::vector<std::string> env = {"WINEPREFIX=" + (root_ / "prefix").string(),
                                        "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
  // The extra argument "KuvWineGame" is the title the game window is found by below.
  const pid_t pid = spawn_with_env({wine, exe.string(), "KuvWineGame"}, env);
  ASSERT_GT(pid, 0);
  struct Reaper {
    pid_t pid;
    std::string wineserver;
    std::vector<std::string> env;
    // Runs even when an assertion ends the test early. It terminates and reaps the Wine process,
    // then runs wineserver with the same environment so that it acts on this test's prefix.
    ~Reaper() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      // The prefix's server and its helper processes go with it.
      for (const char* flag : {"-k", "-w"}) {
        pid_t p = spawn_with_env({wineserver, flag}, env);
        if (p > 0) waitpid(p, nullptr, 0);
      }
    }
  } reaper{pid, wineserver, env};

  std::optional<GameWindow> game;
  // The first start creates the prefix, which takes a while on a busy machine.
  ASSERT_TRUE(wait_until(
      [&] {
        for (auto& g : list_game_windows(*x11_, {}))
          if (g.title == "KuvWineGame") game = g;
        return game.has_value();
      },
      180s));
  EXPECT_EQ(game->path, exe.string());
  EXPECT_EQ(game->exe, "winegame.exe");
  EXPECT_EQ(game->reason, "library");
  EXPECT_EQ(game->pid, static_cast<std::uint32_t>(pid));
  int known = 0;
  // With the known-games entry, exactly one window must take the name "Wine Game".
  for (auto& g : list_game_windows(*x11_, {{"winegame.exe", "Wine Game"}}))
    if (g.game == "Wine Game") ++known;
  EXPECT_EQ(known, 1);
  EXPECT_EQ(find_window_for_exe(*x11_, exe.string()), game->window_id);
  // Wine's own loader binary identifies no game.
  EXPECT_EQ(find_window_for_exe(*x11_, fs::canonical(wine).string()), std::nullopt);
}
#endif

// The page's listing (main thread) and a capture supervisor may query at the same time.
TEST_F(X11WindowsTest, ConcurrentCallersShareOneConnection) {
  auto& game = start("steamapps/common/Two/two.bin", {"--fps", "5"});
  ASSERT_TRUE(wait_until([&] { return listed(game.window()).has_value(); }));
  std::atomic<int> misses{0};
  // Each of the two threads lists and crops 30 times over the same X11Windows. A nullopt from
  // either call counts as a miss, and no miss is allowed.
  auto worker = [&] {
    for (int i = 0; i < 30; ++i) {
      if (!listed(game.window())) ++misses;
      if (!client_area_crop(*x11_, game.window())) ++misses;
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(misses.load(), 0);
}

}  // namespace
}  // namespace kuv::capture
