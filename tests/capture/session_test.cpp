#include "capture/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture/fake_capture.h"
#include "room/room.h"

namespace kuv::capture {
namespace {

class FakeRoom final : public room::Room {
 public:
  std::shared_ptr<room::LocalParticipant> local_participant() override { return nullptr; }
  asio::awaitable<Result<void>> close() override {
    ++closes;
    co_return Result<void>{};
  }
  int closes = 0;
};

TEST(CaptureSession, NewRecordStartsLiveAndEmpty) {
  auto sink = std::make_shared<testing::RecordingSink>();
  CaptureShared shared(sink, CropRect{8, 31, 640, 480});
  EXPECT_EQ(shared.video_source, sink);
  EXPECT_FALSE(shared.latest_frame.copy());
  EXPECT_EQ(shared.crop.copy(), (CropRect{8, 31, 640, 480}));
  EXPECT_EQ(shared.last_frame_us.load(), 0);
  EXPECT_EQ(shared.frames_pushed.load(), 0u);
  EXPECT_EQ(shared.width.load(), 0u);
  EXPECT_EQ(shared.height.load(), 0u);
  EXPECT_FALSE(shared.paused.load());
  EXPECT_FALSE(shared.stop.load());
  EXPECT_FALSE(shared.lost.load());
  EXPECT_EQ(shared.state.load(), kStateLive);

  shared.frames_pushed += 7;
  EXPECT_EQ(shared.take_frames_pushed(), 7u);
  EXPECT_EQ(shared.take_frames_pushed(), 0u);

  // Clearing the picture keeps the last size for the black frames.
  shared.width = 1280;
  shared.height = 720;
  shared.latest_frame.store(LatestFrame{});
  EXPECT_TRUE(shared.latest_frame.take());
  EXPECT_FALSE(shared.latest_frame.copy());
  EXPECT_EQ(shared.width.load(), 1280u);
}

TEST(CaptureSession, RaisingTheStopWakesASleeperAndStaysRaised) {
  auto shared = std::make_shared<CaptureShared>(nullptr);
  // A wait far longer than any test: only the ring ends it.
  std::thread sleeper([shared] {
    EXPECT_TRUE(
        shared->stop_bell.wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1)));
  });
  shared->raise_stop();
  sleeper.join();
  EXPECT_TRUE(shared->stop.load());
  EXPECT_TRUE(shared->stop_bell.wait_until(std::chrono::steady_clock::time_point{}))
      << "a later wait returns at once";
}

TEST(CaptureSession, StateWords) {
  EXPECT_EQ(state_word(kStateLive), "live");
  EXPECT_EQ(state_word(kStatePaused), "paused");
  EXPECT_EQ(state_word(kStateAway), "away");
  EXPECT_EQ(state_word(kStateWaiting), "waiting");
}

TEST(CaptureSession, SlotStoreTakeAndPause) {
  ActiveCaptureSlot& slot = ACTIVE_CAPTURE();
  EXPECT_EQ(&slot, &ACTIVE_CAPTURE());
  EXPECT_FALSE(slot.take());
  EXPECT_FALSE(slot.pause(true));  // empty slot: nothing changes

  auto shared = std::make_shared<CaptureShared>(nullptr);
  auto room = std::make_shared<FakeRoom>();
  slot.store(ActiveCapture{shared, room, nullptr});
  EXPECT_EQ(shared.use_count(), 2);
  EXPECT_TRUE(slot.pause(true));
  EXPECT_TRUE(shared->paused.load());

  auto taken = slot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->shared, shared);
  EXPECT_EQ(taken->room, room);
  EXPECT_EQ(room->closes, 0);  // the slot never closes a room itself
  // After the take the session's threads may still run; a pause finds nothing.
  EXPECT_FALSE(slot.pause(false));
  EXPECT_TRUE(shared->paused.load());

  // A store over a session still there only releases it.
  auto other = std::make_shared<CaptureShared>(nullptr);
  slot.store(ActiveCapture{shared, room, nullptr});
  slot.store(ActiveCapture{other, nullptr, nullptr});
  EXPECT_FALSE(shared->stop.load());
  EXPECT_EQ(room->closes, 0);
  EXPECT_EQ(shared.use_count(), 2);  // `shared` and `taken`
  EXPECT_EQ(slot.take()->shared, other);
}

}  // namespace
}  // namespace kuv::capture
