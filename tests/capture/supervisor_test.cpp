// The supervisor against in-memory windows and window capture, stepped tick by tick.

#include "capture/supervisor.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture/crop.h"
#include "capture/session_fakes.h"

namespace kuv::capture {
namespace {

using testing::eventually;
using testing::FakeWindow;
using testing::FakeWindows;

// The two spellings differ only in letter case and slash direction, yet every test here expects
// the supervisor to treat them as the same executable.
constexpr const char* kImage = "C:\\Games\\Indie\\Game.exe";  // as the system reports it
constexpr const char* kPagePath = "c:/GAMES/indie/game.EXE";  // as the page passed it

// Runs run_capture_supervisor on its own thread against in-memory windows, a test capture source
// and a step clock, so nothing happens until a test advances the clock with tick or ticks. The
// shared record handed to the first capture is the same one the supervisor reads, which lets tests
// inspect state, crop and picture directly.
class SupervisorRig {
 public:
  SupervisorRig() {
    game = windows->edit([](FakeWindows& w) { return w.add(kImage).window_id; });
  }
  // Raises the stop flag, then keeps ticking until the supervisor thread marks the clock ended, so
  // the supervisor gets a tick on which to see the flag before the join. A tick returning false
  // also ends the loop.
  ~SupervisorRig() {
    shared->stop.store(true);
    while (thread_.joinable() && !clock->ended()) {
      if (!clock->tick()) break;
    }
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    // The first capture is started here, before the supervisor, so starts() already holds `game`
    // as its first entry when a test compares restart lists.
    auto capture = start_window_capture(sources->factory(), game, shared);
    ASSERT_TRUE(capture.ok()) << capture.error();
    SupervisorSession s;
    s.app = app;
    // The page's spelling, not the system's, so every relookup after a close goes through the
    // case- and slash-insensitive match.
    s.path = kPagePath;
    s.window = game;
    s.capture.emplace(std::move(*capture));
    s.shared = shared;
    s.windows = windows;
    s.make_source = sources->factory();
    s.clock = clock;
    // Records each published state word in order; tests compare the whole list to check that each
    // change is published exactly once.
    s.publish_state = [this](std::string word, std::shared_ptr<room::LocalParticipant>) {
      std::lock_guard lock(words_mutex_);
      words_.push_back(std::move(word));
    };
    // mark_ended runs only after run_capture_supervisor returns, which is what clock->ended()
    // reports to the destructor and the stop tests.
    thread_ = std::thread([this, s = std::move(s)]() mutable {
      run_capture_supervisor(std::move(s));
      clock->mark_ended();
    });
  }

  template <class F>
  void change(WindowHandle window_id, F&& fn) {
    // Applies fn to every fake window with that id, in place.
    windows->edit([&](FakeWindows& w) {
      for (auto& x : w.windows)
        if (x.window_id == window_id) fn(x);
    });
  }
  WindowHandle add_window(const std::string& image, FakeWindow w = {}) {
    return windows->edit([&](FakeWindows& all) { return all.add(image, w).window_id; });
  }
  // The game closes: its capture reports the close and the window goes.
  void close_game(WindowHandle window_id) {
    // The capture reports the close first, and the test waits until `lost` is set before the
    // window disappears. That keeps the two events in a fixed order for the supervisor's next
    // tick.
    sources->close_window();
    ASSERT_TRUE(eventually([&] { return shared->lost.load(); }));
    change(window_id, [](FakeWindow& w) { w.exists = false; });
  }

  std::vector<std::string> words() {
    std::lock_guard lock(words_mutex_);
    return words_;
  }
  std::uint8_t state() { return shared->state.load(); }
  bool has_picture() { return shared->latest_frame.copy().has_value(); }
  // A 2x2 frame with stride 2: 4 luma bytes and 2 chroma bytes. Its content only needs to be
  // non-empty so has_picture can show whether the supervisor cleared it.
  void store_picture() {
    LatestFrame f;
    f.width = f.stride_y = f.stride_uv = 2;
    f.height = 2;
    f.y.assign(4, 200);
    f.uv.assign(2, 128);
    shared->latest_frame.store(f);
  }

  std::shared_ptr<testing::LockedWindows> windows = std::make_shared<testing::LockedWindows>();
  std::shared_ptr<testing::TestCapture> sources = std::make_shared<testing::TestCapture>();
  std::shared_ptr<testing::StepClock> clock = std::make_shared<testing::StepClock>();
  std::shared_ptr<testing::RecordingEmitter> app = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<CaptureShared> shared =
      std::make_shared<CaptureShared>(std::make_shared<testing::RecordingSink>());
  WindowHandle game = 0;

 private:
  std::mutex words_mutex_;
  std::vector<std::string> words_;
  std::thread thread_;
};

// Builds the expected status object with keys in the order serialize_capture_status writes them
// and a null message.
nlohmann::ordered_json status(const char* state, std::uint32_t fps, std::uint32_t w,
                              std::uint32_t h) {
  return {{"state", state}, {"fps", fps}, {"width", w}, {"height", h}, {"message", nullptr}};
}

// dump() with no indent gives the compact form. The largest uint32 fps is printed as 4294967295
// rather than wrapping to a negative number.
TEST(CaptureStatusJson, KeysInOrderCompact) {
  EXPECT_EQ(serialize_capture_status({"live", 30, 1920, 1080, std::nullopt}).dump(),
            R"({"state":"live","fps":30,"width":1920,"height":1080,"message":null})");
  EXPECT_EQ(serialize_capture_status({"ended", 0, 0, 0, "ParticipantRemoved"}).dump(),
            R"({"state":"ended","fps":0,"width":0,"height":0,"message":"ParticipantRemoved"})");
  EXPECT_EQ(serialize_capture_status({"live", 4294967295u, 0, 0, std::nullopt})["fps"].dump(),
            "4294967295");
}

TEST(FindCaptureWindow, FirstListedWindowOfTheExecutableThatIsBigEnoughOrMinimised) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FakeWindow>> windows;
    int expected;  // index into windows, -1 for none
  };
  auto sized = [](int w, int h, bool minimized = false) {
    FakeWindow f;
    f.client_rect = Rect{0, 0, w, h};
    f.minimized = minimized;
    return f;
  };
  FakeWindow no_rect;
  no_rect.client_rect.reset();
  // The cases set the rules: a client area of at least 640x360 (639 or 359 fails), any size if
  // minimised, no match without a client rect, and the first qualifying window in listing order.
  const std::vector<Case> cases = {
      {"case and slashes differ", {{"C:\\GAMES\\Indie\\GAME.exe", sized(1280, 720)}}, 0},
      {"other executable", {{"C:\\Games\\Indie\\Other.exe", sized(1280, 720)}}, -1},
      {"640x360 passes", {{kImage, sized(640, 360)}}, 0},
      {"639 wide fails", {{kImage, sized(639, 720)}}, -1},
      {"359 high fails", {{kImage, sized(1280, 359)}}, -1},
      {"small but minimised", {{kImage, sized(0, 0, true)}}, 0},
      {"client rect fails", {{kImage, no_rect}}, -1},
      {"launcher skipped for the main window",
       {{kImage, sized(600, 300)}, {kImage, sized(1920, 1080)}},
       1},
      {"two qualify: the first", {{kImage, sized(800, 600)}, {kImage, sized(1920, 1080)}}, 0},
  };
  for (const auto& c : cases) {
    FakeWindows platform;
    std::vector<WindowHandle> handles;
    for (const auto& [image, w] : c.windows) handles.push_back(platform.add(image, w).window_id);
    const auto found = find_window_for_exe(platform, kPagePath);
    if (c.expected < 0) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      EXPECT_EQ(found, handles[static_cast<std::size_t>(c.expected)]) << c.name;
    }
  }
  // A window whose image path cannot be read is never matched, even under the right executable.
  FakeWindows unreadable;
  unreadable.add(kImage);
  unreadable.image_paths.clear();
  EXPECT_FALSE(find_window_for_exe(unreadable, kPagePath)) << "no image path";
}

TEST(Supervisor, MinimiseGivesAwayRestoreGivesLiveWithAFreshCrop) {
  SupervisorRig rig;
  // Preset size that must survive the picture being cleared while away.
  rig.shared->width.store(1366);
  rig.shared->height.store(768);
  rig.start();
  rig.clock->ticks(1);
  EXPECT_EQ(rig.state(), kStateLive);
  EXPECT_EQ(rig.shared->crop.copy(), client_area_crop(*rig.windows, rig.game));

  rig.store_picture();
  rig.change(rig.game, [](FakeWindow& w) {
    w.minimized = true;
    w.client_rect = Rect{0, 0, 0, 0};
  });
  rig.clock->ticks(2);
  EXPECT_EQ(rig.state(), kStateAway);
  EXPECT_FALSE(rig.has_picture());
  EXPECT_EQ(rig.shared->width.load(), 1366u) << "the size stays for the black frames";
  EXPECT_EQ(rig.words(), std::vector<std::string>{"away"});

  rig.change(rig.game, [](FakeWindow& w) {
    w.minimized = false;
    w.client_rect = Rect{0, 0, 1280, 720};
    w.client_origin = Point{108, 131};
  });
  rig.clock->ticks(1);
  EXPECT_EQ(rig.state(), kStateLive);
  // Client origin 108,131 becomes crop offset 8,31, and the crop size comes from the new 1280x720
  // client rect, so the crop is recomputed on return to live.
  EXPECT_EQ(rig.shared->crop.copy(), (CropRect{8, 31, 1280, 720}));
  EXPECT_EQ(rig.words(), (std::vector<std::string>{"away", "live"}));
}

TEST(Supervisor, PausedWinsOverAwayAndEachChangeOfWordIsPublishedOnce) {
  SupervisorRig rig;
  rig.start();
  rig.clock->ticks(1);
  rig.store_picture();
  rig.shared->paused.store(true);
  rig.clock->ticks(1);
  EXPECT_EQ(rig.state(), kStatePaused);
  EXPECT_FALSE(rig.has_picture());
  // Minimising while paused must not change the word; paused takes priority over away.
  rig.change(rig.game, [](FakeWindow& w) { w.minimized = true; });
  rig.clock->ticks(2);
  EXPECT_EQ(rig.state(), kStatePaused) << "paused while minimised";
  rig.shared->paused.store(false);
  rig.clock->ticks(1);
  EXPECT_EQ(rig.state(), kStateAway);
  rig.change(rig.game, [](FakeWindow& w) { w.minimized = false; });
  rig.clock->ticks(1);
  EXPECT_EQ(rig.state(), kStateLive);
  // A pause that begins and ends between two ticks is never seen.
  rig.shared->paused.store(true);
  rig.shared->paused.store(false);
  rig.clock->ticks(1);
  EXPECT_EQ(rig.words(), (std::vector<std::string>{"paused", "away", "live"}));
}

TEST(Supervisor, ClosedGameWaitsThenRestartsOnTheNextQualifyingWindowOfItsExecutable) {
  SupervisorRig rig;
  rig.start();
  rig.clock->ticks(1);
  rig.store_picture();
  rig.close_game(rig.game);
  rig.clock->ticks(1);
  EXPECT_EQ(rig.state(), kStateWaiting);
  EXPECT_FALSE(rig.has_picture());
  EXPECT_TRUE(eventually([&] { return rig.sources->running() == 0; }));
  EXPECT_EQ(rig.words(), std::vector<std::string>{"waiting"});

  // A launcher of the game and a big window of another program are not taken.
  FakeWindow launcher;
  launcher.client_rect = Rect{0, 0, 600, 300};
  rig.add_window(kImage, launcher);
  rig.add_window("C:\\Tools\\Other.exe");
  // The launcher is 600x300, under the 640x360 minimum, and the other window belongs to a
  // different executable, so neither starts a capture.
  rig.clock->ticks(2);
  EXPECT_EQ(rig.state(), kStateWaiting);
  EXPECT_EQ(rig.sources->starts().size(), 1u);
  // Four ticks have passed since start: the fourth is the first after a second, and it carries the
  // single "waiting" status.
  EXPECT_EQ(rig.app->statuses("waiting").size(), 1u);

  // Yet another spelling of the same path, matched like the page's.
  const WindowHandle reopened = rig.add_window("c:/games/INDIE/game.exe");
  rig.clock->ticks(1);
  EXPECT_EQ(rig.state(), kStateLive);
  EXPECT_EQ(rig.sources->starts(), (std::vector<WindowHandle>{rig.game, reopened}));
  EXPECT_EQ(rig.sources->running(), 1);
  EXPECT_FALSE(rig.shared->lost.load());
  EXPECT_EQ(rig.shared->crop.copy(), client_area_crop(*rig.windows, reopened));
  EXPECT_EQ(rig.words(), (std::vector<std::string>{"waiting", "live"}));
}

// The capture is lost but the window still exists, so the restart reuses the same handle. No word
// is published because the state never leaves live.
TEST(Supervisor, CaptureClosedWhileTheWindowStaysRestartsOnTheSameWindow) {
  SupervisorRig rig;
  rig.start();
  rig.sources->close_window();
  ASSERT_TRUE(eventually([&] { return rig.shared->lost.load(); }));
  rig.clock->ticks(1);
  EXPECT_EQ(rig.sources->starts(), (std::vector<WindowHandle>{rig.game, rig.game}));
  EXPECT_EQ(rig.state(), kStateLive);
  EXPECT_TRUE(rig.words().empty());
}

TEST(Supervisor, RestartFailingOnEveryTrySkipsTheRestOfEachTick) {
  SupervisorRig rig;
  rig.start();
  rig.clock->ticks(4);
  ASSERT_EQ(rig.app->statuses().size(), 1u);
  rig.store_picture();
  rig.close_game(rig.game);
  const WindowHandle next = rig.add_window(kImage);
  rig.sources->fail_starts("Graphics capture error: no");
  // One initial start plus one failed try on each of the 8 ticks gives 9 starts. Each failure
  // skips the rest of its tick, so state, picture, words and status all stay as they were.
  rig.clock->ticks(8);
  EXPECT_EQ(rig.sources->starts().size(), 9u) << "one try per tick";
  EXPECT_EQ(rig.state(), kStateLive);
  EXPECT_TRUE(rig.has_picture()) << "the last picture is still sent";
  EXPECT_TRUE(rig.words().empty());
  EXPECT_EQ(rig.app->statuses().size(), 1u) << "no status from a skipped tick";

  rig.sources->fail_starts(std::nullopt);
  // Once a start succeeds the tick completes and the overdue status goes out, making two.
  rig.clock->ticks(1);
  EXPECT_EQ(rig.sources->starts().back(), next);
  EXPECT_EQ(rig.app->statuses().size(), 2u);
  EXPECT_EQ(rig.sources->running(), 1);
}

TEST(Supervisor, StatusOnTheFirstTickAfterASecondWithTheFramesPushedSinceTheLast) {
  SupervisorRig rig;
  rig.shared->width.store(1920);
  rig.shared->height.store(1080);
  // Frames counted before start are reported in the first status, and the take resets the counter
  // to 0.
  rig.shared->frames_pushed.store(30);
  rig.start();
  rig.clock->ticks(3);
  EXPECT_TRUE(rig.app->statuses().empty());
  rig.clock->ticks(1);
  ASSERT_EQ(rig.app->statuses().size(), 1u);
  EXPECT_EQ(rig.app->statuses()[0], status("live", 30, 1920, 1080));
  EXPECT_EQ(rig.shared->frames_pushed.load(), 0u);

  rig.shared->frames_pushed.fetch_add(7);
  rig.clock->ticks(4);
  ASSERT_EQ(rig.app->statuses().size(), 2u);
  EXPECT_EQ(rig.app->statuses()[1]["fps"], 7);

  rig.shared->width.store(1366);
  rig.shared->height.store(768);
  rig.shared->paused.store(true);
  // The status reports the size from the shared record at the time of the tick, here the new
  // 1366x768.
  rig.clock->ticks(4);
  ASSERT_EQ(rig.app->statuses().size(), 3u);
  EXPECT_EQ(rig.app->statuses()[2], status("paused", 0, 1366, 768));
}

TEST(Supervisor, WaitingBeforeAnyPictureReportsZeros) {
  SupervisorRig rig;
  rig.start();
  rig.close_game(rig.game);
  rig.clock->ticks(4);
  ASSERT_EQ(rig.app->statuses().size(), 1u);
  // No frame ever set the size, so width and height stay 0.
  EXPECT_EQ(rig.app->statuses()[0], status("waiting", 0, 0, 0));
}

TEST(Supervisor, StopEndsTheCaptureAndTheThreadWithoutAnotherStatusOrAttribute) {
  SupervisorRig rig;
  rig.start();
  rig.clock->ticks(3);
  rig.shared->paused.store(true);
  rig.shared->stop.store(true);
  // Stop is already raised when this fourth tick begins. The supervisor ends on it without sending
  // the status or the "paused" word that the tick was due for.
  ASSERT_TRUE(rig.clock->tick());
  EXPECT_TRUE(rig.clock->ended());
  EXPECT_EQ(rig.sources->running(), 0);
  EXPECT_TRUE(rig.app->statuses().empty());
  EXPECT_TRUE(rig.words().empty());
}

TEST(Supervisor, AStopRaisedDuringATickEndsItBeforeTheAttributeAndTheStatus) {
  SupervisorRig rig;
  rig.start();
  rig.clock->ticks(3);
  ASSERT_TRUE(rig.app->statuses().empty());
  // The fourth tick is due to report its status and to publish "paused"; the room ends the
  // session while that tick reads the window, past its first stop check.
  rig.shared->paused.store(true);
  // Runs while the supervisor reads the window, after its first stop check. It raises stop under
  // report_mutex, so the supervisor must recheck stop before publishing.
  rig.windows->on_exists = [&rig] {
    std::lock_guard lock(rig.shared->report_mutex);  // as the room-event listener does
    rig.shared->raise_stop();
  };
  ASSERT_TRUE(rig.clock->tick());
  EXPECT_TRUE(rig.clock->ended());
  EXPECT_TRUE(rig.app->statuses().empty()) << rig.app->statuses().back().dump();
  EXPECT_TRUE(rig.words().empty());
  EXPECT_EQ(rig.sources->running(), 0);
}

}  // namespace
}  // namespace kuv::capture
