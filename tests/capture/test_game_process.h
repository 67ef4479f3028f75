#pragma once

// Starts a copy of the test game window (tests/fixtures/test_game.c) from a chosen path and
// stops it again. Needs KUV_TEST_GAME (the built fixture) and a DISPLAY.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/platform.h"

extern char** environ;

namespace kuv::capture::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of the test game at `relative` under a temporary folder (or the built game itself),
// running until destroyed. With a `launcher` (for example the dynamic loader), that program is
// started with the game's path and arguments after its own.
class TestGame {
 public:
  TestGame(const fs::path& root, const fs::path& relative, std::vector<std::string> args,
           std::vector<std::string> launcher = {}) {
    path_ = root / relative;
    fs::create_directories(path_.parent_path());
    fs::copy_file(KUV_TEST_GAME, path_, fs::copy_options::overwrite_existing);
    fs::permissions(path_, fs::perms::owner_all);
    spawn(std::move(args), std::move(launcher));
  }

  explicit TestGame(std::vector<std::string> args) {
    path_ = KUV_TEST_GAME;
    spawn(std::move(args), {});
  }

  ~TestGame() { stop(); }
  TestGame(const TestGame&) = delete;
  TestGame& operator=(const TestGame&) = delete;

  // Destroys the window and returns once the server has, the game still connected: until
  // stop(), no other client's window can take the window's id (the server hands a departed
  // client's ids to the next client that connects).
  void close_window() {
    kill(pid_, SIGUSR1);
    read_line("closed");
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  WindowHandle window() const { return window_; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  const fs::path& path() const { return path_; }

 private:
  void spawn(std::vector<std::string> args, std::vector<std::string> launcher) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argv_s = std::move(launcher);
    argv_s.push_back(path_.string());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv_s.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("spawn test_game");
    window_ = std::stoll(read_line("ready "));
  }

  // The rest of the game's next line that starts with `prefix`.
  std::string read_line(const std::string& prefix) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        line.clear();
      } else {
        line += c;
      }
    }
    throw std::runtime_error("test_game did not print \"" + prefix + "\"");
  }

  fs::path path_;
  pid_t pid_ = -1;
  int out_ = -1;
  WindowHandle window_ = 0;
};

}  // namespace kuv::capture::testing
