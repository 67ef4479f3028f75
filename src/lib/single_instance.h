#pragma once

// One running instance per user session. The guard is an flock()ed file, the hand-over endpoint
// a Unix domain socket beside it (mode 0600, peers of another uid refused), both named from the
// application identifier. A second launch sends its hand-over frame and waits for the running
// instance's acknowledgement; the running instance hands each one to the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kuv {

// The directory for the guard: $XDG_RUNTIME_DIR, else a private /tmp/<identifier>-<uid>.
Result<std::string> default_instance_dir(std::string_view identifier);

class SingleInstance {
 public:
  enum class Role {
    First,     // holds the guard; receives hand-overs once listening
    Second,    // another instance holds the guard and its endpoint answered: forward, then exit 0
    Ordinary,  // guard held elsewhere but its endpoint unreachable: neither forwards nor receives
  };
  using Callback = std::function<void(std::vector<std::string> arguments, std::string working_dir)>;
  // Queues a closure for the main thread.
  using Poster = std::function<void(std::function<void()>)>;

  static SingleInstance acquire(std::string_view identifier, const std::string& dir);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  Role role() const;
  const std::string& lock_path() const;
  const std::string& socket_path() const;

  // Second only: sends the hand-over text with the hand-over tag and waits for the answer.
  Result<void> forward(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends any frame; tests use it for foreign tags and odd sizes.
  Result<void> send_frame(std::uint32_t tag, std::string_view payload, std::uint32_t claimed_length,
                          std::chrono::milliseconds timeout);

  // First only: accepts hand-overs on a thread of its own; each one runs `callback` through
  // `post` (one at a time, in arrival order) and is acknowledged after it has returned.
  void listen(Poster post, Callback callback);

  // Stops listening, removes the socket and releases the guard; also done by the destructor.
  void release();

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text of this process's own hand-over: the working directory (empty when unreadable or not
// UTF-8) and the arguments, program path first.
std::string own_hand_over_text(const std::vector<std::string>& arguments);

}  // namespace kuv

#include "lib/plugins.h"

namespace kuv {

// In the running instance, for each hand-over: brings the main window back and focuses it, then
// emits `deep-link-url` once per argument that begins with the exact bytes "vedozi://".
void on_second_instance(Host& host, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

// First among the plug-ins: a second launch forwards its command line and ends the process with
// status 0 here; a first instance receives hand-overs until the event loop ends, then releases
// the guard. `dir` empty: default_instance_dir().
Plugin single_instance_plugin(std::string identifier, std::string dir = {});

}  // namespace kuv
