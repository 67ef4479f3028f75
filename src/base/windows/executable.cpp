/*
 * On Windows, reads the executable's path from GetModuleFileNameW, growing the buffer until the
 * path fits, and converts it to UTF-8.
 */
#include "base/executable.h"

#include <windows.h>

#include <string>

#include "base/text.h"

namespace kuv {

Result<std::string> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      return error("cannot read the program's own path (Windows error " +
                   std::to_string(GetLastError()) + ")");
    // A count equal to the buffer size means the path was cut short, so the buffer is doubled and
    // the call is repeated, up to 32768 characters.
    if (n < path.size()) {
      path.resize(n);
      // wchar_t holds UTF-16 units on Windows, so the path is copied unit by unit into a u16string
      // for the conversion.
      return utf16_to_utf8_lossy(std::u16string(path.begin(), path.end()));
    }
    if (path.size() >= 32768) return error("the program's path is too long");
    path.resize(path.size() * 2);
  }
}

}  // namespace kuv
