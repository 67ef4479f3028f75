// Package files on Windows. A download is written through a handle that lets others read but
// neither write nor delete, in a file made with CREATE_NEW. Sealing marks it read-only and swaps
// the writer for a reader that shares reading only: from then on nobody can open it for writing,
// rename or delete it, while the Windows Installer can still read it. The start-up clean-up
// removes only files it can open exclusively, so files another run holds stay.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <utility>

#include "shell/updater.h"
#include "shell/windows/msi_installer.h"
#include "shell/windows/wide.h"

namespace kuv {

std::string target_os_arch() {
  return win::target_os_arch();
}

std::string packaging_kind() {
  return win::packaging_kind();
}

namespace {

std::string windows_error(DWORD code = GetLastError()) {
  return "Windows error " + std::to_string(code);
}

bool is_plain_directory(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The directory, made when missing; a junction or link is refused, since
// it could lead the downloads elsewhere. %LOCALAPPDATA%'s own access rules keep it the user's.
Result<void> prepare_private_dir(const std::wstring& dir) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return error("cannot create " + win::narrow(dir) + " (" + windows_error() + ")");
  if (!is_plain_directory(dir))
    return error(win::narrow(dir) + " is not a private directory of this user");
  return {};
}

// Removes the file when no handle of anyone holds it, its read-only mark included. The handle
// asks for DELETE and not for FILE_WRITE_ATTRIBUTES: Wine opens a file for writing to grant that,
// which a read-only file refuses to anyone but root. Held without sharing, it keeps everyone out
// (and the name on this file) while the mark is cleared by name, which no sharing mode stops.
bool remove_unheld(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // A link's mark stays: setting attributes by name could reach what it leads to.
  const bool unmark = GetFileInformationByHandle(h, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  const DWORD unmarked = info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  const bool cleared =
      unmark && SetFileAttributesW(path.c_str(), unmarked ? unmarked : FILE_ATTRIBUTE_NORMAL);
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  const bool removed =
      SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof(dispose));
  if (!removed && cleared) SetFileAttributesW(path.c_str(), info.dwFileAttributes);
  CloseHandle(h);
  return removed;
}

class WindowsPackageFile final : public PackageFile {
 public:
  WindowsPackageFile(HANDLE writer, std::wstring path)
      : writer_(writer), wide_path_(std::move(path)), path_(win::narrow(wide_path_)) {}
  WindowsPackageFile(const WindowsPackageFile&) = delete;
  WindowsPackageFile& operator=(const WindowsPackageFile&) = delete;
  ~WindowsPackageFile() override {
    if (writer_ != INVALID_HANDLE_VALUE) CloseHandle(writer_);
    if (reader_ >= 0) _close(reader_);  // closes its handle too
    // msiexec runs on after install() returned and may not have opened the package yet.
    if (!handed_over_) remove_unheld(wide_path_);
  }

  const std::string& path() const override { return path_; }

  Result<void> write(const char* data, std::size_t size) override {
    if (writer_ == INVALID_HANDLE_VALUE) return error("the update file is sealed");
    while (size > 0) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(writer_, data, piece, &written, nullptr) || written == 0)
        return error("cannot write the update to disk (" + windows_error() + ")");
      data += written;
      size -= written;
    }
    return {};
  }

  Result<void> seal() override {
    if (writer_ == INVALID_HANDLE_VALUE) return error("the update file is sealed");
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    const bool read_only =
        SetFileInformationByHandle(writer_, FileBasicInfo, &basic, sizeof(basic));
    const DWORD code = GetLastError();
    CloseHandle(writer_);
    writer_ = INVALID_HANDLE_VALUE;
    if (!read_only) return error("cannot make the update read-only (" + windows_error(code) + ")");
    // Whatever this handle reads is what gets verified, and while it is open nobody can open the
    // file for writing or deleting (or rename it), so the installer reads the same bytes.
    const HANDLE reader = CreateFileW(wide_path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
      return error("cannot read the update back (" + windows_error() + ")");
    reader_ = _open_osfhandle(reinterpret_cast<intptr_t>(reader), _O_RDONLY | _O_BINARY);
    if (reader_ < 0) {
      CloseHandle(reader);
      return error("cannot read the update back");
    }
    return {};
  }

  int read_descriptor() const override { return reader_; }
  void handed_to_installer() override { handed_over_ = true; }

 private:
  HANDLE writer_;
  int reader_ = -1;
  bool handed_over_ = false;
  std::wstring wide_path_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<PackageFile>> create_package_file(const std::string& dir,
                                                         std::string_view prefix,
                                                         std::string_view extension) {
  const std::wstring wide_dir = win::widen(dir);
  if (auto r = prepare_private_dir(wide_dir); !r) return error(r.error());
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 8; ++i) name += kLetters[pick(random)];
    const std::wstring path = wide_dir + L"\\" + win::widen(name + "." + std::string(extension));
    // CREATE_NEW: never a file that already exists, and never through a link of that name.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
      return std::unique_ptr<PackageFile>(std::make_unique<WindowsPackageFile>(h, path));
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return error("cannot create a file for the update (" + windows_error() + ")");
  }
  return error("cannot create a file for the update: no free name");
}

void remove_stale_package_files(const std::string& dir) {
  const std::wstring wide_dir = win::widen(dir);
  if (!prepare_private_dir(wide_dir)) return;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((wide_dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = wide_dir + L"\\" + name;
    const DWORD a = found.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
      // The link itself goes, never what it leads to.
      if (a & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
      else
        remove_unheld(path);
    } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
      remove_unheld(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace kuv
