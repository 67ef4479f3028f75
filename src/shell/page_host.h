#pragma once

// The page host: the bridge between the page and the program, whatever the web view. It decodes
// what the page's transport posts, checks each call's permission and routes it to a plug-in
// command or the command handler, answers every call once and only to the document that made it,
// keeps the page's event listeners, and serves the shell's built-in window, event and app
// commands. A web view backend implements `PageBackend` and feeds the host its page's messages
// and document changes. Everything runs on the main thread unless it says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "shell/dispatcher.h"
#include "shell/origin.h"
#include "shell/platform.h"
#include "shell/plugins.h"

namespace kuv {

class PageBackend {
 public:
  virtual ~PageBackend() = default;

  // Runs `script` in the current top-level document; nothing happens without one.
  virtual void post_script(const std::string& script) = 0;
  // The address of the current top-level document; empty without one.
  virtual std::string document_url() const = 0;
  // See MainThreadPost: the host's closures posted from other threads go through it.
  virtual MainThreadPost main_thread_post() = 0;

  // The main window, for the window commands.
  virtual bool has_window() const = 0;
  virtual bool window_is_maximized() = 0;
  virtual void minimize_window() = 0;
  virtual void toggle_maximize_window() = 0;
  virtual void close_window() = 0;
  // Starts a window move with the pointer; nothing when the primary button is no longer held.
  virtual void start_window_drag() = 0;
};

// What the app commands answer, and which documents get the bridge.
struct PageHostSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  OwnOrigin origin;
};

class PageHost {
 public:
  explicit PageHost(PageBackend& backend);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Before the first message; registers the built-in commands.
  void configure(PageHostSettings settings);
  PluginRegistry& commands() { return commands_; }
  // Receives every permitted call that is not a plug-in command; false means "not ours".
  void set_command_handler(std::function<bool(CommandCall&)> handler) {
    command_handler_ = std::move(handler);
  }
  // The label of the window the page lives in, for the permission check.
  void set_window_label(std::string label) { window_label_ = std::move(label); }
  // Events to the page; safe to use from any thread.
  std::shared_ptr<EventEmitter> events() { return events_; }
  // The per-run key of the transport; only the backend's transport script may hold it.
  const std::string& transport_key() const { return key_; }

  // Backend hooks.
  // One message the transport posted (JSON text).
  void on_page_message(std::string_view text);
  // The web view committed a new document: what was meant for the old one is dropped.
  void on_document_committed();
  // The web view's page process ended (crashed, or was killed): what was meant for its document
  // is dropped. True when the backend should load the start page again; false once the process
  // has ended too often in a short time, so a page that takes it down at once does not reload
  // forever.
  bool on_page_process_ended(std::chrono::steady_clock::time_point now);
  // The window is gone with its page.
  void on_window_gone();
  // Sends `event` to every listener of the current document.
  void emit(const std::string& event, const nlohmann::ordered_json& payload);

  // True when the current document is one of the program's own.
  bool document_is_own() const;

 private:
  struct Anchor;
  struct Listener {
    std::string event;
    std::uint64_t handler = 0;
    std::uint64_t event_id = 0;
  };

  void register_builtin_commands();
  void route_call(std::uint64_t id, std::string cmd, nlohmann::json args);
  PluginRespond make_responder(std::uint64_t id);
  void send_to_page(const nlohmann::ordered_json& message);

  PageBackend& backend_;
  MainThreadPost post_;
  std::shared_ptr<Anchor> anchor_;
  std::shared_ptr<EventEmitter> events_;
  std::string key_;
  PageHostSettings settings_;
  std::string window_label_;
  PluginRegistry commands_;
  std::function<bool(CommandCall&)> command_handler_;
  std::vector<Listener> listeners_;
  std::uint64_t next_event_id_ = 1;
  // Bumped with every new document: answers meant for an earlier one are dropped.
  std::uint64_t generation_ = 0;
  // When the page process ended lately, oldest first; only the last few are kept.
  std::vector<std::chrono::steady_clock::time_point> process_ends_;
};

}  // namespace kuv
