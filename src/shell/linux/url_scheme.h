#pragma once

// Per-user registration of the program's URL schemes on a freedesktop system: a desktop entry
// "<identifier>.desktop" under $XDG_DATA_HOME/applications whose Exec runs this program with the
// link, its icon "<identifier>" in the user's hicolor icon theme, and the default handler of
// "x-scheme-handler/<scheme>" in $XDG_CONFIG_HOME/mimeapps.list. Written at every start; every
// other line of mimeapps.list is kept.
//
// The Exec line is read by GLib (which also checks that its program exists) and by xdg-open's
// generic fallback (which splits it at blanks and neither unquotes nor unescapes), so it names
// the program by a path of plain characters only: the program's own, or else the link
// $XDG_DATA_HOME/<identifier>/kuv-desktop to it (~/.local/share/<identifier>/kuv-desktop when
// the data home's own path is not plain). Where neither is plain ("%" or bytes that are not UTF-8
// in $HOME too), the entry runs /bin/sh with the program's path in base64.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kuv {

struct ThemeIcon {
  int size = 0;                       // pixels a side: goes to hicolor/<size>x<size>/apps
  std::span<const std::uint8_t> png;  // the file's bytes
};

struct UrlSchemeRegistration {
  std::vector<std::string> schemes;
  std::string identifier;    // names the desktop entry and its icon
  std::string product_name;  // its Name
  std::string program_path;  // absolute path of the running program
  std::string data_home;     // $XDG_DATA_HOME or ~/.local/share
  std::string config_home;   // $XDG_CONFIG_HOME or ~/.config
  std::vector<ThemeIcon> icons;
  std::string home;  // $HOME (may be empty): holds the link when the data home is no plain path
};

// Fills the two XDG homes from the environment and the program's own icons.
Result<UrlSchemeRegistration> url_scheme_registration_here(std::vector<std::string> schemes,
                                                           std::string identifier,
                                                           std::string product_name,
                                                           std::string program_path);

Result<void> register_url_schemes(const UrlSchemeRegistration& reg);

// One argument of an Exec line: as it is when it holds only plain characters (letters, digits,
// non-ASCII, "/._-+,:@"), else quoted by the freedesktop.org Desktop Entry rules and then escaped
// as a string value. Fails for text that is not UTF-8 or holds a control character a desktop
// entry cannot carry.
Result<std::string> desktop_exec_argument(std::string_view arg);

// The Exec line (before its " %u") that runs `program` through /bin/sh, whatever bytes its path
// holds; fails for a control character.
Result<std::string> desktop_exec_through_shell(std::string_view program);

// mimeapps.list with `mime`'s default set to `desktop_id` under [Default Applications]; every
// other line stays as it was.
std::string with_default_handler(std::string_view mimeapps, std::string_view mime,
                                 std::string_view desktop_id);

// Writes through a temporary file in the same directory and renames it over `path` (following a
// symbolic link at `path`, so that a linked mimeapps.list stays linked).
Result<void> write_file_atomically(const std::string& path, std::string_view content);

}  // namespace kuv
