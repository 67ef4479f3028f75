// Reading the album art a player points at with `mpris:artUrl`.

#include <curl/curl.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/text.h"
#include "media/linux/media_linux.h"

namespace kuv::media {
namespace {

// Only the characters of `text` are lowered, so `prefix` must be written in lower case: "DATA:x"
// matches "data:", while a text shorter than the prefix never matches.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (g_ascii_tolower(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::string too_big(std::size_t limit) {
  return "the album art is larger than " + std::to_string(limit) + " bytes";
}

// GLib turns the file URI into a local path; a URI it cannot convert returns GLib's own message as
// the error.
Result<std::optional<Bytes>> read_file_url(std::string_view url, std::size_t limit) {
  GError* err = nullptr;
  const std::string uri(url);
  std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(uri.c_str(), nullptr, &err),
                                                &g_free);
  if (!path) {
    std::string text = err->message;
    g_error_free(err);
    return Error{text};
  }
  // Non-blocking, so a FIFO or device behind the URL cannot stall the read.
  const int fd = ::open(path.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error{std::string("cannot open the album art: ") + std::strerror(errno)};
  // Closes the descriptor on every return below, including the error returns.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return Error{std::string("cannot read the album art: ") + std::strerror(errno)};
  // Only a regular file's st_size says how much a read will yield, and the limit check on the next
  // line relies on it.
  if (!S_ISREG(st.st_mode)) return Error{"the album art is not a regular file"};
  // The size is checked before reading and again in the loop, because the file can grow between
  // fstat and the reads; the reserve uses the size already bounded here.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return Error{too_big(limit)};
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("cannot read the album art: ") + std::strerror(errno)};
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) return Error{too_big(limit)};
    out.insert(out.end(), buf, buf + n);
  }
  return std::optional<Bytes>{std::move(out)};
}

// Expects `url` to begin with "data:", which read_art_url checks. The header runs from offset 5 to
// the first comma: "data:image/png;base64,iVBO" gives header "image/png;base64" and payload
// "iVBO".
Result<std::optional<Bytes>> read_data_url(std::string_view url, std::size_t limit) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return Error{"the album art's data URL has no comma"};
  const std::string_view header = url.substr(5, comma - 5);
  const std::string_view payload = url.substr(comma + 1);
  // Base64 only when the header ends in ";base64", in any letter case; otherwise the
  // percent-decoded text is the bytes themselves.
  const bool base64 =
      header.size() >= 7 && starts_with_ci(header.substr(header.size() - 7), ";base64");
  // Percent escapes are allowed in either form.
  const std::string text = percent_decode(payload);
  if (!base64) {
    if (text.size() > limit) return Error{too_big(limit)};
    return std::optional<Bytes>{Bytes(text.begin(), text.end())};
  }
  // This is an estimate before decoding: four Base64 characters give at most three bytes. Padding
  // and whitespace are counted in text.size(), so the exact size is checked again after decoding.
  if (text.size() / 4 * 3 > limit + 3) return Error{too_big(limit)};
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  // Both the standard and the URL-safe alphabet are accepted. '=' and whitespace are skipped
  // wherever they appear, so padding is not checked.
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else if (c == '=' || g_ascii_isspace(c))
      continue;
    else
      return Error{"the album art's data URL is not valid Base64"};
    // Each character adds 6 bits, and once 8 are waiting the top 8 become a byte. "TWE" gives 19,
    // 22 and 4: after 12 bits the byte is 77 ('M'), after 18 it is 97 ('a'). The 2 bits left over
    // are dropped at the end.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (out.size() > limit) return Error{too_big(limit)};
  return std::optional<Bytes>{std::move(out)};
}

// Shared with on_body through CURLOPT_WRITEDATA. `over` records that the size limit, not the
// network, stopped the transfer.
struct Download {
  Bytes body;
  std::size_t limit;
  bool over = false;
};

// A libcurl write callback: returning fewer bytes than it was handed makes curl_easy_perform fail
// with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  if (d->body.size() + n > d->limit) {
    d->over = true;
    return 0;  // aborts the transfer
  }
  d->body.insert(d->body.end(), data, data + n);
  return n;
}

Result<std::optional<Bytes>> read_http_url(std::string_view url, const LinuxMediaOptions& options) {
  // curl_global_init must run once per process and is not thread-safe on its own, hence call_once.
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error{"cannot start the album art download"};
  const std::string target(url);
  Download d{{}, options.max_art_bytes};
  // fetch_timeout bounds both the connect phase and the whole transfer.
  const long timeout = static_cast<long>(options.fetch_timeout.count());
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  // Only http and https are allowed, for the first request and for up to 5 redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // Stops libcurl from using signals for its timeouts, which matters in a multithreaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An HTTP status of 400 or more fails the download instead of returning an error page as the
  // art.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Refuses early when the server announces a larger size; on_body covers a body whose size was
  // never announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_art_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);
  const CURLcode rc = curl_easy_perform(h);
  // Checked before rc, because an abort from on_body shows up in rc only as a write error.
  if (d.over || rc == CURLE_FILESIZE_EXCEEDED) return Error{too_big(options.max_art_bytes)};
  if (rc != CURLE_OK)
    return Error{std::string("album art download failed: ") + curl_easy_strerror(rc)};
  return std::optional<Bytes>{std::move(d.body)};
}

}  // namespace

// The data: test comes before the length check because a data URL may be as long as max_art_bytes.
Result<std::optional<Bytes>> read_art_url(std::string_view url, const LinuxMediaOptions& options) {
  // A data URL carries the image and is bounded by its size; an address that only points at
  // the art has no reason to be long.
  if (starts_with_ci(url, "data:")) return read_data_url(url, options.max_art_bytes);
  // An over-long address gives no art rather than an error.
  if (url.size() > kMaxArtAddressBytes) return std::optional<Bytes>{};
  if (starts_with_ci(url, "file://")) return read_file_url(url, options.max_art_bytes);
  if (starts_with_ci(url, "http://") || starts_with_ci(url, "https://")) {
    return read_http_url(url, options);
  }
  return std::optional<Bytes>{};
}

}  // namespace kuv::media
