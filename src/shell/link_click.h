#pragma once

// Which link clicks leave the web view for the system's handler, the same on every platform: a
// click with the primary button, neither Meta nor Alt held, on a link that opens a new window
// (target "_blank") or clicked with Ctrl or Shift held, to an http:, https:, mailto: or tel:
// address. Every other click stays with the web view, and so does a new window that no click
// asked for (window.open, a middle click).

#include <optional>
#include <string>
#include <string_view>

namespace kuv {

struct LinkClick {
  int button = 0;  // numbered as the DOM numbers them: 0 primary, 1 auxiliary (middle), 2 secondary
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool new_window = false;  // the link's target is "_blank"
  std::string url;
};

// The schemes whose addresses the system's handler opens, lower case.
inline constexpr std::string_view kExternalSchemes[] = {"http", "https", "mailto", "tel"};

// True when the scheme of `url` (any case) is one of kExternalSchemes.
bool scheme_opens_externally(std::string_view url);

bool link_click_opens_externally(const LinkClick& click);

// For a page script that must decide within the click, before the web view follows the link:
// the answers of link_click_opens_externally for an address of such a scheme, one '1' or '0' per
// click, indexed by (button is primary) | ctrl << 1 | shift << 2 | alt << 3 | meta << 4 |
// new_window << 5.
std::string link_click_answers();

// A link click as a page script reports it: {"kuvLinkClick": {"button", "ctrl", "shift", "alt",
// "meta", "newWindow", "url"}}; nullopt for any other message or a field of the wrong type.
std::optional<LinkClick> link_click_from_json(std::string_view json);

}  // namespace kuv
