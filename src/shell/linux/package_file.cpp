// Package files on Linux: each a new 0600 file made by mkostemps in a 0700 directory, locked
// with flock while it lives so that the start-up clean-up of another run leaves it alone, and
// made read-only once written.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "shell/linux/updates.h"
#include "shell/updater.h"

#ifndef KUV_PACKAGE_KIND
#define KUV_PACKAGE_KIND "deb"
#endif

// The packaging step writes the kind into the executable (scripts/package): a fixed 32-byte
// field, the prefix then the kind, NUL-padded. The prefix is in the file only here, so the step
// can find the field. Read through volatile so that the compiled-in value is not folded.
extern "C" [[gnu::used]] volatile const char kuv_packaging_marker[32] =
    "KUV-PACKAGE-KIND:" KUV_PACKAGE_KIND;

namespace kuv {

namespace fs = std::filesystem;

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

namespace {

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

class LinuxPackageFile final : public PackageFile {
 public:
  LinuxPackageFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  LinuxPackageFile(const LinuxPackageFile&) = delete;
  LinuxPackageFile& operator=(const LinuxPackageFile&) = delete;
  // The installer (apt) has finished with the file when install() returns, so it always goes.
  ~LinuxPackageFile() override {
    ::unlink(path_.c_str());
    ::close(fd_);
  }

  const std::string& path() const override { return path_; }

  Result<void> write(const char* data, std::size_t size) override {
    for (std::size_t done = 0; done < size;) {
      const ssize_t w = ::write(fd_, data + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return error("cannot write the update to disk");
      done += static_cast<std::size_t>(w);
    }
    return {};
  }

  Result<void> seal() override {
    if (::fchmod(fd_, 0400) != 0)
      return error("cannot make the update read-only: " + std::string(std::strerror(errno)));
    return {};
  }

  int read_descriptor() const override { return fd_; }
  void handed_to_installer() override {}

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<PackageFile>> create_package_file(const std::string& dir,
                                                         std::string_view prefix,
                                                         std::string_view extension) {
  if (auto r = prepare_private_dir(dir); !r) return error(r.error());
  std::string path = dir + "/" + std::string(prefix) + "XXXXXX." + std::string(extension);
  const int fd = ::mkostemps(path.data(), static_cast<int>(extension.size() + 1), O_CLOEXEC);
  if (fd < 0)
    return error("cannot create a file for the update: " + std::string(std::strerror(errno)));
  // Held while the file lives; the start-up clean-up leaves locked files alone.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return std::unique_ptr<PackageFile>(std::make_unique<LinuxPackageFile>(fd, std::move(path)));
}

void remove_stale_package_files(const std::string& dir) {
  if (!prepare_private_dir(dir)) return;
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

}  // namespace kuv
