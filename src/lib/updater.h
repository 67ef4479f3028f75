#pragma once

// Signed self-updates. The feed (JSON: version, notes, pub_date, platforms) is fetched over https
// with verified certificates; its entry is "<os>-<arch>-<kind>", else "<os>-<arch>"; an update is
// offered only for a newer semantic version. A downloaded package is kept only when its minisign
// signature verifies against the configured key, and only such a package reaches the installer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "lib/plugins.h"

namespace kuv {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};
Result<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

// The package kind written into the executable at packaging time ("deb").
std::string packaging_kind();
// "<os>-<arch>" of this build, e.g. "linux-x86_64".
std::string target_os_arch();

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

// Parses the feed; nullopt when its version is not newer than `current_version`.
Result<std::optional<UpdateInfo>> parse_update_feed(std::string_view json,
                                                    std::string_view current_version,
                                                    std::string_view os_arch,
                                                    std::string_view kind);

// Progress of a download: bytes of this piece, bytes so far, total when the server said it.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::uint64_t so_far,
                                            std::optional<std::uint64_t> total)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<std::string> get(const std::string& url, std::size_t max_bytes) = 0;
  virtual Result<void> download(const std::string& url, const std::string& path,
                                const DownloadProgress& progress) = 0;
};

// libcurl, https only (redirects too), peer and host always verified. The trust store is the
// system's, or the file named by SSL_CERT_FILE (and directory SSL_CERT_DIR) when set.
std::shared_ptr<HttpClient> make_curl_http_client();

class Installer {
 public:
  virtual ~Installer() = default;
  // Hands a verified package to the system; returns once the system has taken it.
  virtual Result<void> install(const std::string& package_path) = 0;
};

// `pkexec apt-get install -y <package>`: the system asks for the administrator's consent.
std::shared_ptr<Installer> make_apt_installer();
// For test builds: appends the package's path to `log` and copies the package to `log`.package.
std::shared_ptr<Installer> make_recording_installer(std::string log);

struct UpdaterSettings {
  std::string feed_url;           // "https://" + dashboard host + "/downloads/latest.json"
  std::string public_key_base64;  // Base64 of the minisign public-key file
  std::string current_version;
  std::string os_arch = target_os_arch();
  std::string kind = packaging_kind();
  std::string download_dir;  // empty: a private temporary directory
};

class Updater {
 public:
  Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http,
          std::shared_ptr<Installer> installer);
  ~Updater();

  // Each blocks; run them off the main thread.
  Result<std::optional<UpdateInfo>> check();
  // Downloads the update of the last check and verifies it; an unverified file is removed.
  Result<void> download(const DownloadProgress& progress);
  // Hands the downloaded, verified package to the installer.
  Result<void> install();

 private:
  Result<std::string> package_dir();

  UpdaterSettings settings_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Installer> installer_;
  std::mutex mu_;
  std::optional<UpdateInfo> pending_;
  std::string verified_path_;
  std::string own_dir_;
  bool busy_ = false;
};

inline constexpr const char* kUpdaterProgressEvent = "updater://progress";

// The updater's page commands (check, download, install, download_and_install), run off the main
// thread on a small runtime of the plug-in's own, so a long download never holds a worker that
// the capture and media tasks need; progress goes to the page as kUpdaterProgressEvent; a
// completed install ends the program.
Plugin updater_plugin(std::shared_ptr<Updater> updater);

}  // namespace kuv
