// normalize_path on Windows, without ICU: the system's invariant lower-case mapping, plus the
// two places where the full mapping differs from a unit-for-unit one (U+0130 becomes "i" and a
// combining dot; a capital sigma at the end of a word becomes the final form).
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "capture/detect.h"

namespace kuv::capture {
namespace {

WORD char_type(DWORD kind, wchar_t c) {
  WORD type = 0;
  if (!GetStringTypeW(kind, &c, 1, &type)) return 0;
  return type;
}

bool is_cased(wchar_t c) {
  return (char_type(CT_CTYPE1, c) & (C1_UPPER | C1_LOWER)) != 0;
}

bool is_case_ignorable(wchar_t c) {
  if (c == L'\'' || c == L'.' || c == L':' || c == L'^' || c == L'`' || c == 0x00B7 ||
      c == 0x2018 || c == 0x2019 || c == 0x2024 || c == 0x2027)
    return true;
  return (char_type(CT_CTYPE3, c) & (C3_NONSPACING | C3_DIACRITIC)) != 0;
}

// Unicode's Final_Sigma: a cased letter before (skipping case-ignorables), none after.
bool is_final_sigma(const std::wstring& s, std::size_t at) {
  bool before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(s[i])) continue;
    before = is_cased(s[i]);
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (is_case_ignorable(s[i])) continue;
    return !is_cased(s[i]);
  }
  return true;
}

}  // namespace

std::string normalize_path(std::string_view text) {
  std::u16string units = utf8_to_utf16(utf8_lossy(text));
  std::wstring in(units.begin(), units.end());
  if (in.empty()) return {};
  std::wstring lower(in.size(), L'\0');
  int n =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), static_cast<int>(in.size()),
                    lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(in.size())) lower = in;

  std::u16string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x0130) {
      out += u"i\u0307";
    } else if (in[i] == 0x03A3) {
      out += is_final_sigma(in, i) ? u'\u03C2' : u'\u03C3';
    } else {
      out += static_cast<char16_t>(lower[i]);
    }
  }
  std::string result = utf16_to_utf8_lossy(out);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

}  // namespace kuv::capture
