#include "viewer/picture_socket.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "viewer/handshake_crypto.h"

namespace kuv::viewer {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kMaxRequestBytes = 8192;
constexpr auto kHandshakeLimit = 5s;
// Connections still in their handshake; beyond this the oldest is dropped. The page opens one
// per join, so only a flood reaches it.
constexpr std::size_t kMaxHandshakes = 8;
// Room for a burst of the page's own connects (reloads, rejoins) while the thread is busy.
constexpr int kListenBacklog = 64;
// After an accept failed (for want of descriptors or memory, say): try again after this.
constexpr auto kAcceptBackoff = 100ms;
constexpr std::size_t kMaxIncomingBytes = 1024;
// Pictures of one feed sent but not yet drawn by the page. WebKit reads the socket as fast as it
// can and queues what the page has not handled yet, so without this bound a slow page would
// fall further and further behind. Per feed, so that more feeds get more of the round trip.
constexpr std::ptrdiff_t kMaxUndrawnPerPicture = 2;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Result<std::string> random_key() {
  std::array<unsigned char, 32> bytes{};
  if (!fill_random(bytes)) return error("the viewer's key could not be made");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

struct Request {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  bool repeated_door = false;                  // more than one Origin or Host
};

std::optional<Request> parse_request(std::string_view text) {
  Request r;
  auto end = text.find("\r\n");
  if (end == std::string_view::npos) return {};
  std::string_view line = text.substr(0, end);
  if (!line.starts_with("GET ") || !line.ends_with(" HTTP/1.1")) return {};
  r.path = std::string(line.substr(4, line.size() - 4 - 9));
  text.remove_prefix(end + 2);
  while (!text.empty()) {
    end = text.find("\r\n");
    if (end == std::string_view::npos || end == 0) break;
    line = text.substr(0, end);
    text.remove_prefix(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    auto name = lower(trim(line.substr(0, colon)));
    // Which of two Origins would count is a guess either side could get wrong.
    if ((name == "origin" || name == "host") && r.headers.contains(name)) r.repeated_door = true;
    r.headers[std::move(name)] = std::string(trim(line.substr(colon + 1)));
  }
  return r;
}

}  // namespace

std::string websocket_accept(const std::string& key) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto digest = sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  std::string out;
  for (std::size_t i = 0; i < digest.size(); i += 3) {
    const std::size_t left = digest.size() - i;
    const std::uint32_t bits = std::uint32_t{digest[i]} << 16 |
                               (left > 1 ? std::uint32_t{digest[i + 1]} << 8 : 0) |
                               (left > 2 ? digest[i + 2] : 0);
    out += kAlphabet[bits >> 18 & 63];
    out += kAlphabet[bits >> 12 & 63];
    out += left > 1 ? kAlphabet[bits >> 6 & 63] : '=';
    out += left > 2 ? kAlphabet[bits & 63] : '=';
  }
  return out;
}

class Connection;

struct PictureSocket::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string key;
  std::string host;  // "127.0.0.1:<port>"
  std::vector<std::string> origins;
  std::function<void(std::uint32_t session, bool open)> on_page;
  // The socket's thread only.
  std::shared_ptr<Connection> page;
  std::deque<std::weak_ptr<Connection>> handshakes;  // not upgraded yet, oldest first
  asio::steady_timer backoff{io};
  bool stopping = false;
  std::thread thread;

  void accept();
  void accepted(tcp::socket socket);
  void forget_handshake(const Connection* c);
  void opened(const std::shared_ptr<Connection>& c);
  void closed(const Connection* c);
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(PictureSocket::State& state, tcp::socket socket)
      : state_(state), socket_(std::move(socket)), timer_(state.io), request_(kMaxRequestBytes) {}

  void start() {
    auto self = shared_from_this();
    timer_.expires_after(kHandshakeLimit);
    timer_.async_wait([self](const asio::error_code& ec) {
      if (!ec && !self->open_) self->close();
    });
    asio::async_read_until(socket_, request_, "\r\n\r\n",
                           [self](const asio::error_code& ec, std::size_t) {
                             if (ec) return self->close();
                             self->handshake();
                           });
  }

  std::uint32_t session() const { return session_; }

  void queue(std::uint32_t picture, std::shared_ptr<const std::vector<std::uint8_t>> message) {
    if (!open_) return;
    pending_[picture] = std::move(message);
    write_next();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    pending_.clear();
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    state_.closed(this);
  }

 private:
  void refuse() {
    auto self = shared_from_this();
    static const std::string kForbidden =
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kForbidden),
                      [self](const asio::error_code&, std::size_t) { self->close(); });
  }

  void handshake() {
    std::string text(asio::buffers_begin(request_.data()), asio::buffers_end(request_.data()));
    auto request = parse_request(text);
    if (!request || !allowed(*request)) return refuse();
    const std::string& key = request->headers["sec-websocket-key"];
    reply_ =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept(key) + "\r\n\r\n";
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(reply_),
                      [self](const asio::error_code& ec, std::size_t) {
                        // Dropped meanwhile (timed out, or the oldest of a flood).
                        if (ec || self->closed_) return self->close();
                        self->open_ = true;
                        self->timer_.cancel();
                        self->state_.opened(self);
                        self->read();
                      });
  }

  // The path is "/<key>/<session>".
  bool allowed(Request& r) {
    if (r.repeated_door) return false;
    // The key is compared in constant time; everything else is public.
    const std::string wanted = "/" + state_.key + "/";
    if (r.path.size() <= wanted.size() || r.path.size() > wanted.size() + 9 ||
        !same_secret(r.path.data(), wanted.data(), wanted.size())) {
      return false;
    }
    std::uint32_t session = 0;
    for (char c : std::string_view(r.path).substr(wanted.size())) {
      if (c < '0' || c > '9') return false;
      session = session * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (session == 0) return false;
    session_ = session;
    if (std::find(state_.origins.begin(), state_.origins.end(), r.headers["origin"]) ==
        state_.origins.end()) {
      return false;
    }
    if (r.headers["host"] != state_.host) return false;
    if (lower(r.headers["upgrade"]) != "websocket") return false;
    if (lower(r.headers["connection"]).find("upgrade") == std::string::npos) return false;
    if (r.headers["sec-websocket-version"] != "13") return false;
    const auto& key = r.headers["sec-websocket-key"];
    return !key.empty() && key.size() <= 64;
  }

  // The page sends one small binary message for each picture it drew, and control frames; a
  // close ends the connection, and so does anything large.
  void read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(in_), [self](const asio::error_code& ec, std::size_t n) {
      if (ec) return self->close();
      self->incoming_.insert(self->incoming_.end(), self->in_.begin(),
                             self->in_.begin() + static_cast<std::ptrdiff_t>(n));
      if (!self->take_frames()) return self->close();
      self->read();
    });
  }

  bool take_frames() {
    while (incoming_.size() >= 2) {
      const int opcode = incoming_[0] & 0x0f;
      // A client must mask every frame; one that does not is not the page.
      if ((incoming_[1] & 0x80) == 0) return false;
      const std::size_t length = incoming_[1] & 0x7f;
      if (length > 125) return false;
      const std::size_t need = 2 + 4 + length;
      if (incoming_.size() < need) break;
      if (opcode == 0x8) return false;
      // The page answers in the order it was sent to.
      if (opcode == 0x2 && !undrawn_.empty()) undrawn_.pop_front();
      incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(need));
    }
    if (incoming_.size() > kMaxIncomingBytes) return false;
    write_next();
    return true;
  }

  void write_next() {
    if (writing_ || pending_.empty() || !open_) return;
    // Round robin over the pictures, so one busy feed cannot starve the others.
    auto it = pending_.upper_bound(last_);
    for (std::size_t tried = 0;; ++it, ++tried) {
      if (tried == pending_.size()) return;
      if (it == pending_.end()) it = pending_.begin();
      if (std::count(undrawn_.begin(), undrawn_.end(), it->first) < kMaxUndrawnPerPicture) break;
    }
    last_ = it->first;
    undrawn_.push_back(it->first);
    auto message = std::move(it->second);
    pending_.erase(it);

    const std::uint64_t size = message->size();
    std::size_t n = 0;
    head_[n++] = 0x82;  // final frame, binary
    if (size < 126) {
      head_[n++] = static_cast<std::uint8_t>(size);
    } else if (size <= 0xffff) {
      head_[n++] = 126;
      head_[n++] = static_cast<std::uint8_t>(size >> 8);
      head_[n++] = static_cast<std::uint8_t>(size);
    } else {
      head_[n++] = 127;
      for (int shift = 56; shift >= 0; shift -= 8) {
        head_[n++] = static_cast<std::uint8_t>(size >> shift);
      }
    }
    writing_ = true;
    auto self = shared_from_this();
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_.data(), n),
                                                 asio::buffer(*message)};
    asio::async_write(socket_, buffers, [self, message](const asio::error_code& ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->close();
      self->write_next();
    });
  }

  PictureSocket::State& state_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  asio::streambuf request_;
  std::string reply_;
  std::array<std::uint8_t, 512> in_{};
  std::vector<std::uint8_t> incoming_;
  std::array<std::uint8_t, 10> head_{};
  std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint8_t>>> pending_;
  std::uint32_t last_ = 0;
  std::uint32_t session_ = 0;
  std::deque<std::uint32_t> undrawn_;  // picture of each message the page has not drawn yet
  bool open_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

void PictureSocket::State::accept() {
  acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
      accepted(std::move(socket));
      return accept();
    }
    // A failed accept is no reason to stop serving the page. A connection that went before it
    // was taken is tried past at once; otherwise (out of descriptors or memory, say) the next
    // try would fail at once too: wait a little for some to come free.
    if (ec == asio::error::connection_aborted) return accept();
    backoff.expires_after(kAcceptBackoff);
    backoff.async_wait([this](const asio::error_code& waited) {
      if (!waited && !stopping) accept();
    });
  });
}

void PictureSocket::State::accepted(tcp::socket socket) {
  while (handshakes.size() >= kMaxHandshakes) {
    auto oldest = handshakes.front().lock();
    handshakes.pop_front();
    if (oldest) oldest->close();
  }
  auto c = std::make_shared<Connection>(*this, std::move(socket));
  handshakes.push_back(c);
  c->start();
}

void PictureSocket::State::forget_handshake(const Connection* c) {
  std::erase_if(handshakes, [c](const auto& w) {
    auto held = w.lock();
    return !held || held.get() == c;
  });
}

void PictureSocket::State::opened(const std::shared_ptr<Connection>& c) {
  forget_handshake(c.get());
  auto previous = std::exchange(page, c);
  if (previous) previous->close();
  if (on_page) on_page(c->session(), true);
}

void PictureSocket::State::closed(const Connection* c) {
  if (!stopping) forget_handshake(c);
  if (page.get() != c) return;
  page.reset();
  if (!stopping && on_page) on_page(c->session(), false);
}

Result<std::unique_ptr<PictureSocket>> PictureSocket::start(
    std::vector<std::string> origins, std::function<void(std::uint32_t, bool)> on_page) {
  auto key = random_key();
  if (!key) return error(key.error());
  auto state = std::make_unique<State>();
  state->key = std::move(*key);
  state->origins = std::move(origins);
  state->on_page = std::move(on_page);
  asio::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(loopback.protocol(), ec);
  if (!ec) state->acceptor.bind(loopback, ec);
  if (!ec) state->acceptor.listen(kListenBacklog, ec);
  if (ec) return error("the viewer's picture socket could not listen: " + ec.message());
  const auto port = state->acceptor.local_endpoint().port();
  state->host = "127.0.0.1:" + std::to_string(port);
  std::string address = "ws://" + state->host + "/" + state->key + "/";
  state->accept();
  state->thread = std::thread([s = state.get()] { s->io.run(); });
  return std::unique_ptr<PictureSocket>(new PictureSocket(std::move(state), std::move(address)));
}

PictureSocket::PictureSocket(std::unique_ptr<State> state, std::string address)
    : state_(std::move(state)), address_(std::move(address)) {}

PictureSocket::~PictureSocket() {
  // Without a listener and a connection the loop runs out of work and the thread ends.
  asio::post(state_->io, [s = state_.get()] {
    s->stopping = true;
    asio::error_code ignored;
    s->acceptor.close(ignored);
    s->backoff.cancel();
    if (auto page = std::exchange(s->page, nullptr)) page->close();
    for (auto& w : s->handshakes) {
      if (auto c = w.lock()) c->close();
    }
  });
  state_->thread.join();
}

void PictureSocket::send(std::uint32_t session, std::uint32_t picture,
                         std::shared_ptr<const std::vector<std::uint8_t>> message) {
  asio::post(state_->io,
             [s = state_.get(), session, picture, message = std::move(message)]() mutable {
               if (s->page && s->page->session() == session) {
                 s->page->queue(picture, std::move(message));
               }
             });
}

}  // namespace kuv::viewer
