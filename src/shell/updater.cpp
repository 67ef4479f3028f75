#include "shell/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/runtime.h"
#include "shell/minisign.h"

extern char** environ;

#ifndef KUV_PACKAGE_KIND
#define KUV_PACKAGE_KIND "deb"
#endif

// The packaging step writes the kind into the executable (scripts/package): a fixed 32-byte
// field, the prefix then the kind, NUL-padded. The prefix is in the file only here, so the step
// can find the field. Read through volatile so that the compiled-in value is not folded.
extern "C" [[gnu::used]] volatile const char kuv_packaging_marker[32] =
    "KUV-PACKAGE-KIND:" KUV_PACKAGE_KIND;

namespace kuv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = std::stoull(std::string(s));
  return true;
}

bool starts_with_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "https://";
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return error("\"" + std::string(text) + "\" is not a semantic version"); };
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return bad();
    core = core.substr(0, plus);
  }
  SemVer v;
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3 || !parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) ||
      !parse_number(parts[2], v.patch))
    return bad();
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::string packaging_kind() {
  constexpr std::size_t prefix_size = sizeof "KUV-PACKAGE-KIND:" - 1;  // never in the file
  std::string kind;
  for (std::size_t i = prefix_size; i < sizeof kuv_packaging_marker; ++i) {
    const char c = kuv_packaging_marker[i];
    if (c == '\0') break;
    kind += c;
  }
  return kind;
}

std::string target_os_arch() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<UpdateInfo>> parse_update_feed(std::string_view text,
                                                    std::string_view current_version,
                                                    std::string_view os_arch,
                                                    std::string_view kind) {
  json feed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (feed.is_discarded() || !feed.is_object())
    return error("the update feed is not a JSON object");
  auto text_field = [&](const json& obj, const char* key, bool required) -> Result<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
      if (required) return error(std::string("the update feed has no \"") + key + "\"");
      return std::string();
    }
    if (!it->is_string())
      return error(std::string("the update feed's \"") + key + "\" is not text");
    return it->get<std::string>();
  };
  auto version = text_field(feed, "version", true);
  if (!version) return error(version.error());
  auto offered = parse_semver(*version);
  if (!offered) return error("the update feed's version " + offered.error());
  auto running = parse_semver(current_version);
  if (!running) return error("the running version " + running.error());
  auto notes = text_field(feed, "notes", false);
  if (!notes) return error(notes.error());
  auto date = text_field(feed, "pub_date", false);
  if (!date) return error(date.error());

  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object())
    return error("the update feed has no \"platforms\" object");
  const std::string full = std::string(os_arch) + "-" + std::string(kind);
  auto entry = platforms->find(full);
  if (entry == platforms->end()) entry = platforms->find(std::string(os_arch));
  if (entry == platforms->end())
    return error("the update feed offers nothing for " + full + " or " + std::string(os_arch));
  if (!entry->is_object()) return error("the update feed's platform entry is not an object");
  auto url = text_field(*entry, "url", true);
  if (!url) return error(url.error());
  auto signature = text_field(*entry, "signature", true);
  if (!signature) return error(signature.error());

  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(
      UpdateInfo{*version, std::string(current_version), *notes, *date, *url, *signature});
}

// --- libcurl -------------------------------------------------------------------------------

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
  }

  Result<std::string> get(const std::string& url, std::size_t max_bytes,
                          const std::atomic<bool>& stop) override {
    struct Sink {
      std::string data;
      std::size_t max;
      bool too_big = false;
    } sink{{}, max_bytes};
    auto write = +[](char* p, size_t size, size_t n, void* user) -> size_t {
      auto* s = static_cast<Sink*>(user);
      if (s->data.size() + size * n > s->max) {
        s->too_big = true;
        return 0;
      }
      s->data.append(p, size * n);
      return size * n;
    };
    auto r = perform(url, write, &sink, stop);
    if (sink.too_big) return error("the answer of " + url + " is too large");
    if (!r) return error(r.error());
    return std::move(sink.data);
  }

  Result<void> download(const std::string& url, int fd, std::uint64_t max_bytes,
                        const std::atomic<bool>& stop, const DownloadProgress& progress) override {
    struct Sink {
      int fd;
      std::uint64_t max;
      const DownloadProgress* progress;
      CURL* handle = nullptr;
      std::uint64_t so_far = 0;
      bool write_failed = false;
      bool too_big = false;
    } sink{fd, max_bytes, &progress};
    auto write = +[](char* p, size_t size, size_t n, void* user) -> size_t {
      auto* s = static_cast<Sink*>(user);
      const size_t len = size * n;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(s->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
      if (s->so_far + len > s->max ||
          (announced >= 0 && static_cast<std::uint64_t>(announced) > s->max)) {
        s->too_big = true;
        return 0;
      }
      for (size_t done = 0; done < len;) {
        const ssize_t w = ::write(s->fd, p + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          s->write_failed = true;
          return 0;
        }
        done += static_cast<size_t>(w);
      }
      s->so_far += len;
      if (*s->progress) {
        std::optional<std::uint64_t> total;
        if (announced >= 0) total = static_cast<std::uint64_t>(announced);
        (*s->progress)(len, s->so_far, total);
      }
      return len;
    };
    auto r = perform(url, write, &sink, stop, &sink.handle, max_bytes);
    if (sink.too_big || r.error_code == CURLE_FILESIZE_EXCEEDED)
      return error("the update is larger than " + size_text(max_bytes));
    if (sink.write_failed) return error("cannot write the update to disk");
    if (!r) return error(r.error());
    return {};
  }

 private:
  using WriteFn = size_t (*)(char*, size_t, size_t, void*);

  struct Performed {
    CURLcode error_code = CURLE_OK;
    std::string message;
    explicit operator bool() const { return error_code == CURLE_OK; }
    const std::string& error() const { return message; }
  };

  Performed perform(const std::string& url, WriteFn write, void* user,
                    const std::atomic<bool>& stop, CURL** handle_out = nullptr,
                    std::uint64_t max_bytes = 0) {
    if (!starts_with_https(url))
      return {CURLE_UNSUPPORTED_PROTOCOL, "refusing to fetch " + url + ": only https is allowed"};
    if (stop) return {CURLE_ABORTED_BY_CALLBACK, "the program is closing"};
    CurlHandle h(curl_easy_init());
    if (!h) return {CURLE_FAILED_INIT, "libcurl failed to start"};
    if (handle_out) *handle_out = h.get();
    char message[CURL_ERROR_SIZE] = {0};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The standard variables choose the trust store; they cannot turn verification off.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
      curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
      curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "kuv-desktop");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, user);
    // An announced size over the cap fails before the body (the write callback covers bodies
    // that only grow past it).
    if (max_bytes)
      curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    // Called about once a second even when no data flows, so a stop ends a stalled transfer.
    auto stopped = +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
      return static_cast<const std::atomic<bool>*>(p)->load() ? 1 : 0;
    };
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopped);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return {rc, "the program is closing"};
    if (rc != CURLE_OK) {
      std::string why = message[0] ? message : curl_easy_strerror(rc);
      return {rc, "fetching " + url + " failed: " + why};
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client() {
  return std::make_shared<CurlHttpClient>();
}

// --- Updater -------------------------------------------------------------------------------

namespace {

constexpr std::string_view kPackagePrefix = "kuv-bot-update-";

// The directory, created 0700 when missing; refused when it is a link or not the user's own.
Result<void> prepare_private_dir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(fs::path(dir).parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return error("cannot create " + dir + ": " + std::strerror(errno));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  const bool private_now = ours && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  if (fd >= 0) ::close(fd);
  if (!private_now) return error(dir + " is not a private directory of this user");
  return {};
}

}  // namespace

std::string update_download_dir(std::string_view app_id) {
  fs::path base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".cache";
  } else {
    return {};  // no home of the user's own to keep downloads in
  }
  return (base / app_id / "updates").string();
}

Updater::PackageFile& Updater::PackageFile::operator=(PackageFile&& o) noexcept {
  if (this != &o) {
    reset();
    fd = std::exchange(o.fd, -1);
    path = std::move(o.path);
  }
  return *this;
}

void Updater::PackageFile::reset() {
  if (fd < 0) return;
  ::unlink(path.c_str());
  ::close(fd);
  fd = -1;
}

Updater::Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http,
                 std::shared_ptr<Installer> installer)
    : settings_(std::move(settings)), http_(std::move(http)), installer_(std::move(installer)) {}

Updater::~Updater() = default;

Result<std::optional<UpdateInfo>> Updater::check() {
  // Without a key nothing could ever be installed, so nothing is offered.
  if (settings_.feed_url.empty() || settings_.public_key_base64.empty())
    return error("updates are not configured in this build");
  auto key_file = decode_base64(settings_.public_key_base64);
  if (!key_file || !parse_minisign_public_key(*key_file))
    return error(
        "updates are not configured in this build: its update public key is not a "
        "minisign public key");
  auto body = http_->get(settings_.feed_url, 1u << 20, closing_);
  if (!body) return error("update check: " + body.error());
  auto info =
      parse_update_feed(*body, settings_.current_version, settings_.os_arch, settings_.kind);
  if (!info) return error("update check: " + info.error());
  std::lock_guard lock(mu_);
  pending_ = *info;
  return info;
}

Result<Updater::PackageFile> Updater::new_package_file() {
  if (settings_.download_dir.empty()) return error("no directory for update downloads");
  if (auto r = prepare_private_dir(settings_.download_dir); !r) return error(r.error());
  PackageFile f;
  f.path = settings_.download_dir + "/" + std::string(kPackagePrefix) + "XXXXXX." + settings_.kind;
  f.fd = ::mkostemps(f.path.data(), static_cast<int>(settings_.kind.size() + 1), O_CLOEXEC);
  if (f.fd < 0)
    return error("cannot create a file for the update: " + std::string(std::strerror(errno)));
  // Held while the file lives; the start-up clean-up leaves locked files alone.
  ::flock(f.fd, LOCK_EX | LOCK_NB);
  return f;
}

void Updater::remove_stale_downloads() {
  const std::string& dir = settings_.download_dir;
  if (dir.empty() || !prepare_private_dir(dir)) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) {
      fs::remove_all(entry.path(), ec);
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
}

void Updater::shutdown() {
  std::lock_guard lock(mu_);
  closing_ = true;
}

Result<void> Updater::download(const DownloadProgress& progress) {
  UpdateInfo info;
  {
    std::lock_guard lock(mu_);
    if (closing_) return error("the program is closing");
    if (busy_ == Busy::kInstalling) return error("an update is being installed");
    if (busy_ == Busy::kDownloading) return error("an update download is already running");
    if (!pending_) return error("no update to download: check for one first");
    info = *pending_;
    busy_ = Busy::kDownloading;
    verified_.reset();
  }
  struct Idle {
    Updater* u;
    ~Idle() {
      std::lock_guard lock(u->mu_);
      u->busy_ = Busy::kNo;
    }
  } idle{this};

  // Key and signature first: nothing is fetched that could not be verified.
  auto key_file = decode_base64(settings_.public_key_base64);
  if (!key_file) return error("the configured update public key is not Base64");
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return error(key.error());
  auto sig_file = decode_base64(info.signature);
  if (!sig_file) return error("the update signature is not Base64");
  auto sig = parse_minisign_signature(*sig_file);
  if (!sig) return error(sig.error());

  // A new file for each download: nothing written later can reach a file already verified.
  auto file = new_package_file();
  if (!file) return error(file.error());
  auto fetched =
      http_->download(info.url, file->fd, settings_.max_package_bytes, closing_, progress);
  if (!fetched) return error("update download: " + fetched.error());
  if (auto ok = verify_minisign_fd(*key, *sig, file->fd); !ok)
    return error("the downloaded update was rejected: " + ok.error());
  ::fchmod(file->fd, 0400);
  std::lock_guard lock(mu_);
  if (closing_) return error("the program is closing");
  verified_ = std::move(*file);
  return {};
}

Result<void> Updater::install() {
  std::string path;
  {
    std::lock_guard lock(mu_);
    if (closing_) return error("the program is closing");
    if (busy_ == Busy::kDownloading) return error("an update download is still running");
    if (busy_ == Busy::kInstalling) return error("an update is already being installed");
    if (!verified_) return error("no verified update to install: download it first");
    // Until the installer returns, no download may start, so the verified file stays as it is.
    busy_ = Busy::kInstalling;
    path = verified_->path;
  }
  auto r = installer_->install(path);
  std::lock_guard lock(mu_);
  busy_ = Busy::kNo;
  if (!r) return error("update install: " + r.error());
  return {};
}

// --- plug-in -------------------------------------------------------------------------------

namespace {

json update_json(const std::optional<UpdateInfo>& u) {
  if (!u) return nullptr;
  return {{"version", u->version},
          {"currentVersion", u->current_version},
          {"notes", u->notes},
          {"pubDate", u->pub_date}};
}

// Coalesces progress into at most one event per 100 ms, plus the first and the last.
class ProgressEvents {
 public:
  explicit ProgressEvents(std::shared_ptr<EventEmitter> events) : events_(std::move(events)) {}
  void chunk(std::uint64_t len, std::uint64_t so_far, std::optional<std::uint64_t> total) {
    const auto now = std::chrono::steady_clock::now();
    total_ = total;
    if (!started_) {
      started_ = true;
      events_->emit(kUpdaterProgressEvent, {{"event", "Started"}, {"contentLength", length()}});
      last_ = now - std::chrono::seconds(1);
    }
    pending_ += len;
    so_far_ = so_far;
    if (now - last_ >= std::chrono::milliseconds(100) || (total && so_far >= *total)) flush(now);
  }
  void finish() {
    if (!started_)
      events_->emit(kUpdaterProgressEvent, {{"event", "Started"}, {"contentLength", length()}});
    if (pending_) flush(std::chrono::steady_clock::now());
    events_->emit(kUpdaterProgressEvent, {{"event", "Finished"}, {"downloaded", so_far_}});
  }

 private:
  json length() const { return total_ ? json(*total_) : json(nullptr); }
  void flush(std::chrono::steady_clock::time_point now) {
    events_->emit(kUpdaterProgressEvent, {{"event", "Progress"},
                                          {"chunkLength", pending_},
                                          {"downloaded", so_far_},
                                          {"contentLength", length()}});
    pending_ = 0;
    last_ = now;
  }

  std::shared_ptr<EventEmitter> events_;
  bool started_ = false;
  std::uint64_t pending_ = 0, so_far_ = 0;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point last_;
};

// A coroutine function, not a lambda: its parameters live in the coroutine frame.
asio::awaitable<void> answer_from_pool(Runtime& runtime, std::function<Result<json>()> work,
                                       PluginRespond respond) {
  respond(co_await runtime.run_blocking(std::move(work)));
}

}  // namespace

Plugin updater_plugin(std::shared_ptr<Updater> updater) {
  Plugin p;
  p.name = "updater";
  p.setup = [updater](Host& host) -> Result<void> {
    updater->remove_stale_downloads();
    Host* h = &host;
    auto runtime = std::make_shared<Runtime>(1, 2);
    auto run = [runtime](std::function<Result<json>()> work, PluginRespond respond) {
      runtime->spawn(answer_from_pool(*runtime, std::move(work), std::move(respond)));
    };
    auto download = [updater, h]() -> Result<void> {
      ProgressEvents events(h->events());
      auto r = updater->download(
          [&](std::uint64_t len, std::uint64_t so_far, std::optional<std::uint64_t> total) {
            events.chunk(len, so_far, total);
          });
      events.finish();
      return r;
    };
    auto install_and_quit = [updater, h]() -> Result<void> {
      if (auto r = updater->install(); !r) return r;
      h->post([h] { h->quit(); });
      return {};
    };
    host.commands().add("plugin:updater|check", [updater, run](const json&, PluginRespond respond) {
      run(
          [updater]() -> Result<json> {
            auto r = updater->check();
            if (!r) return error(r.error());
            return update_json(*r);
          },
          std::move(respond));
    });
    host.commands().add("plugin:updater|download",
                        [download, run](const json&, PluginRespond respond) {
                          run(
                              [download]() -> Result<json> {
                                if (auto r = download(); !r) return error(r.error());
                                return json(nullptr);
                              },
                              std::move(respond));
                        });
    host.commands().add("plugin:updater|install",
                        [install_and_quit, run](const json&, PluginRespond respond) {
                          run(
                              [install_and_quit]() -> Result<json> {
                                if (auto r = install_and_quit(); !r) return error(r.error());
                                return json(nullptr);
                              },
                              std::move(respond));
                        });
    host.commands().add("plugin:updater|download_and_install",
                        [download, install_and_quit, run](const json&, PluginRespond respond) {
                          run(
                              [download, install_and_quit]() -> Result<json> {
                                if (auto r = download(); !r) return error(r.error());
                                if (auto r = install_and_quit(); !r) return error(r.error());
                                return json(nullptr);
                              },
                              std::move(respond));
                        });
    return {};
  };
  // The user closed the program: a running download must neither keep it alive nor be installed.
  p.on_exit = [updater] { updater->shutdown(); };
  return p;
}

}  // namespace kuv
