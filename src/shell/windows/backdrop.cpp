/*
 * Reads the running Windows build number and turns it into the Mica decision and the page's start
 * script; RtlGetVersion is looked up at run time in the already loaded ntdll.
 */
#include "shell/windows/backdrop.h"

#include <windows.h>

namespace kuv::win {

Result<std::uint32_t> windows_build_number() {
  // RtlGetVersion is ntdll's and not in mingw's import libraries for user code; ntdll is always
  // loaded.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                       GetProcAddress(ntdll, "RtlGetVersion")))
                                 : nullptr;
  // Either lookup failing ends here with an error rather than a guessed build.
  if (!get_version) return Error{"RtlGetVersion is not available"};
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (const LONG status = get_version(&info); status != 0)
    return Error{"RtlGetVersion failed (status " + std::to_string(status) + ")"};
  return static_cast<std::uint32_t>(info.dwBuildNumber);
}

bool mica_backdrop_on(std::uint32_t build_number) {
  // Example: build 22000 or any later build turns the backdrop on; 19045 leaves it off.
  return build_number >= kFirstMicaBuild;
}

std::string mica_start_script(bool backdrop_on) {
  return backdrop_on ? "window.__KUV_MICA__ = true;" : "window.__KUV_MICA__ = false;";
}

}  // namespace kuv::win
