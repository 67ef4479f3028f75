// capture_start, capture_stop and capture_pause over the recording room client, in-memory
// windows and window capture, with the session's real threads and tasks.

#include "capture/commands.h"

#include <gtest/gtest.h>

#include "capture/session_fakes.h"
#include "room/fake_room.h"
#include "room/run.h"

namespace kuv::capture {
namespace {

using room::test::run;
using testing::eventually;
using testing::FakeWindow;
using testing::FakeWindows;

constexpr const char* kImage = "C:\\Games\\Indie\\Game.exe";

// Builds one CaptureCommands over a fake room client, one fake game window, test window capture
// and a fast clock. Tests drive it through start, stop and pause, and then read what each fake
// recorded.
class CommandsRig {
 public:
  CommandsRig() {
    // The only window added, so set_game's windows[0] is this same game.
    game = windows->edit([](FakeWindows& w) { return w.add(kImage).window_id; });
    // The member fakes are initialized before this body runs, so they all exist when the commands
    // object takes them.
    commands = std::make_shared<CaptureCommands>(runtime, windows, sources->factory(), client,
                                                 CaptureClocks{clock, system_pump_clock()});
  }
  // Stops any session, waits until no window capture runs, then shuts down. This matters because
  // running() reads ACTIVE_CAPTURE(), a slot that is not owned by the rig.
  ~CommandsRig() {
    EXPECT_TRUE(testing::finish(runtime, commands->capture_stop()));
    EXPECT_TRUE(eventually([&] { return sources->running() == 0; }));
    commands->shutdown();
  }

  // Runs capture_start to its end on the runtime and returns its answer.
  Result<void> start(std::string url = "ws://fake", std::string token = "tok") {
    return run(runtime,
               commands->capture_start(app, {game, kImage, std::move(url), std::move(token)}));
  }
  // Spawns the start without waiting for it, so a test can act while a connect is held. The future
  // resolves when the coroutine ends.
  std::future<Result<void>> start_later() {
    return asio::co_spawn(runtime.executor(),
                          commands->capture_start(app, {game, kImage, "ws://fake", "tok"}),
                          asio::use_future);
  }
  void stop() { ASSERT_TRUE(testing::finish(runtime, commands->capture_stop())); }

  // The running session's record, left in the slot.
  static std::shared_ptr<CaptureShared> running() {
    // take empties the slot, so the entry is stored back at once. nullptr means no session is in
    // the slot.
    auto taken = ACTIVE_CAPTURE().take();
    if (!taken) return nullptr;
    auto shared = taken->shared;
    ACTIVE_CAPTURE().store(std::move(*taken));
    return shared;
  }
  std::size_t ended(const char* reason) {
    std::size_t n = 0;
    // Counts the "ended" statuses whose message equals reason.
    for (const auto& s : app->statuses("ended")) n += s["message"] == reason;
    return n;
  }
  void set_game(const std::function<void(FakeWindow&)>& fn) {
    windows->edit([&](FakeWindows& w) { fn(w.windows[0]); });
  }
  std::string state_attribute(std::size_t room = 0) {
    auto attrs = client->rooms().at(room)->attributes();
    // Returns an empty string while the room has no "state" attribute yet.
    return attrs.count("state") ? attrs.at("state") : "";
  }

  kuv::Runtime runtime;
  std::shared_ptr<room::FakeRoomClient> client = std::make_shared<room::FakeRoomClient>();
  std::shared_ptr<testing::LockedWindows> windows = std::make_shared<testing::LockedWindows>();
  std::shared_ptr<testing::TestCapture> sources =
      std::make_shared<testing::TestCapture>(std::chrono::milliseconds(5));
  std::shared_ptr<testing::FastClock> clock = std::make_shared<testing::FastClock>();
  std::shared_ptr<testing::RecordingEmitter> app = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<CaptureCommands> commands;
  WindowHandle game = 0;
};

TEST(CaptureCommands, StartPublishesGameMarksLiveAndRunsTheSessionUntilTheStop) {
  CommandsRig rig;
  auto started = rig.start("ws://127.0.0.1:7880", "tok-1");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_EQ(rig.client->rooms().size(), 1u);
  auto room = rig.client->last_room();
  EXPECT_EQ(room->url, "ws://127.0.0.1:7880");
  EXPECT_EQ(room->token, "tok-1");
  auto source = rig.client->sources().at(0);
  // The source is 1920x1080 and marked as screencast, while the window reports width 64 below, so
  // the source size does not follow the window.
  EXPECT_EQ(std::tuple(source->width, source->height, source->is_screencast),
            std::tuple(1920u, 1080u, true));
  EXPECT_EQ(rig.client->tracks().at(0)->name(), "game");
  EXPECT_EQ(rig.client->tracks().at(0)->source, rig.client->sources().at(0));
  ASSERT_EQ(room->publishes().size(), 1u);
  const auto options = room->publishes()[0].options;
  EXPECT_EQ(room->publishes()[0].track, "game");
  EXPECT_EQ(options.max_bitrate, 6'000'000u);
  EXPECT_EQ(options.max_framerate, 30.0);
  EXPECT_EQ(options.video_codec, room::VideoCodec::H264);
  EXPECT_TRUE(options.simulcast);
  EXPECT_EQ(options.source, room::TrackSource::ScreenShare);
  // The first attribute update is state "live", sent by the start itself.
  EXPECT_EQ(room->attribute_updates().at(0), (room::Attributes{{"state", "live"}}));
  auto shared = CommandsRig::running();
  ASSERT_TRUE(shared);
  // Exactly one window capture was started, and it was for the game's handle.
  EXPECT_EQ(rig.sources->starts(), std::vector<WindowHandle>{rig.game});

  // Pictures of the window reach the source, and the page hears the session live.
  EXPECT_TRUE(eventually([&] { return source->frame_count() > 5; }));
  EXPECT_TRUE(eventually([&] {
    auto live = rig.app->statuses("live");
    // Width 64 comes from the fake window. An fps above zero shows that frames are being counted.
    return !live.empty() && live.back()["width"] == 64 && live.back()["fps"].get<int>() > 0;
  }));

  rig.stop();
  EXPECT_TRUE(room->closed());
  EXPECT_FALSE(CommandsRig::running());
  EXPECT_TRUE(shared->stop.load());
  // The stop joined the session's threads and waited for its listener: the "ended" is the last
  // status, the window capture has stopped, and nothing of the session holds its record.
  EXPECT_EQ(rig.ended("ClientInitiated"), 1u);
  EXPECT_EQ(rig.app->statuses().back()["state"], "ended");
  EXPECT_EQ(rig.sources->running(), 0);
  // Only the test's own copy of the record remains after the stop.
  EXPECT_EQ(shared.use_count(), 1) << "a thread or task of the session still holds its record";
  const auto frames = source->frame_count();
  const auto statuses = rig.app->statuses().size();

  // A second stop finds no session: close_calls stays at 1, and no status or frame is added.
  rig.stop();  // nothing runs: answers at once and touches nothing
  EXPECT_EQ(room->close_calls(), 1);
  EXPECT_EQ(rig.app->statuses().size(), statuses);
  EXPECT_EQ(source->frame_count(), frames);
}

TEST(CaptureCommands, PauseAndMinimiseReachTheStateAttribute) {
  CommandsRig rig;
  // Pause with nothing running is not remembered, so the record after the start is unpaused.
  rig.commands->set_capture_paused(true);  // nothing runs: no effect on the next start
  ASSERT_TRUE(rig.start().ok());
  auto shared = CommandsRig::running();
  EXPECT_FALSE(shared->paused.load());

  rig.commands->set_capture_paused(true);
  EXPECT_TRUE(shared->paused.load());
  EXPECT_TRUE(eventually([&] { return rig.state_attribute() == "paused"; }));
  EXPECT_TRUE(eventually([&] { return !rig.app->statuses("paused").empty(); }));
  rig.commands->set_capture_paused(false);
  EXPECT_TRUE(eventually([&] { return rig.state_attribute() == "live"; }));
  rig.set_game([](FakeWindow& w) { w.minimized = true; });
  EXPECT_TRUE(eventually([&] { return rig.state_attribute() == "away"; }));
  rig.set_game([](FakeWindow& w) { w.minimized = false; });
  EXPECT_TRUE(eventually([&] { return rig.state_attribute() == "live"; }));
  std::vector<std::string> words;
  for (const auto& update : rig.client->last_room()->attribute_updates())
    words.push_back(update.at("state"));
  // Each change yields exactly one attribute update, in order, starting with the start's "live".
  EXPECT_EQ(words, (std::vector<std::string>{"live", "paused", "live", "away", "live"}));
}

TEST(CaptureCommands, FailedConnectAnswersItsTextAndLeavesNoSessionEvenAfterOneRan) {
  CommandsRig rig;
  ASSERT_TRUE(rig.start().ok());
  // Only the next connect fails, while the first session is still running.
  rig.client->script({.connect_error = "could not establish signal connection"});
  auto refused = rig.start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "connect: could not establish signal connection");
  EXPECT_FALSE(CommandsRig::running());
  // The new start ended the running session and closed its room even though its own connect then
  // failed.
  EXPECT_TRUE(rig.client->rooms().at(0)->closed());
  EXPECT_TRUE(eventually([&] { return rig.ended("ClientInitiated") == 1; }));
}

TEST(CaptureCommands, FailedPublishAnswersItsTextAndTheRoomIsLeft) {
  CommandsRig rig;
  rig.client->script({.publish_error = "engine: no codec"});
  auto refused = rig.start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "publish: engine: no codec");
  EXPECT_FALSE(CommandsRig::running());
  EXPECT_TRUE(rig.client->last_room()->closed());
  // Publish fails before window capture starts and before any status is emitted.
  EXPECT_TRUE(rig.sources->starts().empty());
  EXPECT_TRUE(rig.app->emitted().empty());
}

TEST(CaptureCommands, FailedWindowCaptureTearsDownTheRoomAndTheSlot) {
  CommandsRig rig;
  // The start answers the window capture's failure text unchanged, with no prefix added.
  rig.sources->fail_starts("Failed to convert item to `GraphicsCaptureItem`");
  auto refused = rig.start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to convert item to `GraphicsCaptureItem`");
  EXPECT_FALSE(CommandsRig::running());
  auto room = rig.client->last_room();
  EXPECT_TRUE(room->closed());
  // The failed start ended its session before it answered: listener ended, nothing running.
  EXPECT_EQ(rig.ended("ClientInitiated"), 1u);
  // Window capture failed before the supervisor started, so no "live" was ever sent.
  EXPECT_TRUE(rig.app->statuses("live").empty()) << "no supervisor was started";
  EXPECT_EQ(rig.sources->starts().size(), 1u);
  EXPECT_EQ(rig.sources->running(), 0);
}

TEST(CaptureCommands, StopWhileAStartJoinsEndsThatStart) {
  CommandsRig rig;
  rig.client->hold_connects();
  auto pending = rig.start_later();
  // Waits until the start is parked inside its connect before stopping.
  ASSERT_TRUE(eventually([&] { return rig.client->held_connects() == 1; }));
  rig.stop();
  rig.client->release_connects();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto answered = pending.get();
  ASSERT_FALSE(answered.ok());
  // The overtaken start closes the room it joined and never starts window capture.
  EXPECT_EQ(answered.error(), kErrStartOvertaken);
  EXPECT_FALSE(CommandsRig::running());
  EXPECT_TRUE(rig.client->last_room()->closed());
  EXPECT_TRUE(rig.sources->starts().empty());
}

TEST(CaptureCommands, OverlappingStartsLeaveOneSessionAndNoOpenRoomBehind) {
  CommandsRig rig;
  rig.client->hold_connects();
  auto first = rig.start_later();
  ASSERT_TRUE(eventually([&] { return rig.client->held_connects() == 1; }));
  auto second = rig.start_later();
  ASSERT_TRUE(eventually([&] { return rig.client->held_connects() == 2; }));
  rig.client->release_connects();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();
  // The older start yields to the newer one. Of the two rooms joined, exactly one stays open.
  EXPECT_FALSE(a.ok()) << "the older start gives way";
  EXPECT_TRUE(b.ok());
  ASSERT_EQ(rig.client->rooms().size(), 2u);
  int open = 0;
  for (const auto& room : rig.client->rooms()) open += !room->closed();
  EXPECT_EQ(open, 1);
  EXPECT_TRUE(CommandsRig::running());
}

TEST(CaptureCommands, StartWhileRunningClosesTheOldRoomBeforeJoiningTheNew) {
  CommandsRig rig;
  ASSERT_TRUE(rig.start().ok());
  auto old_shared = CommandsRig::running();
  rig.client->hold_connects();
  auto pending = rig.start_later();
  ASSERT_TRUE(eventually([&] { return rig.client->held_connects() == 1; }));
  // While the new connect is still held, the old room is already closed and its session stopped,
  // so closing comes before the join.
  EXPECT_TRUE(rig.client->rooms().at(0)->closed());
  EXPECT_TRUE(old_shared->stop.load());
  EXPECT_TRUE(eventually([&] { return rig.ended("ClientInitiated") == 1; }));
  rig.client->release_connects();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(pending.get().ok());
  auto fresh = CommandsRig::running();
  ASSERT_TRUE(fresh);
  // The new session has its own record, and its state is live.
  EXPECT_NE(fresh, old_shared);
  EXPECT_EQ(fresh->state.load(), kStateLive);
}

TEST(CaptureCommands, ServerRemovalEndsTheSessionButLeavesItInTheSlotForTheStop) {
  CommandsRig rig;
  ASSERT_TRUE(rig.start().ok());
  auto shared = CommandsRig::running();
  rig.client->last_room()->server_disconnect(4);
  // The server-side removal ends the session with the message ParticipantRemoved.
  EXPECT_TRUE(eventually([&] { return rig.ended("ParticipantRemoved") == 1; }));
  EXPECT_TRUE(shared->stop.load());
  EXPECT_TRUE(eventually([&] { return rig.sources->running() == 0; })) << "supervisor stopped it";
  // The ended session stays in the slot until a stop, so pause still reaches its record.
  EXPECT_EQ(CommandsRig::running(), shared);
  rig.commands->set_capture_paused(true);
  EXPECT_TRUE(shared->paused.load());
  rig.stop();
  EXPECT_FALSE(CommandsRig::running());
  // The stop of an already ended session emits no second "ended".
  EXPECT_EQ(rig.app->statuses("ended").size(), 1u) << "no second ended";
}

TEST(CaptureCommands, AStartWhoseRoomEndedItMeanwhileAnswersThatEnd) {
  CommandsRig rig;
  // The window capture's start makes the server remove the player; the start goes on only once
  // the page has been sent the "ended" (which it does not take while the start runs).
  rig.sources->on_start = [&] {
    rig.client->last_room()->server_disconnect(4);
    ASSERT_TRUE(eventually([&] { return rig.ended("ParticipantRemoved") == 1; }));
  };
  auto answered = rig.start();
  ASSERT_FALSE(answered.ok()) << "answered success for a session that had ended";
  // The answer is kErrStartEnded followed by the ended reason.
  EXPECT_EQ(answered.error(), std::string(kErrStartEnded) + "ParticipantRemoved");
  EXPECT_FALSE(CommandsRig::running());
  EXPECT_TRUE(rig.client->last_room()->closed());
  EXPECT_EQ(rig.app->statuses("ended").size(), 1u) << "no second ended";
  EXPECT_TRUE(eventually([&] { return rig.sources->running() == 0; }));
}

TEST(CaptureCommands, ShutdownEndsTheSessionAndItsRoomAndRefusesNewStarts) {
  CommandsRig rig;
  ASSERT_TRUE(rig.start().ok());
  auto shared = CommandsRig::running();
  auto room = rig.client->last_room();
  ASSERT_TRUE(eventually([&] { return !rig.app->statuses("live").empty(); }));

  // shutdown returns true when the room's close and every task have ended in time.
  EXPECT_TRUE(rig.commands->shutdown()) << "every task ended in time";
  EXPECT_FALSE(CommandsRig::running());
  EXPECT_TRUE(room->closed()) << "closed, not only released";
  EXPECT_EQ(rig.ended("ClientInitiated"), 1u);
  EXPECT_EQ(rig.sources->running(), 0);
  EXPECT_EQ(shared.use_count(), 1) << "a thread or task of the session still holds its record";

  auto refused = rig.start();
  ASSERT_FALSE(refused.ok());
  // After the shutdown a start is refused with kErrStartOvertaken and joins no room.
  EXPECT_EQ(refused.error(), kErrStartOvertaken);
  EXPECT_EQ(rig.client->rooms().size(), 1u) << "no room joined after the shutdown";
}

TEST(CaptureCommands, ShutdownDuringAStartWaitsForTheStartAndLeavesNoRoomOpen) {
  CommandsRig rig;
  rig.client->hold_connects();
  auto pending = rig.start_later();
  ASSERT_TRUE(eventually([&] { return rig.client->held_connects() == 1; }));
  // The start's connect answers (most likely) while the shutdown waits for it; either way the
  // start has ended, and left no room open, by the time the shutdown answers.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.client->release_connects();
  });
  EXPECT_TRUE(rig.commands->shutdown());
  release.join();
  // The start's body had ended (its room closed); its answer is handed over right after.
  ASSERT_EQ(rig.client->rooms().size(), 1u);
  EXPECT_TRUE(rig.client->last_room()->closed());
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  (void)pending.get();
  // Checked again once the answer has been taken: handing over the answer opened nothing.
  EXPECT_TRUE(rig.client->last_room()->closed());
  EXPECT_FALSE(CommandsRig::running());
  EXPECT_EQ(rig.sources->running(), 0);
}

}  // namespace
}  // namespace kuv::capture
