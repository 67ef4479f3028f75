/*
 * Parses and compares semantic versions, reads the update feed and drives the updater through
 * check, download and install. These steps are exposed as four plug-in commands that run on the
 * runtime's blocking pool. check stores the feed's answer in pending_; download needs that answer,
 * verifies the minisign signature of a freshly made package file and keeps the file in verified_;
 * install hands that file's path to the installer. mu_ guards pending_, verified_, busy_ and
 * closing_, and busy_ keeps a download and an install from overlapping, while closing_ refuses new
 * work and is handed to the HTTP client as its stop flag.
 */
#include "shell/updater.h"

#include <cctype>
#include <chrono>
#include <utility>

#include "base/runtime.h"
#include "shell/minisign.h"

namespace kuv {
namespace {

using json = nlohmann::json;

// True only for a non-empty run of ASCII digits; the unsigned char cast keeps isdigit defined for
// bytes above 127.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Allows letters, digits and hyphen only; an empty identifier is refused, so "1.0.0-" or
// "1.0.0-a..b" fail.
bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// Splits on every sep and keeps empty pieces: "a..b" gives "a", "", "b", and "" gives a single
// empty piece, which the callers then refuse.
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
  // Refusing leading zeros and anything past 19 digits means stoull cannot throw, since every
  // 19-digit number is below 2^64.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = std::stoull(std::string(s));
  return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return error("\"" + std::string(text) + "\" is not a semantic version"); };
  std::string_view core = text;
  // Build metadata after '+' is checked and then dropped, so it never takes part in comparison.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return bad();
    core = core.substr(0, plus);
  }
  SemVer v;
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      // A numeric identifier with a leading zero, such as "01", is refused; compare_semver relies
      // on this when it compares digit strings.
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
  // A release ranks above any pre-release of the same numbers: 1.0.0 is newer than 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Without leading zeros, a longer digit string is the larger number, so "10" beats "9"
      // without any conversion.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one.
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list is newer: 1.0.0-alpha sorts below
  // 1.0.0-alpha.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

Result<std::optional<UpdateInfo>> parse_update_feed(std::string_view text,
                                                    std::string_view current_version,
                                                    std::string_view os_arch,
                                                    std::string_view kind) {
  // Parsing without exceptions turns malformed text into a discarded value, which is reported like
  // any non-object.
  json feed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (feed.is_discarded() || !feed.is_object())
    return error("the update feed is not a JSON object");
  // An absent or null field counts as missing; optional fields then read as empty text.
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
  // The entry "<os_arch>-<kind>" is preferred and "<os_arch>" alone is the fallback, so a feed can
  // serve every package kind of one system from a single entry.
  auto entry = platforms->find(full);
  if (entry == platforms->end()) entry = platforms->find(std::string(os_arch));
  if (entry == platforms->end())
    return error("the update feed offers nothing for " + full + " or " + std::string(os_arch));
  if (!entry->is_object()) return error("the update feed's platform entry is not an object");
  auto url = text_field(*entry, "url", true);
  if (!url) return error(url.error());
  auto signature = text_field(*entry, "signature", true);
  if (!signature) return error(signature.error());

  // The whole feed is validated even when nothing newer is offered; an equal or older version
  // answers an empty optional, not an error.
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(
      UpdateInfo{*version, std::string(current_version), *notes, *date, *url, *signature});
}

// --- Updater -------------------------------------------------------------------------------

namespace {

constexpr std::string_view kPackagePrefix = "kuv-bot-update-";

}  // namespace

Updater::Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http,
                 std::shared_ptr<Installer> installer)
    : settings_(std::move(settings)), http_(std::move(http)), installer_(std::move(installer)) {}

Updater::~Updater() = default;

Result<std::optional<UpdateInfo>> Updater::check() {
  // Without a key nothing could ever be installed, so nothing is offered.
  if (settings_.feed_url.empty() || settings_.public_key_base64.empty())
    return error("updates are not configured in this build");
  auto key_file = decode_base64(settings_.public_key_base64);
  // The key is parsed here only to refuse a build whose key could never verify a package; download
  // parses it again.
  if (!key_file || !parse_minisign_public_key(*key_file))
    return error(
        "updates are not configured in this build: its update public key is not a "
        "minisign public key");
  // The feed body is capped at 1 MiB (1 << 20 bytes), and closing_ lets shutdown end the request.
  auto body = http_->get(settings_.feed_url, 1u << 20, closing_);
  if (!body) return error("update check: " + body.error());
  auto info =
      parse_update_feed(*body, settings_.current_version, settings_.os_arch, settings_.kind);
  if (!info) return error("update check: " + info.error());
  std::lock_guard lock(mu_);
  // An empty answer also clears an update found earlier, so a later download is refused until a
  // check finds one again.
  pending_ = *info;
  return info;
}

void Updater::remove_stale_downloads() {
  if (!settings_.download_dir.empty()) remove_stale_package_files(settings_.download_dir);
}

void Updater::shutdown() {
  std::lock_guard lock(mu_);
  // Only sets the flag: a running transfer sees it through the HTTP client, a finished download
  // checks it before keeping its file, and later calls are refused.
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
    // Starting a download drops the previously verified file, so install cannot pick up an older
    // package while this one is fetched.
    verified_.reset();
  }
  // Resets busy_ under the lock on every return below, whether the download succeeded or failed.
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
  if (settings_.download_dir.empty()) return error("no directory for update downloads");
  // The package kind also serves as the file's extension.
  auto file = create_package_file(settings_.download_dir, kPackagePrefix, settings_.kind);
  if (!file) return error(file.error());
  PackageFile& f = **file;
  auto fetched = http_->download(
      info.url, [&f](const char* data, std::size_t size) { return f.write(data, size); },
      settings_.max_package_bytes, closing_, progress);
  if (!fetched) return error("update download: " + fetched.error());
  // Sealed before it is read back, so the verified bytes are the ones the installer gets.
  if (auto sealed = f.seal(); !sealed) return error("update download: " + sealed.error());
  // The signature is checked against the sealed file through its descriptor rather than by
  // reopening its path.
  if (auto ok = verify_minisign_fd(*key, *sig, f.read_descriptor()); !ok)
    return error("the downloaded update was rejected: " + ok.error());
  std::lock_guard lock(mu_);
  // A shutdown during the transfer or the check discards the result, and the file then goes away
  // with its PackageFile when this function returns.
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
    path = verified_->path();
  }
  // The installer runs without the lock; busy_ keeps downloads and a second install out until it
  // returns.
  auto r = installer_->install(path);
  std::lock_guard lock(mu_);
  busy_ = Busy::kNo;
  if (!r) return error("update install: " + r.error());
  // The file is left on disk for the installer only on success; verified_ stays set, so a failed
  // install can be tried again.
  if (verified_) verified_->handed_to_installer();
  return {};
}

// --- plug-in -------------------------------------------------------------------------------

namespace {

// Answers null when no update is offered; the url and signature are never shown to the page.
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
      // Backdating the last emission makes the first chunk flush at once, right after Started.
      last_ = now - std::chrono::seconds(1);
    }
    pending_ += len;
    so_far_ = so_far;
    // Also flushes as soon as the announced total is reached, so the last piece is not held back.
    if (now - last_ >= std::chrono::milliseconds(100) || (total && so_far >= *total)) flush(now);
  }
  void finish() {
    // Called after success and after failure alike, so the page always sees Started and Finished;
    // with no chunk at all it reports a null contentLength and 0 downloaded.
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
  // respond is called on the pool thread that finished the work, which PluginRespond allows.
  respond(co_await runtime.run_blocking(std::move(work)));
}

}  // namespace

Plugin updater_plugin(std::shared_ptr<Updater> updater, Runtime& runtime) {
  Plugin p;
  p.name = "updater";
  p.setup = [updater, pool = &runtime](Host& host) -> Result<void> {
    // Runs during setup, before the loop, and clears packages that earlier runs left behind.
    updater->remove_stale_downloads();
    // The host outlives the runtime's tasks: the program stops the runtime before the shell goes.
    Host* h = &host;
    auto run = [pool](std::function<Result<json>()> work, PluginRespond respond) {
      // Every command body goes to the blocking pool, so network checks, downloads and the
      // installer never block the main thread.
      pool->spawn(answer_from_pool(*pool, std::move(work), std::move(respond)));
    };
    auto download = [updater, h]() -> Result<void> {
      // ProgressEvents lives on the pool thread's stack for one download, and the progress
      // callback captures it by reference.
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
      // The body runs on a pool thread, so quit is posted to the main thread; the after-loop steps
      // then follow as they do for an exit.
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
                                // Stops at the first failure: a failed download never reaches
                                // install, and install then uses the verified_ file that this
                                // download has just set.
                                if (auto r = download(); !r) return error(r.error());
                                if (auto r = install_and_quit(); !r) return error(r.error());
                                return json(nullptr);
                              },
                              std::move(respond));
                        });
    return {};
  };
  return p;
}

}  // namespace kuv
