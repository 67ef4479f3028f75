#include "shell/single_instance.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kuv {

void on_second_instance(Host& host, const std::vector<std::string>& arguments,
                        const std::string& /*working_directory*/) {
  host.present_main_window();
  auto events = host.events();
  constexpr std::string_view kPrefix = "vedozi://";
  for (const auto& arg : arguments) {
    if (arg.size() >= kPrefix.size() && arg.compare(0, kPrefix.size(), kPrefix) == 0)
      events->emit("deep-link-url", nlohmann::json(arg));
  }
}

namespace {
constexpr int kMaxClaims = 3;
}  // namespace

Result<std::optional<Plugin>> claim_single_instance(ShellPlatform& platform,
                                                    std::string_view identifier,
                                                    const std::vector<std::string>& command_line) {
  std::shared_ptr<InstanceGuard> guard;
  for (int claims = 1;; ++claims) {
    auto claimed = platform.claim_instance(identifier);
    if (!claimed) return error(claimed.error());
    guard = std::move(*claimed);
    if (guard->role() != InstanceGuard::Role::Second) break;
    auto sent = guard->forward(platform.hand_over_text(command_line), std::chrono::seconds(30));
    if (sent) return std::optional<Plugin>();
    // An instance that was ending (say, just killed) can take the connection but not the
    // hand-over; its guard comes free as it goes, so claim again rather than show nothing.
    if (!guard->holder_ended() || claims == kMaxClaims) {
      // The hand-over, and a link in it, is lost: the user must hear it.
      std::fprintf(stderr, "kuv-desktop: %s\n", sent.error().c_str());
      return error(std::string(kNotAnsweringText));
    }
  }
  switch (guard->role()) {
    case InstanceGuard::Role::Second:  // settled in the loop
      return std::optional<Plugin>();
    case InstanceGuard::Role::Ordinary:  // keeps what it holds of the guard, but never listens
    case InstanceGuard::Role::First:
      break;
  }
  Plugin p;
  p.name = "single-instance";
  p.setup = [guard](Host& host) -> Result<void> {
    if (!guard || guard->role() != InstanceGuard::Role::First) return {};
    return guard->listen([&host](std::function<void()> fn) { host.post(std::move(fn)); },
                         [&host](std::vector<std::string> args, std::string cwd) {
                           on_second_instance(host, args, cwd);
                         });
  };
  p.on_exit = [guard] {
    if (guard) guard->release();
  };
  return std::optional<Plugin>(std::move(p));
}

}  // namespace kuv
