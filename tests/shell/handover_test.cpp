/*
 * Tests the hand-over text and its frame. The text is the working directory followed by each
 * argument, joined by '|' and ended by one NUL. Parsing splits on every bar, stops at the first
 * NUL and turns invalid UTF-8 into U+FFFD. A frame is an 8-byte header carrying the tag and, in
 * bytes 4 to 7, the little-endian payload length, then the payload. Decoding refuses short
 * headers, truncated payloads and lengths over kMaxPayload.
 */
#include "shell/handover.h"

#include <gtest/gtest.h>

namespace kuv::handover {
namespace {

struct ParseCase {
  const char* name;
  std::string bytes;
  std::string working_directory;
  std::vector<std::string> arguments;
};

TEST(HandOverText, ParsesTable) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Each byte string is given an explicit length so embedded NULs survive. The first piece is the
  // working directory and the rest are the arguments.
  const ParseCase cases[] = {
      {"plain",
       std::string("/home/u|/opt/kuv|vedozi://auth?token=1\0", 39),
       "/home/u",
       {"/opt/kuv", "vedozi://auth?token=1"}},
      {"bar inside an argument cuts it",
       std::string("/w|/p|vedozi://x?a=1|2\0", 23),
       "/w",
       {"/p", "vedozi://x?a=1", "2"}},
      {"empty pieces are empty arguments", std::string("|/p||\0", 6), "", {"/p", "", ""}},
      {"stops at the first NUL", std::string("/w|/p\0|hidden\0", 14), "/w", {"/p"}},
      {"no NUL reads to the end", "/w|/p", "/w", {"/p"}},
      {"empty text", std::string("\0", 1), "", {}},
      {"invalid UTF-8 becomes U+FFFD",
       std::string("/w\xFF|a\xC3(\0", 8),
       "/w" + fffd,
       {"a" + fffd + "("}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = parse_text(c.bytes);
    EXPECT_EQ(h.working_directory, c.working_directory);
    EXPECT_EQ(h.arguments, c.arguments);
  }
}

TEST(HandOverText, BuildsWithFinalNulAndRoundTrips) {
  const std::vector<std::string> args = {"/opt/kuv", "", "vedozi://capture?code=AB&team=2"};
  const auto text = build_text("/home/ü", args);
  // An empty argument shows up as two bars in a row.
  EXPECT_EQ(text, "/home/ü|/opt/kuv||vedozi://capture?code=AB&team=2" + std::string(1, '\0'));
  // The round trip holds only because no piece contains a bar, since a bar always splits.
  const auto back = parse_text(text);
  EXPECT_EQ(back.working_directory, "/home/ü");
  EXPECT_EQ(back.arguments, args);
  // Even with no directory and no arguments, the text still ends in its NUL.
  EXPECT_EQ(build_text("", {}), std::string(1, '\0'));
}

TEST(HandOverFrame, EncodesTagAndLengthLittleEndian) {
  const auto f = encode_frame(kTag, "ab");
  // The 8 header bytes plus the 2 payload bytes.
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(f.substr(0, 8), std::string("\x06\x06\x00\x00\x02\x00\x00\x00", 8));
  // Bytes after the declared payload are left unread.
  const auto d = decode_frame(f + "trailing");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->tag, kTag);
  EXPECT_EQ(d->payload, "ab");
}

TEST(HandOverFrame, RejectsBadFrames) {
  // Three bytes are shorter than the 8-byte header.
  EXPECT_FALSE(decode_frame(std::string("\x06\x06\x00", 3)).ok());
  // An 11-byte frame cut to 10 holds only 2 of the 3 payload bytes its header declares.
  EXPECT_FALSE(decode_frame(encode_frame(kTag, "abc").substr(0, 10)).ok());
  std::string huge = encode_frame(kTag, "");
  const auto over = static_cast<std::uint32_t>(kMaxPayload + 1);
  // Writes kMaxPayload + 1 into bytes 4 to 7, lowest byte first. The header then declares one byte
  // over the limit, and the error must speak of size even though no payload follows.
  for (int i = 0; i < 4; ++i) huge[4 + i] = static_cast<char>((over >> (8 * i)) & 0xFF);
  const auto r = decode_frame(huge);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("too large"), std::string::npos);
}

}  // namespace
}  // namespace kuv::handover
