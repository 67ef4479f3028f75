/*
 * Tests the Linux single-instance guard against real processes, lock files and Unix sockets in a
 * throwaway directory. Each test acquires a SingleInstance, which ends up First, Second or
 * Unreachable. A First instance then listens, given a poster that decides on which thread each
 * hand-over runs and a callback that receives the forwarded arguments and working directory.
 * Second launches are played either in this process through acquire with send_frame or forward, or
 * by spawning the probe program, whose exit status shows how its hand-over went. Inbox gathers
 * delivered hand-overs under a mutex, while TempDir, HeldGuard, ScopedEnv and bound_socket prepare
 * directories, held locks, environment variables and leftover sockets.
 */
#include "shell/linux/single_instance.h"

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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/handover.h"

// Passed to posix_spawn so the probe inherits this process's environment, including variables a
// test has just set.
extern char** environ;

namespace kuv {
namespace {

namespace fs = std::filesystem;
// Every guard file and socket name the tests build by hand starts with this id followed by a
// suffix, so it must match what acquire uses.
constexpr const char* kId = "vaz.uvuvov.ozeriza";

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX inside t's own buffer and returns that buffer, so path_ receives
  // the name of the directory it created.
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
  // The probe always gets the guard directory as its first argument, ahead of the test's own
  // arguments.
  std::vector<std::string> all = {PROBE_PATH, dir};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes directory only when one is given, so a test can check the working directory
  // that arrives with the hand-over.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, PROBE_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Both a failed spawn and a child that did not exit normally give -1, which no test accepts as
  // an outcome.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects hand-overs the way the main thread would: posted closures run on this queue.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> got;

  // The callback runs on whatever thread the poster runs it on; with inline_poster that is the
  // listener thread, so got is filled under the lock.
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

// Runs each posted closure at once on the calling thread, standing in for a main thread that is
// always free to take a hand-over.
SingleInstance::Poster inline_poster() {
  return [](std::function<void()> fn) { fn(); };
}

TEST(SingleInstance, SecondLaunchForwardsArgumentsAndWorkingDirectory) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(first.role(), SingleInstance::Role::First);
  struct stat st {};
  // The socket file must exist and carry mode 0600, readable and writable by its owner only.
  ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Inbox inbox;
  first.listen(inline_poster(), inbox.callback());

  // One argument contains a bar and the last is empty; the expected list shows the bar splitting
  // it into two arguments on arrival while the empty argument survives.
  EXPECT_EQ(run_probe(dir.path(), {"vedozi://capture?code=A|B", ""}, dir.path()), 0);
  // The probe exits only after its hand-over was handled, so it is already here.
  auto got = inbox.snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, (std::vector<std::string>{"probe", "vedozi://capture?code=A", "B", ""}));
  // The working directory comes back canonical, so the comparison runs through fs::canonical in
  // case the temporary path contains links.
  EXPECT_EQ(got[0].second, fs::canonical(dir.path()).string());

  EXPECT_EQ(run_probe(dir.path(), {}), 0);
  got = inbox.snapshot();
  ASSERT_EQ(got.size(), 2u);
  // With no extra arguments only the probe's own name arrives.
  EXPECT_EQ(got[1].first, std::vector<std::string>{"probe"});
}

// The poster queues closures instead of running them, so the test decides when the hand-over runs
// and can watch the second process block until then.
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
  // WNOHANG returning 0 means the child is still alive: its forward is waiting for the reply that
  // only running the queued closure produces.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
  std::function<void()> fn;
  {
    std::lock_guard lock(mu);
    fn = std::move(queue.front());
  }
  // Running the closure is the step that lets the probe receive its answer and exit with status 0.
  fn();
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Three odd senders in turn: a frame with a foreign tag, a header claiming too much, and a
// connection closed without a frame.
TEST(SingleInstance, ForeignTagIsAcknowledgedAndIgnoredOversizeIsDropped) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  Inbox inbox;
  first.listen(inline_poster(), inbox.callback());

  auto foreign = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(foreign.role(), SingleInstance::Role::Second);
  // Tag 7 is not handover::kTag; the send still succeeds, so the frame is acknowledged even though
  // nothing reaches the callback.
  EXPECT_TRUE(foreign.send_frame(7, "x|y", 3, std::chrono::seconds(30)).ok());

  auto huge = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(huge.role(), SingleInstance::Role::Second);
  // A header length one past handover::kMaxPayload is refused by the first instance, and the
  // sender sees the send fail.
  const auto claimed = static_cast<std::uint32_t>(handover::kMaxPayload + 1);
  EXPECT_FALSE(huge.send_frame(handover::kTag, "x|y", claimed, std::chrono::seconds(30)).ok());

  auto cut = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(cut.role(), SingleInstance::Role::Second);
  cut.release();  // connects, then hangs up without a frame

  // None of the three odd senders reached the callback.
  EXPECT_EQ(inbox.count(), 0u);
  // The endpoint still serves the next launch.
  EXPECT_EQ(run_probe(dir.path(), {"vedozi://x"}), 0);
  // The endpoint still accepts and delivers a real hand-over after all three.
  EXPECT_EQ(inbox.count(), 1u);
}

TEST(SingleInstance, WorksInADirectoryTooDeepForASocketAddress) {
  TempDir dir;
  // Two 60-character components push the socket path past what sockaddr_un can hold, yet
  // listening, a real hand-over and removal on release must all still work.
  const std::string deep = dir.path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  fs::create_directories(deep);
  auto first = SingleInstance::acquire(kId, deep);
  ASSERT_GT(first.socket_path().size(), sizeof(sockaddr_un{}.sun_path));
  Inbox inbox;
  first.listen(inline_poster(), inbox.callback());
  EXPECT_EQ(run_probe(deep, {"vedozi://deep"}), 0);
  EXPECT_EQ(inbox.count(), 1u);
  first.release();
  EXPECT_FALSE(fs::exists(first.socket_path()));
}

// A Unix socket bound at `path`, not yet listening.
int bound_socket(const std::string& path) {
  // Binding creates the socket file, and it stays on disk after close, which is how a socket left
  // by a dead instance looks.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return s;
}

// A raw hold on the guard, as another instance keeps it.
class HeldGuard {
 public:
  // Takes a non-blocking exclusive flock on the guard file, as a running instance holds it; the
  // lock lasts until free closes the descriptor.
  explicit HeldGuard(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldGuard() { free(); }
  // Setting fd_ to -1 keeps the destructor from closing a second time after an explicit free.
  void free() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(SingleInstance, AHeldGuardNeverMakesAnotherFirstInstance) {
  TempDir dir;
  // This must be the lock file acquire uses in this directory, or the held lock would not stand in
  // its way.
  const std::string lock = dir.path() + "/" + kId + "-sim.lock";
  {
    // Nobody answers in the wait: this launch must not run beside the holder.
    HeldGuard held(lock);
    // With the lock held and no socket listening, a 200 ms wait ends as Unreachable rather than
    // First.
    auto inst = SingleInstance::acquire(kId, dir.path(), {}, std::chrono::milliseconds(200));
    EXPECT_EQ(inst.role(), SingleInstance::Role::Unreachable);
  }
  {
    // The holder ends while the launch waits: the launch takes the guard.
    HeldGuard held(lock);
    auto waiting = std::async(std::launch::async, [&] {
      return SingleInstance::acquire(kId, dir.path(), {}, std::chrono::seconds(60)).role();
    });
    // Whether the free lands before acquire starts or during its wait, the launch must end as
    // First.
    held.free();
    EXPECT_EQ(waiting.get(), SingleInstance::Role::First);
  }
  {
    // The holder's endpoint comes up while the launch waits: the launch hands over.
    HeldGuard held(lock);
    auto waiting = std::async(std::launch::async, [&] {
      return SingleInstance::acquire(kId, dir.path(), {}, std::chrono::seconds(60)).role();
    });
    // A listening socket at the name the holder would use is enough for the waiting launch to end
    // as Second; nothing ever accepts on it.
    const int s = bound_socket(dir.path() + "/" + kId + "-siw.sock");
    ASSERT_EQ(::listen(s, 4), 0);
    EXPECT_EQ(waiting.get(), SingleInstance::Role::Second);
    ::close(s);
  }
}

TEST(SingleInstance, IdleConnectionsDoNotHoldUpALaunch) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  Inbox inbox;
  first.listen(inline_poster(), inbox.callback());
  // More idle senders than the endpoint keeps, some with half a header.
  std::vector<SingleInstance> idle;
  // A hundred Second instances connect and send nothing, more than the endpoint keeps waiting.
  for (int i = 0; i < 100; ++i) {
    idle.push_back(SingleInstance::acquire(kId, dir.path()));
    ASSERT_EQ(idle.back().role(), SingleInstance::Role::Second) << i;
  }
  // Every third sends a header announcing 40 bytes but no body, giving up after 1 ms; the results
  // are ignored.
  for (int i = 0; i < 100; i += 3)
    (void)idle[i].send_frame(handover::kTag, "", 40, std::chrono::milliseconds(1));
  // The probe's hand-over must still get through and be the only one delivered.
  EXPECT_EQ(run_probe(dir.path(), {"vedozi://through"}), 0);
  auto got = inbox.snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, (std::vector<std::string>{"probe", "vedozi://through"}));
}

TEST(SingleInstance, EachSessionHasItsOwnGuard) {
  TempDir dir;
  // The guard is keyed by session as well as by id: two different keys give two First instances
  // with separate sockets.
  auto one = SingleInstance::acquire(kId, dir.path(), "x11:1");
  auto two = SingleInstance::acquire(kId, dir.path(), "x11:2");
  EXPECT_EQ(one.role(), SingleInstance::Role::First);
  EXPECT_EQ(two.role(), SingleInstance::Role::First);
  EXPECT_NE(one.socket_path(), two.socket_path());
  // The same key a second time finds the first holder and becomes Second.
  EXPECT_EQ(SingleInstance::acquire(kId, dir.path(), "x11:1").role(), SingleInstance::Role::Second);
}

class ScopedEnv {
 public:
  // A null value unsets the variable; the destructor restores the earlier value or its absence.
  // name_ keeps the caller's pointer, so the name must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SingleInstance, TheSessionKeyIsTheDisplay) {
  struct Case {
    const char* display;
    const char* wayland;
    std::string key;
  };
  // Per the table, the screen number is dropped, a unix or empty host counts as local, another
  // host follows an @, a path-like display is percent-encoded, DISPLAY wins over WAYLAND_DISPLAY,
  // and with neither set, or both empty, the key is empty.
  const std::vector<Case> cases = {
      {":0", nullptr, "x11:0"},
      {":0.1", "wayland-0", "x11:0"},  // every screen of a display; X11 before Wayland
      {"unix:0.0", nullptr, "x11:0"},
      {"localhost:10.0", nullptr, "x11@localhost:10"},
      {"/tmp/a b/x%:0", nullptr, "x11@%2Ftmp%2Fa%20b%2Fx%25:0"},
      {nullptr, "wayland-1", "wayland:wayland-1"},
      {"", "", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv x("DISPLAY", c.display);
    ScopedEnv w("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(instance_session_key(), c.key) << (c.display ? c.display : "(unset)");
  }
  // Too long for a file name: a fixed-size hash, still one per display.
  const std::string a(300, 'a'), b(300, 'b');
  // The second ScopedEnv overrides the first, and destruction in reverse order restores the
  // original DISPLAY.
  ScopedEnv x("DISPLAY", a.c_str());
  const auto key_a = instance_session_key();
  ScopedEnv y("DISPLAY", b.c_str());
  // Seventeen characters whatever the input length, and the two 300-character displays must still
  // give different keys.
  EXPECT_EQ(key_a.size(), 17u);
  EXPECT_NE(key_a, instance_session_key());
}

TEST(SingleInstance, AForeignFallbackDirectoryIsRefused) {
  TempDir tmp, cache;
  ::chmod(tmp.path().c_str(), 01777);
  // Points the fallback at this test's own cache directory so own_cache is known in advance.
  ScopedEnv c("XDG_CACHE_HOME", cache.path().c_str());
  const std::string shared = tmp.path() + "/" + kId + "-" + std::to_string(::getuid());
  const std::string own_cache = cache.path() + "/" + kId;
  // lstat does not follow links, so only a real directory owned by this user with mode exactly
  // 0700 passes.
  auto private_mode = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0777) == 0700;
  };

  // Nothing there yet: made private.
  auto made = default_instance_dir(kId, tmp.path());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, shared);
  EXPECT_TRUE(private_mode(shared));
  fs::remove_all(shared);

  // Pre-made by someone else: open to all, a link to elsewhere, another user's.
  TempDir elsewhere;
  // Each case leaves a directory at the shared name that this user must not use; each must send
  // the lookup to the cache directory instead.
  const std::vector<std::function<void()>> hostile = {
      [&] { ::mkdir(shared.c_str(), 0777), ::chmod(shared.c_str(), 0777); },
      [&] { fs::create_directory_symlink(elsewhere.path(), shared); },
      [&] { ::mkdir(shared.c_str(), 0700), (void)::chown(shared.c_str(), 4242, 4242); },
  };
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    if (i == 2 && ::geteuid() != 0) continue;  // only root can give a directory away
    hostile[i]();
    auto dir = default_instance_dir(kId, tmp.path());
    ASSERT_TRUE(dir) << i << ": " << dir.error();
    EXPECT_EQ(*dir, own_cache) << i;
    EXPECT_TRUE(private_mode(own_cache)) << i;
    // Every launch comes to the same place, so single instance still holds.
    auto first = SingleInstance::acquire(kId, *dir);
    EXPECT_EQ(first.role(), SingleInstance::Role::First);
    EXPECT_EQ(SingleInstance::acquire(kId, *default_instance_dir(kId, tmp.path())).role(),
              SingleInstance::Role::Second);
    first.release();
    // remove takes a link away without following it, and remove_all then clears a real directory,
    // so the next case starts from nothing.
    fs::remove(shared);
    fs::remove_all(shared);
  }
  // Nothing was written through the link into the directory it pointed at.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(SingleInstance, ARuntimeDirectoryOthersCanWriteIsNotTrusted) {
  TempDir tmp, base;
  ::chmod(tmp.path().c_str(), 01777);
  const std::string fallback = tmp.path() + "/" + kId + "-" + std::to_string(::getuid());
  const std::string run = base.path() + "/run";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool trusted;
  };
  // Per the cases, a runtime directory is used only when it is a real directory that neither group
  // nor others can write; read access for others is accepted, and anything else, including a link
  // to a private directory, a file or nothing at all, falls back to the per-user temporary
  // directory.
  const std::vector<Case> cases = {
      {"private", [&] { ::mkdir(run.c_str(), 0700); }, true},
      {"readable by others", [&] { ::mkdir(run.c_str(), 0755), ::chmod(run.c_str(), 0755); }, true},
      {"writable by all", [&] { ::mkdir(run.c_str(), 0777), ::chmod(run.c_str(), 0777); }, false},
      {"sticky and writable by all",
       [&] { ::mkdir(run.c_str(), 0700), ::chmod(run.c_str(), 01777); }, false},
      {"writable by the group", [&] { ::mkdir(run.c_str(), 0700), ::chmod(run.c_str(), 0770); },
       false},
      {"a link to a private directory", [&] { fs::create_directory_symlink(base.path(), run); },
       false},
      {"a file", [&] { std::ofstream(run).put('x'); }, false},
      {"missing", [] {}, false},
  };
  for (const auto& c : cases) {
    c.make();
    auto dir = default_instance_dir(kId, run, tmp.path());
    ASSERT_TRUE(dir) << c.name << ": " << dir.error();
    EXPECT_EQ(*dir, c.trusted ? run : fallback) << c.name;
    // remove deletes the empty directory, the link or the file alike, so each case starts without
    // a run entry.
    fs::remove(run);
    fs::remove_all(fallback);
  }
  // An empty runtime path and a relative one also fall back.
  auto unset = default_instance_dir(kId, "", tmp.path());
  ASSERT_TRUE(unset) << unset.error();
  EXPECT_EQ(*unset, fallback);
  auto relative = default_instance_dir(kId, "run", tmp.path());
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(*relative, fallback);
}

TEST(SingleInstance, ReleaseLetsTheNextLaunchBecomeFirstAndStaleSocketsAreReplaced) {
  TempDir dir;
  {
    auto first = SingleInstance::acquire(kId, dir.path());
    first.listen(inline_poster(), [](auto, auto) {});
    // The probe exits 0 once its hand-over was answered by the listening instance.
    EXPECT_EQ(run_probe(dir.path(), {}), 0);
  }
  // Destroying the instance at the end of the scope removed its socket file.
  EXPECT_FALSE(fs::exists(dir.path() + "/" + kId + "-siw.sock"));
  // With nobody holding the guard, the probe exits with 10 instead of 0.
  EXPECT_EQ(run_probe(dir.path(), {}), 10);

  // A socket file left by an instance that died: bound, never removed.
  ::close(bound_socket(dir.path() + "/" + kId + "-siw.sock"));
  // acquire must replace the leftover socket file instead of failing to bind, and the new endpoint
  // must carry the next hand-over.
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
  // The poster only stores closures and never runs them, so the sender's forward stays open until
  // release cuts it.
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
    EXPECT_FALSE(second.forward(handover::build_text("/", {"p"}), std::chrono::seconds(30)).ok());
    EXPECT_TRUE(second.holder_ended());  // so a real launch claims the guard again
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !never_run.empty(); }));
  }
  first.release();  // returns although the posted hand-over never ran; the sender gets no answer
  sender.join();
}

TEST(SingleInstance, AnInstanceThatAnswersLateHasNotEnded) {
  TempDir dir;
  auto first = SingleInstance::acquire(kId, dir.path());
  // A main thread that never gets round to the hand-over: no answer comes, the line stays up.
  first.listen([](std::function<void()>) {}, [](auto, auto) {});
  auto second = SingleInstance::acquire(kId, dir.path());
  ASSERT_EQ(second.role(), SingleInstance::Role::Second);
  // With a 300 ms limit and no reply the forward fails, but the connection stayed up, so
  // holder_ended stays false, unlike the case where the instance is released.
  EXPECT_FALSE(
      second.forward(handover::build_text("/", {"p"}), std::chrono::milliseconds(300)).ok());
  EXPECT_FALSE(second.holder_ended());
  first.release();
}

TEST(SingleInstance, UnusableDirectoryCountsAsNoOtherInstance) {
  // A directory that does not exist gives First, so the launch still runs without a guard.
  auto inst = SingleInstance::acquire(kId, "/nonexistent-kuv-dir");
  EXPECT_EQ(inst.role(), SingleInstance::Role::First);
  inst.listen(inline_poster(), [](auto, auto) {});  // no endpoint: nothing to listen on
}

}  // namespace
}  // namespace kuv
