/*
 * Fetches an https address through WinHTTP and hands each piece of the body to a sink, as the
 * updater's HTTP client on Windows. fetch checks the address, opens the session, connection and
 * request, and then runs the transfer while a StopWatch thread watches it. That thread shares the
 * request's handle through Request and closes it when `stop` is set or the pace check fails, which
 * ends a WinHTTP call that is blocking. WinHttpClient's get and download differ only in their
 * sinks: get gathers the body into a string, and download passes it on and reports progress.
 */
#include "shell/windows/winhttp_client.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/windows/wide.h"

namespace kuv::win {

namespace {

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle = nullptr) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// The default argument reads GetLastError at the call, so the caller must make no other API call
// between the failing WinHTTP call and this one.
Error transfer_error(const std::string& url, DWORD code = GetLastError()) {
  // Wine reports a refused certificate as a failed secure channel.
  if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
    return Error{"cannot fetch " + url +
                 ": no secure connection (the server's certificate is not trusted)"};
  return Error{"cannot fetch " + url + " (WinHTTP error " + std::to_string(code) + ")"};
}

// The request's handle, shared by the transfer and its watch: closed once, by the watch to end a
// call that blocks or by the transfer at its end. The transfer takes it anew for every call, so
// that a call after the close finds no handle (a closed one may already name another object);
// a call under way when the close comes ends in WinHTTP as cancelled.
class Request {
 public:
  explicit Request(HINTERNET handle) : handle_(handle) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() { close(); }
  // The handle for the next call; null once closed.
  HINTERNET use() {
    std::lock_guard lock(mu_);
    return handle_;
  }
  void close() {
    std::lock_guard lock(mu_);
    if (handle_) WinHttpCloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  std::mutex mu_;
  HINTERNET handle_;
};

// Closes the request once `stop` is set or the transfer falls below its pace, which ends a
// transfer blocked in WinHTTP. Joined by the transfer that owns it.
class StopWatch {
 public:
  // The thread checks the pace about every 100 ms, or sooner when the destructor wakes it. Once it
  // has closed the request it returns and never closes it again.
  StopWatch(const std::atomic<bool>& stop, Request& request, std::uint64_t cap)
      : thread_([this, &stop, &request, cap] {
          TransferPace pace;
          pace.start(TransferPace::Clock::now(), cap);
          std::unique_lock lock(mu_);
          while (!done_) {
            // A Content-Length, once announced, replaces the cap as the size the pace is judged
            // against. Zero means that none was announced yet.
            if (const auto size = announced_.load()) pace.size(size);
            const bool slow = !pace.keep_going(TransferPace::Clock::now(), received_.load());
            if (stop || slow) {
              stopped_ = true;
              // Stopping at the program's request wins over slowness, so a transfer ended by
              // `stop` is never reported as too slow.
              too_slow_ = slow && !stop;
              request.close();
              return;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(100));
          }
        }) {}
  // Setting done_ under the lock and then notifying ends the wait at once. Join makes sure that
  // stopped_ and too_slow_ are final before the transfer reads them.
  ~StopWatch() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void received(std::uint64_t so_far) { received_ = so_far; }
  void announced(std::uint64_t size) { announced_ = size; }
  // True when the watch closed the request.
  bool stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  bool too_slow() {
    std::lock_guard lock(mu_);
    return too_slow_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool stopped_ = false;
  bool too_slow_ = false;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> announced_{0};
  std::thread thread_;
};

using Sink = std::function<Result<void>(const char* data, std::size_t size,
                                        std::optional<std::uint64_t> total)>;

// Calls `sink` once per chunk read, with the announced length when there is one. It fails on any
// status other than 200, on a body over `max_bytes`, on a failure from the sink, or when the watch
// closes the request.
Result<void> fetch(const std::string& url, std::uint64_t max_bytes, const std::atomic<bool>& stop,
                   const Sink& sink) {
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // Setting the lengths to -1 makes WinHttpCrackUrl point into `wide` rather than copy, so host
  // and path are built from `wide` while it is still alive.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS)
    return Error{"refusing to fetch " + url + ": only https is allowed"};
  // Checked before any handle is opened, so a program already closing makes no connection at all.
  if (stop) return Error{"the program is closing"};
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  Handle session(WinHttpOpen(L"KUV Bot", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return transfer_error(url);
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects));
  // Resolve, connect, send and receive timeouts, in milliseconds.
  WinHttpSetTimeouts(session.h, 30000, 30000, 30000, 60000);
  Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection.h) return transfer_error(url);
  Request request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     WINHTTP_FLAG_SECURE));
  if (!request.use()) return transfer_error(url);
  Result<void> result;
  bool stopped = false, too_slow = false;
  {
    StopWatch watch(stop, request, max_bytes);
    // The lambda's errors are kept in `result`, but the watch's flags, read after it is joined,
    // take precedence below.
    result = [&]() -> Result<void> {
      // Each call takes the handle anew: once the watch has closed it, none is made.
      HINTERNET h = request.use();
      if (!h || !WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                    0, 0))
        return transfer_error(url);
      if (!(h = request.use()) || !WinHttpReceiveResponse(h, nullptr)) return transfer_error(url);
      DWORD status = 0, size = sizeof(status);
      if (!(h = request.use())) return transfer_error(url);
      WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      if (status != 200)
        return Error{"cannot fetch " + url + ": the server answered " + std::to_string(status)};
      std::optional<std::uint64_t> total;
      wchar_t length[32] = {};
      DWORD length_size = sizeof(length);
      if (!(h = request.use())) return transfer_error(url);
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                              &length_size, WINHTTP_NO_HEADER_INDEX))
        total = std::wcstoull(length, nullptr, 10);
      if (total && *total > max_bytes) return Error{"the answer of " + url + " is too large"};
      if (total) watch.announced(*total);
      std::uint64_t received = 0;
      std::string buf(1 << 16, '\0');
      for (;;) {
        DWORD got = 0;
        if (!(h = request.use()) ||
            !WinHttpReadData(h, buf.data(), static_cast<DWORD>(buf.size()), &got))
          return transfer_error(url);
        // A read of zero bytes marks the end of the body, which is the only successful way out of
        // the loop.
        if (got == 0) return {};
        received += got;
        watch.received(received);
        if (received > max_bytes) return Error{"the answer of " + url + " is too large"};
        if (auto r = sink(buf.data(), got, total); !r) return r;
      }
    }();
    stopped = watch.stopped();
    too_slow = watch.too_slow();
  }
  // Closes the handle if the watch did not, and does so before `connection` and `session` are
  // closed on return.
  request.close();
  // A closed handle makes the lambda fail with a WinHTTP error. These checks replace that error
  // with the real reason.
  if (too_slow) return Error{"cannot fetch " + url + ": " + std::string(kTooSlowText)};
  if (stopped) return Error{"the program is closing"};
  return result;
}

class WinHttpClient final : public HttpClient {
 public:
  Result<std::string> get(const std::string& url, std::size_t max_bytes,
                          const std::atomic<bool>& stop) override {
    std::string body;
    auto r = fetch(url, max_bytes, stop, [&](const char* data, std::size_t n, auto) {
      body.append(data, n);
      return Result<void>{};
    });
    // Passes on the error's text, since Result<void> cannot become a Result<std::string>.
    if (!r) return Error{r.error()};
    return body;
  }

  Result<void> download(const std::string& url, const BodySink& body, std::uint64_t max_bytes,
                        const std::atomic<bool>& stop, const DownloadProgress& progress) override {
    std::uint64_t so_far = 0;
    return fetch(
        url, max_bytes, stop,
        [&](const char* data, std::size_t n, std::optional<std::uint64_t> total) -> Result<void> {
          if (auto w = body(data, n); !w) return w;
          so_far += n;
          // progress receives this chunk's size, the running total and the announced length. For
          // example, chunks of 65536 and 1000 bytes give a running total of 65536 and then 66536.
          if (progress) progress(n, so_far, total);
          return {};
        });
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_winhttp_client() {
  return std::make_shared<WinHttpClient>();
}

}  // namespace kuv::win

namespace kuv {

// The platform-neutral factory, which on Windows is backed by WinHTTP.
std::shared_ptr<HttpClient> make_http_client() {
  return win::make_winhttp_client();
}

}  // namespace kuv
