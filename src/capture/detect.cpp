/*
 * Finds top-level windows that can be listed and, among them, the windows of games. Windows are
 * filtered by visibility, ownership, tool-window style and process. Candidates are then matched by
 * known patterns, game library path fragments or the game bar's list, with small non-minimized
 * windows dropped. Results serialize to ordered JSON for the page.
 */
#include "capture/detect.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace kuv::capture {
namespace {

// Rejects pid 0 and windows of this process, so the program never lists itself.
bool passes_filter(const WindowFacts& facts, std::uint32_t own_pid) {
  return facts.exists && facts.visible && !facts.has_owner && !facts.tool_window &&
         facts.pid != 0 && facts.pid != own_pid;
}

std::string capped_title(const std::u16string& text) {
  // A cut through a surrogate pair leaves a lone unit, which the conversion turns into U+FFFD.
  std::u16string_view units(text);
  // The title is cut to at most kMaxTitleUnits UTF-16 units before conversion.
  return utf16_to_utf8_lossy(units.substr(0, std::min(units.size(), kMaxTitleUnits)));
}

TopLevelWindow to_top_level(WindowHandle window, const WindowFacts& facts) {
  return TopLevelWindow{window, facts.pid, capped_title(facts.title)};
}

bool contains_slash(std::string_view s) {
  return s.find('/') != std::string_view::npos;
}

// Matches whole trailing path components: pattern "b/c.exe" matches "/a/b/c.exe" but not
// "/a/xb/c.exe", and a path equal to the pattern does not match.
bool ends_with_component(std::string_view path, std::string_view pattern) {
  return path.size() > pattern.size() && path.ends_with(pattern) &&
         path[path.size() - pattern.size() - 1] == '/';
}

// The first entry in list order wins. Patterns with a slash are compared with the normalized full
// path, the others exactly with the executable name.
const KnownGame* match_known(const std::vector<KnownGame>& known, std::string_view path,
                             std::string_view exe) {
  for (const auto& entry : known) {
    bool hit = contains_slash(entry.pattern) ? ends_with_component(path, entry.pattern)
                                             : entry.pattern == exe;
    if (hit) return &entry;
  }
  return nullptr;
}

// A fragment may occur anywhere in the normalized path.
bool in_library(std::string_view path) {
  return std::any_of(kGameLibraryFragments.begin(), kGameLibraryFragments.end(),
                     [&](std::string_view f) { return path.find(f) != std::string_view::npos; });
}

bool excluded(std::string_view exe) {
  return std::find(kGameExeExclusions.begin(), kGameExeExclusions.end(), exe) !=
         kGameExeExclusions.end();
}

// Paths are normalized so they compare with the normalized image paths; a failed query leaves the
// set empty.
std::unordered_set<std::string> game_bar_set(WindowPlatform& platform) {
  std::unordered_set<std::string> set;
  if (auto paths = platform.game_bar_paths()) {
    for (const auto& p : *paths) set.insert(normalize_path(p));
  }
  return set;
}

struct Listed {
  TopLevelWindow window;
  WindowFacts facts;
};

std::vector<Listed> listable(WindowPlatform& platform) {
  auto handles = platform.top_level_windows();
  auto facts = platform.window_facts(handles);
  std::uint32_t own_pid = platform.current_process_id();
  std::vector<Listed> out;
  // Bounded by both sizes, so fewer facts than handles drops the surplus handles instead of
  // reading past the end.
  for (std::size_t i = 0; i < handles.size() && i < facts.size(); ++i) {
    if (passes_filter(facts[i], own_pid))
      out.push_back(Listed{to_top_level(handles[i], facts[i]), std::move(facts[i])});
  }
  return out;
}

}  // namespace

// Single-window form of the listing filter, with the caller's pid to exclude.
std::optional<TopLevelWindow> is_listable_window(WindowPlatform& platform, WindowHandle window,
                                                 std::uint32_t own_pid) {
  auto facts = platform.window_facts(std::span<const WindowHandle>(&window, 1));
  if (facts.empty() || !passes_filter(facts.front(), own_pid)) return std::nullopt;
  return to_top_level(window, facts.front());
}

std::vector<TopLevelWindow> enumerate_top_level_windows(WindowPlatform& platform) {
  std::vector<TopLevelWindow> out;
  for (auto& l : listable(platform)) out.push_back(std::move(l.window));
  return out;
}

std::optional<std::string> process_image_path(WindowPlatform& platform, std::uint32_t pid) {
  auto path = platform.process_image_path(pid);
  if (!path) return std::nullopt;
  return utf8_lossy(*path);
}

std::vector<GameWindow> list_game_windows(WindowPlatform& platform,
                                          const std::vector<KnownGame>& known) {
  auto game_bar = game_bar_set(platform);
  std::vector<GameWindow> games;
  for (auto& [window, facts] : listable(platform)) {
    auto path = process_image_path(platform, window.pid);
    // Windows whose process image path cannot be read are skipped.
    if (!path) continue;
    std::string normalized = normalize_path(*path);
    auto slash = normalized.rfind('/');
    // The executable is the component after the last '/'; a path ending in '/' gives an empty
    // name, which is skipped.
    std::string exe = slash == std::string::npos ? normalized : normalized.substr(slash + 1);
    if (exe.empty() || excluded(exe)) continue;

    std::uint32_t width = 0, height = 0;
    // Without a client rect both sizes stay 0; negative spans clamp to 0.
    if (facts.client_rect) {
      width = static_cast<std::uint32_t>(std::max<std::int64_t>(
          0, std::int64_t{facts.client_rect->right} - facts.client_rect->left));
      height = static_cast<std::uint32_t>(std::max<std::int64_t>(
          0, std::int64_t{facts.client_rect->bottom} - facts.client_rect->top));
    }
    // The minimum size applies only to windows that are not minimized.
    if (!facts.minimized && (width < kMinGameWidth || height < kMinGameHeight)) continue;

    std::optional<std::string> game;
    std::string reason;
    // Checked in order known, library, game bar; only a known match supplies a game name.
    if (const KnownGame* k = match_known(known, normalized, exe)) {
      reason = "known";
      game = k->name;
    } else if (in_library(normalized)) {
      reason = "library";
    } else if (game_bar.contains(normalized)) {
      reason = "gamebar";
    } else {
      continue;
    }
    // The path reported is the unnormalized one, while exe comes from the normalized form.
    games.push_back(GameWindow{window.window_id, window.pid, std::move(exe), std::move(*path),
                               std::move(window.title), std::move(game), std::move(reason), width,
                               height, facts.minimized});
  }
  return games;
}

nlohmann::ordered_json serialize_game_window(const GameWindow& w) {
  nlohmann::ordered_json j;
  j["hwnd"] = w.window_id;
  j["pid"] = w.pid;
  j["exe"] = w.exe;
  j["path"] = w.path;
  j["title"] = w.title;
  // A window matched only by library or game bar gets null for "game".
  j["game"] = w.game ? nlohmann::ordered_json(*w.game) : nlohmann::ordered_json(nullptr);
  j["reason"] = w.reason;
  j["width"] = w.width;
  j["height"] = w.height;
  j["minimized"] = w.minimized;
  return j;
}

nlohmann::ordered_json serialize_game_windows(const std::vector<GameWindow>& windows) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& w : windows) arr.push_back(serialize_game_window(w));
  return arr;
}

}  // namespace kuv::capture
