/*
 * Runs the Python subscriber script as a child process, with its standard output piped back, and
 * turns each output line into JSON. The constructor starts the script's "watch" command. read_line
 * gathers pipe data in buffer_ until a newline and keeps every parsed line in lines_. wait_for
 * scans the kept lines, marking the ones it hands out in returned_ so each is returned once, and
 * reads further only when none matches. The destructor stops and reaps the child.
 * remove_participant runs the "remove" command and waits for it to finish.
 */
#include "room/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace kuv::room::test {

namespace {

const std::string kPython = KUV_SOURCE_DIR "/.venv/bin/python";
const std::string kScript = KUV_SOURCE_DIR "/tests/e2e/livekit_subscriber.py";

pid_t spawn(const std::vector<std::string>& args, int* out_fd) {
  std::vector<char*> argv;
  // posix_spawn takes char* const[]. The strings in args outlive the call, so the pointers stay
  // valid.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (out_fd) {
    // O_CLOEXEC keeps both pipe ends out of the child. Its only copy is the one dup2 places on
    // stdout.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  }
  pid_t pid = -1;
  // argv[0] is a full path because posix_spawn does not search PATH.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd) {
    // The parent closes its write end so that read() returns 0 once the child exits.
    close(pipe_fds[1]);
    *out_fd = pipe_fds[0];
  }
  // Without out_fd no pipe is made and the child shares this process's standard output.
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace

Watcher::Watcher(const Options& o) {
  std::vector<std::string> args = {kPython,
                                   kScript,
                                   "watch",
                                   "--room",
                                   o.room,
                                   "--window",
                                   std::to_string(o.window),
                                   "--timeout",
                                   std::to_string(o.timeout)};
  if (!o.publisher.empty()) {
    args.push_back("--publisher");
    args.push_back(o.publisher);
  }
  if (o.until_leave) args.push_back("--until-leave");
  pid_ = spawn(args, &out_);
}

Watcher::~Watcher() {
  if (pid_ > 0) {
    // SIGTERM asks the script to stop. waitpid then blocks until it has exited, so no zombie is
    // left behind.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool Watcher::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      auto line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      // With exceptions off, non-JSON text parses to a discarded value and is dropped. true is
      // still returned, because one line was consumed.
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) lines_.push_back(std::move(parsed));
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline, any data already buffered without a newline stays in buffer_ for a later
    // call.
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // Zero means poll timed out and negative means it failed; both end the wait. The millisecond
    // count truncates, so the final wait may end up to a millisecond early.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    auto n = read(out_, chunk, sizeof chunk);
    // A return of 0 is end of file, meaning the child has closed its output or exited.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<nlohmann::json> Watcher::wait_for(
    const std::string& event, std::chrono::milliseconds timeout,
    const std::function<bool(const nlohmann::json&)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // returned_ grows with lines_, so newly read lines start out not yet returned.
    returned_.resize(lines_.size(), false);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const auto& line = lines_[i];
      if (returned_[i] || line.value("event", "") != event || (match && !match(line))) continue;
      returned_[i] = true;
      return line;
    }
    // Each pass reads exactly one more line, then rescans from the first line.
    if (!read_line(deadline)) return std::nullopt;
  }
}

// Ignores returned_, so lines already handed out by wait_for are included.
std::vector<nlohmann::json> Watcher::all(const std::string& event) const {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines_) {
    if (line.value("event", "") == event) out.push_back(line);
  }
  return out;
}

bool remove_participant(const std::string& room, const std::string& identity) {
  pid_t pid = spawn({kPython, kScript, "remove", "--room", room, "--identity", identity}, nullptr);
  int status = 0;
  waitpid(pid, &status, 0);
  // true only when the command exited normally with status 0. A death by signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kuv::room::test
