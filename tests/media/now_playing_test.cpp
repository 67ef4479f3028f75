#include "media/now_playing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/fake_media.h"

namespace kuv::media {
namespace {

using testing::FakePlatform;
using testing::FakeSession;
using testing::session;
using PS = PlaybackStatus;

// What a read chose: the chosen session's title, "null", or "error: <text>".
std::string outcome_of(const NowPlayingOutcome& r) {
  if (!r) return "error: " + r.error();
  if (!r->has_value()) return "null";
  return (*r)->title + ((*r)->playing ? " (playing)" : " (not playing)");
}

TEST(ReadNowPlaying, ChoosesTheSessionThePlayerScansName) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    int current;  // index into sessions, or -1 for none
    bool only_spotify;
    std::string expected;
  };
  auto broken_status = session("broken", PS::paused, "Broken");
  broken_status->status = kuv::error("status unavailable");
  auto broken_record = session("crashing", PS::playing, "Crashing");
  broken_record->times = kuv::error("crashed");
  auto broken_spotify = session("spotify", PS::playing, "Crashing");
  broken_spotify->times = kuv::error("crashed");
  auto broken_id = session("x", PS::playing, "Broken id");
  broken_id->id = kuv::error("id unavailable");
  auto hung = [](PS status, bool status_answers) {
    auto s = session("hung", status, "Hung");
    if (!status_answers) s->status = kuv::error("hung did not answer");
    s->props = kuv::error("hung did not answer");
    return s;
  };
  auto hung_spotify = hung(PS::playing, true);
  hung_spotify->id = std::string("spotify");
  const std::vector<Case> cases = {
      {"no session, spotify only", {}, -1, true, "null"},
      {"no session, any player", {}, -1, false, "null"},
      {"spotify paused while a browser plays",
       {session("firefox", PS::playing, "Video"), session("Spotify.exe", PS::paused, "Song")},
       -1,
       true,
       "Song (not playing)"},
      {"two spotify ids in any case: the first",
       {session("other", PS::playing, "Other"),
        session("SPOTIFYAB.SpotifyMusic", PS::paused, "First"),
        session("spotify", PS::playing, "Second")},
       -1,
       true,
       "First (not playing)"},
      {"first spotify blank: null",
       {session("spotify", PS::playing, "   "), session("Spotify2", PS::playing, "Later")},
       -1,
       true,
       "null"},
      {"dotted capital I does not match",
       {session("SPOT\xC4\xB0"
                "FY",
                PS::playing, "Dotted")},
       -1,
       true,
       "null"},
      {"spotify scan stops at an id error",
       {broken_id, session("spotify", PS::playing)},
       -1,
       true,
       "error: id unavailable"},
      {"two players playing: the first",
       {session("a", PS::paused, "Paused"), session("b", PS::playing, "B"),
        session("c", PS::playing, "C")},
       -1,
       false,
       "B (playing)"},
      {"a blank playing title is passed over",
       {session("a", PS::playing, "\t \xE3\x80\x80"), session("b", PS::playing, "B")},
       -1,
       false,
       "B (playing)"},
      {"nothing playing: the paused current session",
       {session("a", PS::stopped, "A"), session("b", PS::paused, "B")},
       1,
       false,
       "B (not playing)"},
      {"nothing playing and no current session",
       {session("a", PS::paused, "A")},
       -1,
       false,
       "null"},
      {"a player whose status fails is passed over",
       {broken_status, session("b", PS::playing, "B")},
       -1,
       false,
       "B (playing)"},
      {"a playing player whose record fails is passed over",
       {broken_record, session("b", PS::playing, "B")},
       -1,
       false,
       "B (playing)"},
      {"a failing current session: null", {broken_record}, 0, false, "null"},
      {"the spotify scan still answers its player's failure",
       {broken_spotify, session("spotify2", PS::playing, "Later")},
       -1,
       true,
       "error: crashed"},
      {"a hung player before the playing one is passed over",
       {hung(PS::playing, false), session("b", PS::playing, "B")},
       -1,
       false,
       "B (playing)"},
      {"a playing player that hangs on its record is passed over",
       {hung(PS::playing, true), session("b", PS::playing, "B")},
       -1,
       false,
       "B (playing)"},
      {"a hung current session: null",
       {hung(PS::paused, false), session("b", PS::paused, "B")},
       0,
       false,
       "null"},
      {"the spotify scan still answers the hung player's error",
       {hung_spotify},
       -1,
       true,
       "error: hung did not answer"},
      {"the blank passed-over session as current yields null again",
       {session("a", PS::playing, " ")},
       0,
       false,
       "null"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    std::vector<SessionPtr> list(c.sessions.begin(), c.sessions.end());
    platform.sessions = list;
    if (c.current >= 0) platform.current = list[static_cast<std::size_t>(c.current)];
    EXPECT_EQ(outcome_of(read_now_playing(platform, c.only_spotify, false)), c.expected) << c.name;
  }
}

TEST(ReadNowPlaying, ManagerAndListErrorsFailTheRead) {
  FakePlatform platform;
  platform.manager_result = kuv::error("no bus");
  EXPECT_EQ(outcome_of(read_now_playing(platform, false, false)), "error: no bus");
  platform.manager_result = {};
  platform.sessions = kuv::error("list failed");
  EXPECT_EQ(outcome_of(read_now_playing(platform, true, false)), "error: list failed");
}

struct TimelineCase {
  const char* name;
  std::int64_t end;
  std::int64_t position;
  std::int64_t last_updated_ago;  // ticks before now; negative: in the future; 0: L = 0
  PS status;
  std::uint64_t duration_ms;
  std::uint64_t progress_ms;
};

TEST(NowPlayingFromSession, TimelineInMilliseconds) {
  constexpr std::int64_t s = 10'000'000;  // ticks per second
  const std::vector<TimelineCase> cases = {
      {"no duration: grows without cap", 0, 3 * s, 25 * s / 10, PS::playing, 0, 5500},
      {"5,000 ticks: duration 0, no cap", 5'000, 3 * s, 25 * s / 10, PS::playing, 0, 5500},
      {"10,000 ticks: duration 1, capped", 10'000, 3 * s, 25 * s / 10, PS::playing, 1, 1},
      {"extrapolated 2.5 s while playing", 300 * s, 3 * s, 25 * s / 10, PS::playing, 300'000, 5500},
      {"capped at the duration", 4 * s, 3 * s, 25 * s / 10, PS::playing, 4000, 4000},
      {"paused: not extrapolated", 300 * s, 3 * s, 3600 * s, PS::paused, 300'000, 3000},
      {"changing: not extrapolated", 300 * s, 3 * s, 25 * s / 10, PS::changing, 300'000, 3000},
      {"last update 0", 300 * s, 3 * s, 0, PS::playing, 300'000, 3000},
      {"last update in the future", 300 * s, 3 * s, -5 * s, PS::playing, 300'000, 3000},
      {"negative end and position", -1, -1, 0, PS::paused, 0, 0},
      {"ticks below a millisecond round down", 19'999, 9'999, 0, PS::paused, 1, 0},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    FakeSession fake;
    fake.status = c.status;
    const std::int64_t last =
        c.last_updated_ago == 0 ? 0 : platform.now_ticks() - c.last_updated_ago;
    fake.times = Timeline{c.end, c.position, last};
    auto r = now_playing_from_session(platform, fake, false);
    ASSERT_TRUE(r && r->has_value()) << c.name;
    EXPECT_EQ((*r)->duration_ms, c.duration_ms) << c.name;
    EXPECT_EQ((*r)->progress_ms, c.progress_ms) << c.name;
  }
}

TEST(NowPlayingFromSession, ClockBeforeTheEpochSkipsExtrapolation) {
  FakePlatform platform;
  platform.clock = std::chrono::system_clock::time_point(std::chrono::seconds(-10));
  FakeSession fake;
  fake.times = Timeline{0, 30'000'000, 1};
  auto r = now_playing_from_session(platform, fake, false);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->progress_ms, 3000u);
}

TEST(NowPlayingFromSession, TitlesAndMissingFields) {
  FakePlatform platform;
  FakeSession blank;
  blank.props = MediaProperties{"   ", "A", "B"};
  auto r = now_playing_from_session(platform, blank, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // A blank title stops the read before the playback info, the timeline and the art.
  EXPECT_EQ(blank.status_reads + blank.timeline_reads + blank.thumbnail_reads, 0);

  FakeSession spaced;
  spaced.id = std::string("C:\\Apps\\Thing.exe");
  spaced.props = MediaProperties{" Song ", "", ""};
  r = now_playing_from_session(platform, spaced, false);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->title, " Song ");
  EXPECT_EQ((*r)->artist, "");
  EXPECT_EQ((*r)->album, "");
  EXPECT_EQ((*r)->player, "Thing");
  EXPECT_EQ((*r)->app, "C:\\Apps\\Thing.exe");
}

TEST(NowPlayingFromSession, LongTextsAreCutOnACharacterBoundary) {
  FakePlatform platform;
  FakeSession fake;
  const std::string e_acute = "\xC3\xA9", note = "\xF0\x9D\x84\x9E";  // 2 and 4 bytes
  std::string huge_title;
  for (int i = 0; i < 3'000'000; ++i) huge_title += e_acute;
  std::string artist = "a";
  for (int i = 0; i < 999; ++i) artist += note;  // 1,000 characters: kept whole
  std::string album(999, 'x');
  album += note + note;
  fake.props = MediaProperties{huge_title, artist, album};
  auto r = now_playing_from_session(platform, fake, false);
  ASSERT_TRUE(r && r->has_value());
  std::string want_title;
  for (int i = 0; i < 1000; ++i) want_title += e_acute;
  // Compared so that a failure does not print the megabytes.
  EXPECT_EQ((*r)->title.size(), want_title.size());
  EXPECT_TRUE((*r)->title == want_title);
  EXPECT_EQ((*r)->artist, artist);
  EXPECT_EQ((*r)->album, std::string(999, 'x') + note);
  // A title that is blank within the cap is blank, whatever follows.
  fake.props = MediaProperties{std::string(1000, ' ') + "Song", "", ""};
  r = now_playing_from_session(platform, fake, false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(NowPlayingFromSession, ReadErrorsFailAndArtErrorsDoNot) {
  FakePlatform platform;
  FakeSession fake;
  fake.times = kuv::error("timeline gone");
  EXPECT_EQ(outcome_of(now_playing_from_session(platform, fake, false)), "error: timeline gone");
  fake.times = Timeline{};
  fake.props = kuv::error("properties gone");
  EXPECT_EQ(outcome_of(now_playing_from_session(platform, fake, false)), "error: properties gone");
  fake.props = MediaProperties{"T", "", ""};
  fake.thumb = kuv::error("art gone");
  auto r = now_playing_from_session(platform, fake, true);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_FALSE((*r)->artwork_data.has_value());
}

TEST(PlayerDisplayName, TableRowsAndFallBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Spotify.exe", "Spotify"},
      {"MSEdge", "Edge"},
      {"msedge chrome", "Edge"},
      {"Google.Chrome", "Chrome"},
      {"308046B0AF4A39CB", "308046B0AF4A39CB"},
      {"firefox.exe", "Firefox"},
      {"cooperative", "Opera"},
      {"Brave", "Brave"},
      {"AppleInc.AppleMusicWin_nzyj5cx40ttqa!App", "Apple Music"},
      {"iTunes.exe", "iTunes"},
      {"TIDAL.exe", "Tidal"},
      {"Deezer.Desktop", "Deezer"},
      {"AmazonMobileLLC.AmazonMusic", "Amazon Music"},
      {"org.videolan.VLC", "VLC"},
      {"foobar2000.exe", "foobar2000"},
      {"MusicBee.exe", "MusicBee"},
      {"Microsoft.ZUNEMUSIC_8wekyb3d8bbwe!Microsoft.ZuneMusic", "Media Player"},
      {"C:\\Program Files\\Tool\\player.exe", "player"},
      {"player.exe.exe", "player"},
      {"PLAYER.EXE", "PLAYER.EXE"},
      {"Package.Family_abc!TheApp", "TheApp"},
      {"C:\\dir\\", ""},
      {"mpv", "mpv"},
      {"", ""},
      // MPRIS names of browsers, one per process.
      {"chromium.instance4242", "Chromium"},
      {"chrome.instance26232", "Chrome"},
      {"firefox.instance_1_23", "Firefox"},
      {"edge.instance77", "Edge"},
      {"vivaldi.instance9", "Vivaldi"},
      {"brave.instance5", "Brave"},
      {"opera", "Opera"},
      {"myplayer.instance12", "myplayer"},
      {"player.instances", "player.instances"},
      {"player.instance_", "player.instance_"},
      {"knowledge", "knowledge"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(player_display_name(id), name) << id;
}

TEST(SerializeNowPlaying, NineKeysInOrder) {
  NowPlaying record{"spotify", "Spotify", "T", "A", "B", true, 200'000, 1'500, std::nullopt};
  EXPECT_EQ(serialize_now_playing(record).dump(),
            R"({"app":"spotify","player":"Spotify","title":"T","artist":"A","album":"B",)"
            R"("playing":true,"durationMs":200000,"progressMs":1500,"artworkData":null})");
  record.artwork_data = "data:image/jpeg;base64,AA==";
  EXPECT_EQ(serialize_now_playing(record)["artworkData"], "data:image/jpeg;base64,AA==");
}

TEST(AlbumArt, WithoutArtNothingIsDecoded) {
  FakePlatform platform;
  auto fake = session("spotify", PS::playing);
  fake->thumb = std::optional<Bytes>{testing::fake_image(640, 640)};
  platform.sessions = std::vector<SessionPtr>{fake};
  auto json = now_playing_blocking_task(platform, false, false);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->contains("artworkData"));
  EXPECT_TRUE((*json)["artworkData"].is_null());
  EXPECT_EQ(platform.codec.decodes, 0);
  EXPECT_EQ(fake->thumbnail_reads, 0);
}

TEST(AlbumArt, ScaledToALongerSideOf300) {
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cases = {
      {640, 640, "300x300"}, {1000, 500, "300x150"}, {301, 100, "300x100"},
      {300, 300, "300x300"}, {20, 10, "20x10"},      {1, 2000, "1x300"},
  };
  for (const auto& [w, h, expected] : cases) {
    FakePlatform platform;
    FakeSession fake;
    fake.thumb = std::optional<Bytes>{testing::fake_image(w, h)};
    auto url = album_art_data_url(fake, platform.codec);
    ASSERT_TRUE(url && url->has_value()) << w << "x" << h;
    EXPECT_EQ(**url,
              "data:image/jpeg;base64," + encode_base64(testing::bytes_of("JPEG " + expected)))
        << w << "x" << h;
  }
}

TEST(AlbumArt, RawFallBackUpTo200000Bytes) {
  FakePlatform platform;
  FakeSession fake;
  for (const std::size_t size : {150'000u, 200'000u, 200'001u}) {
    Bytes png(size, 0x42);
    std::copy_n("\x89PNG\r\n\x1a\n", 8, png.begin());
    fake.thumb = std::optional<Bytes>{png};
    auto url = album_art_data_url(fake, platform.codec);
    ASSERT_TRUE(url) << size;
    if (size > kRawArtLimit) {
      EXPECT_FALSE(url->has_value()) << size;
    } else {
      ASSERT_TRUE(url->has_value()) << size;
      const std::string prefix = "data:image/png;base64,";
      EXPECT_EQ((*url)->substr(0, prefix.size()), prefix);
      EXPECT_EQ((*url)->size() - prefix.size(), (size + 2) / 3 * 4) << size;
    }
  }
  fake.thumb = std::optional<Bytes>{Bytes{}};
  auto empty = album_art_data_url(fake, platform.codec);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

// What the decoder refuses goes out raw only when it is an image, under its own type.
TEST(AlbumArt, RawBytesOnlyWhenTheyAreAnImage) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x89PNG\r\n\x1a\n rest"s, "image/png"},
      {"\xFF\xD8\xFF\xE0 rest"s, "image/jpeg"},
      {"RIFF\x10\0\0\0WEBPVP8L rest"s, "image/webp"},
      {"RIFF\x10\0\0\0WEBPVP8X rest"s, "image/webp"},
      {"BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0 rest"s, "image/bmp"},
      {"BM\x46\0\0\0\0\0\0\0\x1a\0\0\0\x0c\0\0\0 rest"s, "image/bmp"},
      {"BMW owners' club: secret minutes"s, "null"},
      {"BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x29\0\0\0 rest"s, "null"},
      {"RIFF\x10\0\0\0WAVEfmt  rest"s, "null"},
      {"\x89PNG\r\n"s, "null"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----"s, "null"},
      {"password=hunter2\n"s, "null"},
  };
  FakePlatform platform;
  FakeSession fake;
  for (const auto& [bytes, expected] : cases) {
    fake.thumb = std::optional<Bytes>{testing::bytes_of(bytes)};
    auto url = album_art_data_url(fake, platform.codec);
    ASSERT_TRUE(url);
    const std::string got = url->has_value() ? **url : "null";
    const std::string want = expected == "null" ? "null"
                                                : "data:" + expected + ";base64," +
                                                      encode_base64(testing::bytes_of(bytes));
    EXPECT_EQ(got, want) << bytes;
  }
}

// The command body runs the read on the blocking pool and answers text errors.
TEST(MediaNowPlayingCommand, AnswersRecordNullAndErrorFromTheBlockingPool) {
  Runtime runtime(2, 2);
  FakePlatform platform;
  auto command = make_media_now_playing(runtime, platform);
  auto run = [&](bool only_spotify, bool with_art) {
    return testing::call_command(runtime, command, only_spotify, with_art);
  };
  auto r = run(false, false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());

  auto fake = session("spotify", PS::playing, "Song");
  fake->thumb = std::optional<Bytes>{testing::fake_image(640, 640)};
  platform.sessions = std::vector<SessionPtr>{fake};
  r = run(true, true);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["title"], "Song");
  EXPECT_EQ((*r)["player"], "Spotify");
  EXPECT_TRUE((*r)["artworkData"].get<std::string>().starts_with("data:image/jpeg;base64,"));

  platform.manager_result = kuv::error("bus gone");
  r = run(false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bus gone");

  // A read that ends abnormally still answers, with a text.
  platform.throw_on_request = true;
  r = run(false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "reading the media session failed: platform exploded");
}

}  // namespace
}  // namespace kuv::media
