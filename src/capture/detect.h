#pragma once

// Game window detection: which top-level windows a player can stream, and why each one counts
// as a game. Works on WindowPlatform alone; the supervisor reuses the window filter, the
// image-path lookup and normalize_path to re-find a lost window by its executable.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/platform.h"

namespace kuv::capture {

// Executables that are never listed (browsers, chat, streaming tools, launchers, shells).
inline constexpr std::array<std::string_view, 47> kGameExeExclusions = {
    "chrome.exe",
    "msedge.exe",
    "firefox.exe",
    "opera.exe",
    "opera_gx.exe",
    "brave.exe",
    "vivaldi.exe",
    "arc.exe",
    "discord.exe",
    "discordptb.exe",
    "discordcanary.exe",
    "explorer.exe",
    "obs64.exe",
    "obs32.exe",
    "streamlabs obs.exe",
    "teams.exe",
    "ms-teams.exe",
    "slack.exe",
    "spotify.exe",
    "outlook.exe",
    "olk.exe",
    "thunderbird.exe",
    "whatsapp.exe",
    "telegram.exe",
    "signal.exe",
    "steam.exe",
    "steamwebhelper.exe",
    "epicgameslauncher.exe",
    "riotclientux.exe",
    "riotclientservices.exe",
    "battle.net.exe",
    "eadesktop.exe",
    "upc.exe",
    "galaxyclient.exe",
    "desktop.exe",
    "code.exe",
    "notepad.exe",
    "cmd.exe",
    "powershell.exe",
    "windowsterminal.exe",
    "taskmgr.exe",
    "applicationframehost.exe",
    "textinputhost.exe",
    "systemsettings.exe",
    "searchhost.exe",
    "startmenuexperiencehost.exe",
    "lockapp.exe",
};

// Store and publisher library folders: a normalised path containing one of these is a game.
inline constexpr std::array<std::string_view, 11> kGameLibraryFragments = {
    "/steamapps/common/", "/epic games/",     "/riot games/",
    "/ea games/",         "/origin games/",   "/ubisoft game launcher/games/",
    "/gog galaxy/games/", "/gog games/",      "/xboxgames/",
    "/battle.net/",       "/rockstar games/",
};

// Window text is read into 512 UTF-16 units, one kept for the terminator.
inline constexpr std::size_t kMaxTitleUnits = 511;
inline constexpr std::uint32_t kMinGameWidth = 640;
inline constexpr std::uint32_t kMinGameHeight = 360;

// One entry of the page's `known` list: an executable name (no "/") or a path suffix (with
// "/"), compared as given against lower-case, forward-slash paths.
struct KnownGame {
  std::string pattern;
  std::string name;
};

struct TopLevelWindow {
  WindowHandle window_id = 0;
  std::uint32_t pid = 0;
  std::string title;
};

struct GameWindow {
  WindowHandle window_id = 0;
  std::uint32_t pid = 0;
  std::string exe;   // file name of the normalised path
  std::string path;  // image path as the system reports it
  std::string title;
  std::optional<std::string> game;  // set when reason is "known"
  std::string reason;               // "known", "library" or "gamebar"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool minimized = false;
};

// Full Unicode lower-case mapping, then every "\" becomes "/". Invalid UTF-8 is read lossily.
std::string normalize_path(std::string_view text);

// The window filter: visible, unowned, not a tool window, owned by another process. The title
// is capped at kMaxTitleUnits and converted to UTF-8 (invalid units become U+FFFD).
std::optional<TopLevelWindow> is_listable_window(WindowPlatform& platform, WindowHandle window,
                                                 std::uint32_t own_pid);

// Every top-level window that passes the filter, top of the stacking order first.
std::vector<TopLevelWindow> enumerate_top_level_windows(WindowPlatform& platform);

std::optional<std::string> process_image_path(WindowPlatform& platform, std::uint32_t pid);

// The game windows, in stacking order; never fails (a failed query drops one window).
std::vector<GameWindow> list_game_windows(WindowPlatform& platform,
                                          const std::vector<KnownGame>& known);

// The page's form: all ten keys, in order.
nlohmann::ordered_json serialize_game_window(const GameWindow& window);
nlohmann::ordered_json serialize_game_windows(const std::vector<GameWindow>& windows);

}  // namespace kuv::capture
