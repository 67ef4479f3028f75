#include "shell/deep_link.h"

#include <gtest/gtest.h>

#include <mutex>

#include "shell/single_instance.h"

namespace kuv {
namespace {

using json = nlohmann::json;

// The payload type of EventEmitter::emit, whichever JSON flavour it uses.
template <class>
struct PayloadOf;
template <class C, class R, class A, class B>
struct PayloadOf<R (C::*)(A, B)> {
  using type = B;
};
using Payload = PayloadOf<decltype(&EventEmitter::emit)>::type;

struct RecordingEmitter : EventEmitter {
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  void emit(const std::string& event, Payload payload) override {
    std::lock_guard lock(mu);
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
  void quit() override {}
  void after_loop(std::function<void()>) override {}

  Result<json> call(const std::string& name, const json& a = json::object()) {
    const auto* h = registry.find(name);
    if (!h) return error("no " + name);
    std::optional<Result<json>> out;
    (*h)(a, [&](Result<json> r) { out.emplace(std::move(r)); });
    return std::move(*out);
  }
};

TEST(SecondInstance, EmitsOnlyExactVedoziLinksInOrder) {
  FakeHost host;
  on_second_instance(
      host,
      {"/opt/kuv/kuv-desktop", "vedozi://capture?code=AB&team=1", "--flag", "VEDOZI://auth?token=t",
       "vedozi:/x", "vedozi:x", "vedozi://", "vedozi:/", "", "vedozi://auth?token=%20t"},
      "/home/u");
  EXPECT_EQ(host.presented, 1);
  std::vector<std::pair<std::string, json>> want = {
      {"deep-link-url", "vedozi://capture?code=AB&team=1"},
      {"deep-link-url", "vedozi://"},
      {"deep-link-url", "vedozi://auth?token=%20t"},
  };
  EXPECT_EQ(host.emitter->events, want);

  FakeHost quiet;
  on_second_instance(quiet, {"/opt/kuv/kuv-desktop"}, "");
  EXPECT_EQ(quiet.presented, 1);
  EXPECT_TRUE(quiet.emitter->events.empty());
}

TEST(ColdStart, ExactlyOneArgumentOfAConfiguredScheme) {
  const std::vector<std::string> schemes = {"vedozi"};
  struct Case {
    std::vector<std::string> cmd;
    std::optional<std::string> link;
  } cases[] = {
      {{"/p", "vedozi://auth?token=1"}, "vedozi://auth?token=1"},
      {{"/p", "VEDOZI://auth"}, "VEDOZI://auth"},
      {{"/p", "vedozi:x"}, "vedozi:x"},
      {{"/p"}, std::nullopt},
      {{"/p", "vedozi://a", "vedozi://b"}, std::nullopt},
      {{"/p", "https://example.com"}, std::nullopt},
      {{"/p", "--automation"}, std::nullopt},
      {{"/p", "/home/u/file"}, std::nullopt},
      {{"/p", "vedozi://a b"}, std::nullopt},
      {{"/p", "1vedozi://a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd.back());
    EXPECT_EQ(cold_start_link(c.cmd, schemes), c.link);
  }
}

TEST(DeepLinkPlugin, KeepsAndAnnouncesTheColdStartLink) {
  FakeHost host;
  host.args = {"/p", "vedozi://capture?code=X"};
  auto plugin = deep_link_plugin({{"vedozi"}, "vaz.uvuvov.ozeriza", "KUV Bot"});
  ASSERT_TRUE(plugin.setup(host).ok());
  ASSERT_EQ(host.emitter->events.size(), 1u);
  EXPECT_EQ(host.emitter->events[0].first, kNewUrlEvent);
  EXPECT_EQ(host.emitter->events[0].second, json::array({"vedozi://capture?code=X"}));
  auto current = host.call("plugin:deep-link|get_current");
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(*current, json::array({"vedozi://capture?code=X"}));

  FakeHost none;
  none.args = {"/p"};
  ASSERT_TRUE(deep_link_plugin({{"vedozi"}, "id", "n"}).setup(none).ok());
  EXPECT_TRUE(none.emitter->events.empty());
  EXPECT_EQ(*none.call("plugin:deep-link|get_current"), json(nullptr));
}

}  // namespace
}  // namespace kuv
