// The X11 window capture on a real X server with a window manager (scripts/lib/peers.sh
// start_x), capturing the test game window.

#include "capture/linux/x11_capture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/crop.h"
#include "capture/linux/x11_windows.h"
#include "capture/stream.h"
#include "capture/test_game_process.h"
#include "capture/window_capture.h"

// Last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace kuv::capture {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using Game = testing::TestGame;

// The session's handler, counting its calls.
class CountingHandler final : public CaptureHandler {
 public:
  explicit CountingHandler(std::shared_ptr<CaptureShared> shared) : shared_(std::move(shared)) {}
  Result<void> on_frame(CapturedFrame& frame, bool& stop_request) override {
    ++frames;
    return handle_captured_frame(*shared_, frame, stop_request);
  }
  void on_closed() override {
    ++closes;
    on_capture_closed(*shared_);
  }
  std::atomic<int> frames{0};
  std::atomic<int> closes{0};

 private:
  std::shared_ptr<CaptureShared> shared_;
};

class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "needs an X server: source scripts/lib/peers.sh; start_x";
    auto opened = X11Windows::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    windows = std::move(opened.value());
  }

  // The crop as the session measures it, once the window manager has framed the window.
  std::optional<CropRect> crop_of(WindowHandle window, std::int32_t width) {
    std::optional<CropRect> crop;
    wait_until([&] {
      crop = client_area_crop(*windows, window);
      return crop && crop->width == width;
    });
    return crop;
  }

  std::optional<LatestFrame> wait_picture(CaptureShared& shared,
                                          const std::function<bool(const LatestFrame&)>& ok) {
    std::optional<LatestFrame> picture;
    wait_until([&] {
      picture = shared.latest_frame.copy();
      return picture && ok(*picture);
    });
    return picture;
  }

  std::unique_ptr<X11Windows> windows;
};

int bt601_y(int gray) {
  return (220 * gray + 0x1080) >> 8;
}

TEST_F(X11CaptureTest, FramesArriveCroppedToTheClientWithTheBarsLevels) {
  Game game({"--size", "320x240", "--decorated"});
  auto crop = crop_of(game.window(), 320);
  ASSERT_TRUE(crop);
  auto shared = std::make_shared<CaptureShared>(nullptr, crop);
  auto handle = start_window_capture(make_x11_capture_source, game.window(), shared);
  ASSERT_TRUE(handle.ok()) << handle.error();

  // The first picture may predate the game's first drawing; wait for the white bar.
  auto picture = wait_picture(*shared, [](const LatestFrame& f) {
    return f.width == 320 && f.y[120 * f.stride_y + 300] > 200;
  });
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 240u);
  const int levels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  for (std::uint32_t row : {20u, 120u, 239u}) {
    for (int bar = 0; bar < 8; ++bar) {
      const std::uint32_t x = static_cast<std::uint32_t>(bar) * 40 + 20;
      EXPECT_NEAR(picture->y[row * picture->stride_y + x], bt601_y(levels[bar]), 2)
          << "bar " << bar << " row " << row;
    }
  }
  // The game keeps drawing: new pictures keep arriving.
  const std::int64_t first = shared->last_frame_us.load();
  EXPECT_TRUE(wait_until([&] { return shared->last_frame_us.load() > first; }));

  // Without the crop the frame includes the window manager's decorations.
  shared->crop.store(std::nullopt);
  auto whole = wait_picture(*shared, [](const LatestFrame& f) { return f.height != 240; });
  ASSERT_TRUE(whole);
  EXPECT_GE(whole->width, 320u);
  EXPECT_GT(whole->height, 240u);
  EXPECT_TRUE(std::move(*handle).stop().ok());
  EXPECT_EQ(shared.use_count(), 1);
}

TEST_F(X11CaptureTest, ResizingTheWindowChangesThePictureSize) {
  Game game({"--size", "320x240"});
  auto shared = std::make_shared<CaptureShared>(nullptr, crop_of(game.window(), 320));
  auto handle = start_window_capture(make_x11_capture_source, game.window(), shared);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(wait_picture(*shared, [](const LatestFrame& f) { return f.width == 320; }));

  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(conn), 0);
  const std::uint32_t size[] = {400, 300};
  xcb_configure_window(conn, static_cast<xcb_window_t>(game.window()),
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  xcb_disconnect(conn);
  // The supervisor re-measures the crop on its ticks; here the test does.
  auto grown = wait_picture(*shared, [&](const LatestFrame& f) {
    shared->crop.store(client_area_crop(*windows, game.window()));
    return f.width == 400 && f.height == 300;
  });
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->width, 400u);
  EXPECT_EQ(grown->height, 300u);
  EXPECT_TRUE(std::move(*handle).stop().ok());
}

void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(X11CaptureTest, MinimisingPausesFramesWithoutEndingTheCapture) {
  Game game({"--size", "200x150"});
  auto shared = std::make_shared<CaptureShared>(nullptr);
  auto handler = std::make_shared<CountingHandler>(shared);
  auto running =
      start_capture_thread(make_x11_capture_source(game.window(), kCaptureSettings), handler);
  ASSERT_TRUE(running.ok()) << running.error();
  ASSERT_TRUE(wait_until([&] { return handler->frames.load() > 0; }));

  xdotool("windowminimize --sync " + std::to_string(game.window()));
  // Frames stop once the window is unmapped; the capture itself keeps running.
  int seen = -1;
  ASSERT_TRUE(wait_until([&] {
    const int now = handler->frames.load();
    const bool steady = now == seen;
    seen = now;
    if (!steady) std::this_thread::sleep_for(200ms);
    return steady;
  }));
  EXPECT_EQ(handler->closes.load(), 0);
  EXPECT_EQ(handler.use_count(), 2);

  xdotool("windowactivate " + std::to_string(game.window()));
  EXPECT_TRUE(wait_until([&] { return handler->frames.load() > seen + 5; }));
  EXPECT_TRUE(running.value()->stop().ok());
}

// The game's end (the server then takes the window out of the manager's frame and destroys it)
// and the game destroying its window while it keeps running both end the capture once.
TEST_F(X11CaptureTest, ClosingTheWindowReportsOnceAndEndsTheThread) {
  for (const bool game_exits : {true, false}) {
    SCOPED_TRACE(game_exits ? "the game exits" : "the game destroys its window");
    Game game({"--size", "200x150"});
    const WindowHandle window = game.window();
    auto shared = std::make_shared<CaptureShared>(nullptr);
    auto handler = std::make_shared<CountingHandler>(shared);
    auto running = start_capture_thread(make_x11_capture_source(window, kCaptureSettings), handler);
    ASSERT_TRUE(running.ok()) << running.error();
    ASSERT_TRUE(wait_until([&] { return handler->frames.load() > 0; }));

    if (game_exits) {
      game.stop();
    } else {
      game.close_window();
    }
    ASSERT_TRUE(wait_until([&] { return handler.use_count() == 1; }))
        << "the capture thread did not end";
    EXPECT_EQ(handler->closes.load(), 1);
    EXPECT_TRUE(shared->lost.load());
    const int frames = handler->frames.load();

    EXPECT_TRUE(running.value()->stop().ok());  // the thread has ended: only the join is left
    EXPECT_EQ(handler->frames.load(), frames);
    EXPECT_EQ(handler->closes.load(), 1);
    if (game_exits) continue;

    // Gone, and its id taken by nobody else while the game is still connected (a departed
    // client's ids go to the next client that connects): a new start fails with the item text
    // and leaves nothing running.
    ASSERT_FALSE(windows->exists(window));
    auto again = start_window_capture(make_x11_capture_source, window, shared);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Failed to convert item to `GraphicsCaptureItem`");
    EXPECT_EQ(shared.use_count(), 2);  // `shared` and the counting handler
  }
}

// What GDK does on the main thread: Xlib with an error handler of its own. Counts its errors.
std::atomic<int> xlib_errors{0};
int count_xlib_error(Display*, XErrorEvent*) {
  ++xlib_errors;
  return 0;
}

// The captures speak XCB on connections of their own: while several run on their threads and
// one fails on a window that does not exist, an Xlib user on this thread keeps its handler,
// which sees exactly its own errors.
TEST_F(X11CaptureTest, CapturesOnSeveralThreadsLeaveXlibAndItsErrorHandlerAlone) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  xlib_errors = 0;
  XErrorHandler before = XSetErrorHandler(count_xlib_error);

  Game first({"--size", "200x150"});
  Game second({"--size", "160x120"});
  struct Run {
    std::shared_ptr<CaptureShared> shared = std::make_shared<CaptureShared>(nullptr);
    std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>(shared);
    std::unique_ptr<RunningCapture> running;
  };
  Run runs[2];
  std::atomic<bool> done{false};
  int provoked = 0;
  std::thread starters[2];
  for (int i = 0; i < 2; ++i) {
    starters[i] = std::thread([&, i] {
      const WindowHandle window = i == 0 ? first.window() : second.window();
      for (int round = 0; round < 5; ++round) {  // starts and stops on this thread, repeatedly
        auto started = start_capture_thread(make_x11_capture_source(window, kCaptureSettings),
                                            runs[i].handler);
        ASSERT_TRUE(started.ok()) << started.error();
        if (round < 4) {
          EXPECT_TRUE(started.value()->stop().ok());
        } else {
          runs[i].running = std::move(started.value());
        }
      }
      auto missing = start_capture_thread(make_x11_capture_source(0x7ffffe, kCaptureSettings),
                                          runs[i].handler);
      ASSERT_FALSE(missing.ok());
      EXPECT_EQ(missing.error(), "Failed to convert item to `GraphicsCaptureItem`");
    });
  }
  std::thread watch([&] {
    for (auto& t : starters) t.join();
    done = true;
  });
  while (!done) {  // this thread's own failing requests, meanwhile
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, 0x7ffffd, &attrs);
    ++provoked;
  }
  watch.join();
  for (auto& r : runs) {
    ASSERT_TRUE(r.running);
    EXPECT_TRUE(wait_until([&] { return r.handler->frames.load() > 0; }));
    EXPECT_TRUE(r.running->stop().ok());
  }
  XSync(dpy, False);
  EXPECT_EQ(xlib_errors.load(), provoked) << "each of its own errors, and no other";
  EXPECT_EQ(XSetErrorHandler(before), count_xlib_error) << "the handler was never replaced";
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace kuv::capture
