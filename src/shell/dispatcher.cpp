#include "shell/dispatcher.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

namespace kuv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;  // answers keep the key order their bodies wrote

// One-line description of a value that came, as a JSON reader words a type mismatch.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: {
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      std::string text(buf, ec == std::errc() ? end : buf);
      if (text.find_first_of(".ein") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      return "string " + json(v.get_ref<const std::string&>())
                             .dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::binary:
      return "bytes";
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Reads the named arguments of one call; the first failure is the call's rejection text.
class Args {
 public:
  Args(const CommandCall& call) : call_(call) {}

  Result<bool> boolean(std::string_view key) {
    auto v = find(key);
    if (!v.ok()) return Error{v.error()};
    if (!v.value()->is_boolean()) return fail(key, invalid_type(*v.value(), "a boolean"));
    return v.value()->get<bool>();
  }

  Result<int64_t> int64(std::string_view key) {
    auto v = find(key);
    if (!v.ok()) return Error{v.error()};
    const json& j = *v.value();
    constexpr std::string_view expected = "a signed 64-bit integer";
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(u);
      return fail(key, "invalid value: " + describe(j) + ", expected " + std::string(expected));
    }
    return fail(key, invalid_type(j, expected));
  }

  Result<std::string> string(std::string_view key) {
    auto v = find(key);
    if (!v.ok()) return Error{v.error()};
    if (!v.value()->is_string()) return fail(key, invalid_type(*v.value(), "a string"));
    return v.value()->get<std::string>();
  }

  Result<std::vector<KnownGameArg>> known(std::string_view key) {
    auto v = find(key);
    if (!v.ok()) return Error{v.error()};
    const json& j = *v.value();
    if (!j.is_array()) return fail(key, invalid_type(j, "an array"));
    std::vector<KnownGameArg> out;
    out.reserve(j.size());
    for (const json& e : j) {
      if (!e.is_array()) return fail(key, invalid_type(e, "an array of two entries"));
      if (e.size() != 2)
        return fail(key, "invalid length " + std::to_string(e.size()) +
                             ", expected an array of two entries");
      for (const json& s : e)
        if (!s.is_string()) return fail(key, invalid_type(s, "a string"));
      out.push_back({e[0].get<std::string>(), e[1].get<std::string>()});
    }
    return out;
  }

 private:
  Error fail(std::string_view key, const std::string& detail) const {
    return error("invalid args `" + std::string(key) + "` for command `" + call_.name +
                 "`: " + detail);
  }

  Result<const json*> find(std::string_view key) const {
    if (std::holds_alternative<std::string>(call_.args))
      return fail(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
    const json& obj = std::get<json>(call_.args);
    if (obj.is_object()) {
      auto it = obj.find(std::string(key));
      if (it != obj.end()) return &*it;
    }
    return fail(key, "command " + call_.name + " missing required key " + std::string(key));
  }

  const CommandCall& call_;
};

// An exception escaping a body still answers the call, so the page's promise settles.
std::string failure_text(std::string_view name, std::exception_ptr e) {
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
  call.respond(std::move(answer));
}

void answer_now(CommandCall& call, const std::function<Result<ordered_json>()>& body) {
  Result<ordered_json> answer = ordered_json(nullptr);
  try {
    answer = body();
  } catch (...) {
    answer = error(failure_text(call.name, std::current_exception()));
  }
  auto respond = std::move(call.respond);
  respond(std::move(answer));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(CommandBodies bodies, Runtime& runtime, std::shared_ptr<EventEmitter> app)
    : bodies_(std::move(bodies)), runtime_(runtime), app_(std::move(app)) {}

bool Dispatcher::dispatch_command(CommandCall& call) {
  const std::string& name = call.name;
  if (name == "capture_list_games" && bodies_.list_game_windows) {
    answer_now(call, [&]() -> Result<ordered_json> {
      auto known = Args(call).known("known");
      if (!known) return Error{known.error()};
      return bodies_.list_game_windows(*known);
    });
    return true;
  }
  if (name == "capture_pause" && bodies_.set_capture_paused) {
    answer_now(call, [&]() -> Result<ordered_json> {
      auto paused = Args(call).boolean("paused");
      if (!paused) return Error{paused.error()};
      bodies_.set_capture_paused(*paused);
      return json(nullptr);
    });
    return true;
  }
  if (name == "capture_start" && bodies_.capture_start) {
    auto work = [body = bodies_.capture_start,
                 app = app_](const CommandCall& c) -> asio::awaitable<Result<ordered_json>> {
      Args args(c);
      auto window_id = args.int64("hwnd");
      if (!window_id) co_return Error{window_id.error()};
      auto path = args.string("path");
      if (!path) co_return Error{path.error()};
      auto url = args.string("url");
      if (!url) co_return Error{url.error()};
      auto token = args.string("token");
      if (!token) co_return Error{token.error()};
      Result<void> r =
          co_await body(app, *window_id, std::move(*path), std::move(*url), std::move(*token));
      if (!r) co_return Error{r.error()};
      co_return json(nullptr);
    };
    runtime_.spawn(answer_from_task(std::move(call), std::move(work)));
    return true;
  }
  if (name == "capture_stop" && bodies_.capture_stop) {
    auto work =
        [body = bodies_.capture_stop](const CommandCall&) -> asio::awaitable<Result<ordered_json>> {
      co_await body();
      co_return json(nullptr);
    };
    runtime_.spawn(answer_from_task(std::move(call), std::move(work)));
    return true;
  }
  if (name == "media_now_playing" && bodies_.media_now_playing) {
    auto work = [body = bodies_.media_now_playing](
                    const CommandCall& c) -> asio::awaitable<Result<ordered_json>> {
      Args args(c);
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
