#pragma once
// What a raw client of the picture socket needs: the parts of its address
// (ws://127.0.0.1:<port>/<key>/) and the upgrade request a page sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "viewer/picture_socket.h"

namespace kuv::viewer::test {

struct PictureDoor {
  std::uint16_t port = 0;
  std::string host;  // 127.0.0.1:<port>
  std::string path;  // /<key>/
};

inline PictureDoor picture_door(const std::string& address) {
  const auto colon = address.find(':', 5);
  const auto slash = address.find('/', colon);
  return {static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1, slash - colon - 1))),
          address.substr(5, slash - 5), address.substr(slash)};
}

// A picture socket serving the program's own page origin, and the parts of its address.
struct OpenedSocket {
  std::unique_ptr<PictureSocket> socket;
  PictureDoor door;
};

inline OpenedSocket open_picture_socket(std::function<void(std::uint32_t, bool)> on_page) {
  auto started = PictureSocket::start({"kuv://localhost"}, std::move(on_page));
  EXPECT_TRUE(started.ok()) << started.error();
  OpenedSocket opened{std::move(started).value(), {}};
  opened.door = picture_door(opened.socket->address());
  return opened;
}

// `extra` goes in as header lines of its own, after the Origin.
inline std::string upgrade_request(const std::string& path, const std::string& origin,
                                   const std::string& host, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\n" + extra +
         "Upgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

}  // namespace kuv::viewer::test
