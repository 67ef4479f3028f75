#pragma once

// The running program's own file, found the same way by every part that needs it.

#include <string>

#include "base/result.h"

namespace kuv {

// The executable's full path (UTF-8). On Linux, once an upgrade has replaced the file, the path
// names the deleted one: read it at start when it must outlive that.
Result<std::string> executable_path();

// `file_name` in the executable's folder; empty when the system does not say where that is.
std::string beside_executable(const char* file_name);

}  // namespace kuv
