/*
 * Checks link_click_opens_externally against the shared case table, and link_click_from_json
 * against messages a page script sends. The refused inputs show the parser wants an object whose
 * kuvLinkClick member is itself an object. That object must hold button as an integer, the four
 * modifier flags and newWindow as booleans, and url as a string.
 */
#include "shell/link_click.h"

#include <gtest/gtest.h>

#include "shell/link_click_cases.h"

namespace kuv {
namespace {

TEST(LinkClick, RuleTable) {
  for (const auto& c : testing::kLinkClickCases)
    EXPECT_EQ(link_click_opens_externally(c.click), c.opens) << c.name;
}

// What a page script reports is read strictly: any missing or mistyped field is no click.
TEST(LinkClick, ReadFromThePageScriptsMessage) {
  // The JSON uses newWindow where the struct has new_window, and the non-ASCII URL text comes
  // through unchanged.
  const auto click = link_click_from_json(
      R"({"kuvLinkClick":{"button":0,"ctrl":true,"shift":false,"alt":false,"meta":false,)"
      R"("newWindow":false,"url":"https://example.com/ü"}})");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->button, 0);
  EXPECT_TRUE(click->ctrl);
  EXPECT_FALSE(click->new_window);
  EXPECT_EQ(click->url, "https://example.com/ü");

  // Each yields no click: a wrong top-level type, no kuvLinkClick, a string under it, a missing
  // field, a string button, a numeric flag, a numeric url, or text that does not parse.
  const char* refused[] = {
      R"("a string")",
      R"([1,2])",
      R"({"other":{}})",
      R"({"kuvLinkClick":"https://example.com/"})",
      R"({"kuvLinkClick":{"button":0,"ctrl":false,"shift":false,"alt":false,"meta":false,)"
      R"("url":"https://example.com/"}})",  // no newWindow
      R"({"kuvLinkClick":{"button":"0","ctrl":false,"shift":false,"alt":false,"meta":false,)"
      R"("newWindow":true,"url":"https://example.com/"}})",
      R"({"kuvLinkClick":{"button":0,"ctrl":0,"shift":false,"alt":false,"meta":false,)"
      R"("newWindow":true,"url":"https://example.com/"}})",
      R"({"kuvLinkClick":{"button":0,"ctrl":false,"shift":false,"alt":false,"meta":false,)"
      R"("newWindow":true,"url":7}})",
      "{not json",
  };
  for (const char* json : refused) EXPECT_FALSE(link_click_from_json(json)) << json;

  // A button number outside the DOM's is no primary click.
  const auto odd = link_click_from_json(
      R"({"kuvLinkClick":{"button":-1,"ctrl":false,"shift":false,"alt":false,"meta":false,)"
      R"("newWindow":true,"url":"https://example.com/"}})");
  // -1 still parses, because only the type is checked; the rule then treats it as not the primary
  // button.
  ASSERT_TRUE(odd);
  EXPECT_FALSE(link_click_opens_externally(*odd));
}

}  // namespace
}  // namespace kuv
