// The room client's own rules, without a server or the library: frame checks, reason names.

#include <gtest/gtest.h>

#include <vector>

#include "room/frames.h"
#include "room/room.h"

namespace kuv::room {
namespace {

using test::make_frame;
using test::Planes;

// Each format is tried at full HD, at odd sizes (641x361 and 1x1) where the half-resolution chroma
// planes cannot split evenly, and with 64 bytes of row padding, so check_frame must accept all
// eight frames that make_frame sizes exactly.
TEST(CheckFrame, AcceptsExactPlanesOfEitherFormatAndOddSizes) {
  for (auto format : {PixelFormat::NV12, PixelFormat::I420}) {
    for (auto [w, h, pad] : std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
             {1920, 1080, 0}, {641, 361, 0}, {1, 1, 0}, {1280, 720, 64}}) {
      Planes mem;
      auto f = make_frame(format, w, h, mem, pad);
      EXPECT_TRUE(check_frame(f).ok()) << w << "x" << h << " pad " << pad;
    }
  }
}

TEST(CheckFrame, RejectsWhatWouldAbortTheLibrary) {
  struct Case {
    const char* what;
    PixelFormat format;
    void (*breaks)(VideoFrame&);
    const char* text;
  };
  // Each case starts from a valid 1920x1080 frame and breaks one thing. For example, the Y plane
  // at stride 1920 holds 1920 * 1080 = 2073600 bytes, so taking one byte away gives the 2073599 in
  // the expected text.
  const Case cases[] = {
      {"Y one byte short", PixelFormat::NV12, [](VideoFrame& f) { f.planes[0].size -= 1; },
       "frame: Y plane holds 2073599 bytes, expected 2073600"},
      {"UV one byte long", PixelFormat::NV12, [](VideoFrame& f) { f.planes[1].size += 1; },
       "frame: UV plane holds"},
      {"Y stride below width", PixelFormat::NV12, [](VideoFrame& f) { f.planes[0].stride = 1919; },
       "frame: Y plane stride 1919 is below 1920"},
      {"NV12 without UV", PixelFormat::NV12, [](VideoFrame& f) { f.planes[1].data = nullptr; },
       "frame: UV plane is missing"},
      {"I420 without V", PixelFormat::I420, [](VideoFrame& f) { f.planes[2] = {}; },
       "frame: V plane is missing"},
      {"I420 U stride too small", PixelFormat::I420,
       [](VideoFrame& f) { f.planes[1].stride = 959; }, "frame: U plane stride 959 is below 960"},
      {"empty picture", PixelFormat::I420, [](VideoFrame& f) { f.height = 0; },
       "frame: empty picture"},
      {"size past 32 bits", PixelFormat::NV12,
       [](VideoFrame& f) {
         // A stride of 4,000,000,000 still fits in 32 bits, below 4,294,967,296. But the size this
         // stride implies over 1080 rows, about 4.3e12 bytes, does not, so the check must reject
         // it instead of letting it wrap.
         f.planes[0].stride = 4'000'000'000u;
         f.planes[0].size = std::size_t{4'000'000'000u} * 1080;
       },
       "frame: Y plane is too large"},
  };
  for (const auto& c : cases) {
    Planes mem;
    // At width 1920 the I420 U plane is 960 wide, which is why a stride of 959 is named as below
    // 960.
    auto f = make_frame(c.format, 1920, 1080, mem);
    c.breaks(f);
    auto r = check_frame(f);
    ASSERT_FALSE(r.ok()) << c.what;
    // rfind(text, 0) == 0 holds only when the error starts with text. This is a prefix match, so
    // short texts such as "frame: UV plane holds" leave the byte counts after them unchecked.
    EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << c.what << ": " << r.error();
  }
}

TEST(DisconnectReasonName, NamesEveryProtocolValue) {
  const char* expected[] = {"UnknownReason",  "ClientInitiated",    "DuplicateIdentity",
                            "ServerShutdown", "ParticipantRemoved", "RoomDeleted",
                            "StateMismatch",  "JoinFailure",        "Migration",
                            "SignalClose",    "RoomClosed",         "UserUnavailable",
                            "UserRejected",   "SipTrunkFailure",    "ConnectionTimeout",
                            "MediaFailure",   "AgentError"};
  // Values 0 to 16 index the 17 names in order. Values past either end, such as 17 and -1, must
  // fall back to "UnknownReason" rather than index out of range.
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(disconnect_reason_name(i), expected[i]) << i;
  EXPECT_EQ(disconnect_reason_name(17), "UnknownReason");
  EXPECT_EQ(disconnect_reason_name(-1), "UnknownReason");
}

}  // namespace
}  // namespace kuv::room
