#pragma once

// The whole of what the shell's logic needs of the operating system, apart from its web view:
// the single-instance guard and its hand-over endpoint, the URL-scheme registrar, starting a
// process (restart), the update installer and target, and the running program's own path. The
// logic takes a `ShellPlatform` by reference; linux/ and windows/ implement it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kuv {

// Queues a closure for the main thread. Callable from any thread, and still callable after
// whatever made it is gone (the closure is then dropped).
using MainThreadPost = std::function<void(std::function<void()>)>;

// One running instance per session of this user.
class InstanceGuard {
 public:
  enum class Role {
    First,     // holds the guard; receives hand-overs once listening
    Second,    // another instance holds it and its endpoint answered: forward, then exit 0
    Ordinary,  // held elsewhere, no endpoint to find: run on, neither forward nor receive
  };
  using Callback = std::function<void(std::vector<std::string> arguments, std::string working_dir)>;

  virtual ~InstanceGuard() = default;
  virtual Role role() const = 0;
  // Where the guard lives (a path, a kernel object's name), for messages.
  virtual std::string endpoint() const = 0;
  // Second only: hands `text` (see handover.h) over and waits until the running instance has
  // handled it.
  virtual Result<void> forward(std::string_view text, std::chrono::milliseconds timeout) = 0;
  // After a failed forward: whether the running instance went away without answering (it was
  // ending), so that claiming again may find the guard free.
  virtual bool holder_ended() const = 0;
  // First only: from now on each hand-over runs `callback` on the main thread (through `post`
  // where the endpoint serves on a thread of its own), in arrival order.
  virtual Result<void> listen(MainThreadPost post, Callback callback) = 0;
  // Stops listening and releases the guard; also done by the destructor. Main thread.
  virtual void release() = 0;
};

// Hands a verified update package to the system.
class Installer {
 public:
  virtual ~Installer() = default;
  // Returns once the system has taken the package.
  virtual Result<void> install(const std::string& package_path) = 0;
};

// Which entry of the update feed is this build's: "<os_arch>-<kind>", else "<os_arch>".
struct UpdateTarget {
  std::string os_arch;  // "linux-x86_64", "windows-x86_64"
  std::string kind;     // the executable's packaging marker: "deb", "msi"
};

// The program as the handler of its URL schemes.
struct UrlSchemeApp {
  std::vector<std::string> schemes;
  std::string identifier;
  std::string product_name;
};

class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;

  // Claims the guard of `identifier` in this session. A launch that finds it held tries the
  // endpoint for a while before it settles on a role.
  virtual Result<std::unique_ptr<InstanceGuard>> claim_instance(std::string_view identifier) = 0;
  // What this launch hands over: its working directory and its arguments, program first.
  virtual std::string hand_over_text(const std::vector<std::string>& command_line) = 0;

  // Makes the running program the current user's handler of `app.schemes`.
  virtual Result<void> register_url_schemes(const UrlSchemeApp& app) = 0;

  // Starts `program` with `arguments` (argv[0] first) as a process of its own, not waited for.
  virtual Result<void> start_process(const std::string& program,
                                     const std::vector<std::string>& arguments) = 0;

  virtual std::shared_ptr<Installer> installer() = 0;
  virtual UpdateTarget update_target() const = 0;
  // The user's own directory for update downloads; empty when there is none.
  virtual std::string update_download_dir(std::string_view identifier) = 0;

  // The running program's own file, as an absolute path.
  virtual Result<std::string> executable_path() = 0;
};

}  // namespace kuv
