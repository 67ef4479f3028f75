// The command against real players on a private session bus: mpv with mpv-mpris, and
// scriptable test players for the cases mpv cannot show.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "media/fake_media.h"
#include "media/image_helpers.h"
#include "media/linux/media_linux.h"
#include "media/now_playing.h"
#include "media/test_player.h"

// posix_spawnp is handed this environment, so mpv inherits the test's session bus address.
extern char** environ;

namespace kuv::media {
namespace {

namespace fs = std::filesystem;
using testing::TestPlayer;
using Clock = std::chrono::steady_clock;

// Polls every 50 ms until the deadline, then checks once more, so a condition that comes true
// right at the limit still counts.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Owns one mpv process started with no user config, the MPRIS plugin, null audio and video output
// and endless looping, so it stays on the bus as a player until quit or destruction.
class Mpv {
 public:
  explicit Mpv(const fs::path& file) {
    const std::string path = file.string();
    std::vector<std::string> args = {"mpv",
                                     "--no-config",
                                     "--script=/usr/lib/mpv-mpris/mpris.so",
                                     "--ao=null",
                                     "--vo=null",
                                     "--idle=yes",
                                     "--loop-file=inf",
                                     "--really-quiet",
                                     path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On spawn failure pid_ is set to -1, so started() reports the failure and quit() does
    // nothing.
    if (posix_spawnp(&pid_, "mpv", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Mpv() { quit(); }
  // SIGTERM followed by waitpid, so the process is reaped before quit returns.
  void quit() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Clearing pid_ stops the destructor from signalling again after an explicit quit.
    pid_ = -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A one-shot HTTP server on loopback: answers every request with `body` (or a redirect to
// `location`), or holds the connection open without answering.
class HttpServer {
 public:
  // Binds to port 0 on loopback, so the kernel picks a free port, which getsockname then reads
  // back; the serving thread starts only once the port is known.
  HttpServer(Bytes body, bool answer, std::string location = {})
      : body_(std::move(body)), answer_(answer), location_(std::move(location)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    // serve checks stop_ between polls, so the join returns once the current pass ends.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    std::vector<int> held;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms poll timeout is what lets serve notice stop_; accept runs only when a connection
      // is pending.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // In holding mode the socket is accepted and left open unread, so the client waits on a
      // connection that gives no reply. Held sockets are closed only when serving stops.
      if (!answer_) {
        held.push_back(c);
        continue;
      }
      char buf[4096];
      std::string request;
      // Reads until the blank line that ends the headers; the request text itself is not used.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // Without a location the reply is a 200 with the stored body, labelled image/png. With a
      // location it is a 302 with Content-Length 0; the redirecting servers are built with an
      // empty body, so the body send adds nothing.
      const std::string head =
          location_.empty()
              ? "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                    std::to_string(body_.size()) + "\r\n\r\n"
              : "HTTP/1.0 302 Found\r\nLocation: " + location_ + "\r\nContent-Length: 0\r\n\r\n";
      ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      ::send(c, body_.data(), body_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
    for (int c : held) ::close(c);
  }

  Bytes body_;
  bool answer_;
  std::string location_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class MprisTest : public ::testing::Test {
 protected:
  // Runs once for the suite: makes a per-process temp directory and uses ffmpeg to build a
  // 60-second 440 Hz FLAC tone tagged with title, artist and album that carries cover.png as its
  // attached picture.
  static void SetUpTestSuite() {
    // A heap-allocated static, so it can be set in SetUpTestSuite and freed in TearDownTestSuite.
    dir_ = new fs::path(fs::temp_directory_path() / ("kuv-media-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    // A tagged 60-second tone with embedded cover art, and the cover beside it, where
    // mpv-mpris looks for it.
    write_file(*dir_ / "cover.png", testing::make_image(640, 640));
    const std::string cmd =
        "cd '" + dir_->string() +
        "' && ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=60 -i cover.png "
        "-map 0:a -map 1:v -c:a flac -c:v png -disposition:v attached_pic "
        "-metadata title='Test Song' -metadata artist='Test Artist' -metadata album='Test Album' "
        "song.flac";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "needs a session bus: source scripts/lib/peers.sh; start_dbus";
    LinuxMediaOptions options;
    // 500 ms call and fetch limits, so a silent player or server costs half a second per read
    // rather than the 2 s default call wait.
    options.call_timeout = std::chrono::milliseconds(500);
    options.fetch_timeout = std::chrono::milliseconds(500);
    platform_ = make_linux_media_platform(options);
    command_ = make_media_now_playing(runtime_, *platform_);
  }

  Result<nlohmann::ordered_json> now_playing(bool only_spotify, bool with_art) {
    return testing::call_command(runtime_, command_, only_spotify, with_art);
  }

  // The title the command answers, "null", or "error: ...".
  std::string answered_title(bool only_spotify = false) {
    // Art is off, so only the text fields are read.
    auto r = now_playing(only_spotify, false);
    if (!r) return "error: " + r.error();
    if (r->is_null()) return "null";
    return (*r)["title"].get<std::string>();
  }

  // Calls an MPRIS Player method on the session bus with a 5 s limit; the reply and any error are
  // discarded, so tests see the effect only by polling the command.
  static void player_call(const std::string& name, const char* method) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        bus, name.c_str(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", method,
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(bus);
  }

  static fs::path* dir_;
  Runtime runtime_{2, 2};
  std::unique_ptr<MediaPlatform> platform_;
  // Declared after runtime_ and platform_, so it is destroyed before both.
  NowPlayingCommand command_;
};

fs::path* MprisTest::dir_ = nullptr;

TEST_F(MprisTest, MpvRecordProgressPauseArtAndQuit) {
  // With no player on the bus yet, the answer is null.
  EXPECT_EQ(answered_title(), "null");
  Mpv mpv(*dir_ / "song.flac");
  ASSERT_TRUE(mpv.started());
  // Polled, because mpv needs time to start and appear on the bus.
  ASSERT_TRUE(wait_until([&] { return answered_title() == "Test Song"; }));

  auto r = now_playing(false, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["app"], "mpv");
  EXPECT_EQ((*r)["player"], "mpv");
  EXPECT_EQ((*r)["artist"], "Test Artist");
  EXPECT_EQ((*r)["album"], "Test Album");
  EXPECT_EQ((*r)["playing"], true);
  EXPECT_EQ((*r)["durationMs"], 60000);
  EXPECT_TRUE((*r)["artworkData"].is_null());
  const auto first = (*r)["progressMs"].get<std::uint64_t>();
  // While playing, the position must advance by at least 500 ms between reads, which shows it is
  // read anew each time.
  EXPECT_TRUE(wait_until([&] {
    auto again = now_playing(false, false);
    return again && !again->is_null() && (*again)["progressMs"].get<std::uint64_t>() >= first + 500;
  }));

  // With art on, the 640x640 cover comes back as a 300x300 JPEG data URL, which is checked by
  // decoding it independently.
  auto art = now_playing(false, true);
  ASSERT_TRUE(art) << art.error();
  const std::string url = (*art)["artworkData"].get<std::string>();
  EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,"));
  auto info = testing::data_url_image(url);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 300);
  EXPECT_EQ(info->height, 300);

  player_call("org.mpris.MediaPlayer2.mpv", "Pause");
  ASSERT_TRUE(wait_until([&] {
    auto paused = now_playing(false, false);
    return paused && !paused->is_null() && (*paused)["playing"] == false;
  }));
  // Paused: the position stands still.
  auto p1 = now_playing(false, false);
  // Two reads 300 ms apart; a moving position would differ between them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto p2 = now_playing(false, false);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ((*p1)["progressMs"], (*p2)["progressMs"]);

  mpv.quit();
  // Once mpv quits it leaves the bus, and the answer returns to null.
  EXPECT_TRUE(wait_until([&] { return answered_title() == "null"; }));
}

TEST_F(MprisTest, SecondPlayerAndOnlySpotify) {
  TestPlayer spotify("spotify");
  // The length of 180'000'000 µs and position of 42'000'000 µs are expected as durationMs 180000
  // and progressMs 42000, microseconds divided by 1000.
  spotify.set_metadata("Spotify Song", "Band", "Record", 180'000'000);
  spotify.set_position_us(42'000'000);
  spotify.set_status("Paused");
  Mpv mpv(*dir_ / "song.flac");
  ASSERT_TRUE(wait_until([&] { return answered_title() == "Test Song"; }));

  // With only_spotify the paused spotify player is answered even though mpv is playing.
  auto r = now_playing(true, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["app"], "spotify");
  EXPECT_EQ((*r)["player"], "Spotify");
  EXPECT_EQ((*r)["title"], "Spotify Song");
  EXPECT_EQ((*r)["playing"], false);
  EXPECT_EQ((*r)["durationMs"], 180000);
  EXPECT_EQ((*r)["progressMs"], 42000);

  mpv.quit();
  // Nothing plays: the player whose status changed last is the current session.
  ASSERT_TRUE(wait_until([&] { return answered_title() == "Spotify Song"; }));
}

TEST_F(MprisTest, CurrentSessionIsThePlayerThatChangedStatusLast) {
  TestPlayer alpha("alpha");
  alpha.set_metadata("Alpha", "", "", 0);
  TestPlayer beta("beta");
  beta.set_metadata("Beta", "", "", 0);
  // No change seen yet: the first in bus order.
  EXPECT_EQ(answered_title(), "Alpha");
  beta.set_status("Paused");
  EXPECT_TRUE(wait_until([&] { return answered_title() == "Beta"; }));
  // Stopped still counts as a status change, so alpha becomes current again.
  alpha.set_status("Stopped");
  EXPECT_TRUE(wait_until([&] { return answered_title() == "Alpha"; }));
  // A playing player wins over the current one.
  beta.set_status("Playing");
  // Checked without polling: a playing player is chosen over the one that changed last.
  EXPECT_EQ(answered_title(), "Beta");
}

TEST_F(MprisTest, MalformedMetadataIsReadLeniently) {
  TestPlayer player("odd");
  player.set_status("Playing");
  // Builds an a{sv} dictionary; the builder consumes the floating variants passed to it.
  auto dict = [](std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (const auto& [k, v] : entries) g_variant_builder_add(&b, "{sv}", k, v);
    return g_variant_builder_end(&b);
  };
  // A million characters, to check the cut to kMaxTrackTextChars.
  const std::string huge(1'000'000, 'x');
  const gchar* two[] = {"A", "B", nullptr};
  struct Case {
    const char* name;
    GVariant* metadata;
    std::string expected;  // title, artist, album, durationMs joined by "|", or "null"
  };
  // A title that is not a string makes the answer null. Other fields of the wrong type become
  // empty strings and a zero length rather than an error. An unsigned length of 5'000'000 µs gives
  // 5000 ms, and a double of 2.5e6 gives 2500.
  const Case cases[] = {
      {"title of the wrong type", dict({{"xesam:title", g_variant_new_int32(5)}}), "null"},
      {"metadata not a dictionary", g_variant_new_string("nope"), "null"},
      {"wrong artist, album and length types",
       dict({{"xesam:title", g_variant_new_string("T")},
             {"xesam:artist", g_variant_new_int32(1)},
             {"xesam:album", g_variant_new_boolean(TRUE)},
             {"mpris:length", g_variant_new_string("long")}}),
       "T|||0"},
      {"artists joined, plain artist string, unsigned length",
       dict({{"xesam:title", g_variant_new_string("T")},
             {"xesam:artist", g_variant_new_strv(two, -1)},
             {"mpris:length", g_variant_new_uint64(5'000'000)}}),
       "T|A, B||5000"},
      {"artist as one string, length as double",
       dict({{"xesam:title", g_variant_new_string("T")},
             {"xesam:artist", g_variant_new_string("Solo")},
             {"mpris:length", g_variant_new_double(2.5e6)}}),
       "T|Solo||2500"},
      // Cut to what the page takes, whatever the player sends.
      {"huge title and artist",
       dict({{"xesam:title", g_variant_new_string(huge.c_str())},
             {"xesam:artist", g_variant_new_string(huge.c_str())}}),
       std::string(kMaxTrackTextChars, 'x') + "|" + std::string(kMaxTrackTextChars, 'x') + "||0"},
  };
  for (const auto& c : cases) {
    player.set_metadata_variant(c.metadata);
    auto r = now_playing(false, false);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // Joins the four fields so that one comparison covers a whole case.
    const std::string got =
        r->is_null() ? "null"
                     : (*r)["title"].get<std::string>() + "|" + (*r)["artist"].get<std::string>() +
                           "|" + (*r)["album"].get<std::string>() + "|" +
                           std::to_string((*r)["durationMs"].get<std::uint64_t>());
    // Compared in parts so that a failure does not print the megabyte title.
    EXPECT_EQ(got.size(), c.expected.size()) << c.name;
    EXPECT_EQ(got.substr(0, 60), c.expected.substr(0, 60)) << c.name;
    EXPECT_TRUE(got == c.expected) << c.name;
  }
}

TEST_F(MprisTest, BadArtGivesRawImageBytesOrNullNeverAHang) {
  const fs::path dir = *dir_;
  // 1000 bytes of filler with no image header.
  const Bytes garbage(1000, 0x33);
  write_file(dir / "garbage.jpg", garbage);
  // Any readable file a player names, and a broken image that is still one.
  write_file(dir / "secret.txt", testing::bytes_of("the user's secret\n"));
  Bytes broken_jpeg(1000, 0x33);
  // Gives the same filler a JPEG header; the expected answer is those raw bytes as a JPEG data URL
  // rather than null.
  std::copy_n("\xFF\xD8\xFF", 3, broken_jpeg.begin());
  write_file(dir / "broken.jpg", broken_jpeg);
  // 6000 x 6000 grey PNG: small on disk, refused by its header before decoding.
  ASSERT_EQ(
      std::system(
          ("python3 -c \"import zlib,struct\n"
           "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
           "w=h=6000\n"
           "raw=zlib.compress((b'\\0'+b'\\0'*w)*h,9)\n"
           "open('" +
           (dir / "huge.png").string() +
           "','wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,0,0,"
           "0,0))+chunk(b'IDAT',raw)+chunk(b'IEND',b''))\"")
              .c_str()),
      0);
  const auto huge_size = fs::file_size(dir / "huge.png");
  // The PNG stays below kRawArtLimit on disk, so its size alone does not reject it; the expected
  // answer, checked after the table, is its raw bytes as a PNG data URL.
  ASSERT_LT(huge_size, kRawArtLimit);
  const std::string fifo = (dir / "art.fifo").string();
  ::mkfifo(fifo.c_str(), 0600);
  const Bytes cover = testing::make_image(640, 640);
  // Four servers: one answers with the cover, one never answers, one redirects to a file URL and
  // one redirects over HTTP to the first; only the HTTP-to-HTTP redirect is expected to yield art.
  HttpServer server(cover, true);
  HttpServer silent_server({}, false);
  HttpServer to_file({}, true, "file://" + (dir / "cover.png").string());
  HttpServer to_http({}, true, server.url("/cover.png"));
  gchar* cover64 = g_base64_encode(cover.data(), cover.size());
  const std::string cover_data_url = std::string("data:image/png;base64,") + cover64;
  g_free(cover64);

  struct Case {
    std::string art_url;
    std::string expected;  // "jpeg", "null" or the exact data URL
  };
  // Missing files, non-images, the FIFO and the directory give null; data URLs need an image type,
  // base64 and a comma; an address longer than kMaxArtAddressBytes and an ftp URL give null.
  const Case cases[] = {
      {"file://" + (dir / "garbage.jpg").string(), "null"},
      {"file://" + (dir / "secret.txt").string(), "null"},
      {"file://" + (dir / "broken.jpg").string(),
       "data:image/jpeg;base64," + encode_base64(broken_jpeg)},
      {"file://" + (dir / "missing.jpg").string(), "null"},
      {"file://" + fifo, "null"},
      {"file://" + dir.string(), "null"},
      {"data:text/plain,hello", "null"},
      {"data:image/png;base64,!!!", "null"},
      {"data:image/png;base64", "null"},
      {cover_data_url, "jpeg"},
      {server.url("/cover.png"), "jpeg"},
      {server.url("/cover.png?") + std::string(kMaxArtAddressBytes, 'a'), "null"},
      {silent_server.url("/slow.png"), "null"},
      {to_file.url("/moved.png"), "null"},
      {to_http.url("/moved.png"), "jpeg"},
      {"ftp://example.invalid/cover.png", "null"},
  };
  TestPlayer player("arty");
  player.set_status("Playing");
  for (const auto& c : cases) {
    player.set_metadata("T", "A", "B", 1'000'000, c.art_url);
    auto r = now_playing(false, true);
    ASSERT_TRUE(r) << c.art_url.substr(0, 80) << ": " << r.error();
    const auto& art = (*r)["artworkData"];
    std::string got = art.is_null() ? "null" : art.get<std::string>();
    // Any JPEG data URL that decodes independently counts as "jpeg", since re-encoded bytes cannot
    // be predicted exactly.
    if (got.starts_with("data:image/jpeg;base64,") && testing::data_url_image(got)) got = "jpeg";
    // Compared on the first 200 characters so that a failure prints a short excerpt.
    EXPECT_EQ(got.substr(0, 200), c.expected.substr(0, 200)) << c.art_url.substr(0, 80);
  }

  player.set_metadata("T", "A", "B", 1'000'000, "file://" + (dir / "huge.png").string());
  auto r = now_playing(false, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["artworkData"].get<std::string>().starts_with("data:image/png;base64,"));
}

TEST_F(MprisTest, SilentAndCrashingPlayersAreSkippedUnlessNamed) {
  {
    TestPlayer silent("silent");
    silent.set_mode(TestPlayer::Mode::silent);
    // A silent player alone gives null rather than an error in the general scan.
    EXPECT_EQ(answered_title(), "null");
    // A hung player keeps no other player from being read.
    TestPlayer playing("playing");
    playing.set_metadata("Still Heard", "A", "B", 1'000'000);
    playing.set_status("Playing");
    EXPECT_EQ(answered_title(), "Still Heard");
  }
  {
    // The Spotify scan answers its one player's outcome, a timeout too.
    TestPlayer silent("spotify");
    silent.set_mode(TestPlayer::Mode::silent);
    // With only_spotify a single silent player is the answer: an error naming its bus name and the
    // 500 ms limit set in SetUp.
    EXPECT_EQ(answered_title(true),
              "error: org.mpris.MediaPlayer2.spotify did not answer within 500 ms");
  }
  {
    // A player that crashes in the middle of its read keeps no other player from being read.
    TestPlayer vanishing("vanishing");
    vanishing.set_status("Playing");
    vanishing.set_metadata("Never Heard", "A", "B", 1'000'000);
    vanishing.set_mode(TestPlayer::Mode::vanish_on_metadata);
    TestPlayer playing("playing");
    playing.set_metadata("Heard Anyway", "A", "B", 1'000'000);
    playing.set_status("Playing");
    EXPECT_EQ(answered_title(), "Heard Anyway");
  }
  {
    // The Spotify scan names its player, so that player's crash is the answer.
    TestPlayer vanishing("spotify");
    vanishing.set_status("Playing");
    vanishing.set_mode(TestPlayer::Mode::vanish_on_metadata);
    const std::string answer = answered_title(true);
    // Only the error prefix and a non-empty message are checked, since the crash message's wording
    // is not fixed.
    EXPECT_TRUE(answer.starts_with("error: ") && answer.size() > 7) << answer;
  }
  // The next read starts afresh.
  EXPECT_TRUE(wait_until([&] { return answered_title() == "null"; }));
}

TEST_F(MprisTest, HungPlayersAreAskedAtOnceAndTheGoodOneIsHeard) {
  // The program's own timeouts: 2 s a call.
  const LinuxMediaOptions defaults;
  auto platform = make_linux_media_platform();
  auto command = make_media_now_playing(runtime_, *platform);
  std::vector<std::unique_ptr<TestPlayer>> hung;
  for (int i = 0; i < 5; ++i) {
    hung.push_back(std::make_unique<TestPlayer>("hung" + std::to_string(i)));
    hung.back()->set_mode(TestPlayer::Mode::silent);
  }
  // Listed after the hung ones, which joined the bus first.
  TestPlayer good("good");
  good.set_metadata("Heard Past The Hung", "A", "B", 1'000'000);
  good.set_status("Playing");

  const auto started = std::chrono::steady_clock::now();
  auto r = testing::call_command(runtime_, command, false, false);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->is_null());
  EXPECT_EQ((*r)["title"], "Heard Past The Hung");
  // Each hung player was asked once, and all of them before the first could have run out.
  std::vector<std::chrono::steady_clock::time_point> asked;
  for (auto& p : hung) {
    // Time points of the calls this hung player received; exactly one is expected for each player.
    const auto calls = p->unanswered();
    EXPECT_EQ(calls.size(), 1u) << p->name();
    asked.insert(asked.end(), calls.begin(), calls.end());
  }
  ASSERT_FALSE(asked.empty());
  const auto [first, last] = std::minmax_element(asked.begin(), asked.end());
  // All the calls arrive within one call_timeout of each other, which a scan that waited out each
  // player in turn could not achieve.
  EXPECT_LT(*last - *first, defaults.call_timeout);
  // One after another they would take a call's wait each.
  EXPECT_LT(took, 5 * defaults.call_timeout);
}

// A platform dropped at once (a start that fails right after building it) must still end its
// watcher, however early the drop comes.
TEST(MprisPlatform, DestroyedRightAfterCreationAlwaysEnds) {
  // Builds and immediately drops a platform 2000 times, so teardown hits the watcher at varying
  // points of its startup; the test passes simply by finishing.
  for (int i = 0; i < 2000; ++i) make_linux_media_platform().reset();
}

}  // namespace
}  // namespace kuv::media
