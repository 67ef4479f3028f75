#include "shell/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "shell/handover.h"

namespace kuv {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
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

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Waits for `events` on fd until the deadline; false on timeout, error or hang-up without data.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return (p.revents & events) != 0;
  }
}

bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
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
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the other end has closed or reset the connection, rather than not answered yet.
bool peer_gone(int fd) {
  char c = 0;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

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
  if (usable.size() >= sizeof addr.sun_path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    dir = Fd(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    usable = "/proc/self/fd/" + std::to_string(dir.get()) + path.substr(slash);
    if (usable.size() >= sizeof addr.sun_path) return false;
  }
  std::memcpy(addr.sun_path, usable.c_str(), usable.size() + 1);
  return true;
}

Fd connect_to(const std::string& path) {
  sockaddr_un addr{};
  Fd dir;
  if (!fill_address(addr, path, dir)) return {};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  // A Unix stream connect either completes or fails at once (EAGAIN: backlog full).
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  if (!same_user(fd.get())) return {};
  return fd;
}

Fd bind_listener(const std::string& path, bool remove_stale) {
  sockaddr_un addr{};
  Fd dir;
  if (!fill_address(addr, path, dir)) return {};
  // We hold the guard, so a socket file left here belongs to an instance that died.
  if (remove_stale) ::unlink(path.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    ::unlink(path.c_str());
    return {};
  }
  return fd;
}

// `path` as a directory of this user alone: created with mode 0700 when missing, refused when it
// is a symbolic link, not a directory, another user's, or open to others.
Result<std::string> private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return error(errno_text("mkdir"));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return error(errno_text("lstat"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return error(path + " is not a private directory of this user");
  return path;
}

// How long a sender may take to send its whole frame, and how many such senders are kept: past
// that, the one waiting longest makes room, so idle connections cannot lock launches out.
constexpr auto kFrameDeadline = std::chrono::seconds(5);
constexpr std::size_t kMaxUnreadSenders = 64;

}  // namespace

Result<std::string> default_instance_dir(std::string_view identifier) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  return default_instance_dir(identifier, run ? run : "", "/tmp");
}

Result<std::string> default_instance_dir(std::string_view identifier,
                                         const std::string& runtime_dir,
                                         const std::string& shared_tmp) {
  // Another user who can write there could plant the guard and the socket.
  struct stat st {};
  if (!runtime_dir.empty() && runtime_dir[0] == '/' && ::lstat(runtime_dir.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0)
    return runtime_dir;
  return default_instance_dir(identifier, shared_tmp);
}

Result<std::string> default_instance_dir(std::string_view identifier,
                                         const std::string& shared_tmp) {
  const std::string id(identifier);
  auto shared = private_dir(shared_tmp + "/" + id + "-" + std::to_string(::getuid()));
  if (shared) return shared;
  // Someone else made that path first: the user's own cache holds the guard instead.
  std::string cache;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && c[0] == '/') {
    cache = c;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  } else {
    return shared;
  }
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return error(errno_text("mkdir"));
  return private_dir(cache + "/" + id);
}

std::string instance_session_key() {
  std::string display;
  if (const char* x = std::getenv("DISPLAY"); x && *x) {
    // [host]:number[.screen]: the screens of one display, and "unix" for the local host, are
    // one session.
    std::string_view d = x;
    std::string_view host, number = d;
    if (const auto colon = d.rfind(':'); colon != std::string_view::npos) {
      host = d.substr(0, colon);
      number = d.substr(colon + 1);
      if (host == "unix") host = {};
    }
    number = number.substr(0, number.find('.'));
    display = "x11";
    if (!host.empty()) display.append("@").append(host);
    display.append(":").append(number);
  } else if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) {
    display = std::string("wayland:") + w;
  } else {
    return {};
  }
  std::string key;
  for (char c : display) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '.' || c == '_' || c == '-' || c == ':' || c == '@') {
      key += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      key += hex;
    }
  }
  if (key.size() <= 64) return key;
  // Too long for a file name: its FNV-1a hash instead.
  std::uint64_t h = 14695981039346656037ull;
  for (char c : display) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hashed[24];
  std::snprintf(hashed, sizeof hashed, "h%016llx", static_cast<unsigned long long>(h));
  return hashed;
}

// What the listener thread shares with the hand-overs it posted: a closure that runs late still
// finds the pipe open and only leaves a note.
struct SingleInstance::Wake {
  Fd read, write;
  std::mutex mu;
  bool stopping = false;
  std::vector<std::uint64_t> handled;  // senders whose hand-over has run

  void signal() {
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(write.get(), &byte, 1);
  }
};

struct SingleInstance::Impl {
  Role role = Role::First;
  std::string lock_path;
  std::string socket_path;
  Fd lock;
  Fd listener;
  Fd peer;  // Second: the connection to the running instance
  bool holder_ended = false;
  bool owns_socket = false;

  std::thread thread;
  std::shared_ptr<Wake> wake;

  void serve(const Poster& post, const std::shared_ptr<Callback>& callback);
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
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

SingleInstance SingleInstance::acquire(std::string_view identifier, const std::string& dir,
                                       std::string_view session,
                                       std::chrono::milliseconds patience) {
  auto impl = std::make_unique<Impl>();
  const std::string base = dir + "/" + std::string(identifier);
  std::string suffix;
  if (!session.empty()) suffix.append("-").append(session);
  impl->lock_path = base + "-sim" + suffix + ".lock";
  impl->socket_path = base + "-siw" + suffix + ".sock";

  impl->lock = Fd(::open(impl->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  bool guarded = false;
  const auto deadline = Clock::now() + patience;
  while (impl->lock) {
    if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) {
      guarded = true;
      break;
    }
    if (errno != EWOULDBLOCK) {
      impl->lock.reset();
      break;
    }
    // Held: the holder is listening, or in the moment between its guard and its socket, or
    // ending (then the guard comes free), or its backlog is full.
    impl->peer = connect_to(impl->socket_path);
    if (impl->peer || Clock::now() >= deadline) {
      impl->role = impl->peer ? Role::Second : Role::Unreachable;
      impl->lock.reset();
      return SingleInstance(std::move(impl));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // No usable guard counts as no other instance. Without the guard we may not remove a socket
  // file: it could be a live instance's.
  impl->role = Role::First;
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
  for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>((claimed_length >> (8 * i)) & 0xFF);
  const int fd = impl_->peer.get();
  if (!write_all(fd, frame, deadline)) {
    impl_->holder_ended = peer_gone(fd);
    return error("hand-over: sending failed");
  }
  char ack = 0;
  if (!read_exact(fd, &ack, 1, deadline) || ack != handover::kAck) {
    impl_->holder_ended = peer_gone(fd);
    return error("hand-over: the running instance did not acknowledge it");
  }
  impl_->peer.reset();
  return {};
}

bool SingleInstance::holder_ended() const {
  return impl_ && impl_->holder_ended;
}

Result<void> SingleInstance::forward(std::string_view text, std::chrono::milliseconds timeout) {
  return send_frame(handover::kTag, text, static_cast<std::uint32_t>(text.size()), timeout);
}

void SingleInstance::listen(Poster post, Callback callback) {
  if (!impl_ || !impl_->listener || impl_->thread.joinable()) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  impl_->wake = std::make_shared<Wake>();
  impl_->wake->read = Fd(pipe_fds[0]);
  impl_->wake->write = Fd(pipe_fds[1]);
  auto cb = std::make_shared<Callback>(std::move(callback));
  impl_->thread =
      std::thread([impl = impl_.get(), post = std::move(post), cb] { impl->serve(post, cb); });
}

namespace {

// One connected sender, read without blocking as its bytes come.
struct Sender {
  Fd fd;
  Clock::time_point deadline;
  std::string frame;  // the header, then the payload
  std::size_t want = handover::kHeaderSize;
  bool posted = false;  // its hand-over waits for the main thread
};

// The answer goes into an empty socket buffer, so it never blocks.
void acknowledge(const Sender& s) {
  [[maybe_unused]] auto n = ::send(s.fd.get(), &handover::kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void SingleInstance::Impl::serve(const Poster& post, const std::shared_ptr<Callback>& callback) {
  std::map<std::uint64_t, Sender> senders;  // by arrival
  std::uint64_t next_id = 0;
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> polled;
  for (;;) {
    fds.assign({{wake->read.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
    polled.clear();
    auto first_deadline = Clock::time_point::max();
    for (const auto& [id, s] : senders) {
      if (s.posted) continue;
      fds.push_back({s.fd.get(), POLLIN, 0});
      polled.push_back(id);
      first_deadline = std::min(first_deadline, s.deadline);
    }
    int timeout = -1;
    if (first_deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(first_deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return;

    if (n > 0 && fds[0].revents != 0) {
      char drain[64];
      while (::read(wake->read.get(), drain, sizeof drain) > 0) {
      }
      std::vector<std::uint64_t> handled;
      {
        std::lock_guard lock(wake->mu);
        if (wake->stopping) return;
        handled.swap(wake->handled);
      }
      for (auto id : handled) {
        if (auto it = senders.find(id); it != senders.end()) {
          acknowledge(it->second);
          senders.erase(it);
        }
      }
    }

    for (std::size_t i = 0; n > 0 && i < polled.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      auto it = senders.find(polled[i]);
      Sender& s = it->second;
      const std::size_t have = s.frame.size();
      s.frame.resize(s.want);
      const ssize_t got = ::recv(s.fd.get(), s.frame.data() + have, s.want - have, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        s.frame.resize(have);
        continue;
      }
      if (got <= 0) {
        senders.erase(it);
        continue;
      }
      s.frame.resize(have + static_cast<std::size_t>(got));
      if (s.frame.size() < s.want) continue;
      const auto h =
          handover::decode_header(reinterpret_cast<const unsigned char*>(s.frame.data()));
      if (s.want == handover::kHeaderSize) {
        if (h.length > handover::kMaxPayload) {  // dropped unread, unanswered
          senders.erase(it);
          continue;
        }
        s.want += h.length;
        if (h.length > 0) continue;
      }
      if (h.tag != handover::kTag) {
        acknowledge(s);
        senders.erase(it);
        continue;
      }
      auto parsed = std::make_shared<handover::HandOver>(
          handover::parse_text(std::string_view(s.frame).substr(handover::kHeaderSize)));
      s.frame.clear();
      s.frame.shrink_to_fit();
      s.posted = true;
      post([w = wake, id = it->first, parsed, callback] {
        try {
          (*callback)(std::move(parsed->arguments), std::move(parsed->working_directory));
        } catch (...) {
          // The callback's own failures are its business; the sender is still answered.
        }
        {
          std::lock_guard lock(w->mu);
          w->handled.push_back(id);
        }
        w->signal();
      });
    }

    const auto now = Clock::now();
    std::erase_if(senders,
                  [&](const auto& e) { return !e.second.posted && e.second.deadline <= now; });

    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
      for (;;) {
        Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) break;
        if (!same_user(client.get())) continue;
        std::size_t unread = 0;
        for (const auto& e : senders) unread += e.second.posted ? 0 : 1;
        if (unread >= kMaxUnreadSenders) {
          auto oldest = std::find_if(senders.begin(), senders.end(),
                                     [](const auto& e) { return !e.second.posted; });
          senders.erase(oldest);
        }
        Sender& s = senders[next_id++];
        s.fd = std::move(client);
        s.deadline = now + kFrameDeadline;
      }
    }
  }
}

void SingleInstance::release() {
  if (!impl_) return;
  if (impl_->thread.joinable()) {
    {
      std::lock_guard lock(impl_->wake->mu);
      impl_->wake->stopping = true;
    }
    impl_->wake->signal();
    impl_->thread.join();
  }
  impl_->listener.reset();
  // The socket goes before the guard, so that the next first instance's socket is never removed.
  if (impl_->owns_socket) ::unlink(impl_->socket_path.c_str());
  impl_->owns_socket = false;
  impl_->peer.reset();
  impl_->lock.reset();
  impl_->wake.reset();
}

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
