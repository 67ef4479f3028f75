#pragma once

#include <string>
#include <string_view>

namespace kuv {

// Bytes to UTF-8, each maximal invalid subsequence replaced by U+FFFD (the usual "lossy" rule).
std::string utf8_lossy(std::string_view bytes);

// Decodes each "%" with two hex digits to its byte; any other "%" stays as it is. The result is
// bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-8 (already valid) to UTF-16 code units.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace kuv
