#pragma once

// The application shell's plug-in seam: plug-in commands ("plugin:<area>|<command>") are handled
// by functions registered under their full name, and plug-ins reach the shell through `Host`.
// Calls arrive on the main thread after the permission check; `respond` may be called once, from
// any thread (the host hands the answer back to the main thread).

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/result.h"

namespace kuv {

using PluginRespond = std::function<void(Result<nlohmann::ordered_json>)>;
using PluginHandler = std::function<void(const nlohmann::json& args, PluginRespond respond)>;

class PluginRegistry {
 public:
  // A later registration under the same name replaces the earlier one.
  void add(std::string full_name, PluginHandler handler) {
    handlers_[std::move(full_name)] = std::move(handler);
  }
  const PluginHandler* find(std::string_view full_name) const {
    auto it = handlers_.find(full_name);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, PluginHandler, std::less<>> handlers_;
};

// What the shell offers its plug-ins. Every member is called on the main thread unless it says
// otherwise.
class Host {
 public:
  virtual ~Host() = default;

  virtual PluginRegistry& commands() = 0;
  // Events to the page; the emitter is safe to use from any thread.
  virtual std::shared_ptr<EventEmitter> events() = 0;
  // The program's command line, argv[0] first.
  virtual const std::vector<std::string>& command_line() const = 0;

  // Shows, unminimises and focuses the main window (no effect before it exists).
  virtual void present_main_window() = 0;
  // Runs `fn` on the main thread; safe from any thread. Dropped once the loop has ended.
  virtual void post(std::function<void()> fn) = 0;
  // Ends the event loop; the process then ends after the after-loop steps.
  virtual void quit() = 0;
  // Runs `fn` after the event loop has ended and the plug-ins have seen the exit (a restart
  // starts the new process here).
  virtual void after_loop(std::function<void()> fn) = 0;
};

// One plug-in of the application. `setup` runs in the order the plug-ins were added, before the
// event loop and before any window; it registers commands and may end the process (a second
// instance does). `on_exit` runs when the event loop has ended, before the after-loop steps.
struct Plugin {
  std::string name;
  std::function<Result<void>(Host& host)> setup;
  std::function<void()> on_exit;
};

}  // namespace kuv
