#pragma once

// Starts a copy of the Windows test window (test_window.c) from a chosen path and ends it at
// the end of the test.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/platform.h"
#include "shell/windows/child.h"

namespace kuv::capture::testing {

using win::testing::Child;
using win::testing::sibling;

// Makes every folder of `path` up to its file name.
inline void make_parents(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
       at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
}

inline WindowHandle handle_of(HWND window) {
  return static_cast<WindowHandle>(reinterpret_cast<std::intptr_t>(window));
}

class TestWindow {
 public:
  // A copy of the test window at `path` (folders made as needed), started with `args`.
  TestWindow(std::wstring path, std::vector<std::wstring> args = {}) : path_(std::move(path)) {
    make_parents(path_);
    CopyFileW(sibling(L"test_window.exe").c_str(), path_.c_str(), FALSE);
    args.insert(args.begin(), path_);
    child_ = std::make_unique<Child>(args);
    std::string line = child_->started() ? child_->read_line() : std::string();
    if (line.rfind("ready ", 0) == 0)
      window_ = reinterpret_cast<HWND>(static_cast<std::intptr_t>(std::stoll(line.substr(6))));
    DWORD pid = 0;
    if (window_) GetWindowThreadProcessId(window_, &pid);
    pid_ = pid;
  }
  ~TestWindow() {
    close();
    child_.reset();
    DeleteFileW(path_.c_str());
  }

  // Closes the window and waits until the process has ended.
  void close() {
    if (window_ && IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (child_) child_->wait(30000);
  }

  // Waits (bounded) until `done` holds for the window.
  template <class F>
  bool wait_for(F done) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(window_)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  HWND hwnd() const { return window_; }
  WindowHandle handle() const { return handle_of(window_); }
  std::uint32_t pid() const { return pid_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  std::unique_ptr<Child> child_;
  HWND window_ = nullptr;
  std::uint32_t pid_ = 0;
};

}  // namespace kuv::capture::testing
