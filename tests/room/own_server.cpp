/*
 * Runs a private server process for tests that need to kill the server. It picks free loopback
 * ports, spawns the server binary with an inline config and discards its output, then polls the
 * HTTP port until it accepts a connection. The constructor tries up to three starts. stop kills
 * the child and reaps it, then sets pid_ to -1 so that a later stop or the destructor does
 * nothing.
 */
#include "room/own_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <asio.hpp>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace kuv::room::test {

namespace {

// Binds port 0 so the kernel picks a free port. The socket closes on return, so the port is only
// known to be free at that moment.
unsigned short free_port(asio::io_context& io, bool udp) {
  if (udp) {
    asio::ip::udp::socket s(io, {asio::ip::make_address("127.0.0.1"), 0});
    return s.local_endpoint().port();
  }
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool answers(asio::io_context& io, unsigned short port) {
  asio::ip::tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

}  // namespace

// One start on fresh ports; false when the server ended (a port taken meanwhile, say) or did not
// answer in time.
bool OwnServer::start() {
  asio::io_context io;
  // Three separate ports: HTTP/signalling, RTC over TCP and RTC over UDP, matching the config
  // below.
  const auto http = free_port(io, false), tcp = free_port(io, false), udp = free_port(io, true);
  const std::string config =
      "port: " + std::to_string(http) +
      "\nbind_addresses: [127.0.0.1]\nrtc:\n  tcp_port: " + std::to_string(tcp) +
      "\n  udp_port: " + std::to_string(udp) +
      "\n  node_ip: 127.0.0.1\n  use_external_ip: false\n"
      "keys:\n  devkey: secret\n";
  std::vector<std::string> args = {KUV_SOURCE_DIR "/third_party/bin/livekit-server", "--dev",
                                   "--config-body", config};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn takes argv[0] as the path and does not search PATH, so the binary must exist at
  // that fixed location.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  // Generous: a loaded machine starts it slowly.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    if (answers(io, http)) {
      url_ = "ws://127.0.0.1:" + std::to_string(http);
      return true;
    }
    // WNOHANG returns at once. A match means the child has exited and is now reaped, so there is
    // nothing left to kill.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Timed out while the child still runs, so it is killed and reaped before the next attempt.
  stop(SIGKILL);
  return false;
}

OwnServer::OwnServer() {
  // The loop body is empty: start is retried up to three times, and url_ stays empty if every
  // attempt fails.
  for (int attempt = 0; attempt < 3 && !start(); ++attempt) {
  }
}

OwnServer::~OwnServer() {
  stop(SIGKILL);
}

void OwnServer::stop(int signal) {
  // A pid of -1 means no child or one already reaped, so a repeated stop is a no-op.
  if (pid_ <= 0) return;
  kill(pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kuv::room::test
