#pragma once

// The deep-link plug-in: the link a first instance was started with (exactly one argument after
// the program path, a URL of a configured scheme) is kept as the current link, announced as
// kNewUrlEvent and answered by `plugin:deep-link|get_current`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/config.h"
#include "shell/platform.h"
#include "shell/plugins.h"

namespace kuv {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// The lower-cased scheme of `text` when it is a URL: a scheme (letter, then letters, digits,
// "+", "-", "."), ":", and no whitespace or control characters.
std::optional<std::string> url_scheme_of(std::string_view text);

// The cold-start link of a command line (program path first), if any.
std::optional<std::string> cold_start_link(const std::vector<std::string>& command_line,
                                           const std::vector<std::string>& schemes);

struct DeepLinkSettings {
  std::vector<std::string> schemes;
  std::string identifier;
  std::string product_name;
};

// The desktop schemes of the configuration's deep-link settings.
DeepLinkSettings deep_link_settings(const AppContext& context);

Plugin deep_link_plugin(DeepLinkSettings settings);

// The set-up step's registration of the configured schemes for the current user.
Result<void> register_url_schemes_for_user(ShellPlatform& platform,
                                           const DeepLinkSettings& settings);

}  // namespace kuv
