#pragma once

// Events to the page: a name and a JSON payload, sent to every web view that listens for it.
// Payloads keep their keys in the order they were written (the page sees them as written).

#include <nlohmann/json.hpp>
#include <string>

namespace kuv {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Safe to call from any thread; delivery happens later on the main thread.
  virtual void emit(const std::string& event, nlohmann::ordered_json payload) = 0;
};

}  // namespace kuv
