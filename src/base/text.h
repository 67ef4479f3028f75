#pragma once

#include <cstdint>
#include <span>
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

// Standard Base64 (RFC 4648, with padding).
std::string encode_base64(std::span<const std::uint8_t> bytes);
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace kuv
