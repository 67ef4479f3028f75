/*
 * Lower-cases a path with ICU's root-locale full case mapping after repairing invalid UTF-8, then
 * turns every backslash into a slash, so Windows-style and Unix-style spellings compare alike.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "base/text.h"
#include "capture/detect.h"

namespace kuv::capture {

std::string normalize_path(std::string_view text) {
  std::string valid = utf8_lossy(text);
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string lower;
  u.toUTF8String(lower);
  std::replace(lower.begin(), lower.end(), '\\', '/');
  return lower;
}

}  // namespace kuv::capture
