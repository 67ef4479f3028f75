#pragma once

// Updates on Windows: the feed entry "windows-<arch>-msi", else "windows-<arch>", and a verified
// package handed to the Windows Installer (msiexec.exe in the system directory) with the install
// switch, the passive user interface (progress only, no questions) and "/promptrestart".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater.h"

namespace kuv::win {

// "windows-x86_64" for this build.
std::string target_os_arch();
// The package kind of the executable's packaging marker ("msi").
std::string packaging_kind();

// msiexec.exe in the Windows system directory.
Result<std::wstring> system_msiexec();
// The arguments after the program: /i, the package, /passive, /promptrestart.
std::vector<std::wstring> msiexec_arguments(std::wstring_view package_path);

// Starts `msiexec` (empty: system_msiexec()) on the package and returns once it runs; the
// program then ends so that the package can replace it.
std::shared_ptr<Installer> make_msi_installer(std::wstring msiexec = {});

}  // namespace kuv::win
