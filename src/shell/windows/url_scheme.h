#pragma once

// Per-user registration of the program's URL schemes in the registry, written at every start:
// HKEY_CURRENT_USER\Software\Classes\<scheme> with its description and "URL Protocol", its
// DefaultIcon and its shell\open\command. Keys are created when missing and values overwritten;
// nothing else is touched, and nothing is removed at exit.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kuv::win {

struct RegistryValue {
  std::wstring key;   // below HKEY_CURRENT_USER
  std::wstring name;  // empty: the key's default value
  std::wstring data;  // REG_SZ
};

// The values of one scheme, in the order they are written.
std::vector<RegistryValue> url_scheme_values(std::string_view scheme, std::string_view identifier,
                                             std::wstring_view program_path);

// Stops at the first key or value that cannot be written; later schemes are not registered.
Result<void> register_url_schemes(const std::vector<std::string>& schemes,
                                  std::string_view identifier, std::wstring_view program_path);

// The running program's full path, without the \\?\ prefix where it can be written without it.
Result<std::wstring> program_path();
std::wstring simplified_path(std::wstring_view path);

}  // namespace kuv::win
