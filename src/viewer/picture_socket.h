#pragma once

// The loopback WebSocket that carries the viewer's pictures to the program's own page. It
// listens on 127.0.0.1 only, on a port of the system's choice, and upgrades only a request for
// the path "/<key>/<session>" (a random key made per run and handed to the page over the
// bridge, and the viewer session the connection is for) whose Origin is one of the program's
// own. One page connection at a time: a newer one replaces it.
// Pictures go to the page, which answers each one it drew with a small binary message; at most
// two of each picture number are undrawn at a time, and per picture number only the newest one
// waits to be sent, so a slow page gets fewer pictures, never a queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kuv::viewer {

class PictureSocket {
 public:
  // `on_page` runs on the socket's thread when the page's connection for a session opens or
  // ends (not during the socket's own close); it must not block.
  static Result<std::unique_ptr<PictureSocket>> start(
      std::vector<std::string> origins,
      std::function<void(std::uint32_t session, bool open)> on_page);
  // Closes the connection and the listener and joins the socket's thread.
  ~PictureSocket();

  // "ws://127.0.0.1:<port>/<key>/"; the page adds the session.
  const std::string& address() const { return address_; }

  // Any thread; dropped unless the page is connected for that session.
  void send(std::uint32_t session, std::uint32_t picture,
            std::shared_ptr<const std::vector<std::uint8_t>> message);

  struct State;

 private:
  explicit PictureSocket(std::unique_ptr<State> state, std::string address);
  std::unique_ptr<State> state_;
  std::string address_;
};

// The value of Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string websocket_accept(const std::string& key);

}  // namespace kuv::viewer
