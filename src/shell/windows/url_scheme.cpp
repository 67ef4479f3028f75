#include "shell/windows/url_scheme.h"

#include <windows.h>

#include <algorithm>

#include "base/executable.h"
#include "shell/windows/wide.h"

namespace kuv::win {

std::vector<RegistryValue> url_scheme_values(std::string_view scheme, std::string_view identifier,
                                             std::wstring_view program_path) {
  // widen turns invalid UTF-8 in the scheme into U+FFFD, so the key name is always valid UTF-16;
  // scheme "kuv" gives Software\Classes\kuv.
  const std::wstring key = L"Software\\Classes\\" + widen(scheme);
  const std::wstring path(program_path);
  return {
      {key, L"", L"URL:" + widen(identifier) + L" protocol"},
      {key, L"URL Protocol", L""},
      {key + L"\\DefaultIcon", L"", path + L",0"},
      {key + L"\\shell\\open\\command", L"", L"\"" + path + L"\" \"%1\""},
  };
}

namespace {

Error registry_error(std::string_view what, const std::wstring& key, LSTATUS code) {
  return Error{std::string(what) + " HKEY_CURRENT_USER\\" + narrow(key) + " (Windows error " +
               std::to_string(code) + ")"};
}

}  // namespace

Result<void> register_url_schemes(const std::vector<std::string>& schemes,
                                  std::string_view identifier, std::wstring_view program_path) {
  for (const auto& scheme : schemes) {
    for (const auto& v : url_scheme_values(scheme, identifier, program_path)) {
      HKEY key = nullptr;
      LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, v.key.c_str(), 0, nullptr, 0,
                                   KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
      if (rc != ERROR_SUCCESS) return registry_error("cannot create", v.key, rc);
      // The byte count includes the terminating null that REG_SZ data carries: "ab" gives (2 + 1)
      // * 2 = 6 bytes.
      const auto bytes = static_cast<DWORD>((v.data.size() + 1) * sizeof(wchar_t));
      // A null value name writes the key's default value, which an empty RegistryValue::name
      // stands for.
      rc = RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(v.data.c_str()), bytes);
      // The key is closed before the write's result is checked, so both outcomes release the
      // handle.
      RegCloseKey(key);
      if (rc != ERROR_SUCCESS) return registry_error("cannot write a value of", v.key, rc);
    }
  }
  return {};
}

std::wstring simplified_path(std::wstring_view path) {
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"UNC\\";
  if (path.substr(0, kLong.size()) != kLong) return std::wstring(path);
  const std::wstring_view rest = path.substr(kLong.size());
  std::wstring plain;
  // Drive form: \\?\C:\x becomes C:\x.
  if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\' &&
      ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'))) {
    plain = rest;
  } else if (rest.substr(0, kUnc.size()) == kUnc) {
    // \\?\UNC\server\share becomes \\server\share.
    plain = L"\\\\" + std::wstring(rest.substr(kUnc.size()));
  } else {
    return std::wstring(path);  // a volume GUID or device path has no plain form
  }
  // Without the prefix a path must fit MAX_PATH and keep no "." or ".." pieces, which the plain
  // form would resolve.
  if (plain.size() >= MAX_PATH) return std::wstring(path);
  // The loop runs while start <= size, so a trailing empty piece is visited too. At the last
  // piece, find returns npos, which min clamps to size. For C:\a\..\b the pieces are C:, a, .. and
  // b, and the ".." returns the prefixed path unchanged.
  for (std::size_t start = 0; start <= plain.size();) {
    const std::size_t end = std::min(plain.find(L'\\', start), plain.size());
    const std::wstring_view piece = std::wstring_view(plain).substr(start, end - start);
    if (piece == L"." || piece == L"..") return std::wstring(path);
    start = end + 1;
  }
  return plain;
}

Result<std::wstring> program_path() {
  auto path = executable_path();
  if (!path) return Error{path.error()};
  return simplified_path(widen(*path));
}

}  // namespace kuv::win
