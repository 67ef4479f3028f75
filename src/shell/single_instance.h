#pragma once

// The single-instance plug-in over the platform's instance guard: a second launch hands its
// command line to the running instance and ends; the running instance brings its window back and
// passes the links on to the page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/platform.h"
#include "shell/plugins.h"

namespace kuv {

// In the running instance, for each hand-over: brings the main window back and focuses it, then
// emits `deep-link-url` once per argument that begins with the exact bytes "vedozi://".
void on_second_instance(Host& host, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

// What a second launch tells its user when the running instance takes no hand-over.
inline constexpr std::string_view kNotAnsweringText =
    "The running KUV Bot does not answer. End it, then start KUV Bot again.";

// First thing at start, before anything else is built: a second launch hands `command_line` over
// here. Answers the plug-in of a first instance (first among the plug-ins; it receives hand-overs
// until the event loop ends, then releases the guard; an ordinary instance's does nothing),
// nothing when this launch was handed over (the process then ends with status 0), or
// `kNotAnsweringText` when the running instance does not take the hand-over (hung, stopped). A
// running instance that goes away during the hand-over (it was ending) sends this launch back to
// claim the guard, a few times at most.
Result<std::optional<Plugin>> claim_single_instance(ShellPlatform& platform,
                                                    std::string_view identifier,
                                                    const std::vector<std::string>& command_line);

}  // namespace kuv
