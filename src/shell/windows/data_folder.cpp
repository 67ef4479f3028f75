/*
 * Finds or makes the program's folder below the user's local application data folder and returns
 * its path only once it is known to be a directory.
 */
#include "shell/windows/data_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "shell/windows/wide.h"

namespace kuv::win {

Result<std::wstring> program_data_folder(std::string_view identifier) {
  // An empty identifier, or one with a separator or colon, could name the base itself, a deeper
  // path or another drive.
  if (identifier.empty() || identifier.find_first_of("\\/:") != std::string_view::npos)
    return Error{"the program's identifier cannot name a folder"};
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(hr)) {
    // The buffer is freed on failure too; freeing null does nothing.
    CoTaskMemFree(base);
    return Error{"the user has no local application data folder (error " + std::to_string(hr) +
                 ")"};
  }
  const std::wstring dir = std::wstring(base) + L"\\" + widen(identifier);
  CoTaskMemFree(base);
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return Error{"cannot make the folder " + narrow(dir) + " (Windows error " +
                 std::to_string(GetLastError()) + ")"};
  // A file of that name also yields ERROR_ALREADY_EXISTS above, so this tells a folder from a
  // file.
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error{narrow(dir) + " is not a folder"};
  return dir;
}

}  // namespace kuv::win
