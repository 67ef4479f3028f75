#pragma once

// One running instance per logon session on Windows. The guard is a named mutex; the hand-over
// endpoint is a hidden window of the running instance, found by class and title, that takes the
// hand-over text as WM_COPYDATA with the hand-over tag. Names: the application identifier with
// "-sim" (mutex), "-sic" (window class) and "-siw" (window title), without a namespace prefix.

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kuv::win {

struct InstanceNames {
  std::wstring mutex;
  std::wstring window_class;
  std::wstring window_title;
};
InstanceNames instance_names(std::string_view identifier);

class SingleInstance {
 public:
  enum class Role {
    First,     // holds the guard (or could not create it); receives hand-overs once listening
    Second,    // another instance holds the guard and its window exists: forward, then exit 0
    Ordinary,  // guard held elsewhere but no window found: neither forwards nor receives
  };
  using Callback = std::function<void(std::vector<std::string> arguments, std::string working_dir)>;

  static SingleInstance acquire(std::string_view identifier);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  Role role() const;

  // What lets another process take the foreground (AllowSetForegroundWindow).
  using ForegroundGrant = BOOL(WINAPI*)(DWORD process_id);

  // Second only: lets the running instance take the foreground (Windows gives it only to the
  // process the user is working in, this one, and to whom it grants it), sends the hand-over
  // text and waits until the running instance has handled it.
  Result<void> forward(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       ForegroundGrant grant = &AllowSetForegroundWindow);
  // After a failed hand-over: whether the running instance's window was gone (it was ending).
  bool holder_ended() const;

  // First only: creates the hidden instance window on the calling thread. Each hand-over runs
  // `callback` on that thread, inside its message dispatch, before the sender is answered.
  Result<void> listen(Callback callback);

  // Destroys the window and releases the guard; also done by the destructor. Call it on the
  // thread that listened.
  void release();

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// This process's hand-over text: its working directory (empty when it cannot be read or is not
// valid Unicode) and its arguments, program path first.
std::string own_hand_over_text();
// The working directory as text; empty when it cannot be read or is not valid Unicode.
std::string current_directory();

}  // namespace kuv::win
