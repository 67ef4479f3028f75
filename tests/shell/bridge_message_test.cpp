#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/origin.h"

namespace kuv::bridge {
namespace {

constexpr const char* kKey = "0123456789abcdef";

TEST(BridgeMessage, WellFormedCallKeepsCommandAndArguments) {
  auto d = decode_message(R"({"key":"0123456789abcdef","id":7,"cmd":"capture_pause",)"
                          R"("args":{"paused":true,"extra":[1,2]}})",
                          kKey);
  auto* call = std::get_if<Call>(&d);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "capture_pause");
  EXPECT_EQ(call->args, nlohmann::json::parse(R"({"paused":true,"extra":[1,2]})"));
}

TEST(BridgeMessage, MissingArgumentsBecomeAnEmptyObject) {
  auto d = decode_message(R"({"key":"0123456789abcdef","id":0,"cmd":"plugin:app|version"})", kKey);
  auto* call = std::get_if<Call>(&d);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->args, nlohmann::json::object());
}

// Messages that must never reach a command: the sender is not our transport or the text cannot
// be read, so there is nobody to answer.
TEST(BridgeMessage, UnreadableOrUnkeyedMessagesAreDropped) {
  const std::string deep(100000, '[');
  const std::string huge = R"({"key":"0123456789abcdef","id":1,"cmd":"x","args":")" +
                           std::string(kMaxMessageBytes, 'a') + "\"}";
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "{{{"},
      {"empty", ""},
      {"array", R"([1,2,3])"},
      {"string", R"("hello")"},
      {"no key", R"({"id":1,"cmd":"plugin:app|version"})"},
      {"wrong key", R"({"key":"0123456789abcdeX","id":1,"cmd":"plugin:app|version"})"},
      {"key prefix", R"({"key":"0123456789abcde","id":1,"cmd":"plugin:app|version"})"},
      {"key not text", R"({"key":123,"id":1,"cmd":"plugin:app|version"})"},
      {"no id", R"({"key":"0123456789abcdef","cmd":"plugin:app|version"})"},
      {"negative id", R"({"key":"0123456789abcdef","id":-1,"cmd":"plugin:app|version"})"},
      {"float id", R"({"key":"0123456789abcdef","id":1.5,"cmd":"plugin:app|version"})"},
      {"id beyond 2^53", R"({"key":"0123456789abcdef","id":9007199254740993,"cmd":"x"})"},
      {"deep nesting", deep},
      {"huge", huge},
  };
  for (const auto& [name, text] : cases) {
    auto d = decode_message(text, kKey);
    EXPECT_TRUE(std::holds_alternative<Dropped>(d)) << name;
  }
  // An empty key (no transport set up) accepts nothing.
  EXPECT_TRUE(std::holds_alternative<Dropped>(
      decode_message(R"({"key":"","id":1,"cmd":"plugin:app|version"})", "")));
}

TEST(BridgeMessage, KeyedMessagesOfTheWrongShapeAreRejectedWithTheirId) {
  const std::pair<std::string, std::string> cases[] = {
      {"unknown field", R"({"key":"0123456789abcdef","id":4,"cmd":"x","args":{},"evil":1})"},
      {"no cmd", R"({"key":"0123456789abcdef","id":4,"args":{}})"},
      {"cmd not text", R"({"key":"0123456789abcdef","id":4,"cmd":["x"]})"},
      {"empty cmd", R"({"key":"0123456789abcdef","id":4,"cmd":""})"},
      {"cmd too long",
       R"({"key":"0123456789abcdef","id":4,"cmd":")" + std::string(300, 'c') + "\"}"},
  };
  for (const auto& [name, text] : cases) {
    auto d = decode_message(text, kKey);
    auto* r = std::get_if<Rejected>(&d);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->id, 4u) << name;
    EXPECT_FALSE(r->message.empty()) << name;
  }
}

TEST(BridgeMessage, ReceiveScriptEmbedsAnyTextAsAPlainLiteral) {
  // Quotes, backslashes, a script end tag, line and paragraph separators and invalid UTF-8 must
  // all stay inside the literal.
  nlohmann::json m = {
      {"id", 1}, {"ok", false}, {"value", "a\"b\\c</script>\u2028\u2029\n'x' \xff"}};
  const std::string s = receive_script(m);
  for (unsigned char c : s) EXPECT_LT(c, 0x80);
  EXPECT_EQ(s.find('\n'), std::string::npos);
  const auto open = s.find(")({");
  ASSERT_NE(open, std::string::npos);
  const std::string literal = s.substr(open + 2, s.size() - open - 2 - 2);
  auto back = nlohmann::json::parse(literal);
  EXPECT_EQ(back["id"], 1);
  EXPECT_EQ(back["value"].get<std::string>().substr(0, 17), "a\"b\\c</script>\u2028");
}

TEST(BridgeMessage, KeysDifferPerRun) {
  const auto a = make_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, make_key());
}

TEST(OwnOrigin, EmbeddedAndDevelopmentOrigins) {
  const auto embedded = own_origin_for("");
  EXPECT_EQ(embedded.start_url, "kuv://localhost/");
  const auto dev = own_origin_for("http://localhost:1420/");
  const std::tuple<const OwnOrigin*, std::string, bool> cases[] = {
      {&embedded, "kuv://localhost/", true},
      {&embedded, "kuv://localhost/index.html#/overview", true},
      {&embedded, "KUV://LocalHost/x", true},
      {&embedded, "kuv://localhost:1/", false},
      {&embedded, "kuv://evil/", false},
      {&embedded, "kuv://user@localhost/", false},
      {&embedded, "http://localhost/", false},
      {&embedded, "about:blank", false},
      {&embedded, "", false},
      {&dev, "http://localhost:1420/#/x", true},
      {&dev, "http://localhost:1421/", false},
      {&dev, "http://localhost/", false},
      {&dev, "https://localhost:1420/", false},
      {&dev, "http://127.0.0.1:1420/", false},
      {&dev, "http://localhost:1420@evil.example/", false},
  };
  for (const auto& [origin, uri, expected] : cases) {
    EXPECT_EQ(is_own_origin(*origin, uri), expected) << uri;
  }
}

}  // namespace
}  // namespace kuv::bridge
