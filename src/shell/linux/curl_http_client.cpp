/*
 * Implements HttpClient with libcurl, allowing only https. get collects a whole answer into a
 * string under a byte cap, and download streams the body to a caller's sink while reporting
 * progress. Both go through perform, which sets up one easy handle with certificate checks,
 * redirects limited to https, and a cap on the announced size. It also installs a progress
 * callback that ends the transfer on a stop request or when TransferPace judges it too slow. The
 * callers then turn curl codes and their sinks' flags into error texts.
 */
#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "shell/linux/updates.h"

namespace kuv {
namespace {

bool starts_with_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "https://";
}

}  // namespace

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

std::string size_text(std::uint64_t bytes) {
  // Whole mebibytes print as MiB, e.g. 67108864 prints as "64 MiB", and anything else, such as
  // 1048577, prints in bytes.
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient() {
    // The function-local static makes curl_global_init run only for the first client constructed,
    // and later clients skip it.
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
    // The unary + turns the captureless lambda into a plain function pointer, the form libcurl's
    // write callback takes. Returning 0 makes curl abort with a write error, and too_big records
    // that the abort was due to size.
    auto write = +[](char* p, size_t size, size_t n, void* user) -> size_t {
      auto* s = static_cast<Sink*>(user);
      if (s->data.size() + size * n > s->max) {
        s->too_big = true;
        return 0;
      }
      s->data.append(p, size * n);
      return size * n;
    };
    auto r = perform(url, write, &sink, stop, nullptr, max_bytes, max_bytes);
    // The cap is enforced in two places: CURLOPT_MAXFILESIZE_LARGE covers announced sizes, and the
    // sink covers bodies that grow past the cap. Either one produces the same message.
    if (sink.too_big || r.error_code == CURLE_FILESIZE_EXCEEDED)
      return error("the answer of " + url + " is too large");
    if (!r) return error(r.error());
    return std::move(sink.data);
  }

  Result<void> download(const std::string& url, const BodySink& body, std::uint64_t max_bytes,
                        const std::atomic<bool>& stop, const DownloadProgress& progress) override {
    struct Sink {
      const BodySink* sink;
      std::uint64_t max;
      const DownloadProgress* progress;
      CURL* handle = nullptr;
      std::uint64_t so_far = 0;
      std::optional<std::string> write_error{};
      bool too_big = false;
    } sink{&body, max_bytes, &progress};
    auto write = +[](char* p, size_t size, size_t n, void* user) -> size_t {
      auto* s = static_cast<Sink*>(user);
      const size_t len = size * n;
      curl_off_t announced = -1;
      // The announced length is read on every chunk. -1 means none is known, and then only the
      // running total is checked against the cap.
      if (curl_easy_getinfo(s->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
      if (s->so_far + len > s->max ||
          (announced >= 0 && static_cast<std::uint64_t>(announced) > s->max)) {
        s->too_big = true;
        return 0;
      }
      // A sink failure stops the transfer, and its message is kept so it is reported instead of
      // curl's generic write error.
      if (auto w = (*s->sink)(p, len); !w) {
        s->write_error = w.error();
        return 0;
      }
      s->so_far += len;
      if (*s->progress) {
        std::optional<std::uint64_t> total;
        if (announced >= 0) total = static_cast<std::uint64_t>(announced);
        (*s->progress)(len, s->so_far, total);
      }
      return len;
    };
    // Passing &sink.handle lets perform store the easy handle in the sink, so the write callback
    // can ask for the content length.
    auto r = perform(url, write, &sink, stop, &sink.handle, max_bytes, max_bytes);
    // Checks run in this order (size, then the sink's own error, then curl's) because curl reports
    // both of the first two as a plain write failure.
    if (sink.too_big || r.error_code == CURLE_FILESIZE_EXCEEDED)
      return error("the update is larger than " + size_text(max_bytes));
    if (sink.write_error) return error(*sink.write_error);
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

  // `max_bytes`: refuse a larger announced size at once (0: no limit); `pace_cap`: the size the
  // pace's deadline assumes until one is announced.
  Performed perform(const std::string& url, WriteFn write, void* user,
                    const std::atomic<bool>& stop, CURL** handle_out, std::uint64_t max_bytes,
                    std::uint64_t pace_cap) {
    if (!starts_with_https(url))
      return {CURLE_UNSUPPORTED_PROTOCOL, "refusing to fetch " + url + ": only https is allowed"};
    // A stop that was already requested ends the call before any connection is opened.
    if (stop) return {CURLE_ABORTED_BY_CALLBACK, "the program is closing"};
    CurlHandle h(curl_easy_init());
    if (!h) return {CURLE_FAILED_INIT, "libcurl failed to start"};
    if (handle_out) *handle_out = h.get();
    // libcurl writes its detailed error text into this buffer, which stays in scope until
    // curl_easy_perform has returned.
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
    curl_easy_setopt(c, CURLOPT_USERAGENT, "kuv-desktop");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, user);
    // An announced size over the cap fails before the body (the write callback covers bodies
    // that only grow past it).
    if (max_bytes)
      curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    // Called about once a second even when no data flows, so a stop or a stall ends the
    // transfer.
    struct Watch {
      const std::atomic<bool>* stop;
      TransferPace pace;
      bool too_slow = false;
    } watch{&stop, {}};
    // Until a size is announced, the pace assumes pace_cap bytes, and both callers pass max_bytes
    // for it.
    watch.pace.start(TransferPace::Clock::now(), pace_cap);
    auto check = +[](void* p, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) -> int {
      auto* w = static_cast<Watch*>(p);
      if (w->stop->load()) return 1;
      // Once the server gives a total, the pace is told the real size. now is the number of bytes
      // received so far.
      if (total > 0) w->pace.size(static_cast<std::uint64_t>(total));
      if (w->pace.keep_going(TransferPace::Clock::now(), static_cast<std::uint64_t>(now))) return 0;
      w->too_slow = true;
      return 1;
    };
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    // A stop and a stall both abort through the progress callback with the same curl code, and
    // too_slow tells them apart.
    if (rc == CURLE_ABORTED_BY_CALLBACK && watch.too_slow)
      return {rc, "fetching " + url + " failed: " + std::string(kTooSlowText)};
    if (rc == CURLE_ABORTED_BY_CALLBACK) return {rc, "the program is closing"};
    if (rc != CURLE_OK) {
      // Prefers the specific text in the error buffer and falls back to curl's generic description
      // of the code.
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

// The factory the rest of the program calls, which here always yields the libcurl client.
std::shared_ptr<HttpClient> make_http_client() {
  return make_curl_http_client();
}

}  // namespace kuv
