#pragma once

// Runs tests/e2e/livekit_subscriber.py as a child process and reads its JSON lines.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kuv::room::test {

class Watcher {
 public:
  struct Options {
    std::string room;
    std::string publisher;
    double window = 3.0;
    double timeout = 180.0;  // the subscriber gives up after this
    bool until_leave = true;
  };
  explicit Watcher(const Options& options);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The first line (not seen before) of this event kind that satisfies `match`, waiting up to
  // `timeout`. Every line read is kept in `seen()`.
  std::optional<nlohmann::json> wait_for(
      const std::string& event, std::chrono::milliseconds timeout,
      const std::function<bool(const nlohmann::json&)>& match = {});
  const std::vector<nlohmann::json>& seen() const { return lines_; }
  // Lines of this event kind read so far.
  std::vector<nlohmann::json> all(const std::string& event) const;

 private:
  bool read_line(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> lines_;
  std::vector<bool> returned_;
};

// Runs the subscriber's "remove" command: the server removes `identity` from `room`.
bool remove_participant(const std::string& room, const std::string& identity);

}  // namespace kuv::room::test
