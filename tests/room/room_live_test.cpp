// The room client against the real LiveKit server on loopback (start_livekit), checked from a
// second participant: the Python subscriber of tests/e2e.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "room/live.h"
#include "room/livekit_client.h"
#include "room/own_server.h"
#include "room/room.h"
#include "room/run.h"
#include "room/token.h"
#include "room/watcher.h"

namespace kuv::room {
namespace {

using namespace std::chrono_literals;

// 6 Mbit/s at 30 fps in H.264 as a screen share. The subscriber's checks below expect this codec,
// source and simulcast.
VideoPublishOptions game_options() {
  return {6'000'000, 30.0, VideoCodec::H264, true, TrackSource::ScreenShare};
}

class RoomLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp skips the test body, so a missing environment fails every live test early
    // with a clear message.
    ASSERT_FALSE(server_url().empty()) << "LIVEKIT_URL is not set: run under start_livekit";
    ASSERT_NE(std::getenv("LIVEKIT_API_SECRET"), nullptr) << "LIVEKIT_API_SECRET is not set";
  }

  std::string token_for(const std::string& room, const std::string& identity) {
    return test::mint_token({.room = room, .identity = identity});
  }

  // Collects events until the stream ends or `limit` passes.
  std::vector<RoomEvent> drain(RoomEventStream& events, std::chrono::seconds limit = 30s) {
    // Reads until next() reports the end. The events reference stays valid because the call blocks
    // on the future below.
    auto reader = [&events]() -> asio::awaitable<std::vector<RoomEvent>> {
      std::vector<RoomEvent> got;
      while (auto e = co_await events.next()) got.push_back(*e);
      co_return got;
    };
    auto future = asio::co_spawn(runtime.executor(), reader(), asio::use_future);
    // If the limit passes, a failure is added and an empty list is returned, so a caller's check
    // on the disconnects also fails.
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the event stream did not end";
      return {};
    }
    return future.get();
  }

  // Keeps only the disconnect reasons, in order, so a test can assert there was exactly one and
  // which one.
  static std::vector<int> disconnects(const std::vector<RoomEvent>& events) {
    std::vector<int> out;
    for (const auto& e : events) {
      if (e.is_disconnect()) out.push_back(e.reason);
    }
    return out;
  }

  kuv::Runtime runtime;
  // One client for the whole fixture, so several connects in one test share it.
  std::shared_ptr<RoomClient> client = make_livekit_room_client();
};

TEST_F(RoomLive, PublishedGameTrackArrivesAsH264ScreenShareAtFullSize) {
  const auto room_name = unique_room("room-test-");
  // The subscriber joins before the publisher connects, so it sees the track from its first
  // publish.
  test::Watcher watcher({.room = room_name, .publisher = "player"});
  ASSERT_TRUE(watcher.wait_for("connected", 30s)) << "the subscriber did not join";

  auto joined = test::run(runtime, client->connect(server_url(), token_for(room_name, "player")));
  ASSERT_TRUE(joined.ok()) << joined.error();
  auto source = client->create_video_source(1920, 1080, true);
  ASSERT_TRUE(source.ok()) << source.error();
  auto track = client->create_video_track("game", *source);
  ASSERT_TRUE(track.ok()) << track.error();
  auto participant = joined->room->local_participant();
  auto published = test::run(runtime, participant->publish_track(*track, game_options()));
  ASSERT_TRUE(published.ok()) << published.error();
  auto live = test::run(runtime, participant->set_attributes({{"state", "live"}}));
  EXPECT_TRUE(live.ok()) << live.error();

  // The pump starts only after the publish, and its destructor stops and joins its thread at the
  // end of the test.
  Pump pump(*source, 1920, 1080);
  // A track record with width 0 does not count yet: only one that reports a size is accepted.
  auto seen = watcher.wait_for("track", 30s, [](const nlohmann::json& t) {
    return t.value("name", "") == "game" && t.value("width", 0) > 0;
  });
  ASSERT_TRUE(seen) << "no track \"game\" reached the subscriber";
  EXPECT_EQ((*seen)["source"], "SOURCE_SCREENSHARE");
  EXPECT_EQ((*seen)["kind"], "KIND_VIDEO");
  std::string codec = (*seen)["codec"];
  // Lowercased so the comparison does not depend on how the subscriber spells the MIME type.
  std::transform(codec.begin(), codec.end(), codec.begin(), ::tolower);
  EXPECT_EQ(codec, "video/h264");
  EXPECT_TRUE((*seen)["simulcasted"].get<bool>());

  // Frames arrive at the full size (the subscriber may start on the half-size layer). How many
  // a second is the benchmark's question (tests/bench/room/publish), not this test's.
  auto full = watcher.wait_for("fps", 60s, [](const nlohmann::json& f) {
    return f.value("width", 0) == 1920 && f.value("height", 0) == 1080 && f.value("frames", 0) > 0;
  });
  ASSERT_TRUE(full) << "no 1920x1080 frames reached the subscriber within 60 s";
  std::printf("received: %s\n", full->dump().c_str());
  // Counts capture_frame calls that returned an error, so any refused frame fails the test here.
  EXPECT_EQ(pump.failures(), 0);

  auto paused = test::run(runtime, participant->set_attributes({{"state", "paused"}}));
  EXPECT_TRUE(paused.ok()) << paused.error();
  EXPECT_TRUE(watcher.wait_for("attributes", 20s, [](const nlohmann::json& a) {
    return a["attributes"].value("state", "") == "paused";
  })) << "the attribute change did not arrive";

  auto closed = test::run(runtime, joined->room->close());
  EXPECT_TRUE(closed.ok()) << closed.error();
  auto events = drain(*joined->events);
  // The stream must end after the close with a single disconnect of reason 1, ClientInitiated.
  EXPECT_EQ(disconnects(events), std::vector<int>{1}) << "exactly one ClientInitiated";
  auto left = watcher.wait_for("left", 30s);
  ASSERT_TRUE(left) << "the participant did not leave";
  EXPECT_EQ((*left)["reason"], "CLIENT_INITIATED");

  // After the close: operations answer errors, nothing crashes.
  EXPECT_FALSE(test::run(runtime, joined->room->close()).ok());
  // Setting attributes on the closed room must fail rather than reach the server.
  EXPECT_FALSE(test::run(runtime, participant->set_attributes({{"state", "live"}})).ok());
}

TEST_F(RoomLive, ServerRemovalEndsTheStreamWithParticipantRemovedOnce) {
  const auto room_name = unique_room("room-test-");
  auto joined = test::run(runtime, client->connect(server_url(), token_for(room_name, "kicked")));
  ASSERT_TRUE(joined.ok()) << joined.error();

  // The server removes the participant, so the disconnect comes from the server and not from a
  // close.
  ASSERT_TRUE(test::remove_participant(room_name, "kicked"));
  auto events = drain(*joined->events);
  EXPECT_EQ(disconnects(events),
            std::vector<int>{static_cast<int>(DisconnectReason::ParticipantRemoved)});

  // Closing a room that is already disconnected reports nothing further.
  (void)test::run(runtime, joined->room->close());
  // The stream stays ended: a further next() yields no event after the close.
  EXPECT_FALSE(test::run(runtime, joined->events->next()).has_value());
}

TEST_F(RoomLive, ARoomReleasedWithoutCloseLeavesTheServer) {
  const auto room_name = unique_room("room-test-");
  test::Watcher watcher({.room = room_name, .publisher = "dropped"});
  ASSERT_TRUE(watcher.wait_for("connected", 30s));
  auto joined = test::run(runtime, client->connect(server_url(), token_for(room_name, "dropped")));
  ASSERT_TRUE(joined.ok()) << joined.error();
  ASSERT_TRUE(watcher.wait_for("participant", 30s));
  // The event stream is kept on its own so it outlives the room dropped on the next line.
  auto events = joined->events;
  // Dropping the last reference without close must still make the client leave with
  // ClientInitiated.
  joined->room.reset();

  auto left = watcher.wait_for("left", 30s);
  ASSERT_TRUE(left) << "the released room stayed in the server";
  EXPECT_EQ((*left)["reason"], "CLIENT_INITIATED");
  // Even without a close, the stream ends with exactly one ClientInitiated disconnect.
  EXPECT_EQ(disconnects(drain(*events)), std::vector<int>{1});
}

TEST_F(RoomLive, BadConnectionsAnswerAnErrorAndLeaveNothingBehind) {
  const auto room_name = unique_room("room-test-");
  // A port that nobody listens on.
  std::string refused;
  {
    // Binds port 0 to learn a free port. The acceptor is destroyed at the end of the block, so
    // nothing listens there afterwards.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    refused = "ws://127.0.0.1:" + std::to_string(a.local_endpoint().port());
  }
  struct Case {
    const char* what;
    std::string url;
    std::string token;
  };
  // Each case is a bad secret, token, server or URL that must fail without crashing, with a
  // readable error.
  const Case cases[] = {
      {"wrong secret", server_url(),
       test::mint_token("devkey", "not-the-secret", {.room = room_name, .identity = "p"})},
      {"malformed token", server_url(), "not.a.jwt"},
      {"empty token", server_url(), ""},
      {"unreachable server", refused, token_for(room_name, "p")},
      {"no URL at all", "not a url", token_for(room_name, "p")},
      {"empty URL", "", token_for(room_name, "p")},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto joined = test::run(runtime, client->connect(c.url, c.token));
    EXPECT_FALSE(joined.ok()) << c.what;
    if (!joined.ok()) {
      EXPECT_FALSE(joined.error().empty()) << c.what;
      // Short tokens are skipped because they can appear in any message; for example, find of the
      // empty token always returns 0.
      if (c.token.size() > 8) {
        EXPECT_EQ(joined.error().find(c.token), std::string::npos) << "the token is shown";
      }
      // The time taken is printed to show how long each kind of failure takes to be reported.
      std::printf(
          "%s -> %s (%.1f s)\n", c.what, joined.error().c_str(),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
  }
  // The client is still good for a real connection afterwards.
  auto joined = test::run(runtime, client->connect(server_url(), token_for(room_name, "p")));
  // A real connect after all the failures shows that they left no state in the client.
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_TRUE(test::run(runtime, joined->room->close()).ok());
}

// The server dies under a connected room (a graceful stop would wait for the room to empty).
// After its reconnect attempts the client reports one disconnect, and the stream ends.
TEST_F(RoomLive, AServerThatGoesAwayEndsTheStreamWithOneDisconnect) {
  {
    // The server lives in this block, and its destructor kills it if the test leaves early.
    test::OwnServer server;
    ASSERT_FALSE(server.url().empty()) << "the test's own server did not start";
    auto joined = test::run(
        runtime, client->connect(server.url(), token_for(unique_room("room-test-"), "p")));
    ASSERT_TRUE(joined.ok()) << joined.error();
    // SIGKILL rather than a graceful stop, so the client sees the server vanish instead of being
    // told to leave.
    server.stop(SIGKILL);
    // 120 s instead of the default 30 s, to give the client time for its reconnect attempts before
    // it reports the disconnect.
    auto events = drain(*joined->events, 120s);
    auto reasons = disconnects(events);
    // Exactly one disconnect, whatever reason the client settles on; the reason is only printed.
    ASSERT_EQ(reasons.size(), 1u);
    std::fprintf(stderr, "server killed -> %s\n",
                 std::string(disconnect_reason_name(reasons[0])).c_str());
    (void)test::run(runtime, joined->room->close());
  }
}

}  // namespace
}  // namespace kuv::room
