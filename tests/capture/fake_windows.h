/*
 * Backs WindowPlatform with plain records that a test edits directly. Every window query goes
 * through find(), which treats a record whose exists is false as absent, so one flag makes a
 * window vanish between listing and query. Process queries read image_paths, and own_pid is
 * reported as the current process.
 */
#pragma once

// In-memory WindowPlatform for the capture logic's tests. Windows are listed in the order they
// were added (top first); the Game Bar store starts filled with one path.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/platform.h"

namespace kuv::capture::testing {

// Defaults describe a visible, unowned 1280x720 window whose client origin equals the frame's
// top-left, so its crop offset is 0. A window_id or pid of 0 asks add() to assign one.
struct FakeWindow {
  WindowHandle window_id = 0;
  std::uint32_t pid = 0;
  std::u16string title = u"Game";
  bool visible = true;
  bool has_owner = false;
  bool tool_window = false;
  bool minimized = false;
  std::optional<Rect> client_rect = Rect{0, 0, 1280, 720};
  std::optional<Rect> frame_bounds = Rect{100, 100, 1280 + 100, 720 + 100};
  std::optional<Point> client_origin = Point{100, 100};
  bool exists = true;
};

class FakeWindows final : public WindowPlatform {
 public:
  std::vector<FakeWindow> windows;
  std::map<std::uint32_t, std::string> image_paths;  // pids without an entry cannot be queried
  // Reset to nullopt to make the store unavailable.
  std::optional<std::vector<std::string>> game_bar =
      std::vector<std::string>{"D:\\Games\\Indie\\Recognised.exe"};
  std::uint32_t own_pid = 1;

  // Adds a listable window of a new process whose image is `path`.
  FakeWindow& add(const std::string& path, FakeWindow w = {}) {
    // The record added at index n gets pid 100+n and handle 0x1000+n; for example the third gets
    // 102 and 0x1002. emplace keeps an existing path when a pid repeats. The returned reference is
    // invalidated by the next push_back.
    std::uint32_t pid = 100 + static_cast<std::uint32_t>(windows.size());
    if (w.window_id == 0) w.window_id = 0x1000 + static_cast<WindowHandle>(windows.size());
    if (w.pid == 0) w.pid = pid;
    image_paths.emplace(w.pid, path);
    windows.push_back(w);
    return windows.back();
  }

  // Returns the first record with this handle that still exists.
  const FakeWindow* find(WindowHandle h) const {
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const FakeWindow& w) { return w.window_id == h && w.exists; });
    return it == windows.end() ? nullptr : &*it;
  }

  std::vector<WindowHandle> top_level_windows() override {
    std::vector<WindowHandle> out;
    for (const auto& w : windows) out.push_back(w.window_id);
    return out;
  }

  // Returns one entry per handle in the given order, with a default WindowFacts for an unknown or
  // vanished handle.
  std::vector<WindowFacts> window_facts(std::span<const WindowHandle> handles) override {
    std::vector<WindowFacts> out;
    for (WindowHandle h : handles) {
      WindowFacts f;
      if (const FakeWindow* w = find(h)) {
        f = WindowFacts{true,   w->visible, w->has_owner, w->tool_window,
                        w->pid, w->title,   w->minimized, w->client_rect};
      }
      out.push_back(std::move(f));
    }
    return out;
  }

  bool exists(WindowHandle h) override { return find(h) != nullptr; }
  bool is_minimized(WindowHandle h) override {
    const FakeWindow* w = find(h);
    return w && w->minimized;
  }
  std::optional<Rect> client_rect(WindowHandle h) override {
    const FakeWindow* w = find(h);
    return w ? w->client_rect : std::nullopt;
  }
  std::optional<Rect> extended_frame_bounds(WindowHandle h) override {
    const FakeWindow* w = find(h);
    return w ? w->frame_bounds : std::nullopt;
  }
  std::optional<Point> client_origin(WindowHandle h) override {
    const FakeWindow* w = find(h);
    return w ? w->client_origin : std::nullopt;
  }
  // The frame window of an existing handle is that handle itself.
  std::optional<WindowHandle> frame_window(WindowHandle h) override {
    return find(h) ? std::optional<WindowHandle>(h) : std::nullopt;
  }
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    auto it = image_paths.find(pid);
    if (it == image_paths.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::vector<std::string>> game_bar_paths() override { return game_bar; }
  std::uint32_t current_process_id() override { return own_pid; }
};

}  // namespace kuv::capture::testing
