// Stands in for msiexec.exe: writes its arguments, one per line in UTF-8, to the file named by
// KUV_RECORD_FILE (through a temporary file, so that the file appears whole). When the package
// after "/i" can be opened for reading as msiexec would, its bytes go to KUV_RECORD_FILE.package
// first.
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/windows/wide.h"

int main() {
  wchar_t target[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"KUV_RECORD_FILE", target, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  const auto arguments = kuv::win::own_arguments();
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "/i") continue;
    const HANDLE package = CreateFileW(kuv::win::widen(arguments[i + 1]).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (package == INVALID_HANDLE_VALUE) break;
    const std::wstring copy = std::wstring(target) + L".package";
    FILE* out = _wfopen(copy.c_str(), L"wb");
    char buf[65536];
    DWORD got = 0;
    while (out && ReadFile(package, buf, sizeof(buf), &got, nullptr) && got > 0)
      std::fwrite(buf, 1, got, out);
    if (out) std::fclose(out);
    CloseHandle(package);
  }
  const std::wstring temp = std::wstring(target) + L".part";
  FILE* f = _wfopen(temp.c_str(), L"wb");
  if (!f) return 3;
  for (const auto& a : arguments) std::fprintf(f, "%s\n", a.c_str());
  std::fclose(f);
  return MoveFileExW(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
