// Capture sessions over the real room client and the LiveKit server on loopback (start_livekit):
// the program's shutdown order. In-memory windows and window capture stand in for the game.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "capture/commands.h"
#include "capture/session_fakes.h"
#include "room/livekit_client.h"
#include "room/run.h"
#include "room/token.h"
#include "room/watcher.h"

namespace kuv::capture {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeWindows;

constexpr const char* kImage = "C:\\Games\\Indie\\Game.exe";

std::string unique_room() {
  std::random_device rd;
  return "capture-live-" + std::to_string(rd()) + std::to_string(rd());
}

// Each round is a program run: runtime, commands, a live session, then the shutdown and the
// runtime's end with the session still running. The shutdown closes the room and waits for it;
// a disconnect answered after the runtime had gone (the released room's own close) would land
// on a destroyed runtime, which the next rounds and the sanitizer builds would show.
TEST(CaptureCommandsLive, ShutdownClosesTheRoomAndWaitsBeforeTheRuntimeGoes) {
  const char* url = std::getenv("LIVEKIT_URL");
  ASSERT_TRUE(url && *url) << "LIVEKIT_URL is not set: run under start_livekit";
  auto rooms = room::make_livekit_room_client();
  for (int round = 0; round < 3; ++round) {
    const auto room_name = unique_room();
    const std::string player = "player-" + std::to_string(round);
    room::test::Watcher watcher({.room = room_name, .publisher = player});
    ASSERT_TRUE(watcher.wait_for("connected", 30s)) << "the subscriber did not join";
    auto app = std::make_shared<testing::RecordingEmitter>();
    {
      kuv::Runtime runtime;
      auto windows = std::make_shared<testing::LockedWindows>();
      const WindowHandle game =
          windows->edit([](FakeWindows& w) { return w.add(kImage).window_id; });
      auto sources = std::make_shared<testing::TestCapture>(5ms);
      auto commands = std::make_shared<CaptureCommands>(
          runtime, windows, sources->factory(), rooms,
          CaptureClocks{std::make_shared<testing::FastClock>(), system_pump_clock()});
      auto started = room::test::run(
          runtime, commands->capture_start(
                       app, {game, kImage, url,
                             room::test::mint_token({.room = room_name, .identity = player})}));
      ASSERT_TRUE(started.ok()) << started.error();
      ASSERT_TRUE(watcher.wait_for("track", 30s)) << "no track reached the subscriber";
      ASSERT_TRUE(eventually([&] { return !app->statuses("live").empty(); }));

      EXPECT_TRUE(commands->shutdown()) << "the room's close and the tasks ended in time";
      EXPECT_EQ(sources->running(), 0);
      ASSERT_EQ(app->statuses("ended").size(), 1u);
      EXPECT_EQ(app->statuses("ended")[0]["message"], "ClientInitiated");
      EXPECT_EQ(app->statuses().back()["state"], "ended");
    }  // the runtime goes
    auto left = watcher.wait_for("left", 30s);
    ASSERT_TRUE(left) << "the participant did not leave";
    EXPECT_EQ((*left)["reason"], "CLIENT_INITIATED");
    EXPECT_EQ(app->statuses().back()["state"], "ended") << "nothing after the runtime's end";
  }
}

}  // namespace
}  // namespace kuv::capture
