// The updater against a local HTTPS server on 127.0.0.1 whose certificate authority is trusted
// through SSL_CERT_FILE, with packages signed by the minisign tool and keys made for this run.

#include "shell/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/linux/updates.h"
#include "shell/minisign.h"

// Passed to posix_spawnp so each server process inherits this environment.
extern char** environ;

namespace kuv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string, since the
// stream simply fails.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Overwrites the file with exactly these bytes, creating it when missing.
void spit(const fs::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary) << s;
}

void sh(const std::string& cmd) {
  // set -e stops a chained command at its first failure; output is discarded, and a nonzero status
  // fails the current test with the command shown.
  ASSERT_EQ(std::system(("set -e; " + cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// Standard Base64 with padding: each full 3 bytes become 4 characters, and a tail of 1 or 2 bytes
// becomes 2 or 3 characters followed by == or =. For example "abcd" gives YWJj for "abc" and ZA==
// for the lone "d".
std::string base64(std::string_view bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Packs three bytes big-endian into 24 bits; the loop below then takes four 6-bit groups, from
    // bit 18 down to bit 0.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// pid of a server process and the port it reported; stop sends SIGTERM and reaps the process, and
// resetting pid to -1 turns later stops, including the destructor's, into no-ops.
struct HttpsServer {
  pid_t pid = -1;
  int port = 0;
  ~HttpsServer() { stop(); }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

// Files from www/, and three bodies that never end: /trickle (64 MiB announced, 1 KiB every
// 50 ms), /announced-huge (600 MiB announced, sent the same way) and /endless (no length, fast);
// /feed-huge announces 10^12 bytes and then sends nothing for a minute.
const char* kServer = R"(
import http.server, ssl, sys, functools, time
root, cert, key, port_file = sys.argv[1:5]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
class Quiet(handler.func):
    def log_message(self, *a): pass
    def do_GET(self):
        announced = {"/trickle": 64 << 20, "/announced-huge": 600 << 20, "/endless": None,
                     "/feed-huge": 10**12}
        if self.path not in announced:
            return super().do_GET()
        self.send_response(200)
        if announced[self.path]:
            self.send_header("Content-Length", str(announced[self.path]))
        self.end_headers()
        if self.path == "/feed-huge":
            self.wfile.flush()
            time.sleep(60)
            return
        try:
            while True:
                if announced[self.path]:
                    self.wfile.write(b"t" * 1024)
                    time.sleep(0.05)
                else:
                    self.wfile.write(b"e" * 65536)
                self.wfile.flush()
        except OSError:
            pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                        functools.partial(Quiet, directory=root))
if cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
open(port_file + ".tmp", "w").write(str(httpd.server_address[1]))
import os; os.rename(port_file + ".tmp", port_file)
httpd.serve_forever()
)";

class UpdaterTest : public ::testing::Test {
 protected:
  // Shared by every test: the suite directory, three servers (one with a certificate from the CA
  // named in SSL_CERT_FILE, one from a second CA, one without TLS) and the Base64 of two minisign
  // public keys.
  static inline fs::path dir;
  static inline HttpsServer trusted, untrusted, plain;
  static inline std::string key_b64, other_key_b64;

  static void start(HttpsServer& s, const std::string& cert, const std::string& key,
                    const std::string& name) {
    // The script writes its port to a .tmp file and renames it, so once this file exists its
    // content is complete.
    const std::string port_file = (dir / (name + ".port")).string();
    std::vector<std::string> args = {"python3", "-c", kServer,  (dir / "www").string(),
                                     cert,      key,  port_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp looks python3 up on PATH; the script takes the www directory, certificate, key
    // and port file as its arguments.
    ASSERT_EQ(posix_spawnp(&s.pid, "python3", nullptr, nullptr, argv.data(), environ), 0);
    // Polls every 50 ms for up to 600 tries, 30 seconds in all.
    for (int i = 0; i < 600 && !fs::exists(port_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(port_file)) << "the test server did not start";
    s.port = std::stoi(slurp(port_file));
  }

  static void SetUpTestSuite() {
    std::string t = (fs::temp_directory_path() / "kuv-upd-XXXXXX").string();
    // The suite directory is made once and removed in TearDownTestSuite.
    dir = ::mkdtemp(t.data());
    fs::create_directories(dir / "www");
    const std::string d = dir.string();
    // Two authorities: the trusted one signs the server's certificate, the other a second one.
    for (std::string ca : {"ca", "rogue"}) {
      // A self-signed authority certificate valid for two days, one per name.
      sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + ca +
         " -keyout " + ca + ".key -out " + ca + ".crt");
      sh("cd " + d + " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + ca +
         "-srv.key -out " + ca + "-srv.csr");
      spit(dir / "san.ext", "subjectAltName=IP:127.0.0.1\n");
      sh("cd " + d + " && openssl x509 -req -in " + ca + "-srv.csr -CA " + ca + ".crt -CAkey " +
         ca + ".key -CAcreateserial -days 2 -extfile san.ext -out " + ca + "-srv.crt");
    }
    // -W makes keys without a password, so signing never prompts.
    sh("cd " + d +
       " && minisign -G -W -p key.pub -s key.sec && minisign -G -W -p other.pub -s other.sec");
    // The settings and feeds carry the whole .pub file Base64-encoded, comment line included.
    key_b64 = base64(slurp(dir / "key.pub"));
    other_key_b64 = base64(slurp(dir / "other.pub"));
    // Servers start before SSL_CERT_FILE is set; every client in the tests runs after it.
    start(trusted, d + "/ca-srv.crt", d + "/ca-srv.key", "trusted");
    start(untrusted, d + "/rogue-srv.crt", d + "/rogue-srv.key", "untrusted");
    start(plain, "", "", "plain");
    ::setenv("SSL_CERT_FILE", (dir / "ca.crt").c_str(), 1);
  }

  static void TearDownTestSuite() {
    trusted.stop();
    untrusted.stop();
    plain.stop();
    ::unsetenv("SSL_CERT_FILE");
    // Removes the certificates, keys, served files and every test's download directory.
    fs::remove_all(dir);
  }

  // Builds a URL for a file on the given server; tls false gives http, used for the plain server.
  static std::string url(const HttpsServer& s, const std::string& file, bool tls = true) {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port) + "/" +
           file;
  }

  // A package and its signature, Base64 of the .minisig as the feed carries it.
  static std::string make_package(const std::string& name, const std::string& content,
                                  const std::string& key = "key", bool legacy = false) {
    // Writes the package into www, signs it with the named secret key, legacy form when asked, and
    // returns the Base64 of the resulting .minisig file.
    spit(dir / "www" / name, content);
    sh("cd " + dir.string() + "/www && minisign -S " + (legacy ? "-l " : "") + "-s ../" + key +
       ".sec -m " + name + " -x " + name + ".minisig");
    return base64(slurp(dir / "www" / (name + ".minisig")));
  }

  static void write_feed(const std::string& name, const json& feed) {
    spit(dir / "www" / name, feed.dump());
  }

  static json feed_for(const std::string& version, const std::string& platform,
                       const std::string& package_url, const std::string& signature) {
    // One platform entry keyed by platform; notes and pub_date are fixed, and the plugin test
    // expects them back in the check reply.
    return {{"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{platform, {{"url", package_url}, {"signature", signature}}}}}};
  }

  // Records each path, runs while_prompting, then reads the file, so a hook can act in the gap
  // between the installer being called and the package being read.
  struct RecordingInstaller : Installer {
    std::vector<std::string> paths, contents;
    std::function<void()> while_prompting;  // runs before the package is read
    Result<void> install(const std::string& path) override {
      paths.push_back(path);
      if (while_prompting) while_prompting();
      contents.push_back(slurp(path));
      return {};
    }
  };

  void SetUp() override {
    // Each test gets its own download directory named after the test, beside the other suite
    // files, and a fresh installer.
    downloads =
        dir /
        ("dl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    installer = std::make_shared<RecordingInstaller>();
  }

  UpdaterSettings settings(const std::string& feed_url, const std::string& key = key_b64) const {
    // Current version 1.26.0, target linux-x86_64 and kind deb, so feed entries keyed
    // linux-x86_64-deb or just linux-x86_64 can match.
    return {feed_url, key, "1.26.0", "linux-x86_64", "deb", downloads.string()};
  }
  Updater make(const std::string& feed_url, const std::string& key = key_b64) {
    return Updater(settings(feed_url, key), make_curl_http_client(), installer);
  }

  // An absent directory counts as empty, since a refused download may leave none.
  bool downloads_empty() const { return !fs::exists(downloads) || fs::is_empty(downloads); }

  // The offered update downloads but is refused with `expect`, leaving nothing to install.
  void expect_download_refused(Updater& u, const std::string& expect) {
    ASSERT_TRUE(u.check().ok());
    auto r = u.download({});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(expect), std::string::npos) << r.error();
    // Refusal must also delete the downloaded file, and install must then find nothing to hand
    // over.
    EXPECT_TRUE(downloads_empty());
    EXPECT_FALSE(u.install().ok());
  }

  fs::path downloads;
  std::shared_ptr<RecordingInstaller> installer;
};

TEST_F(UpdaterTest, ValidPackageReachesTheInstallerWithProgress) {
  // Runs once with the default prehashed signature and once with a legacy one; both must reach the
  // installer.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string name = legacy ? "ok-legacy.deb" : "ok.deb";
    const std::string content(300000, 'p');
    const auto sig = make_package(name, content, "key", legacy);
    const std::string feed = legacy ? "ok-legacy.json" : "ok.json";
    write_feed(feed, feed_for("1.27.0", "linux-x86_64-deb", url(trusted, name), sig));
    auto u = make(url(trusted, feed));
    auto found = u.check();
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.27.0");
    EXPECT_EQ((*found)->notes, "Fixes");
    std::uint64_t last = 0, chunks = 0;
    std::optional<std::uint64_t> total;
    auto r =
        u.download([&](std::uint64_t len, std::uint64_t so_far, std::optional<std::uint64_t> t) {
          chunks += len;
          last = so_far;
          total = t;
        });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(chunks, content.size());
    EXPECT_EQ(last, content.size());
    EXPECT_EQ(total, content.size());
    ASSERT_TRUE(u.install().ok());
    ASSERT_FALSE(installer->paths.empty());
    EXPECT_EQ(installer->contents.back(), content);
  }
}

TEST_F(UpdaterTest, UnverifiedPackagesAreRemovedAndNeverInstalled) {
  const std::string content = "the real package";
  const auto good_sig = make_package("real.deb", content);
  const auto other_key_sig = make_package("other-key.deb", content, "other");
  // Signed first and then overwritten with one more byte, so the signature belongs to the earlier
  // content.
  make_package("tampered.deb", content);
  spit(dir / "www" / "tampered.deb", content + "!");
  const auto tampered_sig = base64(slurp(dir / "www" / "tampered.deb.minisig"));
  make_package("tampered-legacy.deb", content, "key", /*legacy=*/true);
  // The legacy variant is changed by a leading byte instead.
  spit(dir / "www" / "tampered-legacy.deb", "!" + content);
  const auto tampered_legacy_sig = base64(slurp(dir / "www" / "tampered-legacy.deb.minisig"));
  // The trusted comment edited after signing: the global signature no longer holds.
  auto minisig = slurp(dir / "www" / "real.deb.minisig");
  // The search text is 18 characters including its leading newline, so tc lands at the start of
  // the comment text and the inserted x changes only the comment.
  const auto tc = minisig.find("\ntrusted comment: ") + 18;
  minisig.insert(tc, "x");
  const auto comment_sig = base64(minisig);
  make_package("another.deb", "another file");
  const auto wrong_sig = base64(slurp(dir / "www" / "another.deb.minisig"));

  // Each case expects its own error fragment; for example a good signature checked against
  // other_key_b64 reports another key rather than a failed check.
  struct Case {
    const char* name;
    std::string package, signature, key, expect;
  } cases[] = {
      {"signature of another file", "real.deb", wrong_sig, key_b64, "does not verify"},
      {"signed with another key", "other-key.deb", other_key_sig, key_b64, "another key"},
      {"configured key differs", "real.deb", good_sig, other_key_b64, "another key"},
      {"tampered package", "tampered.deb", tampered_sig, key_b64, "does not verify"},
      {"tampered package, legacy signature", "tampered-legacy.deb", tampered_legacy_sig, key_b64,
       "does not verify"},
      {"tampered trusted comment", "real.deb", comment_sig, key_b64, "trusted comment"},
      {"signature not Base64", "real.deb", "%%%", key_b64, "not Base64"},
      {"signature not minisign", "real.deb", base64("hello\nworld\n"), key_b64, "not a minisign"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own feed file, so no case reads the previous case's feed.
    const std::string feed = "bad" + std::to_string(n++) + ".json";
    write_feed(feed, feed_for("2.0.0", "linux-x86_64-deb", url(trusted, c.package), c.signature));
    auto u = make(url(trusted, feed), c.key);
    expect_download_refused(u, c.expect);
  }
  // No case reached the installer.
  EXPECT_TRUE(installer->paths.empty());
}

TEST_F(UpdaterTest, TransportMustBeVerifiedHttps) {
  const auto sig = make_package("t.deb", "pkg");
  write_feed("t.json", feed_for("2.0.0", "linux-x86_64-deb", url(trusted, "t.deb"), sig));
  write_feed("t-http-pkg.json",
             feed_for("2.0.0", "linux-x86_64-deb", url(plain, "t.deb", false), sig));

  // A feed on plain http is refused before it is used.
  auto http_feed = make(url(plain, "t.json", false)).check();
  ASSERT_FALSE(http_feed.ok());
  EXPECT_NE(http_feed.error().find("only https"), std::string::npos) << http_feed.error();

  // A certificate from an authority outside SSL_CERT_FILE fails the check itself.
  auto rogue = make(url(untrusted, "t.json")).check();
  ASSERT_FALSE(rogue.ok());
  EXPECT_NE(rogue.error().find("update check"), std::string::npos) << rogue.error();

  // An https feed that points at an http package passes check but is refused at download.
  auto u = make(url(trusted, "t-http-pkg.json"));
  ASSERT_TRUE(u.check().ok());
  auto r = u.download({});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("only https"), std::string::npos) << r.error();

  // A feed that is not found is an error, not an empty result.
  auto missing = make(url(trusted, "no-such-feed.json")).check();
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(installer->paths.empty());
}

TEST_F(UpdaterTest, EntryChoiceAndVersionGate) {
  const auto sig = make_package("e.deb", "pkg");
  const auto pkg = url(trusted, "e.deb");
  // A key without the kind is accepted when no kind-specific entry exists; the second feed, with
  // only another kind, is rejected with an error naming the expected key.
  write_feed("two-part.json", feed_for("1.26.1", "linux-x86_64", pkg, sig));
  write_feed("other-kind.json", feed_for("1.26.1", "linux-x86_64-rpm", pkg, sig));
  write_feed("older.json", feed_for("1.25.9", "linux-x86_64-deb", pkg, sig));
  write_feed("same.json", feed_for("1.26.0", "linux-x86_64-deb", pkg, sig));
  write_feed("pre.json", feed_for("1.26.0-rc.1", "linux-x86_64-deb", pkg, sig));

  auto two = make(url(trusted, "two-part.json"));
  auto found = two.check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  ASSERT_TRUE(two.download({}).ok());

  auto other = make(url(trusted, "other-kind.json")).check();
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().find("linux-x86_64-deb"), std::string::npos) << other.error();

  // An older version, the same version, and a prerelease of the same version all mean no update,
  // and download then fails because nothing is on offer.
  for (const char* f : {"older.json", "same.json", "pre.json"}) {
    SCOPED_TRACE(f);
    auto u = make(url(trusted, f));
    auto r = u.check();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value());
    EXPECT_FALSE(u.download({}).ok());
  }
}

template <class>
struct PayloadOf;
// Takes the second parameter type from a member-function pointer type, so the emit override below
// matches the base signature without spelling out the payload type.
template <class C, class R, class A, class B>
struct PayloadOf<R (C::*)(A, B)> {
  using type = B;
};

// A host whose posts and events are recorded; answers may come from any thread.
struct RecordingHost : Host {
  PluginRegistry registry;
  struct Events : EventEmitter {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<json> progress;
    // Keeps only progress events, copied by dumping and reparsing the payload, and wakes waiters
    // on every event.
    void emit(const std::string& event,
              PayloadOf<decltype(&EventEmitter::emit)>::type payload) override {
      std::lock_guard lock(mu);
      if (event == kUpdaterProgressEvent) progress.push_back(json::parse(payload.dump()));
      cv.notify_all();
    }
    // Waits up to 120 seconds for a progress event whose downloaded field is above zero; false
    // means it timed out.
    bool wait_for_bytes() {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(120), [&] {
        return !progress.empty() && progress.back().value("downloaded", 0) > 0;
      });
    }
  };
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::vector<std::string> args = {"/p"};
  std::mutex mu;
  std::condition_variable cv;
  int quits = 0;
  PluginRegistry& commands() override { return registry; }
  std::shared_ptr<EventEmitter> events() override { return events_; }
  const std::vector<std::string>& command_line() const override { return args; }
  void present_main_window() override {}
  // Runs posted work at once on the calling thread, so replies can come from worker threads.
  void post(std::function<void()> fn) override { fn(); }
  void quit() override {
    std::lock_guard lock(mu);
    ++quits;
    cv.notify_all();
  }
  // After-loop work is dropped; these tests only count quits.
  void after_loop(std::function<void()>) override {}

  // Starts a command; its answer comes from answer().
  void start(const std::string& name) {
    {
      std::lock_guard lock(mu);
      // Clearing out first keeps answer from returning the previous command's reply; the reply
      // callback may run on any thread and fills out under mu.
      out.reset();
    }
    (*registry.find(name))(json::object(), [this](Result<json> r) {
      std::lock_guard lock(mu);
      out.emplace(std::move(r));
      cv.notify_all();
    });
  }
  Result<json> answer() {
    std::unique_lock lock(mu);
    // Waits up to 120 seconds and then reports no answer instead of blocking for good.
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return out.has_value(); });
    if (!out) return error("no answer");
    return std::move(*out);
  }
  Result<json> call(const std::string& name) {
    start(name);
    return answer();
  }
  std::optional<Result<json>> out;
};

TEST_F(UpdaterTest, PluginCommandsAnswerFromWorkersAndEndTheProgramAfterInstall) {
  const std::string content(200000, 'z');
  const auto sig = make_package("plugin.deb", content);
  write_feed("plugin.json",
             feed_for("1.27.0", "linux-x86_64-deb", url(trusted, "plugin.deb"), sig));
  auto updater =
      std::make_shared<Updater>(UpdaterSettings{url(trusted, "plugin.json"), key_b64, "1.26.0",
                                                "linux-x86_64", "deb", downloads.string()},
                                make_curl_http_client(), installer);
  RecordingHost host;
  Runtime runtime(1, 2);  // the program's, stopped before the host goes
  auto plugin = updater_plugin(updater, runtime);
  ASSERT_TRUE(plugin.setup(host).ok());

  // install before any download is refused with a hint to download first.
  auto early = host.call("plugin:updater|install");
  ASSERT_FALSE(early.ok());
  EXPECT_NE(early.error().find("download it first"), std::string::npos);

  auto check = host.call("plugin:updater|check");
  ASSERT_TRUE(check.ok()) << check.error();
  // The check reply uses camelCase keys and adds the running version.
  EXPECT_EQ(*check, (json{{"version", "1.27.0"},
                          {"currentVersion", "1.26.0"},
                          {"notes", "Fixes"},
                          {"pubDate", "2026-12-01T10:00:00Z"}}));
  // download_and_install must hand the verified bytes to the installer and then quit the host
  // exactly once.
  auto done = host.call("plugin:updater|download_and_install");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(installer->contents, std::vector<std::string>{content});
  {
    std::lock_guard lock(host.mu);
    EXPECT_EQ(host.quits, 1);
  }
  std::lock_guard lock(host.events_->mu);
  const auto& p = host.events_->progress;
  // At least a Started event with the content length, one Progress and a Finished; the Progress
  // chunk lengths must add up to the size.
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.front(), (json{{"event", "Started"}, {"contentLength", content.size()}}));
  EXPECT_EQ(p.back()["event"], "Finished");
  std::uint64_t sum = 0;
  for (const auto& e : p)
    if (e["event"] == "Progress") sum += e["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(sum, content.size());
}

TEST_F(UpdaterTest, ClosingDuringADownloadStopsItAndInstallsNothing) {
  const auto sig = make_package("any.deb", "pkg");
  // trickle announces 64 MiB but sends 1 KiB every 50 ms, about 20 KiB/s, so the download is still
  // running when shutdown is called.
  write_feed("slow.json", feed_for("1.27.0", "linux-x86_64-deb", url(trusted, "trickle"), sig));
  auto updater = std::make_shared<Updater>(settings(url(trusted, "slow.json")),
                                           make_curl_http_client(), installer);
  RecordingHost host;
  Runtime runtime(1, 2);  // the program's, stopped before the host goes
  auto plugin = updater_plugin(updater, runtime);
  ASSERT_TRUE(plugin.setup(host).ok());
  ASSERT_TRUE(host.call("plugin:updater|check").ok());

  // The body would take most of an hour; the exit must not wait for it.
  host.start("plugin:updater|download_and_install");
  ASSERT_TRUE(host.events_->wait_for_bytes()) << "the download did not start";
  // The partial file exists before shutdown, so the later empty check shows shutdown removed it.
  ASSERT_FALSE(downloads_empty());
  updater->shutdown();  // as the program's services end
  auto r = host.answer();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("closing"), std::string::npos) << r.error();
  EXPECT_TRUE(downloads_empty());
  EXPECT_TRUE(installer->paths.empty());
  // A stopped download neither installs nor quits.
  EXPECT_EQ(host.quits, 0);
  // Nothing more starts once the program is closing.
  auto later = host.call("plugin:updater|download");
  ASSERT_FALSE(later.ok());
  EXPECT_NE(later.error().find("closing"), std::string::npos) << later.error();
}

TEST_F(UpdaterTest, EachDownloadIsANewFileAndTheInstallerGetsTheVerifiedBytes) {
  const std::string content(150000, 'v');
  const auto sig = make_package("verified.deb", content);
  write_feed("serial.json",
             feed_for("1.27.0", "linux-x86_64-deb", url(trusted, "verified.deb"), sig));
  auto u = make(url(trusted, "serial.json"));
  ASSERT_TRUE(u.check().ok());
  ASSERT_TRUE(u.download({}).ok());
  ASSERT_TRUE(u.install().ok());
  ASSERT_TRUE(u.download({}).ok());
  ASSERT_TRUE(u.install().ok());
  ASSERT_EQ(installer->paths.size(), 2u);
  // Each download gets a new file name, and the second one deletes the first.
  EXPECT_NE(installer->paths[0], installer->paths[1]);
  EXPECT_FALSE(fs::exists(installer->paths[0])) << "a replaced download stays behind";

  // A hostile feed, and a second download while the installer asks for consent: refused, and
  // the installer reads exactly what was verified.
  const std::string hostile(150000, 'h');
  spit(dir / "www" / "hostile.deb", hostile);
  std::string during_check, during_download, during_install;
  // While install waits, the feed is switched to a newer version pointing at other bytes with the
  // old signature; check may still run, but download and install must refuse because a package is
  // being installed.
  installer->while_prompting = [&] {
    write_feed("serial.json",
               feed_for("1.28.0", "linux-x86_64-deb", url(trusted, "hostile.deb"), sig));
    auto c = u.check();
    during_check = c ? "" : c.error();
    auto d = u.download({});
    during_download = d ? "" : d.error();
    auto i = u.install();
    during_install = i ? "" : i.error();
  };
  ASSERT_TRUE(u.install().ok());
  EXPECT_EQ(during_check, "");
  EXPECT_NE(during_download.find("being installed"), std::string::npos) << during_download;
  EXPECT_NE(during_install.find("being installed"), std::string::npos) << during_install;
  ASSERT_EQ(installer->contents.size(), 3u);
  // The installer reads only after the hook ran, so equal bytes show that the hook's download did
  // not touch the file being installed.
  EXPECT_TRUE(installer->contents.back() == content) << "the installer read other bytes";
  // The third install reused the last verified file without a new download.
  EXPECT_EQ(installer->paths[2], installer->paths[1]);

  // Afterwards the hostile package downloads, fails verification and leaves nothing.
  installer->while_prompting = nullptr;
  // Now the hostile package downloads, fails verification and is deleted; install then fails, so
  // the earlier verified file is no longer on offer either.
  auto r = u.download({});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("rejected"), std::string::npos) << r.error();
  EXPECT_TRUE(downloads_empty());
  EXPECT_FALSE(u.install().ok());
  EXPECT_EQ(installer->contents.size(), 3u);
}

TEST_F(UpdaterTest, OversizedDownloadsAreRefusedAndLeaveNoFile) {
  const auto sig = make_package("small.deb", "pkg");
  struct Case {
    const char* name;
    const char* path;
    std::uint64_t cap;
    const char* expect;
  } cases[] = {
      {"announced length over the cap", "announced-huge", kMaxUpdateBytes, "larger than 512 MiB"},
      {"body growing past the cap", "endless", std::uint64_t{1} << 20, "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string feed = std::string(c.path) + ".json";
    write_feed(feed, feed_for("1.27.0", "linux-x86_64-deb", url(trusted, c.path), sig));
    auto s = settings(url(trusted, feed));
    // The cap comes from the settings, so the second case can use 1 MiB instead of
    // kMaxUpdateBytes.
    s.max_package_bytes = c.cap;
    Updater u(s, make_curl_http_client(), installer);
    expect_download_refused(u, c.expect);
  }
  EXPECT_TRUE(installer->paths.empty());
}

TEST_F(UpdaterTest, AFeedAnnouncingTooMuchIsRefusedBeforeItsBody) {
  // Were the announced size not refused, the silent body would end as too slow, 30 s later.
  auto u = make(url(trusted, "feed-huge"));
  auto r = u.check();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("is too large"), std::string::npos) << r.error();
}

TEST_F(UpdaterTest, DownloadsLiveInAPrivateDirectoryCleanedAtStart) {
  // What a crashed run leaves, beside a download that another running instance still holds.
  fs::create_directories(downloads);
  fs::permissions(downloads, fs::perms(0755));
  // A leftover file, a file still in use, and a link to a file outside are placed in a directory
  // opened up to 0755.
  spit(downloads / "kuv-bot-update-Crash1.deb", "partial");
  spit(downloads / "kuv-bot-update-Alive1.deb", "in use");
  const int held = ::open((downloads / "kuv-bot-update-Alive1.deb").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // The flock on the open descriptor marks this file as held by another running instance.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  spit(dir / "outside.txt", "keep");
  fs::create_symlink(dir / "outside.txt", downloads / "kuv-bot-update-Link1.deb");

  auto u = make(url(trusted, "unused.json"));
  u.remove_stale_downloads();
  // The leftover file and the link are removed, the link's target is untouched, the held file
  // stays, and the directory is narrowed to 0700.
  EXPECT_FALSE(fs::exists(downloads / "kuv-bot-update-Crash1.deb"));
  EXPECT_FALSE(fs::is_symlink(downloads / "kuv-bot-update-Link1.deb"));
  EXPECT_EQ(slurp(dir / "outside.txt"), "keep");
  EXPECT_TRUE(fs::exists(downloads / "kuv-bot-update-Alive1.deb"));
  EXPECT_EQ(fs::status(downloads).permissions() & fs::perms::all, fs::perms::owner_all);
  ::close(held);

  // A download directory that is a link elsewhere is refused.
  const auto sig = make_package("p.deb", "pkg");
  write_feed("p.json", feed_for("1.27.0", "linux-x86_64-deb", url(trusted, "p.deb"), sig));
  fs::create_directories(dir / "elsewhere");
  // A download directory that is a link to another directory is refused, and nothing is written
  // through it.
  fs::create_symlink(dir / "elsewhere", downloads.string() + "-link");
  auto s = settings(url(trusted, "p.json"));
  s.download_dir = downloads.string() + "-link";
  Updater linked(s, make_curl_http_client(), installer);
  ASSERT_TRUE(linked.check().ok());
  auto r = linked.download({});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not a private directory"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(UpdaterTest, WithoutAKeyUpdatesAreNotConfigured) {
  const auto sig = make_package("k.deb", "pkg");
  write_feed("k.json", feed_for("1.27.0", "linux-x86_64-deb", url(trusted, "k.deb"), sig));
  // An empty key and Base64 of a few bytes that are not a key both mean updates are not
  // configured, at check and at download.
  for (const std::string& key : {std::string(), base64("junk")}) {
    SCOPED_TRACE(key);
    auto u = make(url(trusted, "k.json"), key);
    auto r = u.check();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("updates are not configured in this build"), std::string::npos)
        << r.error();
    EXPECT_FALSE(u.download({}).ok());
  }
  EXPECT_TRUE(downloads_empty());
}

TEST(TransferPace, AStallOrADripFailsAndARealConnectionDoesNot) {
  using std::chrono::seconds;
  const auto t0 = TransferPace::Clock::now();
  struct Step {
    int at_s;
    std::uint64_t so_far;
  };
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<Step> steps;
    bool goes_on;  // after the last step
  };
  const std::uint64_t kib = 1024;
  // 10 KiB every 30 s, just the floor, then a last step at `last_s`.
  const auto steady_until = [&](int last_s) {
    std::vector<Step> steps;
    // Step i comes at 30·i seconds with i·10 KiB, reaching 100 KiB at 300 s, and a last step
    // brings 110 KiB at last_s.
    for (int i = 1; i <= 10; ++i) steps.push_back({30 * i, i * 10 * kib});
    steps.push_back({last_s, 110 * kib});
    return steps;
  };
  // Per the cases, nothing may arrive until the first 30 s window ends, each 30 s window needs
  // about 10 KiB of its own, a fall in so_far restarts the count, and the whole transfer must end
  // within 5 minutes plus its size at 32 KiB/s.
  const std::vector<Case> cases = {
      {"nothing yet within the first window", 1u << 20, {{29, 0}}, true},
      {"nothing in the first window", 1u << 20, {{30, 0}}, false},
      {"a drip under the floor", 1u << 20, {{10, 100}, {20, 200}, {31, 300}}, false},
      {"the floor in each window",
       1u << 20,
       {{30, 10 * kib}, {60, 20 * kib}, {90, 30 * kib}},
       true},
      {"a fast start, then a stall", 1u << 20, {{30, 900 * kib}, {61, 900 * kib}}, false},
      {"a redirect starts the count again",
       1u << 20,
       {{30, 20 * kib}, {40, 100}, {71, 200}},
       false},
      // 1 MiB at 32 KiB/s is 32 s: with the 5 minutes it may take 332 s, however steady.
      {"steady but past its size's time", 1u << 20, steady_until(331), true},
      {"steady but past its size's time, one second on", 1u << 20, steady_until(332), false},
  };
  for (const auto& c : cases) {
    TransferPace pace;
    // start takes the start time and the cap; size then announces the length, which sets the
    // deadline.
    pace.start(t0, 512u << 20);
    pace.size(c.size);
    bool going = true;
    // Only the last step's answer is checked.
    for (const auto& s : c.steps) going = pace.keep_going(t0 + seconds(s.at_s), s.so_far);
    EXPECT_EQ(going, c.goes_on) << c.name;
  }
  // Until a size is announced, the cap sets the deadline.
  TransferPace unknown;
  unknown.start(t0, 512u << 20);
  // Without an announced size, the 512 MiB cap sets the deadline, so nothing yet at 29 s still
  // goes on.
  EXPECT_TRUE(unknown.keep_going(t0 + seconds(29), 0));
  TransferPace announced_later;
  announced_later.start(t0, 512u << 20);
  // size(0) leaves only the 5-minute base, and reaching it with nothing received fails.
  announced_later.size(0);
  EXPECT_FALSE(announced_later.keep_going(t0 + std::chrono::minutes(5), 0));
}

TEST(TransferPace, TheDeadlineGrowsWithTheSizeUpToTheLongestTransferAndSaturates) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  const auto t0 = TransferPace::Clock::now();
  // The largest value a signed 64-bit count can hold, passed as unsigned.
  const std::uint64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint64_t bytes;
    TransferPace::Clock::duration allowed;
  } cases[] = {
      {0, minutes(5)},
      {1, minutes(5)},
      {std::uint64_t{32} << 20, minutes(5) + seconds(1024)},
      {kMaxUpdateBytes, minutes(30)},  // 5 min and 4 h 33 min at 32 KiB/s
      {std::uint64_t{1} << 53, minutes(30)},
      {std::uint64_t{1} << 62, minutes(30)},
      {max, minutes(30)},
      {~std::uint64_t{0}, minutes(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TransferPace pace;
    pace.start(t0, c.bytes);
    EXPECT_EQ(pace.deadline() - t0, c.allowed);
    // Announcing the same size after start must give the same deadline.
    pace.size(c.bytes);  // announced later: the same
    EXPECT_EQ(pace.deadline() - t0, c.allowed);
  }
  // A clock near its end saturates rather than wraps.
  TransferPace late;
  // Starting one second before the clock's last value with the largest allowance must clamp the
  // deadline to that value.
  late.start(TransferPace::Clock::time_point::max() - seconds(1), ~std::uint64_t{0});
  EXPECT_EQ(late.deadline(), TransferPace::Clock::time_point::max());
}

TEST(UpdateFeed, MalformedFeedsGiveClearErrors) {
  struct Case {
    const char* feed;
    const char* expect;
  } cases[] = {
      {"not json", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"platforms":{}})", "no \"version\""},
      {R"({"version":"1.27","platforms":{}})", "not a semantic version"},
      {R"({"version":27,"platforms":{}})", "not text"},
      {R"({"version":"1.27.0"})", "no \"platforms\""},
      {R"({"version":"1.27.0","platforms":{"linux-x86_64":"x"}})", "not an object"},
      {R"({"version":"1.27.0","platforms":{"linux-x86_64":{"url":"https://x"}}})", "signature"},
      {R"({"version":"1.27.0","notes":5,"platforms":{}})", "notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feed);
    auto r = parse_update_feed(c.feed, "1.26.0", "linux-x86_64", "deb");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.expect), std::string::npos) << r.error();
  }
}

TEST(SemVer, PrecedenceTable) {
  // Each version is lower than the next.
  const char* order[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    SCOPED_TRACE(std::string(order[i]) + " < " + order[i + 1]);
    auto a = parse_semver(order[i]);
    auto b = parse_semver(order[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_LT(compare_semver(*a, *b), 0);
    EXPECT_GT(compare_semver(*b, *a), 0);
  }
  // Build metadata after a plus is ignored in comparisons.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0")), 0);
  // Rejected: missing or extra parts, leading zeros, empty identifiers, a v prefix, a trailing -
  // or +, and non-numeric core parts.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3",
                          "1.2.3+", "1..3", "1.2.x", "1.2.3-a..b"})
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(PackagingMarker, NamesTheDebKind) {
  // The kind reported for this build is deb.
  EXPECT_EQ(packaging_kind(), "deb");
}

}  // namespace
}  // namespace kuv
