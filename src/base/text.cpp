/*
 * Converts between byte strings, UTF-8 and UTF-16, and also decodes percent escapes and encodes
 * Base64. utf8_lossy checks each sequence against the table of well-formed UTF-8 and substitutes
 * U+FFFD; utf16_to_utf8_lossy joins surrogate pairs and encodes through append_utf8; utf8_to_utf16
 * decodes without checking continuation bytes, so it relies on valid input. The functions share no
 * state.
 */
#include "base/text.h"

#include <cstdint>

namespace kuv {
namespace {

// Answers -1 for a character that is not a hex digit, which percent_decode tests for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Chooses one to four bytes by code point range: U+00E9 gives 0xC3 (0xC0 | 3) and then 0xA9 (0x80
// | 0x29).
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// U+FFFD in its UTF-8 form.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (excludes overlongs and
    // surrogates), as in the Unicode table of well-formed sequences.
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xE0 needs its second byte from 0xA0 (which shuts out overlong forms), 0xED stops at 0x9F
    // (which shuts out surrogates), 0xF0 starts at 0x90, and 0xF4 stops at 0x8F, which keeps code
    // points at or below U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    bool valid = true;
    for (; j < static_cast<size_t>(len); ++j) {
      if (i + j >= n) {
        valid = false;
        break;
      }
      unsigned char b = s[i + j];
      // Only the second byte has a narrowed range; the third and fourth bytes are always 0x80 to
      // 0xBF.
      unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // For the bytes E2 82 41, j stops at 2, so E2 82 becomes one U+FFFD and 41 is read again as
      // its own character. A sequence cut off at the end of the input likewise becomes one
      // replacement.
      i += j;  // the maximal subpart consumed so far
    }
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For example, D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    unsigned char c = s[i];
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if (c < 0xE0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else if (c < 0xF0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    } else if (i + 3 < utf8.size()) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
           (s[i + 3] & 0x3F);
      i += 4;
    } else {
      out += u'\uFFFD';
      break;
    }
    // Code points above U+FFFF are split into a pair: 0x1F600 minus 0x10000 is 0xF600, which gives
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    // Both digits must lie inside the text, so "%2F" becomes '/', while "%4G" and a "%" at the end
    // are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_value(text[i + 1])) >= 0 &&
        (lo = hex_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The reserve is exact: every started group of three bytes takes four characters, so 4 bytes
  // give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing tail bytes count as zero: one leftover byte gives two characters and "==", two give
    // three and "=", so "Ma" encodes as "TWE=".
    const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kuv
