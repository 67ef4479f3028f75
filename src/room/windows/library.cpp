/*
 * Loads a dynamic library by a UTF-8 path on Windows, looks up its exported symbols and frees it,
 * and sets environment defaults, converting every string to UTF-16 for the wide Win32 calls. A
 * failed load becomes an error that holds the path and the system's own text for the error code.
 * The handle moves through the rest of the code as an opaque `void*`: `open` makes it, `symbol`
 * reads from it and `close` frees it.
 */
#include "room/library.h"

#include <windows.h>

#include <string_view>

#include "base/text.h"

namespace kuv::room::library {
namespace {

std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8_lossy(utf8));
  return std::wstring(units.begin(), units.end());
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocated this buffer itself, so it has to go back through LocalFree; `n`
  // counts characters without the terminator.
  std::u16string units(text, text + n);
  LocalFree(text);
  // System message texts end in a line break, which is trimmed along with any trailing spaces.
  while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n' || units.back() == u' '))
    units.pop_back();
  std::string out = utf16_to_utf8_lossy(units);
  // With no text to show, the number stands in, e.g. code 126 gives "error 126".
  return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace

const char* const kFileName = "livekit_ffi.dll";

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void*> open(const std::string& path) {
  // The library's own imports are looked for in its folder first, not the current directory.
  HMODULE library = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library) return static_cast<void*>(library);
  return error(path + ": " + system_message(GetLastError()));
}

void* symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

void set_env_default(const char* name, const char* value) {
  const std::wstring key = wide(name);
  // With a zero-size buffer the call returns nonzero only when the variable already exists, so a
  // value already in the environment is never overwritten.
  if (GetEnvironmentVariableW(key.c_str(), nullptr, 0) != 0) return;
  SetEnvironmentVariableW(key.c_str(), wide(value).c_str());
}

}  // namespace kuv::room::library
