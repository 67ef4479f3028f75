// The Windows window capture's start under Wine, which offers neither a dispatcher queue nor
// Windows.Graphics.Capture: the start must fail with its text and leave nothing running.
#include "capture/windows/graphics_capture.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "test_window.h"

namespace kuv::capture {
namespace {

using testing::TestWindow;

struct CountingHandler final : CaptureHandler {
  Result<void> on_frame(CapturedFrame&, bool&) override {
    ++frames;
    return {};
  }
  void on_closed() override { ++closes; }
  int frames = 0;
  int closes = 0;
};

std::size_t thread_count() {
  DWORD count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

TEST(GraphicsCapture, StartWithoutTheSystemsCaptureFailsAndLeavesNothingRunning) {
  win::testing::TempDir dir(L"kuv wgc");
  TestWindow game(dir.path() + L"\\game.exe");
  ASSERT_TRUE(game.hwnd());

  GraphicsCaptureBackend backend;
  auto handler = std::make_shared<CountingHandler>();
  const std::size_t threads_before = thread_count();
  auto started = backend.start(game.handle(), CAPTURE_SETTINGS, handler);
  ASSERT_FALSE(started);
  // Wine has no CoreMessaging; a system with it but without the capture classes answers that.
  EXPECT_TRUE(started.error() == ERR_DISPATCHER ||
              started.error() == std::string(ERR_GRAPHICS_PREFIX) + ERR_NOT_SUPPORTED)
      << started.error();
  EXPECT_EQ(handler.use_count(), 1) << "the handler is released with the thread";
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(handler->frames + handler->closes, 0);

  // Through the session's start, the page gets the same text.
  auto shared = std::make_shared<CaptureShared>(nullptr);
  auto session = start_window_capture(backend, game.handle(), shared);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), started.error());
  EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace kuv::capture
