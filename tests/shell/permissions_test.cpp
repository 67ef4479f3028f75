/*
 * Tests the command ACL. check_plugin_command grants the listed plugin commands to the window
 * labelled main on a local origin. check_command also lets the app's own commands through from any
 * window of a local origin, while plugin commands keep the plugin rule. check_opener_url accepts
 * http, https, mailto and tel addresses and refuses control characters. Refusals read "Command
 * <name> not allowed by ACL".
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

TEST(Permissions, GrantsWhatThePageUsesToTheMainWindow) {
  for (const char* c :
       {"plugin:window|is_maximized", "plugin:window|minimize", "plugin:window|toggle_maximize",
        "plugin:window|internal_toggle_maximize", "plugin:window|close",
        "plugin:window|start_dragging", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:event|emit", "plugin:app|version", "plugin:app|name", "plugin:app|shell_version",
        "plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
        "plugin:deep-link|get_current", "plugin:opener|open_url"}) {
    // The third argument is true for a local origin and false for a remote one.
    auto r = kuv::check_plugin_command(c, "main", true);
    EXPECT_TRUE(r.ok()) << c << ": " << r.error();
  }
}

TEST(Permissions, TheResolvedGrantsPerArea) {
  std::map<std::string, int> per_area;
  std::set<std::string_view> unique;
  // Every entry of allowed_commands must have the form plugin:<area>|<command> and must pass the
  // check itself.
  for (std::string_view c : kuv::allowed_commands()) {
    ASSERT_TRUE(c.starts_with("plugin:")) << c;
    auto bar = c.find('|');
    ASSERT_NE(bar, std::string_view::npos) << c;
    // The area is the text between the seven characters of "plugin:" and the bar, so
    // plugin:app|version counts toward app.
    ++per_area[std::string(c.substr(7, bar - 7))];
    unique.insert(c);
    EXPECT_TRUE(kuv::check_plugin_command(c, "main", true).ok()) << c;
  }
  // Fourteen areas adding up to 108 commands; adding or removing a grant changes this map.
  const std::map<std::string, int> expected = {
      {"app", 8},   {"capture-viewer", 3}, {"deep-link", 1}, {"event", 4},   {"image", 5},
      {"menu", 22}, {"opener", 2},         {"path", 8},      {"process", 2}, {"resources", 1},
      {"tray", 12}, {"updater", 4},        {"webview", 4},   {"window", 32}};
  EXPECT_EQ(per_area, expected);
  // Equal sizes mean no command appears twice in the list.
  EXPECT_EQ(unique.size(), kuv::allowed_commands().size());
}

TEST(Permissions, RefusesWithTheAclText) {
  struct Case {
    const char* command;
    const char* window;
    bool local;
  };
  // Names, labels and origin must match exactly. Unlisted commands, a different letter case, a
  // trailing space, another label (including an empty one) and a remote origin are all refused
  // with the same text.
  const Case cases[] = {
      {"plugin:window|maximize", "main", true},
      {"plugin:window|set_title", "main", true},
      {"plugin:window|unmaximize", "main", true},
      {"plugin:window|set_focus", "main", true},
      {"plugin:webview|create_webview", "main", true},
      {"plugin:webview|clear_all_browsing_data", "main", true},
      {"plugin:opener|open_path", "main", true},
      {"plugin:deep-link|register", "main", true},
      {"plugin:deep-link|is_registered", "main", true},
      {"plugin:Window|close", "main", true},  // names match exactly
      {"plugin:window|close ", "main", true},
      {"plugin:window|close", "Main", true},  // another window
      {"plugin:window|close", "second", true},
      {"plugin:window|close", "", true},
      {"plugin:window|close", "main", false},  // a remote origin
      {"plugin:app|version", "main", false},
  };
  for (const Case& c : cases) {
    auto r = kuv::check_plugin_command(c.command, c.window, c.local);
    ASSERT_FALSE(r.ok()) << c.command << " " << c.window << " " << c.local;
    EXPECT_EQ(r.error(), "Command " + std::string(c.command) + " not allowed by ACL");
  }
}

TEST(Permissions, OwnCommandsFromOwnPagesInAnyWindow) {
  // Own commands pass from any window, here main and other, but not from a remote origin.
  EXPECT_TRUE(kuv::check_command("capture_start", "main", true).ok());
  EXPECT_TRUE(kuv::check_command("capture_pause", "other", true).ok());
  auto remote = kuv::check_command("capture_start", "main", false);
  ASSERT_FALSE(remote.ok());
  EXPECT_EQ(remote.error(), "Command capture_start not allowed by ACL");
  // Given a plugin command, check_command still applies the main-window, local-origin rule.
  EXPECT_TRUE(kuv::check_command("plugin:window|close", "main", true).ok());
  EXPECT_FALSE(kuv::check_command("plugin:window|close", "other", true).ok());
  EXPECT_FALSE(kuv::check_command("plugin:window|close", "main", false).ok());
}

TEST(Permissions, OpenerScope) {
  // A leading space, https without slashes, a look-alike scheme, other schemes and the empty
  // string are all refused.
  for (const char* ok : {"https://example.com/login?x=1", "http://127.0.0.1:8080/", "mailto:a@b.c",
                         "tel:+31201234567"})
    EXPECT_TRUE(kuv::check_opener_url(ok).ok()) << ok;
  for (const char* refused : {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)",
                              "vedozi://auth", "", " https://example.com", "https:example.com",
                              "httpx://a", "smb://host/share", "data:text/html,x"})
    EXPECT_FALSE(kuv::check_opener_url(refused).ok()) << refused;
}

TEST(Permissions, OpenerRefusesControlCharacters) {
  using namespace std::literals;
  // An opener reading a C string would open only what comes before a NUL.
  const struct {
    std::string_view url;
    const char* code;
  } refused[] = {
      {"https://127.0.0.1/\0file:///etc/passwd"sv, "U+0000"},
      {"https://example.com/\n--new-window"sv, "U+000A"},
      {"https://example.com/a\tb"sv, "U+0009"},
      {"mailto:a@b.c\rx"sv, "U+000D"},
      {"https://example.com/\x1b[2J"sv, "U+001B"},
      {"https://example.com/\x7f"sv, "U+007F"},
      {"https://example.com/\xc2\x85next"sv, "U+0085"},
      {"tel:+31\xc2\x9f"sv, "U+009F"},
      {"\0https://example.com/"sv, "U+0000"},
  };
  for (const auto& c : refused) {
    auto r = kuv::check_opener_url(c.url);
    ASSERT_FALSE(r.ok()) << c.code;
    // The error must name the offending character by its U+ code. The NUL cases cover one in the
    // middle and one at the very start.
    EXPECT_NE(r.error().find(c.code), std::string::npos) << r.error();
  }
  // Characters next to the controls are still addresses.
  for (std::string_view ok : {"https://example.com/caf\xc3\xa9"sv, "https://example.com/\xc2\xa0"sv,
                              "https://example.com/a b"sv, "https://example.com/~"sv})
    EXPECT_TRUE(kuv::check_opener_url(ok).ok()) << ok;
}

}  // namespace
