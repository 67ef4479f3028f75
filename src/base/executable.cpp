/*
 * Builds a path beside the running executable by cutting its path after the last separator.
 */
#include "base/executable.h"

namespace kuv {

std::string beside_executable(const char* file_name) {
  auto exe = executable_path();
  if (!exe) return {};
  // Both separators are searched, so the same code serves Windows and Linux paths.
  const auto cut = exe->find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return exe->substr(0, cut + 1) + file_name;
}

}  // namespace kuv
