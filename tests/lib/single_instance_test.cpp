/*
 * Checks the single-instance guard: the first `acquire` in a directory becomes First and `listen`s
 * on a Unix socket there, while later acquirers, in this process or in the probe program at
 * PROBE_PATH, become Second and forward their arguments and working directory. Each hand-over
 * reaches the callback through the poster, and the sending process waits for the answer. In these
 * tests the probe exits 0 after a forward, 10 when it became First itself, and 11 when the lock
 * was held with no socket. Releasing the first instance removes its socket so that the next launch
 * can become First.
 */
#include "lib/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "lib/handover.h"

extern char** environ;

namespace kuv {
namespace {

namespace fs = std::filesystem;
// The instance id that names the socket and lock files inside the test directory.
constexpr const char* kId = "vaz.uvuvov.ozeriza";

// A unique directory under the system temporary path, removed with all its contents when the
// object goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kuv-si-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the probe process and returns its exit status.
int run_probe(const std::string& dir, std::vector<std::string> args, const std::string& cwd = "") {
  // The probe gets the directory as its first argument, followed by `args`.
  std::vector<std::string> all = {PROBE_PATH, dir};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // When `cwd` is set, the probe starts there, and that directory is what it forwards.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, PROBE_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Returns -1 when the spawn fails or the probe does not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects hand-overs the way the main thread would: posted closures run on this queue.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> got;

  // Records each hand-over under the lock and wakes any waiter.
  SingleInstance::Callback callback() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mu);
      got.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
  // Copies under the lock: the hand-over ran on the listener thread, and the only other ordering
  // (the probe's exit) is one the thread checker cannot see.
  std::vector<std::pair<std::vector<std::string>, std::string>> snapshot() {
    std::lock_guard lock(mu);
    return got;
  }
  size_t count() { return snapshot().size(); }
};

// Runs each hand-over at once on the listener thread, so it is handled before the probe gets its
// answer.
SingleInstance::Poster inline_poster() {
  return [](std::function<void()> fn) { fn(); };
}

TEST(SingleInstance, SecondLaunchForwardsArgumentsAndWorkingDirectory) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(first.role(), SingleInstance::Role::First);
  struct stat st {};
  ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
  // The socket must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Inbox inbox;
  first.listen(inline_poster(), inbox.callback());

  // The "|" inside the link and the trailing empty argument test the framing.
  EXPECT_EQ(run_probe(dir.path(), {"vedozi://capture?code=A|B", ""}, dir.path()), 0);
  // The probe exits only after its hand-over was handled, so it is already here.
  auto got = inbox.snapshot();
  ASSERT_EQ(got.size(), 1u);
  // The pipe splits the link into two arguments, the empty argument survives, and the list starts
  // with the probe's own name.
  EXPECT_EQ(got[0].first, (std::vector<std::string>{"probe", "vedozi://capture?code=A", "B", ""}));
  // The probe ran in the test directory, which arrives in canonical form.
  EXPECT_EQ(got[0].second, fs::canonical(dir.path()).string());

  EXPECT_EQ(run_probe(dir.path(), {}), 0);
  got = inbox.snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, std::vector<std::string>{"probe"});
}

TEST(SingleInstance, HandOversRunThroughThePosterOneAtATime) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  std::mutex mu;
  std::vector<std::function<void()>> queue;
  std::condition_variable cv;
  first.listen(
      [&](std::function<void()> fn) {
        std::lock_guard lock(mu);
        queue.push_back(std::move(fn));
        cv.notify_all();
      },
      [](std::vector<std::string>, std::string) {});

  pid_t pid = 0;
  std::string probe = PROBE_PATH, d = dir.path();
  char* argv[] = {probe.data(), d.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, PROBE_PATH, nullptr, nullptr, argv, environ), 0);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !queue.empty(); }));
  }
  // Not yet handled: the second process must still be waiting for its answer.
  int status = 0;
  // WNOHANG returning 0 means the probe is still running, blocked on its answer.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
  std::function<void()> fn;
  {
    std::lock_guard lock(mu);
    fn = std::move(queue.front());
  }
  // Running the queued closure answers the probe, which then exits 0.
  fn();
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SingleInstance, ForeignTagIsAcknowledgedAndIgnoredOversizeIsDropped) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  Inbox inbox;
  first.listen(inline_poster(), inbox.callback());

  auto foreign = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(foreign.role(), SingleInstance::Role::Second);
  // A frame with a tag other than the hand-over tag is acknowledged but never delivered.
  EXPECT_TRUE(foreign.send_frame(7, "x|y", 3, std::chrono::seconds(30)).ok());

  auto huge = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(huge.role(), SingleInstance::Role::Second);
  // A length one past kMaxPayload is refused, so the send fails.
  const auto claimed = static_cast<std::uint32_t>(handover::kMaxPayload + 1);
  EXPECT_FALSE(huge.send_frame(handover::kTag, "x|y", claimed, std::chrono::seconds(30)).ok());

  auto cut = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(cut.role(), SingleInstance::Role::Second);
  cut.release();  // connects, then hangs up without a frame

  // None of the three reached the callback.
  EXPECT_EQ(inbox.count(), 0u);
  // The endpoint still serves the next launch.
  EXPECT_EQ(run_probe(dir.path(), {"vedozi://x"}), 0);
  EXPECT_EQ(inbox.count(), 1u);
}

TEST(SingleInstance, WorksInADirectoryTooDeepForASocketAddress) {
  TempDir dir;
  // Two 60-character components push the socket path past the size of sun_path.
  const std::string deep = dir.path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  fs::create_directories(deep);
  auto first = SingleInstance::acquire(kId, deep);
  ASSERT_GT(first.socket_path().size(), sizeof(sockaddr_un{}.sun_path));
  Inbox inbox;
  first.listen(inline_poster(), inbox.callback());
  EXPECT_EQ(run_probe(deep, {"vedozi://deep"}), 0);
  EXPECT_EQ(inbox.count(), 1u);
  first.release();
  // Release removes the socket file even at this depth.
  EXPECT_FALSE(fs::exists(first.socket_path()));
}

TEST(SingleInstance, GuardHeldWithoutEndpointMakesAnOrdinaryInstance) {
  TempDir dir;
  // Holding this lock from the test, with no socket behind it, makes the probe exit 11.
  const std::string lock = dir.path() + "/" + kId + "-sim.lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(run_probe(dir.path(), {"vedozi://x"}), 11);
  ::close(fd);
}

TEST(SingleInstance, ReleaseLetsTheNextLaunchBecomeFirstAndStaleSocketsAreReplaced) {
  TempDir dir;
  {
    auto first = SingleInstance::acquire(kId, dir.path());
    first.listen(inline_poster(), [](auto, auto) {});
    EXPECT_EQ(run_probe(dir.path(), {}), 0);
  }
  // Leaving the scope destroys the first instance, which removes its socket. The next probe then
  // becomes First and exits 10.
  EXPECT_FALSE(fs::exists(dir.path() + "/" + kId + "-siw.sock"));
  EXPECT_EQ(run_probe(dir.path(), {}), 10);

  // A socket file left by an instance that died: bound, never removed.
  const std::string sock = dir.path() + "/" + kId + "-siw.sock";
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  // The socket is bound and closed without listening, so its file remains with nobody behind it.
  // acquire must still become First and replace the file.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
  auto again = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(again.role(), SingleInstance::Role::First);
  Inbox inbox;
  again.listen(inline_poster(), inbox.callback());
  EXPECT_EQ(run_probe(dir.path(), {"a"}), 0);
  EXPECT_EQ(inbox.count(), 1u);
}

TEST(SingleInstance, ReleaseWhileAHandOverWaitsForTheMainThread) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  std::vector<std::function<void()>> never_run;
  std::mutex mu;
  std::condition_variable cv;
  first.listen(
      [&](std::function<void()> fn) {
        std::lock_guard lock(mu);
        never_run.push_back(std::move(fn));
        cv.notify_all();
      },
      [](auto, auto) {});
  auto second = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(second.role(), SingleInstance::Role::Second);
  std::thread sender([&] {
    // forward must fail once the first instance is released.
    EXPECT_FALSE(second.forward(handover::build_text("/", {"p"}), std::chrono::seconds(30)).ok());
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !never_run.empty(); }));
  }
  first.release();  // returns although the posted hand-over never ran; the sender gets no answer
  sender.join();
}

// A directory that does not exist makes the instance First, so a launch there runs on its own;
// listen then has no endpoint and returns without effect.
TEST(SingleInstance, UnusableDirectoryCountsAsNoOtherInstance) {
  auto inst = SingleInstance::acquire(kId, "/nonexistent-kuv-dir");
  EXPECT_EQ(inst.role(), SingleInstance::Role::First);
  inst.listen(inline_poster(), [](auto, auto) {});  // no endpoint: nothing to listen on
}

}  // namespace
}  // namespace kuv
