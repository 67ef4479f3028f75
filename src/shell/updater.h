#pragma once

// Signed self-updates. The feed (JSON: version, notes, pub_date, platforms) is fetched over https
// with verified certificates; its entry is "<os>-<arch>-<kind>", else "<os>-<arch>"; an update is
// offered only for a newer semantic version. A downloaded package is kept only when its minisign
// signature verifies against the configured key, and only such a package reaches the installer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "shell/platform.h"
#include "shell/plugins.h"
#include "shell/update_platform.h"

namespace kuv {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};
Result<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

// The package kind written into the executable at packaging time ("deb", "msi").
std::string packaging_kind();
// "<os>-<arch>" of this build, e.g. "linux-x86_64", "windows-x86_64".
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

// Far above a real package; a larger one is refused before it fills the disk.
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{512} << 20;

struct UpdaterSettings {
  std::string feed_url;           // "https://" + dashboard host + "/downloads/latest.json"
  std::string public_key_base64;  // Base64 of the minisign public-key file; empty: no updates
  std::string current_version;
  std::string os_arch = target_os_arch();
  std::string kind = packaging_kind();
  // The user's own private directory for downloads (ShellPlatform::update_download_dir); each
  // download is a new file in it, and files no running download holds are removed at start.
  std::string download_dir;
  std::uint64_t max_package_bytes = kMaxUpdateBytes;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http,
          std::shared_ptr<Installer> installer);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Each blocks; run them off the main thread.
  Result<std::optional<UpdateInfo>> check();
  // Downloads the update of the last check into a new file and verifies it; an unverified file
  // is removed. Refused while an install runs.
  Result<void> download(const DownloadProgress& progress);
  // Hands the downloaded, verified package to the installer. Refused while a download runs.
  Result<void> install();

  // Removes downloads left behind by an earlier run (one that crashed); files held by a running
  // download, of this or another process, stay.
  void remove_stale_downloads();
  // The program is closing: a running transfer stops, its file is removed, and nothing further
  // is downloaded or installed. An installer already running is left to finish.
  void shutdown();

 private:
  enum class Busy { kNo, kDownloading, kInstalling };

  UpdaterSettings settings_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Installer> installer_;
  std::atomic<bool> closing_{false};
  std::mutex mu_;
  std::optional<UpdateInfo> pending_;
  std::unique_ptr<PackageFile> verified_;
  Busy busy_ = Busy::kNo;
};

inline constexpr const char* kUpdaterProgressEvent = "updater://progress";

// The updater's page commands (check, download, install, download_and_install), run off the main
// thread on the blocking pool of `runtime`, so a long download holds no worker that the capture
// and media tasks need; progress goes to the page as kUpdaterProgressEvent; a completed install
// ends the program. Set-up removes stale downloads. The program shuts the updater down when the
// loop ends (ProgramServices), before it stops the runtime.
Plugin updater_plugin(std::shared_ptr<Updater> updater, Runtime& runtime);

}  // namespace kuv
