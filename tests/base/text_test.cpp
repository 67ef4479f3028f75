#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  // The split literals end a \x escape before a letter; clang-format would break them apart.
  // clang-format off
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(kuv::utf8_lossy(c.in), c.out) << c.in;
}

TEST(PercentDecode, DecodesHexPairsToBytesAndLeavesOtherPercentSigns) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a%20b%2fc", "a b/c"}, {"%FF%00", std::string("\xFF\0", 2)},  // bytes, not UTF-8
      {"100%", "100%"},       {"%4", "%4"},
      {"%g1%%41", "%g1%A"},   {"%41", "A"},  // the last pair at the very end
  };
  for (const auto& c : cases) EXPECT_EQ(kuv::percent_decode(c.in), c.out) << c.in;
}

TEST(Utf16, ConvertsPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(kuv::utf16_to_utf8_lossy(u"A\U0001F600"), "A\xF0\x9F\x98\x80");
  EXPECT_EQ(kuv::utf16_to_utf8_lossy(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFDb");
  EXPECT_EQ(kuv::utf8_to_utf16("\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"\u00E9\U0001F600"));
}

}  // namespace

TEST(EncodeBase64, Rfc4648) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(kuv::encode_base64(in), out) << in;
}
