// The Windows window capture's start under Wine, which offers neither a dispatcher queue nor
// Windows.Graphics.Capture: the start must fail with its text and leave nothing running.
#include "capture/windows/graphics_capture.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include "capture/window_capture.h"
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

  auto handler = std::make_shared<CountingHandler>();
  const std::size_t threads_before = thread_count();
  auto started =
      start_capture_thread(make_graphics_capture_source(game.handle(), kCaptureSettings), handler);
  ASSERT_FALSE(started);
  // Wine has no CoreMessaging; a system with it but without the capture classes answers that.
  EXPECT_TRUE(started.error() == kErrDispatcher ||
              started.error() == std::string(kErrGraphicsPrefix) + kErrNotSupported)
      << started.error();
  EXPECT_EQ(handler.use_count(), 1) << "the handler is released with the thread";
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(handler->frames + handler->closes, 0);

  // Through the session's start, the page gets the same text.
  auto shared = std::make_shared<CaptureShared>(nullptr);
  auto session = start_window_capture(make_graphics_capture_source, game.handle(), shared);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), started.error());
  EXPECT_EQ(shared.use_count(), 1);
}

// The fake system (fake_capture_system.cpp) in the prefix: CoreMessaging.dll in the system
// folder, registered as the two runtime classes that the start asks first.
class FakeCaptureSystem : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kClasses[] = {L"Windows.Foundation.Metadata.ApiInformation",
                                                L"Windows.Graphics.Capture.GraphicsCaptureSession"};
  static std::wstring class_key(const wchar_t* name) {
    return std::wstring(L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\") + name;
  }

  void SetUp() override {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    dll_ = std::wstring(system, n) + L"\\CoreMessaging.dll";
    ASSERT_TRUE(
        CopyFileW(win::testing::sibling(L"CoreMessaging.dll").c_str(), dll_.c_str(), FALSE));
    for (const wchar_t* name : kClasses) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, class_key(name).c_str(), 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      DWORD zero = 0;
      RegSetValueExW(key, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll_.c_str()),
                     static_cast<DWORD>((dll_.size() + 1) * sizeof(wchar_t)));
      RegSetValueExW(key, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                     sizeof zero);
      RegSetValueExW(key, L"Threading", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                     sizeof zero);
      RegCloseKey(key);
    }
  }
  void TearDown() override {
    for (const wchar_t* name : kClasses)
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, class_key(name).c_str());
    SetEnvironmentVariableW(L"KUV_FAKE_CAPTURE_MISSING", nullptr);
    SetEnvironmentVariableW(L"KUV_FAKE_CAPTURE_UNSUPPORTED", nullptr);
    // Loaded for the rest of the process, so it may stay; the prefix is new at every run.
    DeleteFileW(dll_.c_str());
  }

  std::wstring dll_;
};

TEST_F(FakeCaptureSystem, StartChecksTheSystemAndEachSettingInOrder) {
  win::testing::TempDir dir(L"kuv wgc fake");
  TestWindow game(dir.path() + L"\\game.exe");
  ASSERT_TRUE(game.hwnd());
  const std::string g = kErrGraphicsPrefix;
  struct Case {
    const wchar_t* missing;
    bool unsupported;
    std::string text;
  };
  const Case cases[] = {
      {L"", true, g + kErrNotSupported},
      {L"IsCursorCaptureEnabled", false, g + kErrNoCursorToggle},
      {L"IsBorderRequired", false, g + kErrNoBorderToggle},
      {L"IncludeSecondaryWindows", false, g + kErrNoSecondaryWindows},
      {L"MinUpdateInterval", false, g + kErrNoMinUpdateInterval},
      // Everything offered: the item is next, and Wine cannot make one of a window.
      {L"", false, kErrItem},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"KUV_FAKE_CAPTURE_MISSING", c.missing);
    SetEnvironmentVariableW(L"KUV_FAKE_CAPTURE_UNSUPPORTED", c.unsupported ? L"1" : nullptr);
    auto handler = std::make_shared<CountingHandler>();
    const std::size_t threads_before = thread_count();
    auto started = start_capture_thread(
        make_graphics_capture_source(game.handle(), kCaptureSettings), handler);
    ASSERT_FALSE(started) << c.text;
    EXPECT_EQ(started.error(), c.text);
    EXPECT_EQ(handler.use_count(), 1);
    EXPECT_EQ(thread_count(), threads_before) << c.text;
  }
}

}  // namespace
}  // namespace kuv::capture
