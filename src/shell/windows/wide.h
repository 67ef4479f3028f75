#pragma once

// UTF-8 <-> UTF-16 for the Win32 calls (wchar_t is 16 bits on Windows).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuv::win {

// Invalid UTF-8 becomes U+FFFD first.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// nullopt when `utf16` holds an unpaired surrogate (text that is not valid Unicode).
std::optional<std::string> narrow_exact(std::wstring_view utf16);

// One argument quoted so that CommandLineToArgvW (and the C runtime) read it back unchanged.
std::wstring quote_argument(std::wstring_view arg);
// The arguments quoted and joined by spaces: a command line for CreateProcessW.
std::wstring command_line(const std::vector<std::wstring>& arguments);
// This process's arguments, program path first (GetCommandLineW, CommandLineToArgvW).
std::vector<std::string> own_arguments();

}  // namespace kuv::win
