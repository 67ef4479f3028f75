// Stands in for msiexec.exe: writes its arguments, one per line in UTF-8, to the file named by
// KUV_RECORD_FILE (through a temporary file, so that the file appears whole).
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/windows/wide.h"

int main() {
  wchar_t target[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"KUV_RECORD_FILE", target, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  const std::wstring temp = std::wstring(target) + L".part";
  FILE* f = _wfopen(temp.c_str(), L"wb");
  if (!f) return 3;
  for (const auto& a : kuv::win::own_arguments()) std::fprintf(f, "%s\n", a.c_str());
  std::fclose(f);
  return MoveFileExW(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
