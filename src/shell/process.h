#pragma once

// The process plug-in: `plugin:process|exit` ends the program with the given code and
// `plugin:process|restart` starts it again. Both leave through the end of the event loop, so the
// single-instance guard is released before the new process starts.

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/plugins.h"

namespace kuv {

// Starts `program` with `arguments` (argv[0] first) as a process of its own.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments);

// `program` empty: the running program's own file (/proc/self/exe). `schemes`: links of these
// schemes on the command line were one-shot and are not passed to the new process.
Plugin process_plugin(std::vector<std::string> schemes, std::string program = {});

}  // namespace kuv
