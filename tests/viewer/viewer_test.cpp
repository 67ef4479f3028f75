// The studio viewer's native side without a server: the feed model from room events (hostile
// texts included), picture sizes and conversion, the picture socket's door, and the commands
// over a fake room.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capture/session_fakes.h"
#include "viewer/commands.h"
#include "viewer/feeds.h"
#include "viewer/picture_door.h"
#include "viewer/picture_socket.h"
#include "viewer/pictures.h"

namespace kuv::viewer {
namespace {

using namespace std::chrono_literals;
using Kind = room::ViewerEvent::Kind;
using json = nlohmann::ordered_json;

// Builds a screen-share video publication with the given sid, 1920x1080 unless told otherwise; a
// 0x0 size is listed as null width and height.
room::RemotePublication screen(const std::string& sid, std::uint32_t w = 1920,
                               std::uint32_t h = 1080) {
  return {sid, room::kTrackKindVideo, room::kTrackSourceScreenShare, w, h, false};
}

// Builds a bare event of one kind for one identity; the helpers below add the one extra field some
// kinds need, a sid or a publication.
room::ViewerEvent event(Kind kind, const std::string& identity) {
  room::ViewerEvent e;
  e.kind = kind;
  e.identity = identity;
  return e;
}

room::ViewerEvent with_sid(Kind kind, const std::string& identity, const std::string& sid) {
  auto e = event(kind, identity);
  e.sid = sid;
  return e;
}

room::ViewerEvent published(const std::string& identity, room::RemotePublication pub) {
  auto e = event(Kind::Published, identity);
  e.publication = std::move(pub);
  return e;
}

// --- feed model

TEST(FeedModel, FollowsAPlayersScreenShareFromPublicationToPictureAndBack) {
  FeedModel model;
  // Each reset entry reads as identity, name, metadata, attributes, connection quality and
  // publications, the field order the later tests rely on; quality 2 is shown as "excellent".
  model.reset({{"player:1", "Ana", R"({"source":"app"})", {{"state", "live"}}, 2, {}}});
  // Reads the first participant from the model's current list each time it is called.
  auto only = [&] { return model.participants().at(0); };
  EXPECT_EQ(only()["screenShare"], nullptr);
  EXPECT_EQ(only()["connectionQuality"], "excellent");

  // A camera is not the screen share.
  EXPECT_TRUE(
      model.apply(published("player:1", {"TR_cam", room::kTrackKindVideo, 1, 640, 480, false})));
  EXPECT_EQ(only()["screenShare"], nullptr);
  // apply returns true only when the page's view changed; the share appears at its published size
  // with no picture until a subscription arrives.
  EXPECT_TRUE(model.apply(published("player:1", screen("TR_s"))));
  EXPECT_EQ(only()["screenShare"], json({{"width", 1920}, {"height", 1080}, {"picture", nullptr}}));
  // picture_of gives 0 while there is no picture, so 0 serves as the no-picture value.
  EXPECT_EQ(model.picture_of("player:1", "TR_s"), 0u);

  // Subscribing gives the share a nonzero picture number, the same one listed under
  // screenShare.picture, and only for that identity and sid.
  EXPECT_TRUE(model.apply(with_sid(Kind::Subscribed, "player:1", "TR_s")));
  const auto first = model.picture_of("player:1", "TR_s");
  EXPECT_NE(first, 0u);
  EXPECT_EQ(only()["screenShare"]["picture"], first);
  EXPECT_EQ(model.picture_of("player:1", "TR_cam"), 0u);
  EXPECT_EQ(model.picture_of("player:2", "TR_s"), 0u);

  // Unsubscribing clears the picture but keeps the share and its size.
  EXPECT_TRUE(model.apply(with_sid(Kind::Unsubscribed, "player:1", "TR_s")));
  EXPECT_EQ(only()["screenShare"]["picture"], nullptr);
  // A new subscription is a new picture: the page starts a fresh track.
  EXPECT_TRUE(model.apply(with_sid(Kind::Subscribed, "player:1", "TR_s")));
  EXPECT_NE(model.picture_of("player:1", "TR_s"), first);

  // Unpublishing removes the share entirely; leaving removes the participant, leaving an empty
  // array rather than null.
  EXPECT_TRUE(model.apply(with_sid(Kind::Unpublished, "player:1", "TR_s")));
  EXPECT_EQ(only()["screenShare"], nullptr);
  EXPECT_TRUE(model.apply(event(Kind::Left, "player:1")));
  EXPECT_EQ(model.participants(), json::array());
}

TEST(FeedModel, KeepsJoinOrderAndReportsOnlyChangesThePageSees) {
  FeedModel model;
  // player:b comes from the reset with a share published at 0x0, which the list shows as null
  // width and height.
  model.reset({{"player:b", "Bo", "", {}, room::kQualityUnknown, {screen("TR_b", 0, 0)}}});
  auto joined = event(Kind::Joined, "player:a");
  joined.participant = {"player:a", "", "", {}, room::kQualityUnknown, {}};
  EXPECT_TRUE(model.apply(joined));
  // A second join for a listed identity is refused, so the list never holds the same identity
  // twice.
  EXPECT_FALSE(model.apply(joined)) << "the same identity twice";

  auto quality = event(Kind::Quality, "player:a");
  // Quality 0 shows as "poor"; applying the same value again reports no change, so the page is not
  // told twice.
  quality.value = 0;
  EXPECT_TRUE(model.apply(quality));
  EXPECT_FALSE(model.apply(quality));
  // A mute, and a leave for an identity never seen, are not changes the page sees, so apply
  // returns false.
  EXPECT_FALSE(model.apply(with_sid(Kind::Muted, "player:b", "TR_b")));
  EXPECT_FALSE(model.apply(event(Kind::Left, "player:unknown")));
  auto attributes = event(Kind::Attributes, "player:b");
  attributes.attributes = {{"state", "paused"}};
  EXPECT_TRUE(model.apply(attributes));

  // The reset player stays first and the joined one follows: order is by arrival, not by identity.
  const auto list = model.participants();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["identity"], "player:b");
  EXPECT_EQ(list[0]["attributes"], json({{"state", "paused"}}));
  EXPECT_EQ(list[0]["screenShare"],
            json({{"width", nullptr}, {"height", nullptr}, {"picture", nullptr}}));
  EXPECT_EQ(list[1]["identity"], "player:a");
  EXPECT_EQ(list[1]["connectionQuality"], "poor");
}

TEST(FeedModel, HostileTextsAreCutToValidUtf8OfBoundedSize) {
  // Only the participant cap is lowered; every byte limit keeps its default, which the checks
  // below read back from limits.
  FeedLimits limits;
  limits.participants = 3;
  FeedModel model(limits);
  room::Attributes many;
  // One hundred attributes of 10,000 bytes each, plus a key longer than the key limit and a key
  // that is not valid UTF-8.
  for (int i = 0; i < 100; ++i) many["k" + std::to_string(i)] = std::string(10'000, 'v');
  many[std::string(100, 'K')] = "long key";
  many["bad\xff"] = "bad key";
  // "é" is two bytes: a cut through it must not leave half of it.
  const std::string name = std::string(255, 'a') + "\xc3\xa9";
  // Entries whose identity is invalid UTF-8, 300 bytes long or empty are left out rather than
  // repaired; the qualities 99 and -7 lie outside the known values.
  model.reset({
      {"player:1", name, std::string(1 << 20, '{'), many, 99, {}},
      {"player:2", "bad \xff\xfe bytes", "", {}, -7, {}},
      {"player:\xff", "not shown", "", {}, 0, {}},
      {std::string(300, 'p'), "not shown", "", {}, 0, {}},
      {"", "not shown", "", {}, 0, {}},
      {"player:3", "", "", {}, 0, {}},
      {"player:4", "over the limit", "", {}, 0, {}},
  });
  const auto list = model.participants();
  // Three remain: player:1, player:2 and player:3; player:4 is over the cap of 3 once the bad
  // identities are skipped.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], std::string(255, 'a'));
  // The metadata is plain ASCII, so it is cut to exactly metadata_bytes.
  EXPECT_EQ(list[0]["metadata"].get<std::string>().size(), limits.metadata_bytes);
  EXPECT_EQ(list[0]["attributes"].size(), limits.attributes);
  // Every kept value is a cut 10,000-byte value, so neither entry whose value is a short string is
  // among those kept.
  for (const auto& [key, value] : list[0]["attributes"].items()) {
    EXPECT_LE(key.size(), limits.attribute_key_bytes);
    EXPECT_EQ(value.get<std::string>().size(), limits.attribute_value_bytes);
  }
  EXPECT_EQ(list[0]["connectionQuality"], "unknown");
  // Each invalid byte becomes the three-byte replacement character rather than being dropped.
  EXPECT_EQ(list[1]["name"], "bad \xef\xbf\xbd\xef\xbf\xbd bytes");
  EXPECT_EQ(list[1]["connectionQuality"], "unknown");
  EXPECT_EQ(list[2]["identity"], "player:3");
  // The whole list serialises (invalid UTF-8 would throw here).
  EXPECT_NO_THROW((void)list.dump());

  // 5000 stray continuation bytes would each grow to three bytes when replaced; the result must
  // still end on a whole character within name_bytes.
  auto renamed = event(Kind::Name, "player:2");
  renamed.text = std::string(5000, '\x80');
  EXPECT_TRUE(model.apply(renamed));
  const auto cut = model.participants()[1]["name"].get<std::string>();
  EXPECT_LE(cut.size(), limits.name_bytes);
  EXPECT_NO_THROW((void)json(cut).dump());
}

TEST(FeedModel, CountsOnlyPlayersAndShowsAWaitingPlayerOnceThereIsRoom) {
  // Two players may show and up to three are followed; below, player:3 is kept waiting and
  // player:4 is not followed at all.
  FeedLimits limits;
  limits.participants = 2;
  limits.kept_players = 3;
  FeedModel model(limits);
  // Viewers and OBS links take no room from the players.
  model.reset({{"viewer:1", "", "", {}, 0, {}},
               {"obs:grid", "", "", {}, 0, {}},
               {"player:1", "Ana", "", {}, 0, {}},
               {"player:2", "Bo", "", {}, 0, {}}});
  // Collects the listed identities in list order.
  auto identities = [&] {
    std::vector<std::string> out;
    for (const auto& p : model.participants()) out.push_back(p["identity"]);
    return out;
  };
  // Viewer and OBS identities are not listed at all, and they do not use up either of the two
  // places.
  EXPECT_EQ(identities(), (std::vector<std::string>{"player:1", "player:2"}));

  // A player beyond the room waits, followed but not shown.
  auto joined = event(Kind::Joined, "player:3");
  joined.participant = {"player:3", "Cy", "", {}, 0, {}};
  // A waiting player's join, publication, subscription and attributes all report false because the
  // page sees none of them, yet the model records each one.
  EXPECT_FALSE(model.apply(joined));
  EXPECT_FALSE(model.apply(published("player:3", screen("TR_3"))));
  EXPECT_FALSE(model.apply(with_sid(Kind::Subscribed, "player:3", "TR_3")));
  auto paused = event(Kind::Attributes, "player:3");
  paused.attributes = {{"state", "paused"}};
  EXPECT_FALSE(model.apply(paused));
  // No picture number is handed out while the player is hidden.
  EXPECT_EQ(model.picture_of("player:3", "TR_3"), 0u);
  auto too_many = event(Kind::Joined, "player:4");
  too_many.participant = {"player:4", "Di", "", {}, 0, {}};
  // player:4 would be a fourth followed player, beyond kept_players, so it is dropped.
  EXPECT_FALSE(model.apply(too_many));
  auto viewer = event(Kind::Joined, "viewer:2");
  viewer.participant = {"viewer:2", "", "", {}, 0, {}};
  EXPECT_FALSE(model.apply(viewer));

  // One leaves: the waiting player shows, as it is now.
  EXPECT_TRUE(model.apply(event(Kind::Left, "player:1")));
  EXPECT_EQ(identities(), (std::vector<std::string>{"player:2", "player:3"}));
  const auto cy = model.participants()[1];
  EXPECT_EQ(cy["attributes"], json({{"state", "paused"}}));
  EXPECT_NE(cy["screenShare"]["picture"], nullptr);
  EXPECT_EQ(model.picture_of("player:3", "TR_3"),
            cy["screenShare"]["picture"].get<std::uint32_t>());
  EXPECT_FALSE(model.apply(event(Kind::Left, "player:4"))) << "never followed";
}

TEST(FeedModel, RoomTextCutsBeforeAWholeCharacter) {
  // One cut: the input text, the byte limit and the expected result.
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  // room_text cuts to at most max bytes without splitting a character and replaces invalid bytes;
  // the last case shows a replacement that does not fit is dropped whole, giving an empty string.
  const Case cases[] = {
      {"fits", "abc", 3, "abc"},
      {"ascii cut", "abcd", 3, "abc"},
      {"two-byte char cut", "a\xc3\xa9", 2, "a"},
      {"four-byte char cut", "ab\xf0\x9f\x8e\xae", 5, "ab"},
      {"four-byte char fits", "ab\xf0\x9f\x8e\xae", 6, "ab\xf0\x9f\x8e\xae"},
      {"stray continuation", "\x80x", 4, "\xef\xbf\xbdx"},
      {"replacement longer than the cut", "\xff\xff", 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(room_text(c.text, c.max), c.want) << c.name;
}

// --- pictures

TEST(Pictures, FitKeepsTheAspectWithinTheTileAndNeverEnlarges) {
  struct Case {
    TileSize picture, box, want;
  };
  // fit_to_tile keeps the aspect and caps at the picture's own size and at 4096 a side. Portrait:
  // 540 / 1920 × 1080 = 303.75, returned as 304; 400 / 1920 × 1080 = 225 exactly. A zero side
  // gives 0x0.
  const Case cases[] = {
      {{1920, 1080}, {960, 540}, {960, 540}},  // same aspect
      {{1920, 1080}, {960, 720}, {960, 540}},  // box taller: width-bound
      {{1920, 1080}, {400, 540}, {400, 225}},
      {{1080, 1920}, {960, 540}, {304, 540}},      // portrait: height-bound
      {{1280, 720}, {2560, 1440}, {1280, 720}},    // never larger than the picture
      {{8000, 8000}, {8000, 8000}, {4096, 4096}},  // never larger than the cap
      {{1920, 1080}, {1, 1}, {1, 1}},
      {{1920, 1080}, {0, 540}, {0, 0}},
      {{0, 0}, {960, 540}, {0, 0}},
  };
  for (const auto& c : cases) {
    const auto got = fit_to_tile(c.picture, c.box);
    EXPECT_EQ(got.width, c.want.width) << c.picture.width << "x" << c.picture.height << " in "
                                       << c.box.width << "x" << c.box.height;
    EXPECT_EQ(got.height, c.want.height);
  }
}

// An I420 picture of one colour, its planes at the very end of their buffers (odd sizes too).
struct SolidPicture {
  // Chroma planes are half size rounded up, so 1921x1081 gets 961x541 chroma; each stride equals
  // the plane width and each size equals its buffer, with no padding after the last row.
  SolidPicture(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v)
      : y_plane(std::size_t{w} * h, y),
        u_plane(std::size_t{(w + 1) / 2} * ((h + 1) / 2), u),
        v_plane(u_plane.size(), v) {
    picture.width = w;
    picture.height = h;
    picture.planes[0] = {y_plane.data(), w, y_plane.size()};
    picture.planes[1] = {u_plane.data(), (w + 1) / 2, u_plane.size()};
    picture.planes[2] = {v_plane.data(), (w + 1) / 2, v_plane.size()};
  }
  std::vector<std::uint8_t> y_plane, u_plane, v_plane;
  // picture holds pointers into the three vectors, so a SolidPicture must stay in place while
  // picture is used.
  room::DecodedPicture picture;
};

TEST(Pictures, RenderWritesTheHeaderAndRgbaRowsAtTheAskedSize) {
  struct Case {
    std::uint32_t w, h;
    TileSize size;
  };
  // Cases cover an unscaled picture, an odd size scaled to an odd tile, and a small picture scaled
  // to a tiny 7x3 tile.
  const Case cases[] = {{64, 36, {64, 36}}, {1921, 1081, {641, 361}}, {33, 17, {7, 3}}};
  for (const auto& c : cases) {
    SolidPicture red(c.w, c.h, 81, 90, 240);  // BT.601 red
    std::vector<std::uint8_t> scratch, out;
    // The two numbers and the time after the size come back in the header, as the checks below
    // read them.
    ASSERT_TRUE(render_picture(red.picture, c.size, 7, 9, 1234.5, scratch, out).ok());
    // Output is the header followed by width × height pixels of four bytes; for 641x361 that is
    // 925,604 bytes after the header.
    ASSERT_EQ(out.size(), kPictureHeaderBytes + std::size_t{c.size.width} * c.size.height * 4);
    // Reads a little-endian 32-bit value, the byte order the header uses.
    auto u32 = [&](std::size_t at) {
      return std::uint32_t(out[at]) | std::uint32_t(out[at + 1]) << 8 |
             std::uint32_t(out[at + 2]) << 16 | std::uint32_t(out[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 7u);
    EXPECT_EQ(u32(4), 9u);
    EXPECT_EQ(u32(8), c.size.width);
    EXPECT_EQ(u32(12), c.size.height);
    double at = 0;
    // The time is a raw double at byte 16, copied out to avoid an unaligned read.
    std::memcpy(&at, out.data() + 16, sizeof at);
    EXPECT_EQ(at, 1234.5);
    // The bottom-right pixel comes from the last bytes of every plane, so this checks the
    // conversion at the far end of each buffer.
    const std::uint8_t* last = out.data() + out.size() - 4;  // R, G, B, A in memory
    EXPECT_GT(last[0], 230);
    EXPECT_LT(last[1], 30);
    EXPECT_LT(last[2], 30);
    EXPECT_EQ(last[3], 255);
  }
  SolidPicture tiny(8, 8, 0, 128, 128);
  std::vector<std::uint8_t> scratch, out;
  // A zero side, or a side over kMaxTileSide, is refused with an error rather than rendered.
  EXPECT_FALSE(render_picture(tiny.picture, {0, 4}, 1, 1, 0, scratch, out).ok());
  EXPECT_FALSE(render_picture(tiny.picture, {kMaxTileSide + 1, 4}, 1, 1, 0, scratch, out).ok());
}

// --- picture socket

// A blocking client for one request; answers what the socket sent back, up to `want` bytes.
std::string exchange(std::uint16_t port, const std::string& request, std::size_t want) {
  // Reads until `want` bytes have come or the server closes or fails; the last read may run past
  // `want`.
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port});
  asio::write(s, asio::buffer(request));
  std::string got;
  std::array<char, 4096> buf{};
  asio::error_code ec;
  while (got.size() < want) {
    const auto n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf.data(), n);
  }
  return got;
}

struct SocketUnderTest : test::PictureDoor {
  SocketUnderTest() {
    // The socket comes with the door details (path, host, port) the tests use; the callback
    // records each page open and close by session, under the mutex, so tests can wait on them.
    auto started = test::open_picture_socket([this](std::uint32_t s, bool open) {
      std::lock_guard lock(mutex);
      changes.emplace_back(s, open);
      changed.notify_all();
    });
    socket = std::move(started.socket);
    // Copies the door into this object's PictureDoor base so path, host and port read as plain
    // members.
    static_cast<test::PictureDoor&>(*this) = std::move(started.door);
  }
  std::string request(const std::string& p, const std::string& origin, const std::string& h) const {
    return test::upgrade_request(p, origin, h);
  }
  // Connects `page` as the page of `session`; `in` keeps what was read past the reply's head.
  std::string open_page(asio::ip::tcp::socket& page, std::uint32_t session, asio::streambuf& in) {
    page.connect({asio::ip::address_v4::loopback(), port});
    asio::write(page,
                asio::buffer(request(path + std::to_string(session), "kuv://localhost", host)));
    // read_until may take more than the head from the socket; that remainder stays in `in`, and
    // only the head's bytes are consumed.
    const auto head_size = asio::read_until(page, in, "\r\n\r\n");
    std::string head(asio::buffers_begin(in.data()),
                     asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(head_size));
    in.consume(head_size);
    return head;
  }
  // Waits up to 10 seconds for at least `count` recorded opens and closes; false means they did
  // not all come.
  bool wait_change(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return changes.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, bool>> changes;
  std::unique_ptr<PictureSocket> socket;
};

TEST(PictureSocket, AcceptKeyIsTheProtocolsOwn) {
  // The accept value is derived from the client's key as the WebSocket handshake defines, so this
  // pair is fixed.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(PictureSocket, OpensOnlyForTheKeyTheOwnOriginAndItsLoopbackHost) {
  SocketUnderTest t;
  // A path shaped like the real one, but with 64 zeros in place of the key.
  const std::string wrong_key = "/" + std::string(64, '0') + "/1";
  struct Case {
    const char* what;
    std::string request;
  };
  // Each case must get a 403 and none may report an opening. The prefix case drops the path's last
  // two characters, a key character and the slash, so the key is one short; the host must be the
  // door's exact loopback host.
  const Case refused[] = {
      {"wrong key", t.request(wrong_key, "kuv://localhost", t.host)},
      {"no session", t.request(t.path, "kuv://localhost", t.host)},
      {"session zero", t.request(t.path + "0", "kuv://localhost", t.host)},
      {"session not a number", t.request(t.path + "1x", "kuv://localhost", t.host)},
      {"key as a prefix only",
       t.request(t.path.substr(0, t.path.size() - 2) + "/1", "kuv://localhost", t.host)},
      {"another origin", t.request(t.path + "1", "https://example.com", t.host)},
      {"no origin", t.request(t.path + "1", "", t.host)},
      {"a name for the host",
       t.request(t.path + "1", "kuv://localhost", "localhost:" + std::to_string(t.port))},
      {"not a websocket",
       "GET " + t.path + "1 HTTP/1.1\r\nHost: " + t.host + "\r\nOrigin: kuv://localhost\r\n\r\n"},
      {"not a request", "hello\r\n\r\n"},
  };
  for (const auto& c : refused) {
    // 64 bytes is enough to read the status line.
    EXPECT_TRUE(exchange(t.port, c.request, 64).starts_with("HTTP/1.1 403")) << c.what;
  }
  // No refused request may have reached the open callback.
  std::lock_guard lock(t.mutex);
  EXPECT_TRUE(t.changes.empty());
}

TEST(PictureSocket, SendsThePicturesOfItsSessionAndTellsWhenThePageGoes) {
  SocketUnderTest t;
  asio::io_context io;
  asio::ip::tcp::socket page(io);
  asio::streambuf reply;
  const std::string head = t.open_page(page, 42, reply);
  // Frame bytes read along with the head, if any.
  const std::string early(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
  // The page's opening is reported once, as (42, true).
  ASSERT_TRUE(t.wait_change(1));

  // 70,000 bytes exceeds 65,535, so the frame must use the 8-byte length form: 2 header bytes plus
  // 8 length bytes, 10 in all.
  auto big = std::make_shared<std::vector<std::uint8_t>>(70'000, 0xab);
  t.socket->send(41, 1, std::make_shared<std::vector<std::uint8_t>>(3, 1));  // another session
  // Reading exactly one frame of this picture's size next shows that session 41's picture never
  // reached this page.
  t.socket->send(42, 1, big);
  std::vector<std::uint8_t> frame(10 + big->size());
  std::copy(early.begin(), early.end(), frame.begin());
  asio::read(page, asio::buffer(frame.data() + early.size(), frame.size() - early.size()));
  // 0x82 is a final binary frame; 127 marks the 64-bit big-endian length that follows.
  EXPECT_EQ(frame[0], 0x82);
  EXPECT_EQ(frame[1], 127);
  std::uint64_t length = 0;
  for (int i = 2; i < 10; ++i) length = length << 8 | frame[static_cast<std::size_t>(i)];
  EXPECT_EQ(length, big->size());
  EXPECT_TRUE(std::equal(big->begin(), big->end(), frame.begin() + 10));

  // A close from the page ends the connection, and the owner hears of it.
  const std::uint8_t close[] = {0x88, 0x80, 1, 2, 3, 4};
  asio::write(page, asio::buffer(close));
  ASSERT_TRUE(t.wait_change(2));
  std::lock_guard lock(t.mutex);
  // Exactly one open and one close, in that order, for session 42.
  EXPECT_EQ(t.changes, (std::vector<std::pair<std::uint32_t, bool>>{{42, true}, {42, false}}));
}

// Each feed may have two pictures undrawn, whatever the others do; the page's answers free them
// in the order they were sent.
TEST(PictureSocket, KeepsTwoUndrawnPicturesPerFeed) {
  SocketUnderTest t;
  asio::io_context io;
  asio::ip::tcp::socket page(io);
  asio::streambuf in;
  EXPECT_TRUE(t.open_page(page, 7, in).starts_with("HTTP/1.1 101"));
  ASSERT_TRUE(t.wait_change(1));
  // The picture number of the next message, read from its one-byte payload.
  auto next = [&] {
    // Reads only what is missing for one 3-byte frame; bytes of later frames may already be
    // buffered.
    if (in.size() < 3) asio::read(page, in, asio::transfer_at_least(3 - in.size()));
    const auto* b = static_cast<const std::uint8_t*>(in.data().data());
    // Each frame is a final binary frame whose one payload byte is the picture number offered.
    EXPECT_EQ(b[0], 0x82);
    EXPECT_EQ(b[1], 1);
    const int picture = b[2];
    in.consume(3);
    return picture;
  };
  auto offer = [&](std::uint8_t picture) {
    // The picture number is both the second argument and the sole payload byte, so what arrives
    // shows which offer was sent.
    t.socket->send(7, picture, std::make_shared<std::vector<std::uint8_t>>(1, picture));
  };
  // A masked binary frame of one byte with mask 1,2,3,4; the payload 1 ^ 1 unmasks to 1. Each such
  // frame counts as one answer.
  const std::uint8_t drawn[] = {0x82, 0x81, 1, 2, 3, 4, 1 ^ 1};

  std::vector<int> got;
  for (int round = 0; round < 2; ++round) {
    offer(1);
    got.push_back(next());
    offer(2);
    got.push_back(next());
  }
  // After two rounds, pictures 1 and 2 have each been sent twice with no answer.
  EXPECT_EQ(got, (std::vector<int>{1, 2, 1, 2}));
  // Both feeds are at their bound: newer pictures wait. One answer frees the oldest, feed 1's.
  offer(2);
  offer(1);
  // The first answer frees feed 1's oldest, so feed 1's waiting picture goes out although feed 2's
  // was offered first.
  asio::write(page, asio::buffer(drawn));
  EXPECT_EQ(next(), 1);
  // The second answer frees feed 2's oldest, letting its waiting picture go.
  asio::write(page, asio::buffer(drawn));
  EXPECT_EQ(next(), 2);
}

// --- commands over a fake room

class FakeViewerClient final : public room::ViewerClient {
 public:
  // One recorded join; released turns true when the returned room is destroyed.
  struct Join {
    std::string url, token;
    std::shared_ptr<room::ViewerSink> sink;
    bool released = false;
  };
  class Room final : public room::ViewerRoom {
   public:
    Room(FakeViewerClient& client, std::size_t index) : client_(client), index_(index) {}
    // Destroying the room is what the tests see as releasing it; the room refers to its client,
    // which must outlive it.
    ~Room() override {
      std::lock_guard lock(client_.mutex_);
      client_.joins_[index_].released = true;
      client_.joins_[index_].sink.reset();  // a real room lets go of its sink too
      client_.changed_.notify_all();
    }

   private:
    FakeViewerClient& client_;
    std::size_t index_;
  };

  std::unique_ptr<room::ViewerRoom> join(std::string url, std::string token,
                                         std::shared_ptr<room::ViewerSink> sink) override {
    std::lock_guard lock(mutex_);
    joins_.push_back({std::move(url), std::move(token), std::move(sink)});
    // Each room is known by its index in joins_, which stays valid because entries are only
    // appended.
    return std::make_unique<Room>(*this, joins_.size() - 1);
  }

  std::string url(std::size_t i) {
    std::lock_guard lock(mutex_);
    return joins_.at(i).url;
  }
  // Returns the sink the viewer passed, so a test can drive room callbacks; after release it is
  // empty.
  std::shared_ptr<room::ViewerSink> sink(std::size_t i) {
    std::lock_guard lock(mutex_);
    return joins_.at(i).sink;
  }
  std::size_t joins() {
    std::lock_guard lock(mutex_);
    return joins_.size();
  }
  // Waits up to 10 seconds for room i to be destroyed.
  bool wait_released(std::size_t i) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return joins_.at(i).released; });
  }
  bool released(std::size_t i) {
    std::lock_guard lock(mutex_);
    return joins_.at(i).released;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Join> joins_;
};

// The answers of one command, received on any thread.
struct Answers {
  ViewerRespond respond() {
    // Appends under the lock and wakes wait(), so answers given on another thread are seen.
    return [this](Result<json> r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
      changed.notify_all();
    };
  }
  // Returns the first answer, or a "no answer" error after 10 seconds with the expectation failed.
  Result<json> wait() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return !got.empty(); }));
    return got.empty() ? Result<json>(error("no answer")) : got.front();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Result<json>> got;
};

struct ViewerUnderTest {
  // page_wait is how long the viewer waits for the page's picture connection before leaving; 20
  // seconds keeps it out of most tests.
  explicit ViewerUnderTest(std::chrono::milliseconds page_wait = 20s)
      : viewer(client, events, {"kuv://localhost"}, page_wait) {}
  // Declared before viewer, so client and events are built before it and destroyed after it.
  std::shared_ptr<FakeViewerClient> client = std::make_shared<FakeViewerClient>();
  std::shared_ptr<capture::testing::RecordingEmitter> events =
      std::make_shared<capture::testing::RecordingEmitter>();
  CaptureViewer viewer;
};

const json kCredentials = {{"url", "ws://127.0.0.1:7880"}, {"token", "viewer-token"}};

TEST(CaptureViewer, RefusesBadArgumentsBeforeJoiningAnything) {
  ViewerUnderTest t;
  // Missing token, unaccepted schemes, a non-string url, an empty or 9000-character token, and a
  // non-object argument must all be refused.
  const json cases[] = {
      json::object(),
      {{"url", "ws://x"}},
      {{"url", "ftp://x"}, {"token", "t"}},
      {{"url", "httpx://x"}, {"token", "t"}},
      {{"url", 5}, {"token", "t"}},
      {{"url", "ws://x"}, {"token", ""}},
      {{"url", "ws://x"}, {"token", std::string(9000, 't')}},
      json::array(),
  };
  for (const auto& args : cases) {
    Answers a;
    t.viewer.join(args, a.respond());
    EXPECT_FALSE(a.wait().ok()) << args.dump();
  }
  // Nothing reached the room client, so arguments are checked before any join.
  EXPECT_EQ(t.client->joins(), 0u);
  // tiles needs a width and height and refuses a negative width; leave needs a numeric session.
  EXPECT_FALSE(t.viewer.tiles({{"session", 1}, {"tiles", {{{"picture", 1}}}}}).ok());
  EXPECT_FALSE(
      t.viewer.tiles({{"session", 1}, {"tiles", {{{"picture", 1}, {"width", -1}, {"height", 2}}}}})
          .ok());
  EXPECT_FALSE(t.viewer.leave({{"session", "1"}}).ok());
}

TEST(CaptureViewer, AnswersTheJoinAndForwardsTheRoomsChangesOfTheCurrentSession) {
  ViewerUnderTest t;
  Answers a;
  // The join goes to the client at once, but its answer waits for the room's on_joined callback.
  t.viewer.join(kCredentials, a.respond());
  ASSERT_EQ(t.client->joins(), 1u);
  t.client->sink(0)->on_joined({{"player:1", "Ana", "", {}, 1, {screen("TR_1")}}});
  auto answer = a.wait();
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The first session is 1, and the picture address ends with that session number.
  EXPECT_EQ((*answer)["session"], 1);
  EXPECT_TRUE((*answer)["pictures"].get<std::string>().starts_with("ws://127.0.0.1:"));
  EXPECT_TRUE((*answer)["pictures"].get<std::string>().ends_with("/1"));
  EXPECT_EQ((*answer)["participants"][0]["name"], "Ana");

  // The subscription gives player:1's share picture 1 and is sent as a room event; a disconnect
  // with value 4 ends the session with reason ParticipantRemoved.
  t.client->sink(0)->on_event(with_sid(Kind::Subscribed, "player:1", "TR_1"));
  auto ended = event(Kind::Disconnected, "");
  ended.value = 4;
  t.client->sink(0)->on_event(ended);
  auto emitted = t.events->emitted();
  // Exactly two emissions: one room update, then the end.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "capture-viewer://room");
  EXPECT_EQ(emitted[0].payload["session"], 1);
  EXPECT_EQ(emitted[0].payload["participants"][0]["screenShare"]["picture"], 1);
  EXPECT_EQ(emitted[1].event, "capture-viewer://ended");
  EXPECT_EQ(emitted[1].payload, json({{"session", 1}, {"reason", "ParticipantRemoved"}}));
}

TEST(CaptureViewer, ANewJoinOrALeaveReleasesTheRoomAndAnswersAJoinStillWaiting) {
  ViewerUnderTest t;
  Answers first, second;
  t.viewer.join(kCredentials, first.respond());
  // The second join replaces the first: the first is answered with an error and its room released,
  // while the second room stays held.
  t.viewer.join(kCredentials, second.respond());
  auto left = first.wait();
  EXPECT_FALSE(left.ok());
  EXPECT_EQ(left.error(), "the viewer left the room");
  EXPECT_TRUE(t.client->wait_released(0));
  EXPECT_FALSE(t.client->released(1));

  // A leave for an earlier session changes nothing; for the current one it releases the room.
  EXPECT_TRUE(t.viewer.leave({{"session", 1}}).ok());
  EXPECT_FALSE(t.client->released(1));
  EXPECT_TRUE(t.viewer.leave({{"session", 2}}).ok());
  EXPECT_TRUE(t.client->wait_released(1));
  // Leaving before on_joined answers the waiting join with an error.
  EXPECT_FALSE(second.wait().ok());
}

TEST(CaptureViewer, TakesTheAddressFormsOfThePagesOwnClient) {
  std::array<Answers, 4> answers;  // outlive the viewer, which answers the last join as it goes
  ViewerUnderTest t;
  // http and https become ws and wss, keeping host, port and path; ws and wss pass through
  // unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"wss://lk.example", "wss://lk.example"},
      {"ws://127.0.0.1:7880", "ws://127.0.0.1:7880"},
      {"https://lk.example/base", "wss://lk.example/base"},
      {"http://127.0.0.1:7880", "ws://127.0.0.1:7880"},
  };
  std::size_t i = 0;
  for (const auto& [given, joined] : cases) {
    t.viewer.join({{"url", given}, {"token", "t"}}, answers.at(i).respond());
    ASSERT_EQ(t.client->joins(), i + 1) << given;
    // Each join opens a new room, so room i belongs to join i.
    EXPECT_EQ(t.client->url(i++), joined);
  }
}

// The "ended" events of the viewer's sessions.
std::vector<json> ended_events(capture::testing::RecordingEmitter& events) {
  // Keeps only the ended events' payloads, in emitted order.
  std::vector<json> out;
  for (auto& e : events.emitted()) {
    if (e.event == "capture-viewer://ended") out.push_back(e.payload);
  }
  return out;
}

TEST(CaptureViewer, LeavesAndSaysSoWhenThePageNeverOpensItsPictures) {
  // With a 50 ms page wait the viewer gives up soon after answering, since no page connects.
  ViewerUnderTest t(50ms);
  Answers a;
  t.viewer.join(kCredentials, a.respond());
  t.client->sink(0)->on_joined({});
  ASSERT_TRUE(a.wait().ok());
  // The viewer releases the room itself and emits one ended event naming the reason.
  EXPECT_TRUE(t.client->wait_released(0));
  EXPECT_EQ(
      ended_events(*t.events),
      std::vector<json>{json({{"session", 1}, {"reason", "the picture connection did not open"}})});
}

TEST(CaptureViewer, LeavesAndSaysSoWhenThePagesPictureConnectionEnds) {
  ViewerUnderTest t;
  Answers a;
  t.viewer.join(kCredentials, a.respond());
  t.client->sink(0)->on_joined({});
  auto answer = a.wait();
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto address = (*answer)["pictures"].get<std::string>();  // ws://127.0.0.1:<port>/...
  const auto colon = address.find(':', 5);
  const auto slash = address.find('/', colon);
  const auto host = address.substr(5, slash - 5);
  asio::io_context io;
  asio::ip::tcp::socket page(io);
  page.connect(
      {asio::ip::address_v4::loopback(),
       static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1, slash - colon - 1)))});
  // A hand-built upgrade request with the page's origin; port and path come from the join answer.
  asio::write(page, asio::buffer("GET " + address.substr(slash) + " HTTP/1.1\r\nHost: " + host +
                                 "\r\nOrigin: kuv://localhost\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                 "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  asio::streambuf in;
  asio::read_until(page, in, "\r\n\r\n");
  // While the connection is open the session goes on: no end event and the room still held.
  EXPECT_TRUE(ended_events(*t.events).empty());
  EXPECT_FALSE(t.client->released(0));
  // Closing the connection without a close frame also ends the session.
  page.close();
  EXPECT_TRUE(t.client->wait_released(0));
  EXPECT_EQ(ended_events(*t.events),
            std::vector<json>{json({{"session", 1}, {"reason", "the picture connection ended"}})});
}

TEST(CaptureViewer, ShutdownReleasesTheRoomAndRefusesLaterJoins) {
  ViewerUnderTest t;
  Answers a;
  t.viewer.join(kCredentials, a.respond());
  // shutdown releases the room before returning, since released is checked here without waiting.
  t.viewer.shutdown();
  EXPECT_TRUE(t.client->released(0));
  EXPECT_FALSE(a.wait().ok());
  Answers later;
  t.viewer.join(kCredentials, later.respond());
  // Joins after shutdown are refused without reaching the client.
  EXPECT_EQ(later.wait().error(), "the program is closing");
  EXPECT_EQ(t.client->joins(), 1u);
}

}  // namespace
}  // namespace kuv::viewer
