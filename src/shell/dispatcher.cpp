/*
 * Routes the page's command calls by name to the bodies in CommandBodies, decoding their arguments
 * with CommandArgs first. The two main commands run and answer synchronously inside
 * dispatch_command through answer_now. The three task commands move the call into a coroutine
 * spawned on the Runtime, which answers once the body finishes. Both paths catch any exception and
 * turn it into an error answer, so each call that is taken gets exactly one answer. A name whose
 * body is empty falls through to false, and the call is left with the caller.
 */
#include "shell/dispatcher.h"

#include <exception>
#include <utility>

#include "base/command_args.h"

namespace kuv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;  // answers keep the key order their bodies wrote

// The call's named arguments; a byte body has none.
CommandArgs args_of(const CommandCall& call) {
  // A JSON body yields named arguments, and the raw string alternative gets CommandArgs::byte_body
  // instead.
  if (const auto* body = std::get_if<json>(&call.args)) return CommandArgs(call.name, *body);
  return CommandArgs::byte_body(call.name);
}

Result<std::vector<capture::KnownGame>> known_games(const CommandArgs& args) {
  // Each [pattern, name] pair under "known" becomes a KnownGame, and the strings are moved rather
  // than copied. A decoding error fails the whole list.
  auto pairs = args.string_pairs("known");
  if (!pairs) return Error{pairs.error()};
  std::vector<capture::KnownGame> out;
  out.reserve(pairs->size());
  for (auto& [pattern, name] : *pairs) out.push_back({std::move(pattern), std::move(name)});
  return out;
}

Result<capture::StartRequest> start_request(const CommandArgs& args) {
  // Fields are decoded in the order hwnd, path, url, token, and the first failure is returned, so
  // the fields after it are not checked.
  capture::StartRequest r;
  auto window = args.int64("hwnd");
  if (!window) return Error{window.error()};
  r.window = *window;
  auto path = args.string("path");
  if (!path) return Error{path.error()};
  r.path = std::move(*path);
  auto url = args.string("url");
  if (!url) return Error{url.error()};
  r.url = std::move(*url);
  auto token = args.string("token");
  if (!token) return Error{token.error()};
  r.token = std::move(*token);
  return r;
}

// An exception escaping a body still answers the call, so the page's promise settles.
std::string failure_text(std::string_view name, std::exception_ptr e) {
  // Rethrowing is the only way to inspect an exception_ptr. A std::exception contributes its
  // what() text, and anything else gets the bare message, e.g. "command capture_stop failed".
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return "command " + std::string(name) + " failed: " + ex.what();
  } catch (...) {
  }
  return "command " + std::string(name) + " failed";
}

// Runs one task command: `work` decodes and awaits the body; the call is answered exactly once,
// also when the body throws.
template <class Work>
asio::awaitable<void> answer_from_task(CommandCall call, Work work) {
  Result<ordered_json> answer = ordered_json(nullptr);
  try {
    answer = co_await work(call);
  } catch (...) {
    answer = error(failure_text(call.name, std::current_exception()));
  }
  // The call was moved into the coroutine frame, so respond runs after the awaited body completes,
  // possibly on another thread, which CommandCall allows.
  call.respond(std::move(answer));
}

void answer_now(CommandCall& call, const std::function<Result<ordered_json>()>& body) {
  Result<ordered_json> answer = ordered_json(nullptr);
  try {
    answer = body();
  } catch (...) {
    answer = error(failure_text(call.name, std::current_exception()));
  }
  // respond is moved out of the call before it is invoked, so the callable is used up and the
  // caller's CommandCall no longer holds it.
  auto respond = std::move(call.respond);
  respond(std::move(answer));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(CommandBodies bodies, Runtime& runtime, std::shared_ptr<EventEmitter> app)
    : bodies_(std::move(bodies)), runtime_(runtime), app_(std::move(app)) {}

// Each branch checks both the name and whether its body is set. An unset body falls through to
// false, exactly like an unknown name.
bool Dispatcher::dispatch_command(CommandCall& call) {
  const std::string& name = call.name;
  if (name == "capture_list_games" && bodies_.list_game_windows) {
    // The lambda captures call by reference, which works because answer_now runs it to completion
    // before returning.
    answer_now(call, [&]() -> Result<ordered_json> {
      auto known = known_games(args_of(call));
      if (!known) return Error{known.error()};
      return bodies_.list_game_windows(*known);
    });
    return true;
  }
  if (name == "capture_pause" && bodies_.set_capture_paused) {
    answer_now(call, [&]() -> Result<ordered_json> {
      auto paused = args_of(call).boolean("paused");
      if (!paused) return Error{paused.error()};
      bodies_.set_capture_paused(*paused);
      return json(nullptr);
    });
    return true;
  }
  if (name == "capture_start" && bodies_.capture_start) {
    // The body and the app pointer are copied into the lambda, so the spawned task does not refer
    // back to this Dispatcher after dispatch_command returns.
    auto work = [body = bodies_.capture_start,
                 app = app_](const CommandCall& c) -> asio::awaitable<Result<ordered_json>> {
      auto request = start_request(args_of(c));
      if (!request) co_return Error{request.error()};
      Result<void> r = co_await body(app, std::move(*request));
      if (!r) co_return Error{r.error()};
      co_return json(nullptr);
    };
    // call is moved into the coroutine, so after true is returned the caller's CommandCall is in a
    // moved-from state.
    runtime_.spawn(answer_from_task(std::move(call), std::move(work)));
    return true;
  }
  if (name == "capture_stop" && bodies_.capture_stop) {
    auto work =
        [body = bodies_.capture_stop](const CommandCall&) -> asio::awaitable<Result<ordered_json>> {
      // The stop body returns nothing, so the answer is null unless the body throws.
      co_await body();
      co_return json(nullptr);
    };
    runtime_.spawn(answer_from_task(std::move(call), std::move(work)));
    return true;
  }
  if (name == "media_now_playing" && bodies_.media_now_playing) {
    auto work = [body = bodies_.media_now_playing](
                    const CommandCall& c) -> asio::awaitable<Result<ordered_json>> {
      const CommandArgs args = args_of(c);
      // Both flags are decoded before the body runs, and a failure on either one answers that
      // error instead.
      auto only_spotify = args.boolean("onlySpotify");
      if (!only_spotify) co_return Error{only_spotify.error()};
      auto with_art = args.boolean("withArt");
      if (!with_art) co_return Error{with_art.error()};
      co_return co_await body(*only_spotify, *with_art);
    };
    runtime_.spawn(answer_from_task(std::move(call), std::move(work)));
    return true;
  }
  return false;
}

}  // namespace kuv
