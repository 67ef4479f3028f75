#pragma once

// What the updater needs of its platform: an https client, the package files of its downloads
// and reads of a sealed package for its signature check. linux/ (libcurl, POSIX files) and
// windows/ (WinHTTP, Win32 files) implement them; the program links exactly one of each.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kuv {

// Progress of a download: bytes of this piece, bytes so far, total when the server said it.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::uint64_t so_far,
                                            std::optional<std::uint64_t> total)>;
// Takes each piece of a downloaded body as it arrives.
using BodySink = std::function<Result<void>(const char* data, std::size_t size)>;

// The pace a real connection keeps. A transfer fails with `kTooSlowText` once fewer than
// `floor_bytes` arrived in a `window`, or once it runs past `base` plus the time its size takes
// at `bytes_per_second` (the announced size, else the most it may be), and never runs past
// `longest`: a server that feeds a byte now and then, or announces a huge size, cannot hold the
// updater. Half an hour takes a real package (tens of MiB) over a line of 32 KiB/s.
struct TransferPace {
  using Clock = std::chrono::steady_clock;
  std::uint64_t floor_bytes = 10 * 1024;
  Clock::duration window = std::chrono::seconds(30);
  Clock::duration base = std::chrono::minutes(5);
  std::uint64_t bytes_per_second = 32 * 1024;
  Clock::duration longest = std::chrono::minutes(30);

  // `cap`: the most the body may be, until the server announces its size.
  void start(Clock::time_point now, std::uint64_t cap) {
    started_ = mark_ = now;
    mark_bytes_ = 0;
    size(cap);
  }
  // Saturates: no size moves the deadline past `longest` or overflows the clock.
  void size(std::uint64_t bytes) {
    Clock::duration allowed = longest;
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(longest - base).count();
    if (bytes_per_second > 0 && room > 0 &&
        bytes / bytes_per_second < static_cast<std::uint64_t>(room))
      allowed = base + std::chrono::seconds(bytes / bytes_per_second);
    deadline_ = allowed >= Clock::time_point::max() - started_ ? Clock::time_point::max()
                                                               : started_ + allowed;
  }
  Clock::time_point deadline() const { return deadline_; }
  // False once the transfer is too slow; `so_far` counts every byte received.
  bool keep_going(Clock::time_point now, std::uint64_t so_far) {
    if (now >= deadline_) return false;
    if (so_far < mark_bytes_) {  // a redirect starts the count again
      mark_ = now;
      mark_bytes_ = so_far;
    }
    if (now - mark_ < window) return true;
    if (so_far - mark_bytes_ < floor_bytes) return false;
    mark_ = now;
    mark_bytes_ = so_far;
    return true;
  }

 private:
  Clock::time_point started_{};
  Clock::time_point mark_{};
  std::uint64_t mark_bytes_ = 0;
  Clock::time_point deadline_{};
};

inline constexpr std::string_view kTooSlowText = "the download is too slow";

// Each transfer ends soon after `stop` is set, with an error, and keeps `TransferPace`.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<std::string> get(const std::string& url, std::size_t max_bytes,
                                  const std::atomic<bool>& stop) = 0;
  // Hands the body to `sink`; refuses one (announced or received) of more than `max_bytes`.
  virtual Result<void> download(const std::string& url, const BodySink& sink,
                                std::uint64_t max_bytes, const std::atomic<bool>& stop,
                                const DownloadProgress& progress) = 0;
};

// The platform's client: https only (redirects too), certificates and host names always checked.
std::shared_ptr<HttpClient> make_http_client();

// One download's package: a file of this run's own that no earlier download used, and that other
// runs see is in use while it lives. It goes away with this object unless the installer took it.
class PackageFile {
 public:
  virtual ~PackageFile() = default;
  virtual const std::string& path() const = 0;
  virtual Result<void> write(const char* data, std::size_t size) = 0;
  // From now on nobody writes to, replaces or removes the file while this object lives; it is
  // read through read_descriptor() and by the installer.
  virtual Result<void> seal() = 0;
  // A readable descriptor of the sealed file (a C runtime one on Windows), owned by this object.
  virtual int read_descriptor() const = 0;
  // The installer has the path and may still read the file after this run ends: it then stays
  // on disk, and a later start removes it.
  virtual void handed_to_installer() = 0;
};

// A new package file "<prefix><random>.<extension>" in `dir`, the user's own directory for
// downloads (made when missing; refused when it is a link or not private to this user).
Result<std::unique_ptr<PackageFile>> create_package_file(const std::string& dir,
                                                         std::string_view prefix,
                                                         std::string_view extension);
// Removes what earlier runs left in `dir` (a crashed download, a package handed to the
// installer); files that a running download, of this or another process, holds stay.
void remove_stale_package_files(const std::string& dir);

// Calls `use` with the whole of the regular file behind `fd` (`size` bytes, more than none)
// mapped for reading, in one pass; false when it cannot be mapped.
bool with_mapped_file(int fd, std::size_t size, const std::function<void(std::string_view)>& use);
// Up to `size` bytes of `fd` from `offset` into `out` (pread); -1 with errno set on a failure.
// The file is its reader's alone while it reads.
std::int64_t read_file_at(int fd, unsigned char* out, std::size_t size, std::int64_t offset);

}  // namespace kuv
