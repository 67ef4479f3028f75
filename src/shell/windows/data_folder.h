#pragma once

// The program's own data folder, %LOCALAPPDATA%\<identifier>: the user's, not roaming, and apart
// from the installed program's files, so that an uninstall takes what it installed and leaves
// what the user's runs made (the web view's profile with the page's sign-in). The updater's
// downloads are kept below it, in "updates".

#include <string_view>

#include "base/result.h"

namespace kuv::win {

// Made when missing (its parent too); an error when there is no such folder and none can be made.
Result<std::wstring> program_data_folder(std::string_view identifier);

}  // namespace kuv::win
