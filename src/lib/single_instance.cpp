/*
 * Keeps one running instance per user and identifier, and lets later launches hand their command
 * line to it. SingleInstance::acquire takes an exclusive flock on a lock file. The holder binds a
 * user-only Unix socket, and listen starts a thread that accepts connections from the same user,
 * reads one framed hand-over, posts the callback to the main thread, waits for it and answers with
 * an ack byte. A launch that finds the lock held connects and forwards its own arguments and
 * working directory, then exits. release wakes the thread through a pipe, joins it, and removes
 * the socket before the lock, and the plug-in ties all of this to the host's set-up and exit.
 */
#include "lib/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "lib/handover.h"

namespace kuv {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, or -1 when empty. A moved-from Fd holds -1, so only the last owner closes
// it, on reset, destruction or move-assignment.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // The self-check keeps a self-move from closing the descriptor it is about to keep.
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Must run right after the failing call, before anything else can overwrite errno.
std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Waits for `events` on fd until the deadline; false on timeout, error or hang-up without data.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // The timeout is recomputed on each pass, so retries after EINTR still end at the same deadline.
  // It is clamped to INT_MAX because poll takes an int of milliseconds.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // revents holding only POLLHUP or POLLERR gives false. A peer that hung up with data still
    // unread also sets POLLIN, so that data is still read.
    return (p.revents & events) != 0;
  }
}

// Gives true only once exactly size bytes have arrived. A peer that closes early (recv answers 0)
// or a passed deadline gives false, and out may then hold a partial read.
bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    // A non-blocking recv can still answer EAGAIN after poll reported readable; the loop goes back
    // to waiting on the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL makes a closed peer answer EPIPE instead of raising SIGPIPE in this process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// SO_PEERCRED gives the peer's credentials from connect time. A failing getsockopt counts as
// another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// A socket address for `path`. Paths longer than sun_path (deep runtime directories) go through
// the directory's /proc/self/fd link, which `dir` keeps open for the call.
bool fill_address(sockaddr_un& addr, const std::string& path, Fd& dir) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string usable = path;
  // The >= leaves room for the terminating NUL. A path too long for sun_path becomes
  // /proc/self/fd/N/name, with N the O_PATH descriptor of its directory, and even that form must
  // fit.
  if (usable.size() >= sizeof addr.sun_path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    dir = Fd(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    usable = "/proc/self/fd/" + std::to_string(dir.get()) + path.substr(slash);
    if (usable.size() >= sizeof addr.sun_path) return false;
  }
  // The copy includes the NUL, which the memset would also have supplied.
  std::memcpy(addr.sun_path, usable.c_str(), usable.size() + 1);
  return true;
}

// Answers a connected non-blocking socket, or an empty Fd when the address does not fit, the
// connect fails, or the listener belongs to another user.
Fd connect_to(const std::string& path) {
  sockaddr_un addr{};
  Fd dir;
  if (!fill_address(addr, path, dir)) return {};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  // A Unix stream connect either completes or fails at once (EAGAIN: backlog full).
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  // Refusing a socket bound by another uid keeps the hand-over text from going to that user.
  if (!same_user(fd.get())) return {};
  return fd;
}

// Binds and listens with a backlog of 16. Only the caller that holds the guard passes
// remove_stale.
Fd bind_listener(const std::string& path, bool remove_stale) {
  sockaddr_un addr{};
  Fd dir;
  if (!fill_address(addr, path, dir)) return {};
  // We hold the guard, so a socket file left here belongs to an instance that died.
  if (remove_stale) ::unlink(path.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  // With mode 0600, only the owner can connect. On failure the freshly bound file is unlinked, so
  // no socket without a listener is left behind.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    ::unlink(path.c_str());
    return {};
  }
  return fd;
}

}  // namespace

// Takes XDG_RUNTIME_DIR as is when it is absolute. Otherwise it uses /tmp/<identifier>-<uid>,
// accepted only when lstat shows a real directory (not a symlink) owned by this uid with no group
// or other permission bits.
Result<std::string> default_instance_dir(std::string_view identifier) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
    return std::string(run);
  const uid_t uid = ::getuid();
  std::string dir = "/tmp/" + std::string(identifier) + "-" + std::to_string(uid);
  // EEXIST is accepted because the lstat checks below vet the existing entry.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return error(errno_text("mkdir"));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return error(errno_text("lstat"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return error(dir + " is not a private directory of this user");
  return dir;
}

struct SingleInstance::Impl {
  Role role = Role::First;
  std::string lock_path;
  std::string socket_path;
  Fd lock;
  Fd listener;
  Fd peer;  // Second: the connection to the running instance
  // Set only when this instance bound the socket file itself, which is the only case in which
  // release unlinks it.
  bool owns_socket = false;

  std::thread thread;
  // Wake pipe: release writes one byte to wake_write, so that the poll in serve returns.
  Fd wake_read, wake_write;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu and read by serve and handle on the listener thread.
  bool stopping = false;

  void serve(const Poster& post, const std::shared_ptr<Callback>& callback);
  void handle(Fd client, const Poster& post, const std::shared_ptr<Callback>& callback);
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
// Releases this object's own thread, socket and lock before taking over the other one's.
SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
  if (this != &o) {
    release();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
SingleInstance::~SingleInstance() {
  release();
}

SingleInstance SingleInstance::acquire(std::string_view identifier, const std::string& dir) {
  auto impl = std::make_unique<Impl>();
  impl->lock_path = dir + "/" + std::string(identifier) + "-sim.lock";
  impl->socket_path = dir + "/" + std::string(identifier) + "-siw.sock";

  // O_NOFOLLOW refuses a lock path that is a symlink.
  impl->lock = Fd(::open(impl->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  bool guarded = false;
  if (impl->lock) {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) {
      guarded = true;
    } else if (errno == EWOULDBLOCK) {
      // The role is Second when the holder's socket accepts this user's connection, and Ordinary
      // when it does not. Either way this launch drops the lock descriptor and binds nothing.
      impl->peer = connect_to(impl->socket_path);
      impl->role = impl->peer ? Role::Second : Role::Ordinary;
      impl->lock.reset();
      return SingleInstance(std::move(impl));
    } else {
      impl->lock.reset();
    }
  }
  // No usable guard counts as no other instance. Without the guard we may not remove a socket
  // file: it could be a live instance's.
  impl->role = Role::First;
  // Without the guard, an existing socket file makes bind fail. The role then stays First with no
  // listener, and owns_socket is false.
  impl->listener = bind_listener(impl->socket_path, guarded);
  impl->owns_socket = static_cast<bool>(impl->listener);
  return SingleInstance(std::move(impl));
}

SingleInstance::Role SingleInstance::role() const {
  return impl_->role;
}
const std::string& SingleInstance::lock_path() const {
  return impl_->lock_path;
}
const std::string& SingleInstance::socket_path() const {
  return impl_->socket_path;
}

Result<void> SingleInstance::send_frame(std::uint32_t tag, std::string_view payload,
                                        std::uint32_t claimed_length,
                                        std::chrono::milliseconds timeout) {
  if (!impl_ || !impl_->peer) return error("no running instance to hand over to");
  const auto deadline = Clock::now() + timeout;
  std::string frame = handover::encode_frame(tag, payload);
  // Overwrites bytes 4 to 7 of the encoded frame with claimed_length, least significant byte
  // first. For example, 0x0102 becomes 02 01 00 00. forward passes the real payload size.
  for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>((claimed_length >> (8 * i)) & 0xFF);
  const int fd = impl_->peer.get();
  if (!write_all(fd, frame, deadline)) return error("hand-over: sending failed");
  char ack = 0;
  if (!read_exact(fd, &ack, 1, deadline) || ack != handover::kAck)
    return error("hand-over: the running instance did not acknowledge it");
  // The connection is closed after the ack, so a second send answers the no-instance error.
  impl_->peer.reset();
  return {};
}

Result<void> SingleInstance::forward(std::string_view text, std::chrono::milliseconds timeout) {
  return send_frame(handover::kTag, text, static_cast<std::uint32_t>(text.size()), timeout);
}

// Does nothing when there is no listener, when a thread already runs, or when the pipe cannot be
// made.
void SingleInstance::listen(Poster post, Callback callback) {
  if (!impl_ || !impl_->listener || impl_->thread.joinable()) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  impl_->wake_read = Fd(pipe_fds[0]);
  impl_->wake_write = Fd(pipe_fds[1]);
  auto cb = std::make_shared<Callback>(std::move(callback));
  // The thread holds a raw Impl pointer. release joins it, and the destructor and move-assignment
  // call release before impl_ goes away. A move construction keeps the same Impl.
  impl_->thread =
      std::thread([impl = impl_.get(), post = std::move(post), cb] { impl->serve(post, cb); });
}

// Serves connections one after another on this thread, and ends only on a wake byte, a poll error
// or a stop seen after a hand-over.
void SingleInstance::Impl::serve(const Poster& post, const std::shared_ptr<Callback>& callback) {
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) continue;
    // A client of another uid is closed by the Fd destructor without any answer.
    if (!same_user(client.get())) continue;
    handle(std::move(client), post, callback);
    std::lock_guard lock(mu);
    // Checked after each hand-over, because handle returns early on a stop.
    if (stopping) return;
  }
}

void SingleInstance::Impl::handle(Fd client, const Poster& post,
                                  const std::shared_ptr<Callback>& callback) {
  // A stalled sender must not hold up the next launches for long.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  unsigned char header[handover::kHeaderSize];
  if (!read_exact(client.get(), reinterpret_cast<char*>(header), sizeof header, deadline)) return;
  const auto h = handover::decode_header(header);
  // The bound is checked before the payload buffer is allocated.
  if (h.length > handover::kMaxPayload) return;  // dropped unread, unanswered
  std::string payload(h.length, '\0');
  if (!read_exact(client.get(), payload.data(), payload.size(), deadline)) return;
  const std::string ack(1, handover::kAck);
  // A frame with another tag is read in full and acknowledged, but never reaches the callback.
  if (h.tag != handover::kTag) {
    write_all(client.get(), ack, Clock::now() + std::chrono::seconds(5));
    return;
  }

  // Shared with the posted closure, so whichever side finishes last frees it, even when handle has
  // returned on a stop.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto pending = std::make_shared<Pending>();
  auto parsed = std::make_shared<handover::HandOver>(handover::parse_text(payload));
  post([pending, parsed, callback] {
    try {
      (*callback)(std::move(parsed->arguments), std::move(parsed->working_directory));
    } catch (...) {
      // The callback's own failures are its business; the sender is still answered.
    }
    {
      std::lock_guard lock(pending->mu);
      pending->done = true;
    }
    pending->cv.notify_all();
  });
  {
    std::unique_lock lock(pending->mu);
    // Waits in 100 ms slices, so a stop still ends the wait if the main thread never runs the
    // closure. The sender then gets no ack.
    for (;;) {
      if (pending->done) break;
      {
        std::lock_guard stop_lock(mu);
        if (stopping) return;
      }
      pending->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  // The ack goes only after the callback has returned or thrown.
  write_all(client.get(), ack, Clock::now() + std::chrono::seconds(5));
}

void SingleInstance::release() {
  if (!impl_) return;
  // stopping is set before the wake byte, so both the poll in serve and the wait in handle see the
  // stop.
  if (impl_->thread.joinable()) {
    {
      std::lock_guard lock(impl_->mu);
      impl_->stopping = true;
    }
    const char byte = 0;
    // The pipe is non-blocking, and the result of the write is ignored.
    [[maybe_unused]] auto n = ::write(impl_->wake_write.get(), &byte, 1);
    impl_->thread.join();
  }
  impl_->listener.reset();
  // The socket goes before the guard, so that the next first instance's socket is never removed.
  if (impl_->owns_socket) ::unlink(impl_->socket_path.c_str());
  impl_->owns_socket = false;
  impl_->peer.reset();
  impl_->lock.reset();
  impl_->wake_read.reset();
  impl_->wake_write.reset();
}

// getcwd is retried with a doubled buffer on ERANGE: 4096, 8192, and so on, with a last try at 2
// MiB. A failing or non-UTF-8 working directory, which utf8_lossy would change, is sent as empty.
std::string own_hand_over_text(const std::vector<std::string>& arguments) {
  std::string cwd;
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      cwd = buf.data();
      if (utf8_lossy(cwd) != cwd) cwd.clear();
      break;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  std::vector<std::string> args;
  args.reserve(arguments.size());
  for (const auto& a : arguments) args.push_back(utf8_lossy(a));
  return handover::build_text(cwd, args);
}

}  // namespace kuv

namespace kuv {

// Brings the main window forward and emits each argument starting with the scheme prefix as a
// deep-link-url event. Other arguments and the working directory are not used.
void on_second_instance(Host& host, const std::vector<std::string>& arguments,
                        const std::string& /*working_directory*/) {
  host.present_main_window();
  auto events = host.events();
  constexpr std::string_view kPrefix = "vedozi://";
  for (const auto& arg : arguments) {
    if (arg.size() >= kPrefix.size() && arg.compare(0, kPrefix.size(), kPrefix) == 0)
      events->emit("deep-link-url", nlohmann::json(arg));
  }
}

namespace {

// Host::post may run a closure at once on the calling thread while no loop owns the main
// context (before the loop starts); hand-overs must still only run on the main thread, so such
// a run is refused and the post tried again shortly.
void post_to_main_thread(Host& host, std::thread::id main, std::function<void()> fn) {
  // f is shared, so every retry posts the same function.
  auto f = std::make_shared<std::function<void()>>(std::move(fn));
  for (;;) {
    auto ran_elsewhere = std::make_shared<std::atomic<bool>>(false);
    host.post([f, main, ran_elsewhere] {
      if (std::this_thread::get_id() == main) {
        (*f)();
      } else {
        ran_elsewhere->store(true);
      }
    });
    // The flag can only be set before post returns when post ran the closure at once on another
    // thread. In that case the post is retried 10 ms later.
    if (!ran_elsewhere->load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Plugin single_instance_plugin(std::string identifier, std::string dir) {
  // Shared by setup and on_exit, so the instance lives until exit.
  auto held = std::make_shared<std::optional<SingleInstance>>();
  Plugin p;
  p.name = "single-instance";
  p.setup = [held, identifier = std::move(identifier),
             dir = std::move(dir)](Host& host) -> Result<void> {
    std::string where = dir;
    // An empty dir means the per-user default directory.
    if (where.empty()) {
      auto d = default_instance_dir(identifier);
      // Without a usable directory there is no guard: go on as the only instance.
      if (!d) return {};
      where = *d;
    }
    held->emplace(SingleInstance::acquire(identifier, where));
    auto& inst = **held;
    switch (inst.role()) {
      // The second launch forwards its command line, reports a failure on stderr, and exits with 0
      // before any window.
      case SingleInstance::Role::Second: {
        auto sent = inst.forward(own_hand_over_text(host.command_line()));
        if (!sent) std::fprintf(stderr, "kuv-desktop: %s\n", sent.error().c_str());
        // std::exit does not destroy the heap-held instance, so it is released here.
        held->reset();
        std::fflush(nullptr);
        std::exit(0);
      }
      // The lock is held but its socket cannot be reached, so this launch runs on without
      // listening.
      case SingleInstance::Role::Ordinary:
        return {};
      case SingleInstance::Role::First:
        inst.listen(
            [&host, main = std::this_thread::get_id()](std::function<void()> fn) {
              post_to_main_thread(host, main, std::move(fn));
            },
            [&host](std::vector<std::string> args, std::string cwd) {
              on_second_instance(host, args, cwd);
            });
        return {};
    }
    return {};
  };
  // Reset at exit: the listener thread is joined, and the socket and lock are released.
  p.on_exit = [held] { held->reset(); };
  return p;
}

}  // namespace kuv
