// The viewer plug-in tells the shell while the page shows a room's pictures: from a join to its
// leave (the shell then paints the web view in the way that suits live pictures).

#include "shell/capture_viewer_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "shell/fake_host.h"

namespace kuv {
namespace {

using json = nlohmann::json;

// Fails every join at once, or leaves it waiting for an answer.
struct FakeClient final : room::ViewerClient {
  struct Room final : room::ViewerRoom {};
  bool fail = false;
  std::unique_ptr<room::ViewerRoom> join(std::string, std::string,
                                         std::shared_ptr<room::ViewerSink> sink) override {
    if (fail) sink->on_join_failed("no room here");
    return std::make_unique<Room>();
  }
};

struct LiveHost : FakeHost {
  std::vector<bool> live;
  void set_live_pictures(bool shown) override { live.push_back(shown); }
};

TEST(CaptureViewerPlugin, LivePicturesFromAJoinToItsLeaveOrItsFailure) {
  auto client = std::make_shared<FakeClient>();
  auto viewer = std::make_shared<capture::CaptureViewer>(
      client, std::make_shared<RecordingEmitter>(), std::vector<std::string>{"kuv://localhost"});
  LiveHost host;
  Plugin plugin = capture_viewer_plugin(viewer);
  ASSERT_TRUE(plugin.setup(host).ok());
  const PluginHandler* join = host.registry.find("plugin:capture-viewer|join");
  ASSERT_NE(join, nullptr);
  const json credentials = {{"url", "ws://127.0.0.1:7880"}, {"token", "viewer-token"}};

  client->fail = true;
  std::vector<bool> answered;
  (*join)(credentials, [&](auto r) { answered.push_back(r.ok()); });
  EXPECT_EQ(answered, std::vector<bool>{false});
  EXPECT_EQ(host.live, (std::vector<bool>{true, false}));

  host.live.clear();
  client->fail = false;
  (*join)(credentials, [](auto) {});
  EXPECT_EQ(host.live, std::vector<bool>{true});
  // The leave also answers the join still waiting, with an error: off either way.
  (void)host.call("plugin:capture-viewer|leave", {{"session", 2}});
  ASSERT_GE(host.live.size(), 2u);
  EXPECT_EQ(std::count(host.live.begin(), host.live.end(), true), 1);
  EXPECT_FALSE(host.live.back());
  plugin.on_exit();
}

}  // namespace
}  // namespace kuv
