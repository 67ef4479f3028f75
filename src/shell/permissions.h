#pragma once

// The page's permissions: which shell and plug-in commands ("plugin:{area}|{command}") a page may
// call, fixed at build time. Every grant is for the window labelled "main" and for pages the
// program serves itself; nothing is granted to a remote origin.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kuv {

inline constexpr std::string_view kMainWindowLabel = "main";

// One grant entry; all entries of this program have these values.
struct GrantEntry {
  bool local_only;                // the page must come from the program's own origin
  std::string_view window_label;  // the window-label pattern
};

// The allowed commands, full names, sorted.
std::span<const std::string_view> allowed_commands();

// True for the names the shell routes to its built-in areas and plug-ins.
bool is_plugin_command(std::string_view command);

// A plug-in command: allowed when a grant covers it for this window and origin; otherwise
// "Command {command} not allowed by ACL".
Result<void> check_plugin_command(std::string_view command, std::string_view window_label,
                                  bool local_origin);

// Any call from a page: plug-in commands as above; the program's own commands (which the
// dispatcher answers) from pages the program serves, in any window.
Result<void> check_command(std::string_view command, std::string_view window_label,
                           bool local_origin);

// The opener's URL scope: only addresses beginning with "mailto:", "tel:", "http://" or
// "https://" may be opened, and none that holds a control character (C0, DEL or C1, a NUL
// among them).
Result<void> check_opener_url(std::string_view url);

}  // namespace kuv
