/*
 * Finds a deep link on the command line of a cold start and exposes it to the page through the
 * deep-link plug-in. url_scheme_of checks a scheme and lower-cases it. cold_start_link accepts
 * only a program path plus one argument whose scheme is configured. deep_link_plugin reads that
 * link once at setup into a shared, unchanging value, which both the start-up event and the
 * get_current command read. deep_link_settings takes the desktop schemes from the context's JSON,
 * and register_url_schemes_for_user hands them to the platform.
 */
#include "shell/deep_link.h"

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

namespace kuv {

// Example: "VEDOZI:open" yields "vedozi", while ":x", "1a:x" and "a b:x" yield nullopt. Configured
// schemes are compared exactly as written, so they must be lower case to match.
std::optional<std::string> url_scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  // The whole text is scanned, not just the scheme, so a space or control byte anywhere rejects
  // it. Bytes above 0x7F pass.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  return scheme;
}

std::optional<std::string> cold_start_link(const std::vector<std::string>& command_line,
                                           const std::vector<std::string>& schemes) {
  // {"kuv", "vedozi:x"} qualifies, but {"kuv"} or {"kuv", "vedozi:x", "--flag"} gives nullopt.
  if (command_line.size() != 2) return std::nullopt;
  const auto scheme = url_scheme_of(command_line[1]);
  if (!scheme) return std::nullopt;
  for (const auto& s : schemes)
    if (s == *scheme) return command_line[1];
  return std::nullopt;
}

Plugin deep_link_plugin(DeepLinkSettings settings) {
  Plugin p;
  p.name = "deep-link";
  p.setup = [settings = std::move(settings)](Host& host) -> Result<void> {
    // The link is computed once, at setup, and shared read-only with the command handler, so every
    // get_current call answers the same link.
    auto current = std::make_shared<const std::optional<std::string>>(
        cold_start_link(host.command_line(), settings.schemes));
    // Nothing listens yet at this point; the page asks for the current link when it starts.
    if (*current) host.events()->emit(kNewUrlEvent, nlohmann::json::array({**current}));
    host.commands().add("plugin:deep-link|get_current",
                        [current](const nlohmann::json&, PluginRespond respond) {
                          // Answers null when the program started without a link, and otherwise a
                          // one-element array.
                          if (!*current) return respond(nlohmann::json(nullptr));
                          respond(nlohmann::json::array({**current}));
                        });
    return {};
  };
  return p;
}

Result<void> register_url_schemes_for_user(ShellPlatform& platform,
                                           const DeepLinkSettings& settings) {
  return platform.register_url_schemes(
      {settings.schemes, settings.identifier, settings.product_name});
}

DeepLinkSettings deep_link_settings(const AppContext& ctx) {
  DeepLinkSettings d{{}, ctx.identifier, ctx.product_name};
  const auto desktop = ctx.deep_link_config.value("desktop", nlohmann::json::object());
  // Missing "desktop" or "schemes" keys give an empty list, and entries that are not strings are
  // skipped.
  for (const auto& s : desktop.value("schemes", nlohmann::json::array()))
    if (s.is_string()) d.schemes.push_back(s.get<std::string>());
  return d;
}

}  // namespace kuv
