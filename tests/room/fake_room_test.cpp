// The recording fake keeps the room's promises, so capture tests built on it mean something.

#include "room/fake_room.h"

#include <gtest/gtest.h>

#include "capture/room_sink.h"
#include "room/run.h"

namespace kuv::room {
namespace {

// Reads until the stream reports its end. It only returns once the stream ends, so it is called
// only after the room has been closed or disconnected.
asio::awaitable<std::vector<RoomEvent>> drain(std::shared_ptr<RoomEventStream> events) {
  std::vector<RoomEvent> got;
  while (auto e = co_await events->next()) got.push_back(*e);
  co_return got;
}

TEST(FakeRoom, CloseReportsClientInitiatedOnceUnlessTheServerEndedItFirst) {
  kuv::Runtime runtime;
  FakeRoomClient client;
  // The first pass closes a live room. The second lets the server end the session first, with
  // reason 4, before the close.
  for (bool server_first : {false, true}) {
    auto joined = test::run(runtime, client.connect("ws://fake", "t"));
    ASSERT_TRUE(joined.ok());
    auto room = client.last_room();
    // An ordinary event before the end, so the stream is expected to hold it ahead of the single
    // disconnect.
    room->send_event(RoomEvent::other());
    if (server_first) room->server_disconnect(4);
    auto first = test::run(runtime, joined->room->close());
    EXPECT_TRUE(first.ok());
    // Fails in both passes: in the second, the first close still succeeds because only close sets
    // closed_, not the server disconnect.
    EXPECT_FALSE(test::run(runtime, joined->room->close()).ok()) << "a second close fails";
    auto events = test::run(runtime, drain(joined->events));
    // One ordinary event and exactly one disconnect: the close after a server disconnect adds
    // none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].is_disconnect());
    EXPECT_TRUE(events[1].is_disconnect());
    EXPECT_EQ(events[1].reason, server_first ? 4 : 1);
    // Both close calls count, the failing second one included.
    EXPECT_EQ(room->close_calls(), 2);
  }
}

TEST(FakeRoom, RecordsPublishAndAttributesAndAnswersScriptedErrors) {
  kuv::Runtime runtime;
  FakeRoomClient client;
  auto joined = test::run(runtime, client.connect("ws://fake", "t"));
  ASSERT_TRUE(joined.ok());
  auto source = client.create_video_source(1920, 1080, true);
  auto track = client.create_video_track("game", *source);
  auto me = joined->room->local_participant();
  VideoPublishOptions options{6'000'000, 30.0, VideoCodec::H264, true, TrackSource::ScreenShare};
  EXPECT_TRUE(test::run(runtime, me->publish_track(*track, options)).ok());
  EXPECT_TRUE(test::run(runtime, me->set_attributes({{"state", "live"}, {"other", "x"}})).ok());
  // The empty value for "other" removes that key, which is why the merged attributes below hold
  // only "state".
  EXPECT_TRUE(test::run(runtime, me->set_attributes({{"state", "away"}, {"other", ""}})).ok());
  auto room = client.last_room();
  ASSERT_EQ(room->publishes().size(), 1u);
  EXPECT_EQ(room->publishes()[0].track, "game");
  EXPECT_EQ(room->publishes()[0].options.max_bitrate, 6'000'000u);
  EXPECT_EQ(room->attributes(), (Attributes{{"state", "away"}}));
  // Every update is recorded as sent, even though the merged map has lost a key.
  EXPECT_EQ(room->attribute_updates().size(), 2u);

  // The designated initializer leaves the other fields empty, so this also clears any earlier
  // publish or attribute error.
  client.script({.connect_error = "engine: refused"});
  auto refused = test::run(runtime, client.connect("ws://fake", "t"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "engine: refused");
  // me belongs to a room opened before this call, so this shows the script is shared with rooms
  // that are already open.
  client.script({.publish_error = "no", .attributes_error = "timeout"});
  EXPECT_EQ(test::run(runtime, me->publish_track(*track, options)).error(), "no");
  EXPECT_EQ(test::run(runtime, me->set_attributes({{"state", "live"}})).error(), "timeout");
}

TEST(FakeRoom, HeldConnectsWaitUntilReleased) {
  kuv::Runtime runtime;
  FakeRoomClient client;
  client.hold_connects();
  auto connect = [&client](std::string url) -> asio::awaitable<bool> {
    co_return (co_await client.connect(url, "t")).ok();
  };
  auto a = asio::co_spawn(runtime.executor(), connect("ws://a"), asio::use_future);
  auto b = asio::co_spawn(runtime.executor(), connect("ws://b"), asio::use_future);
  // Polls for up to 500 × 10 ms = 5 s, until both spawned connects have reached their gates.
  for (int i = 0; i < 500 && client.held_connects() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(client.held_connects(), 2u);
  // Still pending after 50 ms, so a held connect really waits instead of finishing.
  EXPECT_EQ(a.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  client.release_connects();
  EXPECT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(a.get() && b.get());
  // Both connects made a room once released: releasing opens the gates, not fails the connects.
  EXPECT_EQ(client.rooms().size(), 2u);
}

TEST(RoomFrameSink, PassesPlaneViewsThroughAndDropsMalformedOnes) {
  auto source = std::make_shared<FakeVideoSource>(1920, 1080, true);
  capture::RoomFrameSink sink(source);
  std::vector<std::uint8_t> y(640 * 360, 200), uv(640 * 180, 128), u(320 * 180, 128),
      v(320 * 180, 128);
  sink.push(capture::Nv12View{640, 360, 640, 640, y, uv}, 11);
  sink.push(capture::I420View{640, 360, 640, 320, 320, y, u, v}, 22);
  // The UV plane is one byte short, so the sink drops this frame and only two are recorded.
  sink.push(capture::Nv12View{640, 360, 640, 640, y, std::span(uv).first(uv.size() - 1)}, 33);
  auto frames = source->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].format, PixelFormat::NV12);
  EXPECT_EQ(frames[0].timestamp_us, 11);
  EXPECT_EQ(frames[0].first_y, 200);
  EXPECT_EQ(frames[1].format, PixelFormat::I420);
  EXPECT_EQ(frames[1].width, 640u);
}

}  // namespace
}  // namespace kuv::room
