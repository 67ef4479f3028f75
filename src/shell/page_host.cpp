/*
 * Implements the page host. Each transport message is decoded with the per-run key, checked
 * against the permissions for the current document, routed to a registered plug-in command or to
 * the command handler, and answered through a responder. Responders and events may run on any
 * thread, so they reach the host only through the main-thread post and a shared anchor that the
 * destructor clears. A generation counter, bumped on every document commit or process end, drops
 * answers meant for an earlier document, and listeners are cleared at the same points.
 */
#include "shell/page_host.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>
#include <variant>

#include "base/command_args.h"
#include "shell/bridge_message.h"
#include "shell/permissions.h"

namespace kuv {

// Lets closures posted from other threads find the host while it lives.
struct PageHost::Anchor {
  PageHost* host = nullptr;  // main thread only
};

namespace {

// At most this many reloads after the page process ended within the interval.
constexpr std::size_t kReloadsPerInterval = 3;
// Together with kReloadsPerInterval: a fourth process end within 60 seconds of three earlier ones
// stops the reloads.
constexpr std::chrono::seconds kReloadInterval{60};

class PageEvents final : public EventEmitter {
 public:
  PageEvents(MainThreadPost post, std::function<void(std::string, nlohmann::ordered_json)> deliver)
      : post_(std::move(post)), deliver_(std::move(deliver)) {}
  // May run on any thread: the event is copied into a closure posted to the main thread, where
  // deliver reaches the host only if it still lives.
  void emit(const std::string& event, nlohmann::ordered_json payload) override {
    post_([deliver = deliver_, event, payload = std::move(payload)]() mutable {
      deliver(std::move(event), std::move(payload));
    });
  }

 private:
  MainThreadPost post_;
  std::function<void(std::string, nlohmann::ordered_json)> deliver_;
};

}  // namespace

PageHost::PageHost(PageBackend& backend)
    : backend_(backend),
      post_(backend.main_thread_post()),
      anchor_(std::make_shared<Anchor>()),
      key_(bridge::make_key()) {
  // Every queued closure holds the anchor, which outlives the host. Setting host here and clearing
  // it in the destructor is what lets those closures tell whether to act.
  anchor_->host = this;
  events_ = std::make_shared<PageEvents>(
      post_, [anchor = anchor_](std::string event, nlohmann::ordered_json payload) {
        if (anchor->host) anchor->host->emit(event, payload);
      });
}

PageHost::~PageHost() {
  anchor_->host = nullptr;
}

void PageHost::configure(PageHostSettings settings) {
  settings_ = std::move(settings);
  register_builtin_commands();
}

bool PageHost::document_is_own() const {
  const std::string url = backend_.document_url();
  // No document, or a document of another origin, counts as not own; this gates both the
  // permission check and every message sent to the page.
  return !url.empty() && is_own_origin(settings_.origin, url);
}

void PageHost::on_page_message(std::string_view text) {
  auto decoded = bridge::decode_message(text, key_);
  if (auto* rejected = std::get_if<bridge::Rejected>(&decoded)) {
    // A message that was refused but still yielded an id is answered with an error, so the page's
    // pending call settles.
    make_responder(rejected->id)(error(rejected->message));
    return;
  }
  auto* call = std::get_if<bridge::Call>(&decoded);
  if (!call) return;  // dropped: not from our transport, or unreadable
  route_call(call->id, std::move(call->cmd), std::move(call->args));
}

void PageHost::route_call(std::uint64_t id, std::string cmd, nlohmann::json args) {
  PluginRespond respond = make_responder(id);
  // Permission is decided first, from the window label and whether the current document is own,
  // before any handler is looked up.
  auto allowed = check_command(cmd, window_label_, document_is_own());
  if (!allowed) {
    respond(error(allowed.error()));
    return;
  }
  // Only exceptions thrown while a handler runs synchronously are caught here; an answer given
  // later carries its own result.
  try {
    if (is_plugin_command(cmd)) {
      const PluginHandler* handler = commands_.find(cmd);
      if (!handler) {
        respond(error(command_not_found(cmd)));
        return;
      }
      (*handler)(args, respond);
      return;
    }
    CommandCall command{cmd, std::move(args), respond};
    // A missing handler, or one that returns false, makes the call unknown instead of leaving it
    // unanswered.
    if (!command_handler_ || !command_handler_(command)) {
      respond(error(command_not_found(cmd)));
    }
  } catch (const std::exception& e) {
    respond(error(std::string("command failed: ") + e.what()));
  }
}

PluginRespond PageHost::make_responder(std::uint64_t id) {
  // Every copy of the responder shares this flag, so however many copies are called, only the
  // first call's answer is sent.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [post = post_, anchor = anchor_, done, id,
          generation = generation_](Result<nlohmann::ordered_json> result) {
    if (done->exchange(true)) return;
    nlohmann::ordered_json reply = {{"id", id}, {"ok", result.ok()}};
    reply["value"] =
        result.ok() ? std::move(result.value()) : nlohmann::ordered_json(result.error());
    // Always through the main loop, also when answered on the main thread: the page may be
    // told only by the thread that owns it.
    post([anchor, reply = std::move(reply), generation] {
      PageHost* host = anchor->host;
      if (host && host->generation_ == generation) host->send_to_page(reply);
    });
  };
}

void PageHost::send_to_page(const nlohmann::ordered_json& message) {
  // Checked again at send time because the document may have changed to a foreign one since the
  // call was made.
  if (!document_is_own()) return;
  backend_.post_script(bridge::receive_script(message));
}

void PageHost::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    send_to_page(
        {{"event", event}, {"handler", l.handler}, {"eventId", l.event_id}, {"payload", payload}});
  }
}

void PageHost::on_document_committed() {
  ++generation_;
  listeners_.clear();
}

bool PageHost::on_page_process_ended(std::chrono::steady_clock::time_point now) {
  // A process end also invalidates pending answers and listeners, just as a new document does.
  on_document_committed();
  // Example: ends at 0 s, 10 s and 20 s fill the list. One at 30 s finds three entries and returns
  // false without being recorded. One at 61 s first drops the 0 s entry, finds two, and returns
  // true.
  std::erase_if(process_ends_, [now](auto t) { return now - t >= kReloadInterval; });
  if (process_ends_.size() >= kReloadsPerInterval) return false;
  process_ends_.push_back(now);
  return true;
}

void PageHost::on_window_gone() {
  listeners_.clear();
}

void PageHost::register_builtin_commands() {
  // Each window command answers "window not found" when the backend has no window, and otherwise
  // replies with what fn returns.
  auto window_command = [this](std::string name, std::function<nlohmann::json()> fn) {
    commands_.add("plugin:window|" + std::move(name),
                  [this, fn = std::move(fn)](const nlohmann::json&, PluginRespond respond) {
                    if (!backend_.has_window()) return respond(error("window not found"));
                    respond(fn());
                  });
  };
  window_command("is_maximized", [this] { return nlohmann::json(backend_.window_is_maximized()); });
  window_command("minimize", [this] {
    backend_.minimize_window();
    return nlohmann::json(nullptr);
  });
  auto toggle = [this] {
    backend_.toggle_maximize_window();
    return nlohmann::json(nullptr);
  };
  window_command("toggle_maximize", toggle);
  window_command("internal_toggle_maximize", toggle);
  window_command("close", [this] {
    backend_.close_window();
    return nlohmann::json(nullptr);
  });
  window_command("start_dragging", [this] {
    backend_.start_window_drag();
    return nlohmann::json(nullptr);
  });

  commands_.add("plugin:event|listen", [this](const nlohmann::json& args, PluginRespond respond) {
    const CommandArgs read("plugin:event|listen", args);
    auto event = read.string("event");
    if (!event) return respond(Error{event.error()});
    if (event->empty())
      return respond(read.invalid("event", "invalid value: string \"\", expected an event name"));
    // The handler may be any whole number up to UINT64_MAX; it is stored unchanged and echoed back
    // in each event message.
    auto handler = read.whole_number("handler", UINT64_MAX);
    if (!handler) return respond(Error{handler.error()});
    // Ids start at 1 and are never reused, even across documents, so an id from an earlier
    // document cannot remove a current listener.
    const std::uint64_t id = next_event_id_++;
    listeners_.push_back({std::move(*event), *handler, id});
    respond(nlohmann::json(id));
  });
  commands_.add("plugin:event|unlisten", [this](const nlohmann::json& args, PluginRespond respond) {
    auto event_id = CommandArgs("plugin:event|unlisten", args).whole_number("eventId", UINT64_MAX);
    if (!event_id) return respond(Error{event_id.error()});
    const auto id = *event_id;
    // An unknown id removes nothing and is still answered with null.
    std::erase_if(listeners_, [id](const Listener& l) { return l.event_id == id; });
    respond(nlohmann::json(nullptr));
  });
  for (std::string name : {"emit", "emit_to"}) {  // one web view: every target is it
    commands_.add("plugin:event|" + name,
                  [this, name](const nlohmann::json& args, PluginRespond respond) {
                    auto event = CommandArgs("plugin:event|" + name, args).string("event");
                    if (!event) return respond(Error{event.error()});
                    auto payload = args.find("payload");
                    // A call without a payload emits null, and the event goes through emit to this
                    // document's own listeners.
                    emit(*event, payload == args.end() ? nlohmann::json(nullptr) : *payload);
                    respond(nlohmann::json(nullptr));
                  });
  }

  auto app_command = [this](const char* name, const std::string& answer) {
    // The answer is copied at registration, which is why configure stores settings_ before calling
    // register_builtin_commands.
    commands_.add(std::string("plugin:app|") + name,
                  [answer](const nlohmann::json&, PluginRespond respond) {
                    respond(nlohmann::json(answer));
                  });
  };
  app_command("version", settings_.version);
  app_command("name", settings_.product_name);
  app_command("identifier", settings_.identifier);
}

}  // namespace kuv
