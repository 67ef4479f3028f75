/*
 * Implements the shell's platform interface on Windows, mostly by forwarding to the
 * single-instance, hand-over, URL-scheme and installer helpers. claim_instance wraps a
 * SingleInstance in a WindowsInstanceGuard whose endpoint is the narrowed mutex name. The
 * remaining methods start processes, report the update target and find the directory that updates
 * are downloaded into.
 */
#include "shell/windows/platform.h"

#include <windows.h>
#include <shlobj.h>

#include "shell/handover.h"
#include "shell/windows/msi_installer.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/url_scheme.h"
#include "shell/windows/wide.h"

namespace kuv::win {

namespace {

class WindowsInstanceGuard final : public InstanceGuard {
 public:
  WindowsInstanceGuard(SingleInstance instance, std::string endpoint)
      : instance_(std::move(instance)), endpoint_(std::move(endpoint)) {}

  // Maps each Windows role to the same role here; the return after the switch answers Ordinary for
  // any value outside the enum.
  Role role() const override {
    switch (instance_.role()) {
      case SingleInstance::Role::First:
        return Role::First;
      case SingleInstance::Role::Second:
        return Role::Second;
      case SingleInstance::Role::Ordinary:
        return Role::Ordinary;
    }
    return Role::Ordinary;
  }
  std::string endpoint() const override { return endpoint_; }
  Result<void> forward(std::string_view text, std::chrono::milliseconds timeout) override {
    return instance_.forward(text, timeout);
  }
  bool holder_ended() const override { return instance_.holder_ended(); }
  // The instance window belongs to the calling (main) thread, so hand-overs already run there.
  Result<void> listen(MainThreadPost, Callback callback) override {
    return instance_.listen(std::move(callback));
  }
  void release() override { instance_.release(); }

 private:
  SingleInstance instance_;
  std::string endpoint_;
};

class WindowsShellPlatform final : public ShellPlatform {
 public:
  Result<std::unique_ptr<InstanceGuard>> claim_instance(std::string_view identifier) override {
    // This always yields a guard: a mutex that could not be created shows up as role First, not as
    // an error.
    return std::unique_ptr<InstanceGuard>(std::make_unique<WindowsInstanceGuard>(
        SingleInstance::acquire(identifier), narrow(instance_names(identifier).mutex)));
  }

  std::string hand_over_text(const std::vector<std::string>& command_line) override {
    // Pairs the current directory with the arguments, in the format that handover::parse_text
    // reads on the receiving side.
    return handover::build_text(current_directory(), command_line);
  }

  Result<void> register_url_schemes(const UrlSchemeApp& app) override {
    // The running executable's own path is registered as the handler.
    auto self = program_path();
    if (!self) return Error{self.error()};
    return win::register_url_schemes(app.schemes, app.identifier, *self);
  }

  Result<void> start_process(const std::string& program,
                             const std::vector<std::string>& arguments) override {
    std::vector<std::wstring> wide;
    for (const auto& a : arguments) wide.push_back(widen(a));
    // Only the caller's arguments are joined, with no program name prepended, so the caller's
    // first argument becomes the command line's first word.
    std::wstring line = command_line(wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
      return Error{"cannot start " + program + " (Windows error " + std::to_string(GetLastError()) +
                   ")"};
    // The process is not waited on: both handles are closed and no exit code is read.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
  }

  // An empty path, so the installer looks up msiexec.exe in the system directory when install()
  // runs.
  std::shared_ptr<Installer> installer() override { return make_msi_installer(); }

  UpdateTarget update_target() const override { return {target_os_arch(), packaging_kind()}; }

  // %LOCALAPPDATA%\<identifier>\updates: the user's own, not roaming.
  std::string update_download_dir(std::string_view identifier) override {
    PWSTR base = nullptr;
    // An empty string is the answer for no usable directory, whether the known folder lookup fails
    // or the result below is not a directory.
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)))
      return {};
    const std::wstring dir = std::wstring(base) + L"\\" + widen(identifier);
    // The known folder's path is allocated by the shell and must be freed with CoTaskMemFree once
    // it has been copied.
    CoTaskMemFree(base);
    const std::wstring updates = dir + L"\\updates";
    // Failures here, an existing directory included, are ignored; the attribute check below alone
    // decides the result.
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW(updates.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(updates.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? narrow(updates)
               : "";
  }

  Result<std::string> executable_path() override {
    auto self = program_path();
    if (!self) return Error{self.error()};
    // The program path is narrowed before it is returned.
    return narrow(*self);
  }
};

}  // namespace

std::unique_ptr<ShellPlatform> make_windows_shell_platform() {
  return std::make_unique<WindowsShellPlatform>();
}

}  // namespace kuv::win
