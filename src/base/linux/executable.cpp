/*
 * On Linux, reads the executable's path from the /proc/self/exe link and reports any filesystem
 * error as text.
 */
#include "base/executable.h"

#include <filesystem>

namespace kuv {

Result<std::string> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return error("cannot read the program's own path: " + ec.message());
  return exe.string();
}

}  // namespace kuv
