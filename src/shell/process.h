#pragma once

// The process plug-in: `plugin:process|exit` ends the program with the given code and
// `plugin:process|restart` starts it again. Both leave through the end of the event loop, so the
// single-instance guard is released before the new process starts.

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/platform.h"
#include "shell/plugins.h"

namespace kuv {

// `schemes`: links of these schemes on the command line were one-shot and are not passed to the
// new process.
Plugin process_plugin(ShellPlatform& platform, std::vector<std::string> schemes);

}  // namespace kuv
