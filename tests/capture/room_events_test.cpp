// The room-event listener and the state attribute over the recording room client.

#include "capture/room_events.h"

#include <gtest/gtest.h>

#include "capture/session_fakes.h"
#include "room/fake_room.h"
#include "room/run.h"

namespace kuv::capture {
namespace {

using room::test::run;

// Connects the fake room client on its own runtime and keeps the joined connection and the fake
// room behind it, which tests drive from the server side.
struct ListenerRig {
  kuv::Runtime runtime;
  room::FakeRoomClient client;
  std::shared_ptr<testing::RecordingEmitter> app = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<CaptureShared> shared =
      std::make_shared<CaptureShared>(std::make_shared<testing::RecordingSink>());
  room::Connection joined;
  std::shared_ptr<room::FakeRoom> room;

  ListenerRig() {
    auto c = run(runtime, client.connect("ws://fake", "t"));
    EXPECT_TRUE(c.ok());
    joined = std::move(*c);
    room = client.last_room();
  }
};

// The ended status the listener emits: fps and size zeroed, with the reason's name as message.
nlohmann::ordered_json ended(const char* reason) {
  return {{"state", "ended"}, {"fps", 0}, {"width", 0}, {"height", 0}, {"message", reason}};
}

TEST(RoomEvents, ADisconnectRaisesStopThenEmitsOneEndedNamingItsReason) {
  // Each numeric server reason maps to the name expected in the message, 0 giving UnknownReason.
  for (auto [reason, name] : {std::pair{4, "ParticipantRemoved"}, std::pair{0, "UnknownReason"},
                              std::pair{16, "AgentError"}, std::pair{14, "ConnectionTimeout"}}) {
    ListenerRig rig;
    std::atomic<bool> stop_seen_at_emit{false};
    // Records whether stop was already raised at the moment the status is emitted.
    rig.app->on_emit = [&](const std::string&, const nlohmann::ordered_json&) {
      stop_seen_at_emit = rig.shared->stop.load();
    };
    // An unrelated event first, which the listener must pass over before the disconnect.
    rig.room->send_event(room::RoomEvent::other());
    rig.room->server_disconnect(reason);
    ASSERT_TRUE(
        testing::finish(rig.runtime, watch_room_events(rig.app, rig.joined.events, rig.shared)));
    ASSERT_EQ(rig.app->statuses().size(), 1u) << name;
    EXPECT_EQ(rig.app->statuses()[0], ended(name));
    EXPECT_TRUE(stop_seen_at_emit.load()) << "stop comes before the emit";
    // A later close of the room adds nothing.
    (void)run(rig.runtime, rig.joined.room->close());
    EXPECT_EQ(rig.app->statuses().size(), 1u);
  }
}

TEST(RoomEvents, OtherEventsAndAnEndWithoutDisconnectEmitNothing) {
  ListenerRig rig;
  for (int i = 0; i < 3; ++i) rig.room->send_event(room::RoomEvent::other());
  // The event stream ends without a disconnect, so the listener returns with no status and stop
  // left unset.
  rig.room->end_stream();
  ASSERT_TRUE(
      testing::finish(rig.runtime, watch_room_events(rig.app, rig.joined.events, rig.shared)));
  EXPECT_TRUE(rig.app->emitted().empty());
  EXPECT_FALSE(rig.shared->stop.load());
}

TEST(RoomEvents, CloseWhileListeningGivesOneClientInitiated) {
  ListenerRig rig;
  auto done =
      asio::co_spawn(rig.runtime.executor(),
                     watch_room_events(rig.app, rig.joined.events, rig.shared), asio::use_future);
  // Stop is raised before the close, and the close then yields a single ended with
  // ClientInitiated.
  rig.shared->stop.store(true);
  EXPECT_TRUE(run(rig.runtime, rig.joined.room->close()).ok());
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(rig.app->statuses(), std::vector<nlohmann::ordered_json>{ended("ClientInitiated")});
}

TEST(StateAttribute, SetsOnlyStateAndDropsFailures) {
  ListenerRig rig;
  auto me = rig.joined.room->local_participant();
  (void)run(rig.runtime, me->set_attributes({{"team", "blue"}}));
  // The update sent carries only the state key; the earlier team attribute stays on the
  // participant.
  ASSERT_TRUE(testing::finish(rig.runtime, publish_state_attribute(me, "away")));
  EXPECT_EQ(rig.room->attribute_updates().back(), (room::Attributes{{"state", "away"}}));
  EXPECT_EQ(rig.room->attributes(), (room::Attributes{{"state", "away"}, {"team", "blue"}}));

  // The scripted refusal makes the attribute call fail; finish rethrows an escaping error, so its
  // success shows the failure is swallowed.
  rig.client.script({.attributes_error = "refused"});
  ASSERT_TRUE(testing::finish(rig.runtime, publish_state_attribute(me, "paused")));  // ends quietly
  rig.client.script({});
  (void)run(rig.runtime, rig.joined.room->close());
  ASSERT_TRUE(testing::finish(
      rig.runtime, publish_state_attribute(me, "waiting")));  // after the close: dropped too
  // Neither the refused nor the post-close update took effect, and no status was emitted for them.
  EXPECT_EQ(rig.room->attributes().at("state"), "away");
  EXPECT_TRUE(rig.app->emitted().empty());
}

}  // namespace
}  // namespace kuv::capture
