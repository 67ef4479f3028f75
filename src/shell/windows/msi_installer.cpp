/*
 * Works out which update this build takes and starts the Windows Installer on a downloaded
 * package. The architecture comes from the compiler's target macros, and the package kind from a
 * marker string compiled into the executable. MsiInstaller, made through make_msi_installer, finds
 * msiexec.exe in the system directory when no path was given, builds one command line from the
 * program and the fixed switches, and starts the process without waiting for it.
 */
#include "shell/windows/msi_installer.h"

#include <windows.h>

#include "shell/windows/wide.h"

#ifndef KUV_PACKAGE_KIND
#define KUV_PACKAGE_KIND "msi"
#endif

// The packaging step writes the package kind into the executable: a fixed 32-byte field, the
// prefix then the kind, NUL-padded, found by its prefix. Read through volatile so that the
// compiled-in value is not folded.
extern "C" [[gnu::used]] volatile const char kuv_packaging_marker[32] =
    "KUV-PACKAGE-KIND:" KUV_PACKAGE_KIND;

namespace kuv::win {

std::string target_os_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "windows-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "windows-aarch64";
#else
#error "no update target for this architecture"
#endif
}

std::string packaging_kind() {
  // The prefix's length without its terminating NUL; the kind begins right after it.
  constexpr std::size_t prefix_size = sizeof "KUV-PACKAGE-KIND:" - 1;
  std::string kind;
  // Stops at the first NUL or at the field's end, whichever comes first, so a kind that fills the
  // field still ends at byte 32; each byte is read through the volatile field.
  for (std::size_t i = prefix_size; i < sizeof kuv_packaging_marker && kuv_packaging_marker[i]; ++i)
    kind += kuv_packaging_marker[i];
  return kind;
}

Result<std::wstring> system_msiexec() {
  std::wstring dir(MAX_PATH, L'\0');
  const UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  // Zero means failure. A value at least as large as the buffer means the path did not fit,
  // because the call then reports the size it needs; that case is an error too, with no retry.
  if (n == 0 || n >= dir.size())
    return Error{"cannot find the Windows system directory (Windows error " +
                 std::to_string(GetLastError()) + ")"};
  // Drops the unused NUL padding before the file name is appended.
  dir.resize(n);
  return dir + L"\\msiexec.exe";
}

std::vector<std::wstring> msiexec_arguments(std::wstring_view package_path) {
  return {L"/i", std::wstring(package_path), L"/passive", L"/promptrestart"};
}

namespace {

class MsiInstaller final : public Installer {
 public:
  explicit MsiInstaller(std::wstring msiexec) : msiexec_(std::move(msiexec)) {}

  Result<void> install(const std::string& package_path) override {
    std::wstring program = msiexec_;
    if (program.empty()) {
      auto found = system_msiexec();
      if (!found) return Error{found.error()};
      program = found.value();
    }
    // The command line repeats the program as its first word, ahead of the switches.
    std::vector<std::wstring> arguments{program};
    for (auto& a : msiexec_arguments(widen(package_path))) arguments.push_back(std::move(a));
    std::wstring line = command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The command-line buffer must be writable, hence line.data(); no handles are inherited and
    // the default startup settings are used.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
      return Error{"cannot start the Windows Installer (Windows error " +
                   std::to_string(GetLastError()) + ")"};
    // Nothing waits for msiexec: both handles close at once, so success means only that it
    // started.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }

 private:
  std::wstring msiexec_;
};

}  // namespace

std::shared_ptr<Installer> make_msi_installer(std::wstring msiexec) {
  return std::make_shared<MsiInstaller>(std::move(msiexec));
}

}  // namespace kuv::win
