#include "shell/deep_link.h"

#include <gtest/gtest.h>

#include "shell/fake_host.h"
#include "shell/single_instance.h"

namespace kuv {
namespace {

using json = nlohmann::json;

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
