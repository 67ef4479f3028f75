#pragma once

// One running instance per login session. The guard is an flock()ed file, the hand-over endpoint
// a Unix domain socket beside it (mode 0600, peers of another uid refused), both named from the
// application identifier and the session's display. A second launch sends its hand-over frame and
// waits for the running instance's acknowledgement; the running instance serves every sender at
// once and hands each hand-over to the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kuv {

// The directory for the guard: $XDG_RUNTIME_DIR when it is this user's directory, no symbolic
// link and not writable by others, else a private /tmp/<identifier>-<uid> (mode 0700, this
// user's, no symbolic link); when another user holds that path, a private
// <cache home>/<identifier> instead.
Result<std::string> default_instance_dir(std::string_view identifier);
// The same with `runtime_dir` (empty: unset) for $XDG_RUNTIME_DIR and `shared_tmp` for /tmp.
Result<std::string> default_instance_dir(std::string_view identifier,
                                         const std::string& runtime_dir,
                                         const std::string& shared_tmp);
// The fallback without a usable runtime directory, with `shared_tmp` in place of /tmp.
Result<std::string> default_instance_dir(std::string_view identifier,
                                         const std::string& shared_tmp);

// What tells one login session of this user from another: its display ($DISPLAY without the
// screen number, else $WAYLAND_DISPLAY), made fit for a file name. Empty without a display.
std::string instance_session_key();

class SingleInstance {
 public:
  enum class Role {
    First,   // holds the guard; receives hand-overs once listening
    Second,  // another instance holds the guard and its endpoint answered: forward, then exit 0
    Unreachable,  // another instance holds the guard but its endpoint never answered in the wait
  };
  using Callback = std::function<void(std::vector<std::string> arguments, std::string working_dir)>;
  // Queues a closure for the main thread.
  using Poster = std::function<void(std::function<void()>)>;

  // `session` (instance_session_key()) goes into the names; a launch that finds the guard held
  // tries the endpoint (and the guard again) for up to `patience` before it gives up.
  static SingleInstance acquire(std::string_view identifier, const std::string& dir,
                                std::string_view session = {},
                                std::chrono::milliseconds patience = std::chrono::seconds(5));

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  Role role() const;
  const std::string& lock_path() const;
  const std::string& socket_path() const;

  // Second only: sends the hand-over text with the hand-over tag and waits for the answer.
  Result<void> forward(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // After a failed hand-over: whether the running instance closed the connection without an
  // answer (it was ending, or released its guard), as opposed to not answering in time.
  bool holder_ended() const;
  // Sends any frame; tests use it for foreign tags and odd sizes.
  Result<void> send_frame(std::uint32_t tag, std::string_view payload, std::uint32_t claimed_length,
                          std::chrono::milliseconds timeout);

  // First only: serves every connected sender at once on a thread of its own; each complete
  // hand-over runs `callback` through `post` (in arrival order) and is acknowledged after it has
  // returned. A sender that sends no whole frame within a few seconds is dropped.
  void listen(Poster post, Callback callback);

  // Stops listening, removes the socket and releases the guard; also done by the destructor.
  void release();

 private:
  struct Impl;
  struct Wake;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text of this process's own hand-over: the working directory (empty when unreadable or not
// UTF-8) and the arguments, program path first.
std::string own_hand_over_text(const std::vector<std::string>& arguments);

}  // namespace kuv
