#pragma once

// The program's own five commands: their names, argument decoding, where each runs and what it
// answers. The bodies live in the subsystems; this only decodes, runs and answers.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/events.h"
#include "base/result.h"
#include "base/runtime.h"
#include "capture/detect.h"
#include "capture/start_request.h"

namespace kuv {

// The bodies of the five commands, each taking its arguments as decoded here; an empty function
// means the command is not registered yet (the page then gets "Command {name} not found").
// Answers are ordered JSON: records reach the page with their keys in the order they were
// written.
struct CommandBodies {
  std::function<nlohmann::ordered_json(const std::vector<capture::KnownGame>& known)>
      list_game_windows;                                // main
  std::function<void(bool paused)> set_capture_paused;  // main
  std::function<asio::awaitable<Result<void>>(std::shared_ptr<EventEmitter> app,
                                              capture::StartRequest request)>
      capture_start;                                    // task
  std::function<asio::awaitable<void>()> capture_stop;  // task
  // task; answers json null or a NowPlaying object
  std::function<asio::awaitable<Result<nlohmann::ordered_json>>(bool only_spotify, bool with_art)>
      media_now_playing;
};

struct CommandCall {
  std::string name;
  std::variant<nlohmann::json, std::string> args;  // the JSON argument object, or a raw byte body
  std::function<void(Result<nlohmann::ordered_json>)>
      respond;  // exactly once; may be called from any thread
};

class Dispatcher {
 public:
  Dispatcher(CommandBodies bodies, Runtime& runtime, std::shared_ptr<EventEmitter> app);
  // Takes the call (answering it now or from a task) or returns false and leaves it untouched.
  bool dispatch_command(CommandCall& call);

 private:
  CommandBodies bodies_;
  Runtime& runtime_;
  std::shared_ptr<EventEmitter> app_;
};

std::string command_not_found(std::string_view name);  // "Command {name} not found"

}  // namespace kuv
