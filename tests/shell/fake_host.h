/*
 * Test doubles for the plug-in host interface. FakeHost hands plug-ins a registry, a recording
 * event emitter and a fixed command line. It counts main-window presentations and quit requests,
 * runs posted work inline, and keeps after-loop work for the test to run later. Tests add plug-ins
 * through the host, drive their commands with call(), then inspect emitter->events and the
 * counters.
 */
#pragma once

// A plug-in host that records what plug-ins do with it; posts run at once.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugins.h"

namespace kuv {

using json = nlohmann::json;

// The payload type of EventEmitter::emit, whichever JSON flavour it uses.
template <class>
struct PayloadOf;
// Matches a pointer to a two-argument member function and yields the second parameter's type, so
// Payload follows whatever emit declares.
template <class C, class R, class A, class B>
struct PayloadOf<R (C::*)(A, B)> {
  using type = B;
};
using Payload = PayloadOf<decltype(&EventEmitter::emit)>::type;

struct RecordingEmitter : EventEmitter {
  // Guards events, so emit may be called from several threads at once.
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  void emit(const std::string& event, Payload payload) override {
    std::lock_guard lock(mu);
    // Dumping and reparsing turns whatever JSON type Payload is into plain json for comparison.
    events.emplace_back(event, json::parse(payload.dump()));
  }
};

struct FakeHost : Host {
  PluginRegistry registry;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::vector<std::string> args;
  int presented = 0;
  PluginRegistry& commands() override { return registry; }
  std::shared_ptr<EventEmitter> events() override { return emitter; }
  const std::vector<std::string>& command_line() const override { return args; }
  void present_main_window() override { ++presented; }
  void post(std::function<void()> fn) override { fn(); }
  void quit() override { ++quits; }
  void after_loop(std::function<void()> fn) override { after.push_back(std::move(fn)); }
  int quits = 0;
  std::vector<std::function<void()>> after;

  // The result is read only after the handler returns, so this works only for handlers that
  // respond before returning; an unregistered name yields an error result instead.
  Result<json> call(const std::string& name, const json& a = json::object()) {
    const auto* h = registry.find(name);
    if (!h) return error("no " + name);
    std::optional<Result<json>> out;
    (*h)(a, [&](Result<json> r) { out.emplace(std::move(r)); });
    return std::move(*out);
  }
};

}  // namespace kuv
