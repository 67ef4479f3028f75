/*
 * Converts between the program's UTF-8 text and Windows UTF-16, builds command lines that
 * CommandLineToArgvW parses back into the same arguments, and reads this process's own arguments.
 */
#include "shell/windows/wide.h"

#include <windows.h>
#include <shellapi.h>

#include "base/text.h"

namespace kuv::win {

std::wstring widen(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8_lossy(utf8));
  return {units.begin(), units.end()};
}

std::string narrow(std::wstring_view utf16) {
  return utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()});
}

std::optional<std::string> narrow_exact(std::wstring_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto u = static_cast<unsigned>(utf16[i]);
    // A high surrogate followed by a low one is a valid pair, and both units are skipped. Any
    // other surrogate, such as a lone 0xDC00 or a high one at the end, makes the text invalid.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() &&
        static_cast<unsigned>(utf16[i + 1]) >= 0xDC00 &&
        static_cast<unsigned>(utf16[i + 1]) <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return narrow(utf16);
}

std::wstring quote_argument(std::wstring_view arg) {
  // An empty argument is always quoted, since unquoted it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  // Backslashes are literal except before a quote, where each one must be doubled.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
    // "a\\\"b".
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

std::wstring command_line(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (const auto& a : arguments) {
    if (!out.empty()) out += L' ';
    out += quote_argument(a);
  }
  return out;
}

std::vector<std::string> own_arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  // If the command line cannot be parsed, the list is empty.
  if (!argv) return out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace kuv::win
