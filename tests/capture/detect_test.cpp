/*
 * Checks path normalisation and list_game_windows against FakeWindows. The cases cover which
 * windows survive the visibility, ownership, process and size filters, and how excluded file
 * names, known patterns, library folders and the Game Bar store classify a process. They also
 * check how titles and serialised results are shaped. Each case builds its own fake and adds
 * windows in stacking order. kLibraryGame lies under a steamapps\common folder, so with an empty
 * known list its windows are listed as library.
 */
#include "capture/detect.h"

#include <gtest/gtest.h>

#include "capture/fake_windows.h"

namespace kuv::capture {
namespace {

using testing::FakeWindow;
using testing::FakeWindows;

constexpr const char* kLibraryGame =
    "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Hades\\Hades.exe";

FakeWindow sized(std::int32_t w, std::int32_t h, bool minimized = false) {
  FakeWindow f;
  f.client_rect = Rect{0, 0, w, h};
  f.minimized = minimized;
  return f;
}

std::vector<WindowHandle> handles(const std::vector<GameWindow>& games) {
  std::vector<WindowHandle> out;
  for (const auto& g : games) out.push_back(g.window_id);
  return out;
}

// normalize_path lower-cases beyond ASCII, turns every backslash into a slash and replaces an
// invalid UTF-8 byte with U+FFFD.
TEST(NormalizePath, LowerCasesFullyAndTurnsBackslashes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\Program Files\\ÄÖÜ\\GAME.EXE", "c:/program files/äöü/game.exe"},
      {"D:\\İstanbul\\x.exe", "d:/i\u0307stanbul/x.exe"},  // one character becomes two
      {"E:\\ΟΔΟΣ\\a.exe", "e:/οδος/a.exe"},                // final sigma
      {"/already/lower", "/already/lower"},
      {"bad\xff\\X", "bad\uFFFD/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

// A window is listed when its client area is at least 640x360 or when it is minimised; 639 on
// either side drops it. A minimised window is listed even with an unreadable or inverted rect and
// reports 0x0. An unreadable rect on a normal window drops it.
TEST(ListGameWindows, SizeRuleKeepsLargeOrMinimisedWindows) {
  struct Case {
    FakeWindow window;
    bool listed;
    std::uint32_t width, height;
  };
  FakeWindow unreadable = sized(0, 0);
  unreadable.client_rect.reset();
  FakeWindow unreadable_minimized = unreadable;
  unreadable_minimized.minimized = true;
  FakeWindow inverted = sized(0, 0, true);
  inverted.client_rect = Rect{10, 10, 0, 0};
  const Case cases[] = {
      {sized(640, 360), true, 640, 360},  {sized(639, 360), false, 0, 0},
      {sized(640, 359), false, 0, 0},     {sized(639, 359, true), true, 639, 359},
      {sized(0, 0, true), true, 0, 0},    {unreadable, false, 0, 0},
      {unreadable_minimized, true, 0, 0}, {inverted, true, 0, 0},  // negative extents clamp to 0
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakeWindows fake;
    fake.add(kLibraryGame, cases[i].window);
    // With no known games, only the library folder can classify the window.
    auto games = list_game_windows(fake, {});
    ASSERT_EQ(games.size(), cases[i].listed ? 1u : 0u) << "case " << i;
    if (cases[i].listed) {
      EXPECT_EQ(games[0].width, cases[i].width) << "case " << i;
      EXPECT_EQ(games[0].height, cases[i].height) << "case " << i;
      EXPECT_EQ(games[0].minimized, cases[i].window.minimized) << "case " << i;
    }
  }
}

// Each added window differs from the default in one way that must drop it: hidden, owned, a tool
// window, gone, or of the own pid 7; 0x77 has pid 0. Only 0x42 survives, although its title is
// empty.
TEST(ListGameWindows, WindowFilterDropsWhatAGameCannotOwn) {
  FakeWindows fake;
  fake.own_pid = 7;
  auto base = FakeWindow{};
  auto with = [&](auto change) {
    FakeWindow w = base;
    change(w);
    fake.add(kLibraryGame, w);
  };
  with([](FakeWindow& w) { w.visible = false; });
  with([](FakeWindow& w) { w.has_owner = true; });
  with([](FakeWindow& w) { w.tool_window = true; });
  with([](FakeWindow& w) { w.exists = false; });  // vanished between listing and query
  with([](FakeWindow& w) { w.pid = 7; });         // our own window, even in a library folder
  fake.image_paths[7] = kLibraryGame;
  fake.windows.push_back(FakeWindow{.window_id = 0x77, .pid = 0});  // no pid known
  with([](FakeWindow& w) {
    w.window_id = 0x42;
    w.title = u"";
  });

  auto games = list_game_windows(fake, {});
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].window_id, 0x42);
  EXPECT_EQ(games[0].title, "");

  auto windows = enumerate_top_level_windows(fake);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].window_id, 0x42);
  // Index 4 is the pid-7 window. It is unlistable only when pid 7 is the caller's own process. An
  // unknown handle is never listable.
  EXPECT_FALSE(is_listable_window(fake, fake.windows[4].window_id, 7));
  EXPECT_TRUE(is_listable_window(fake, fake.windows[4].window_id, 8));  // another process's view
  EXPECT_FALSE(is_listable_window(fake, 0xdead, 7));
}

// Exclusion looks only at the lower-cased file name. DISCORD.exe is dropped inside a library
// folder, and Battle.net.exe is dropped although its folder makes Overwatch.exe a library game. A
// folder named Chrome.exe Game excludes nothing. A path ending in a separator has no file name and
// is dropped. exe is lower-cased while path keeps its case.
TEST(ListGameWindows, ExclusionsUseTheLowerCasedFileName) {
  FakeWindows fake;
  fake.add("C:\\Games\\steamapps\\common\\Tools\\DISCORD.exe");
  fake.add("C:\\Program Files (x86)\\Battle.net\\Battle.net.exe");  // before the library rule
  fake.add("C:\\Program Files (x86)\\Battle.net\\Overwatch\\Overwatch.exe");
  fake.add("C:\\Games\\steamapps\\common\\Chrome.exe Game\\game.exe");  // folder, not file
  fake.add("C:\\Games\\steamapps\\common\\Broken\\");                   // no file name
  auto games = list_game_windows(fake, {});
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].exe, "overwatch.exe");
  EXPECT_EQ(games[0].path, "C:\\Program Files (x86)\\Battle.net\\Overwatch\\Overwatch.exe");
  EXPECT_EQ(games[0].reason, "library");
  EXPECT_EQ(games[1].exe, "game.exe");
}

// Patterns are compared as given against the normalised path and must match whole trailing
// components after a "/". The Game Bar store is emptied and the path is outside any library, so
// only a known match lists the window. The first entry never matches.
TEST(ListGameWindows, KnownPatternsMatchAsGiven) {
  const std::string path = "C:\\Riot\\VALORANT\\Live\\VALORANT.exe";  // no library folder
  struct Case {
    std::string pattern;
    bool match;
  };
  const Case cases[] = {
      {"valorant.exe", true},
      {"live/valorant.exe", true},
      {"valorant/live/valorant.exe", true},
      {"VALORANT.exe", false},                        // capitals never match
      {"live\\valorant.exe", false},                  // nor backslashes
      {"ive/valorant.exe", false},                    // must start at a path component
      {"live", false},                                // a folder name is not the file name
      {"c:/riot/valorant/live/valorant.exe", false},  // needs a "/" before it
      {"", false},
  };
  for (const auto& c : cases) {
    FakeWindows fake;
    fake.game_bar.reset();
    fake.add(path);
    auto games = list_game_windows(fake, {{"other.exe", "Other"}, {c.pattern, "Valorant"}});
    ASSERT_EQ(games.size(), c.match ? 1u : 0u) << c.pattern;
    if (c.match) {
      EXPECT_EQ(games[0].reason, "known");
      EXPECT_EQ(games[0].game, "Valorant");
      EXPECT_EQ(games[0].exe, "valorant.exe");
      EXPECT_EQ(games[0].path, path);
    }
  }
}

// Known beats library, which beats Game Bar, and the first matching known entry names the game.
// Game Bar paths match regardless of case. A window in none of the three groups is not listed.
TEST(ListGameWindows, ClassificationOrderAndGameBar) {
  FakeWindows fake;
  fake.game_bar = std::vector<std::string>{"D:\\Games\\Indie\\RECOGNISED.EXE",
                                           "C:\\Games\\steamapps\\common\\Both\\both.exe"};
  fake.add("C:\\Games\\steamapps\\common\\Both\\both.exe");  // known beats library and gamebar
  fake.add("C:\\Games\\steamapps\\common\\Lib\\lib.exe");
  fake.add("D:\\Games\\Indie\\Recognised.exe");
  fake.add("D:\\Games\\Indie\\Unknown.exe");
  const std::vector<KnownGame> known = {{"both.exe", "First"}, {"common/both/both.exe", "Second"}};

  auto games = list_game_windows(fake, known);
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].reason, "known");
  EXPECT_EQ(games[0].game, "First");
  EXPECT_EQ(games[1].reason, "library");
  EXPECT_EQ(games[1].game, std::nullopt);
  EXPECT_EQ(games[2].reason, "gamebar");

  auto without_known = list_game_windows(fake, {});
  ASSERT_EQ(without_known.size(), 3u);
  EXPECT_EQ(without_known[0].reason, "library");

  fake.game_bar.reset();  // no store at all
  // Without the store, Recognised.exe falls out and only both.exe and lib.exe remain.
  EXPECT_EQ(list_game_windows(fake, known).size(), 2u);
}

// The window whose process has no image path is dropped, and the other window with the same path
// is still listed.
TEST(ListGameWindows, FailedProcessQueriesDropOnlyThatWindow) {
  FakeWindows fake;
  fake.add(kLibraryGame);
  fake.add(kLibraryGame);
  fake.image_paths.erase(fake.windows[0].pid);  // process exited or cannot be opened
  auto games = list_game_windows(fake, {});
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].window_id, fake.windows[1].window_id);
}

// Results follow top_level_windows order and are not grouped by process. Window 10 shares pid 500
// and its image path with window 30, yet it comes last.
TEST(ListGameWindows, EveryWindowOfAProcessIsListedInStackingOrder) {
  FakeWindows fake;
  fake.add(kLibraryGame, FakeWindow{.window_id = 30, .pid = 500});
  fake.add("C:\\Games\\steamapps\\common\\B\\b.exe", FakeWindow{.window_id = 20});
  fake.windows.push_back(FakeWindow{.window_id = 10, .pid = 500});
  auto games = list_game_windows(fake, {});
  EXPECT_EQ(handles(games), (std::vector<WindowHandle>{30, 20, 10}));
  EXPECT_EQ(games[0].pid, games[2].pid);
}

// Titles are cut to 511 UTF-16 units, then converted to UTF-8 with any unpaired surrogate replaced
// by U+FFFD. Both listing functions give the same title.
TEST(ListGameWindows, TitlesAreCappedAt511Units) {
  struct Case {
    std::u16string title;
    std::string expected;
  };
  const Case cases[] = {
      {std::u16string(600, u'a'), std::string(511, 'a')},
      {std::u16string(511, u'a'), std::string(511, 'a')},
      // The cut falls between the halves of a surrogate pair: the lone half is replaced.
      {std::u16string(510, u'b') + u"\U0001F3AE" + u"tail", std::string(510, 'b') + "\uFFFD"},
      {u"Ok \xD800 then", "Ok \uFFFD then"},
      {u"Spiel — Ü", "Spiel — Ü"},
  };
  for (const auto& c : cases) {
    FakeWindows fake;
    FakeWindow w;
    w.title = c.title;
    fake.add(kLibraryGame, w);
    auto games = list_game_windows(fake, {});
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].title, c.expected);
    EXPECT_EQ(enumerate_top_level_windows(fake)[0].title, c.expected);
  }
}

// serialize_game_window writes the ten fields in declaration order, with the handle as a signed
// number and a missing game as null. An empty list gives [].
TEST(SerializeGameWindow, TenKeysInOrder) {
  GameWindow known{-5,   42,   "hades.exe", "C:\\Hades\\Hades.exe", "Hades", "Hades", "known",
                   1920, 1080, false};
  EXPECT_EQ(serialize_game_window(known).dump(),
            R"({"hwnd":-5,"pid":42,"exe":"hades.exe","path":"C:\\Hades\\Hades.exe",)"
            R"("title":"Hades","game":"Hades","reason":"known","width":1920,"height":1080,)"
            R"("minimized":false})");
  GameWindow library = known;
  library.game.reset();
  library.reason = "library";
  library.minimized = true;
  auto j = serialize_game_windows({library});
  ASSERT_TRUE(j.is_array());
  EXPECT_TRUE(j[0]["game"].is_null());
  EXPECT_EQ(j[0]["minimized"], true);
  EXPECT_EQ(serialize_game_windows({}).dump(), "[]");
}

}  // namespace
}  // namespace kuv::capture
