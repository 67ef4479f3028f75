/*
 * Decides which page calls are permitted and which addresses the opener may open, from tables
 * fixed at compile time. A plug-in command must be in the sorted allow-list and satisfy the single
 * grant: own origin and the main window. Other commands need only an own-origin document. The
 * opener check refuses any control character first and then accepts only four address prefixes.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kuv {
namespace {

// The single grant that every allowed command shares: the own origin is required, and only the
// window labelled "main" qualifies.
constexpr GrantEntry kGrant{true, kMainWindowLabel};

// Resolved from the default sets of the core areas plus the extra window, opener, deep-link,
// process and updater permissions the page needs, and the studio viewer's commands. Kept sorted
// for the binary search.
constexpr std::array<std::string_view, 108> kAllowed = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:capture-viewer|join",
    "plugin:capture-viewer|leave",
    "plugin:capture-viewer|tiles",
    "plugin:deep-link|get_current",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// Guards the binary search at compile time: adding a name out of order fails the build instead of
// making lookups miss.
static_assert(std::is_sorted(kAllowed.begin(), kAllowed.end()));

constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:", "tel:", "http://", "https://"};

// Example: "plugin:fs|read" gives "Command plugin:fs|read not allowed by ACL".
Error not_allowed(std::string_view command) {
  return error("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

std::span<const std::string_view> allowed_commands() {
  return kAllowed;
}

bool is_plugin_command(std::string_view command) {
  // Any name with this prefix takes the plug-in path in check_command and route_call, and is then
  // refused unless it is listed.
  return command.starts_with("plugin:");
}

Result<void> check_plugin_command(std::string_view command, std::string_view window_label,
                                  bool local_origin) {
  // All three refusals produce the same message, so the caller cannot tell which check failed.
  if (!std::binary_search(kAllowed.begin(), kAllowed.end(), command)) return not_allowed(command);
  if (kGrant.local_only && !local_origin) return not_allowed(command);
  // An exact string comparison, so only "main" passes.
  if (window_label != kGrant.window_label) return not_allowed(command);
  return {};
}

Result<void> check_command(std::string_view command, std::string_view window_label,
                           bool local_origin) {
  if (is_plugin_command(command)) return check_plugin_command(command, window_label, local_origin);
  // Commands that are not plug-in commands skip the list and the window check; only the document's
  // origin decides.
  if (!local_origin) return not_allowed(command);
  return {};
}

Result<void> check_opener_url(std::string_view url) {
  // The system's openers take the address as a C string or a command line: a NUL would cut it
  // (the part after it never checked), a line break or escape would change what they read.
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Bytes are read as unsigned so that bytes of 0x80 and above compare as values, not as
    // negative chars.
    const auto c = static_cast<unsigned char>(url[i]);
    // UTF-8 encodes the C1 controls U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F. A 0xC2 in
    // the last position has no following byte and is not flagged.
    const bool c1 = c == 0xC2 && i + 1 < url.size() &&
                    static_cast<unsigned char>(url[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(url[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      char code[8];
      // The code reported is the character's: for "a\nb" it is U+000A, and for the bytes C2 85 it
      // is U+0085, taken from the second byte.
      std::snprintf(code, sizeof code, "U+%04X",
                    c1 ? static_cast<unsigned>(static_cast<unsigned char>(url[i + 1])) : c);
      return error("Not allowed to open an address that holds a control character (" +
                   std::string(code) + ")");
    }
  }
  // The scope test runs only after the whole address has passed the control check, so an in-scope
  // prefix cannot carry a control byte.
  for (std::string_view prefix : kOpenerScope)
    if (url.starts_with(prefix)) return {};
  // The refused address is echoed in full; by this point it holds no control characters.
  return error("Not allowed to open the address " + std::string(url) +
               ": only mailto:, tel:, http:// and https:// addresses are opened");
}

}  // namespace kuv
