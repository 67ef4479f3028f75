// The viewer's picture socket against hostile local clients over raw sockets: a flood of idle
// connections while the process is out of descriptors, requests that repeat the headers the
// door checks, and frames that a browser would never send. Its own program: it lowers the
// process's descriptor limit.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/picture_door.h"
#include "viewer/picture_socket.h"

namespace kuv::viewer {
namespace {

using namespace std::chrono_literals;

struct Door : test::PictureDoor {
  Door() {
    auto started = test::open_picture_socket([this](std::uint32_t, bool open) {
      std::lock_guard lock(mutex);
      (open ? opened : closed)++;
      changed.notify_all();
    });
    socket = std::move(started.socket);
    static_cast<test::PictureDoor&>(*this) = std::move(started.door);
    path += "1";
  }
  std::string request(const std::string& extra = "") const {
    return test::upgrade_request(path, "kuv://localhost", host, extra);
  }
  bool wait_closed(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return closed >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int opened = 0, closed = 0;
  std::unique_ptr<PictureSocket> socket;
};

// A raw TCP client; a connect or a read gives up after `patience` so that a socket that never
// answers fails the test instead of hanging it.
class Client {
 public:
  explicit Client(std::chrono::seconds patience = 10s) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Client(const Client&) = delete;
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Moves the descriptor to `number`, out of the range the limit below leaves to the socket.
  void move_to(int number) {
    ASSERT_EQ(::dup2(fd_, number), number);
    ::close(fd_);
    fd_ = number;
  }
  bool connect(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The reply's head, or what came before the connection ended or the read gave up.
  std::string head() {
    std::string got;
    char c = 0;
    while (!got.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) got += c;
    return got;
  }
  // True once the peer has closed the connection (a read sees its end, not a time-out).
  bool ended() {
    char buf[256];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_;
};

// The page still gets in: whatever came before, its upgrade is answered.
void expect_page_gets_in(const Door& door) {
  Client page;
  ASSERT_TRUE(page.connect(door.port));
  page.write(door.request());
  EXPECT_TRUE(page.head().starts_with("HTTP/1.1 101"));
}

// Lowers the process's descriptor limit for as long as it lives.
class DescriptorLimit {
 public:
  DescriptorLimit() { EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0); }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  rlim_t current() const { return before_.rlim_cur; }
  bool lower_to(rlim_t limit) {
    rlimit low = before_;
    low.rlim_cur = limit;
    return ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }

 private:
  rlimit before_{};
};

TEST(PictureSocketUnderAttack, GoesOnAcceptingAfterRunningOutOfDescriptors) {
  Door door;
  constexpr int kIdle = 28;
  std::vector<Client> idle;
  {
    DescriptorLimit limit;
    // The idle clients are parked on high numbers, so that they take none of those left to the
    // socket's accepts: the lowest free ones.
    const int park = static_cast<int>(std::min<rlim_t>(limit.current(), 1024)) - kIdle - 8;
    const int lowest = ::dup(0);
    ::close(lowest);
    ASSERT_GT(park, lowest + 8);
    for (int i = 0; i < kIdle; ++i) {
      idle.emplace_back();
      idle.back().move_to(park + i);
    }
    ASSERT_TRUE(limit.lower_to(static_cast<rlim_t>(lowest + 4)));
    // The socket runs out of descriptors: the later clients wait unaccepted.
    for (auto& c : idle) ASSERT_TRUE(c.connect(door.port)) << "the socket stopped accepting";
    for (auto& c : idle) c.close();
  }

  expect_page_gets_in(door);
}

TEST(PictureSocketUnderAttack, DropsTheOldestOfAFloodOfUnfinishedHandshakes) {
  Door door;
  // The first one is dropped as the flood goes on, before its 5 s for the handshake are up
  // (when it would be dropped anyway).
  Client first;
  const auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(first.connect(door.port));
  std::vector<Client> idle(40);
  for (auto& c : idle) ASSERT_TRUE(c.connect(door.port));
  EXPECT_TRUE(first.ended());
  EXPECT_LT(std::chrono::steady_clock::now() - since, 5s) << "dropped by its time limit only";
  expect_page_gets_in(door);
}

TEST(PictureSocketUnderAttack, RefusesRepeatedOriginOrHost) {
  Door door;
  const std::string cases[] = {
      // A foreign Origin first and the own one last, and the other way round.
      "GET " + door.path + " HTTP/1.1\r\nHost: " + door.host +
          "\r\nOrigin: http://evil.example\r\nOrigin: kuv://localhost\r\n"
          "Upgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      door.request("Origin: http://evil.example\r\n"),
      door.request("Host: evil.example\r\n"),
      door.request("host: " + door.host + "\r\n"),
  };
  for (const auto& request : cases) {
    Client c;
    ASSERT_TRUE(c.connect(door.port));
    c.write(request);
    EXPECT_TRUE(c.head().starts_with("HTTP/1.1 403")) << request;
  }
  std::lock_guard lock(door.mutex);
  EXPECT_EQ(door.opened, 0);
}

TEST(PictureSocketUnderAttack, EndsAConnectionThatSendsAnUnmaskedFrame) {
  Door door;
  Client page;
  ASSERT_TRUE(page.connect(door.port));
  page.write(door.request());
  ASSERT_TRUE(page.head().starts_with("HTTP/1.1 101"));
  // The page's "drawn" answer, as a browser sends it (masked), is taken...
  page.write(std::string("\x82\x81\x01\x02\x03\x04\x00", 7));
  // ...the same without a mask ends the connection.
  page.write(std::string("\x82\x01\x01", 3));
  EXPECT_TRUE(page.ended());
  EXPECT_TRUE(door.wait_closed(1));
}

}  // namespace
}  // namespace kuv::viewer
