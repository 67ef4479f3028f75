// The viewer side of the room client against the real LiveKit server on loopback, with the room
// client itself publishing a screen share as the program does.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "room/live.h"
#include "room/livekit_client.h"
#include "room/run.h"
#include "room/token.h"
#include "room/viewer.h"
#include "room/watcher.h"

namespace kuv::room {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerEvent::Kind;

// Records what the room's thread hands over.
class Recorder final : public ViewerSink {
 public:
  // A summary of one decoded picture taken during the callback, so no picture memory is kept past
  // it.
  struct Picture {
    std::string identity;
    std::uint32_t width = 0, height = 0;
    int row_step = -1;  // luminance difference between rows 64 apart, mod 256
  };

  // Every callback arrives on the room's thread, takes mutex_ and calls notify_all, so any wait()
  // in progress re-checks its predicate.
  void on_joined(std::vector<RemoteParticipantInfo> participants) override {
    std::lock_guard lock(mutex_);
    joined = true;
    present = std::move(participants);
    changed_.notify_all();
  }
  void on_join_failed(std::string error) override {
    std::lock_guard lock(mutex_);
    failure = std::move(error);
    changed_.notify_all();
  }
  void on_event(ViewerEvent event) override {
    std::lock_guard lock(mutex_);
    events.push_back(std::move(event));
    changed_.notify_all();
  }
  void on_picture(const std::string& identity, const std::string&,
                  const DecodedPicture& picture) override {
    // row_step is computed before locking, because only the callback's own picture planes are
    // read.
    Picture p{identity, picture.width, picture.height, -1};
    const auto& y = picture.planes[0];
    // Rows 36 and 100 at the middle column are 64 rows apart. Adding 256 before the modulo keeps
    // the result in 0..255 when the lower row is darker. A gradient rising one level per row would
    // give 64. Pictures of 200 rows or fewer keep -1, so row 100 is never read.
    if (picture.height > 200) {
      const std::size_t x = picture.width / 2;
      p.row_step =
          (y.data[100 * std::size_t{y.stride} + x] - y.data[36 * std::size_t{y.stride} + x] + 256) %
          256;
    }
    std::lock_guard lock(mutex_);
    pictures.push_back(p);
    changed_.notify_all();
  }

  // wait_for with a predicate returns the predicate's last value, so false means the limit ran
  // out. Predicates run with mutex_ held and can read the public fields directly.
  bool wait(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  // Takes no lock itself: callers must hold mutex_, as the wait predicates do.
  bool has(Kind kind, const std::string& identity) const {
    for (const auto& e : events) {
      if (e.kind == kind && e.identity == identity) return true;
    }
    return false;
  }

  // Public so tests can lock it when reading the recorded fields outside wait().
  std::mutex mutex_;
  bool joined = false;
  std::string failure;
  std::vector<RemoteParticipantInfo> present;
  std::vector<ViewerEvent> events;
  std::vector<Picture> pictures;

 private:
  std::condition_variable changed_;
};

class ViewerLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_url().empty()) << "LIVEKIT_URL is not set: run under start_livekit";
  }

  std::string viewer_token(const std::string& room) {
    // The viewer may not publish. The removal test relies on the identity "viewer:organiser".
    return test::mint_token({.room = room, .identity = "viewer:organiser", .can_publish = false});
  }

  // Members are destroyed in reverse order, so both clients go before the runtime they were used
  // with.
  kuv::Runtime runtime;
  std::shared_ptr<RoomClient> publisher = make_livekit_room_client();
  std::shared_ptr<ViewerClient> viewer = make_livekit_viewer_client();
};

TEST_F(ViewerLive, SeesThePlayerItsScreenShareAndItsPicturesUntilItLeaves) {
  const auto room_name = unique_room("viewer-test-");
  auto joined = test::run(
      runtime, publisher->connect(server_url(),
                                  test::mint_token({.room = room_name, .identity = "player:7"})));
  ASSERT_TRUE(joined.ok()) << joined.error();
  auto participant = joined->room->local_participant();
  ASSERT_TRUE(test::run(runtime, participant->set_attributes({{"state", "live"}})).ok());

  auto sink = std::make_shared<Recorder>();
  auto room = viewer->join(server_url(), viewer_token(room_name), sink);
  ASSERT_TRUE(sink->wait([&] { return sink->joined || !sink->failure.empty(); }))
      << "no answer to the join";
  ASSERT_TRUE(sink->failure.empty()) << sink->failure;
  {
    std::lock_guard lock(sink->mutex_);
    // The viewer must see exactly the player, already present, with no publications, because the
    // track is published only after the join.
    ASSERT_EQ(sink->present.size(), 1u);
    EXPECT_EQ(sink->present[0].identity, "player:7");
    EXPECT_TRUE(sink->present[0].publications.empty());
  }

  // Published after the viewer joined: the publication, then the subscription, then pictures.
  auto source = publisher->create_video_source(1280, 720, true);
  ASSERT_TRUE(source.ok()) << source.error();
  auto track = publisher->create_video_track("game", *source);
  ASSERT_TRUE(track.ok()) << track.error();
  ASSERT_TRUE(
      test::run(runtime, participant->publish_track(*track, {3'000'000, 30.0, VideoCodec::H264,
                                                             false, TrackSource::ScreenShare}))
          .ok());
  Pump pump(*source, 1280, 720);
  ASSERT_TRUE(sink->wait([&] { return sink->has(Kind::Subscribed, "player:7"); }))
      << "the screen share was not subscribed";
  {
    std::lock_guard lock(sink->mutex_);
    const auto& published = *std::find_if(sink->events.begin(), sink->events.end(),
                                          [](const auto& e) { return e.kind == Kind::Published; });
    EXPECT_EQ(published.publication.source, kTrackSourceScreenShare);
    EXPECT_EQ(published.publication.kind, kTrackKindVideo);
    EXPECT_EQ(published.publication.width, 1280u);
    EXPECT_EQ(published.publication.height, 720u);
  }
  // The first pictures can be the source's black keep-alive ones; then the pattern shows.
  ASSERT_TRUE(sink->wait(
      [&] {
        for (const auto& p : sink->pictures) {
          // The band 54..74 around 64 allows for coding error. Black keep-alive pictures give 0
          // and so never match.
          if (p.width == 1280 && p.height == 720 && p.row_step > 54 && p.row_step < 74) return true;
        }
        return false;
      },
      60s))
      << "no 1280x720 picture with the publisher's pattern";

  // The switch from "live" to "paused" must reach the viewer as an Attributes event carrying the
  // new value.
  const auto paused = test::run(runtime, participant->set_attributes({{"state", "paused"}}));
  ASSERT_TRUE(paused.ok()) << paused.error();
  ASSERT_TRUE(sink->wait([&] {
    for (const auto& e : sink->events) {
      if (e.kind == Kind::Attributes && e.attributes.count("state") &&
          e.attributes.at("state") == "paused") {
        return true;
      }
    }
    return false;
  })) << "the attribute change did not arrive";

  // Closing the publisher's room is what must produce the Left event for "player:7".
  ASSERT_TRUE(test::run(runtime, joined->room->close()).ok());
  ASSERT_TRUE(sink->wait([&] { return sink->has(Kind::Left, "player:7"); }))
      << "the player's leave did not arrive";

  // Releasing the room leaves it and lets go of everything that could still call the sink.
  room.reset();
  // A count of 1 means the test's own pointer is the only one left, so nothing inside the viewer
  // still holds the sink.
  EXPECT_EQ(sink.use_count(), 1);
}

TEST_F(ViewerLive, BadCredentialsAnswerAJoinFailureWithoutTheToken) {
  const auto room_name = unique_room("viewer-test-");
  // The right key name with the wrong secret gives a well-formed token whose signature the server
  // cannot verify.
  const std::string forged =
      test::mint_token("devkey", "not-the-secret", {.room = room_name, .identity = "viewer:x"});
  struct Case {
    const char* what;
    std::string url;
    std::string token;
  };
  const Case cases[] = {
      {"wrong secret", server_url(), forged},
      {"not a token", server_url(), "not.a.jwt"},
      {"not an address", "not a url", viewer_token(room_name)},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<Recorder>();
    auto room = viewer->join(c.url, c.token, sink);
    // Each bad input must still answer within the wait through on_join_failed, not hang or report
    // a join.
    ASSERT_TRUE(sink->wait([&] { return sink->joined || !sink->failure.empty(); })) << c.what;
    EXPECT_FALSE(sink->joined) << c.what;
    EXPECT_FALSE(sink->failure.empty()) << c.what;
    // The failure text must never echo the token it was given.
    EXPECT_EQ(sink->failure.find(c.token), std::string::npos) << c.what << ": the token is shown";
  }
}

TEST_F(ViewerLive, RemovalByTheServerEndsTheRoomWithItsReason) {
  const auto room_name = unique_room("viewer-test-");
  auto sink = std::make_shared<Recorder>();
  auto room = viewer->join(server_url(), viewer_token(room_name), sink);
  ASSERT_TRUE(sink->wait([&] { return sink->joined || !sink->failure.empty(); }));
  ASSERT_TRUE(sink->joined) << sink->failure;
  // The server removes the viewer, which must end the room on the viewer's side.
  ASSERT_TRUE(test::remove_participant(room_name, "viewer:organiser"));
  // A Disconnected event has an empty identity because it concerns the room, not a participant.
  ASSERT_TRUE(sink->wait([&] { return sink->has(Kind::Disconnected, ""); }));
  std::lock_guard lock(sink->mutex_);
  EXPECT_EQ(sink->events.back().kind, Kind::Disconnected);
  // The event's value carries the server's disconnect reason as an int.
  EXPECT_EQ(sink->events.back().value, static_cast<int>(DisconnectReason::ParticipantRemoved));
}

}  // namespace
}  // namespace kuv::room
