/*
 * Decides whether a reported link click goes to the system's handler or stays in the web view.
 * link_click_from_json parses the page script's message, and link_click_opens_externally applies
 * the rule. link_click_answers works out that rule in advance for all 64 combinations of button
 * and modifiers, so a script can decide synchronously.
 */
#include "shell/link_click.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace kuv {

bool scheme_opens_externally(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view s : kExternalSchemes)
    if (scheme == s) return true;
  return false;
}

bool link_click_opens_externally(const LinkClick& click) {
  if (click.button != 0 || click.alt || click.meta) return false;
  if (!click.new_window && !click.ctrl && !click.shift) return false;
  return scheme_opens_externally(click.url);
}

std::string link_click_answers() {
  std::string answers;
  for (int i = 0; i < 64; ++i) {
    LinkClick c;
    // Odd indices use the primary button 0 and even ones use button 1, so bit 0 is set exactly
    // when the click is primary. Example: index 33 (primary, new window) gives '1', and index 32
    // gives '0'.
    c.button = (i & 1) ? 0 : 1;
    c.ctrl = i & 2;
    c.shift = i & 4;
    c.alt = i & 8;
    c.meta = i & 16;
    c.new_window = i & 32;
    c.url = "https://";
    answers += link_click_opens_externally(c) ? '1' : '0';
  }
  return answers;
}

std::optional<LinkClick> link_click_from_json(std::string_view json) {
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto found = doc.find("kuvLinkClick");
  if (found == doc.end() || !found->is_object()) return std::nullopt;
  const auto& c = *found;
  LinkClick click;
  const auto flag = [&](const char* key, bool& out) {
    const auto f = c.find(key);
    if (f == c.end() || !f->is_boolean()) return false;
    out = f->get<bool>();
    return true;
  };
  const auto button = c.find("button");
  const auto url = c.find("url");
  if (button == c.end() || !button->is_number_integer() || url == c.end() || !url->is_string() ||
      !flag("ctrl", click.ctrl) || !flag("shift", click.shift) || !flag("alt", click.alt) ||
      !flag("meta", click.meta) || !flag("newWindow", click.new_window))
    return std::nullopt;
  const auto b = button->get<long long>();
  // Button numbers outside 0 to 4 become -1, which is never primary, so 7 maps to -1.
  click.button = b >= 0 && b <= 4 ? static_cast<int>(b) : -1;
  click.url = url->get<std::string>();
  return click;
}

}  // namespace kuv
